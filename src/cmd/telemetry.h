// Usage telemetry: one anonymous event per `init` and per fully passing run, posted in
// the background and awaited at most settings::telemetryWait() at exit (waitTelemetry).
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace brisko {

namespace detect {
struct Project;
}

// Starts the post of one event ("init" or "run") with the stacks of the projects, or
// does nothing when telemetry is off (BRISKO_NO_TELEMETRY=1, no_telemetry in the user
// configuration, or no home folder to read that choice from).
void sendTelemetry(std::string_view event, const std::vector<detect::Project>& projects);
// The same with the stack names; repeated names are sent once, in first-seen order.
void sendTelemetryStacks(std::string_view event, const std::vector<std::string>& stacks);

// The event body as posted: compact JSON with its keys in a fixed order.
std::string telemetryBody(std::string_view event, const std::vector<std::string>& stacks, const std::string& email,
                          const std::string& name, const std::string& remote,
                          std::chrono::system_clock::time_point now);

// The one-time notice, printed before the first event on this machine.
void printTelemetryNotice();
// Records the git identity in the user configuration where not set yet (errors ignored).
void saveTelemetryConfig(const std::string& email, const std::string& name);

// "" for "", else the hex SHA-256 of the text trimmed and lower-cased.
std::string hashEmail(std::string_view text);

// The bound of the post itself: BRISKO_TELEMETRY_TIMEOUT, 3s by default.
std::chrono::milliseconds telemetryTimeout();

// The build's operating system and processor in Go's names ("linux", "amd64").
std::string_view buildOS();
std::string_view buildArch();

}  // namespace brisko
