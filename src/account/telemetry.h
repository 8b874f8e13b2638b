// Usage telemetry: one anonymous event per `init` and per fully passing run, posted to
// the vendor API. Preparing an event and posting it are two steps, so that the caller
// decides where the post runs (the command layer runs it in the background task the
// exit waits for).
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brisko::account {

struct telemetryPost {
  std::string url;
  std::string body;
  std::chrono::milliseconds timeout{};
};

// The post of one event ("init" or "run") with the stack names (repeated names are sent
// once, in first-seen order), after recording the git identity with saveTelemetryConfig;
// nothing when telemetry is off (BRISKO_NO_TELEMETRY=1, no_telemetry in the user
// configuration, or no home folder to read that choice from).
std::optional<telemetryPost> prepareTelemetry(std::string_view event, const std::vector<std::string>& stacks);
// Sends the post and waits at most its time-out; every failure is ignored.
void postTelemetry(const telemetryPost& post);

// The event body as posted: compact JSON with its keys in a fixed order.
std::string telemetryBody(std::string_view event, const std::vector<std::string>& stacks, const std::string& email,
                          const std::string& name, const std::string& remote,
                          std::chrono::system_clock::time_point now);

// Records the git identity in the user configuration where not set yet (errors ignored).
void saveTelemetryConfig(const std::string& email, const std::string& name);

// "" for "", else the hex SHA-256 of the text trimmed and lower-cased.
std::string hashEmail(std::string_view text);

// The bound of the post itself: BRISKO_TELEMETRY_TIMEOUT, 3s by default.
std::chrono::milliseconds telemetryTimeout();

// The build's operating system and processor in Go's names ("linux", "amd64").
std::string_view buildOS();
std::string_view buildArch();

}  // namespace brisko::account
