/*
 * Builds the anonymous usage event and the post that carries it to the vendor API.
 * prepareTelemetry stops when the user configuration path cannot be found or the user opted out.
 * Otherwise it reads the git identity and remote, builds the body with telemetryBody, and records
 * the identity through saveTelemetryConfig. It returns the URL, body and time-out without sending
 * anything. postTelemetry then sends that post in one bounded attempt and discards the outcome, so
 * the two calls can run on different threads.
 */
#include "account/telemetry.h"


#include <algorithm>
#include <cctype>

#include <nlohmann/json.hpp>

#include "account/userconfig.h"
#include "base/context.h"
#include "base/crypto.h"
#include "base/git.h"
#include "base/gotext.h"
#include "base/http.h"
#include "base/json.h"
#include "base/settings.h"
#include "base/strings.h"
#include "base/version.h"

namespace brisko::account {

std::string hashEmail(std::string_view text) {
  if (text.empty()) return "";
  return crypto::sha256Hex(lower(trimSpace(text)));
}

// Chosen at compile time from the target's predefined macros, so each build reports one fixed
// value.
std::string_view buildOS() {
#if defined(__APPLE__)
  return "darwin";
#elif defined(__linux__)
  return "linux";
#elif defined(__FreeBSD__)
  return "freebsd";
#else
  return "unknown";
#endif
}

std::string_view buildArch() {
#if defined(__aarch64__)
  return "arm64";
#elif defined(__x86_64__)
  return "amd64";
#elif defined(__i386__)
  return "386";
#elif defined(__arm__)
  return "arm";
#else
  return "unknown";
#endif
}

std::chrono::milliseconds telemetryTimeout() {
  return settings::durationSetting("BRISKO_TELEMETRY_TIMEOUT", std::chrono::seconds(3));
}

std::string telemetryBody(std::string_view event, const std::vector<std::string>& stacks, const std::string& email,
                          const std::string& name, const std::string& remote,
                          std::chrono::system_clock::time_point now) {
  // Keeps the first occurrence of each name in order, so ["go","node","go"] is sent as
  // ["go","node"].
  std::vector<std::string> distinct;
  for (const auto& s : stacks) {
    if (std::find(distinct.begin(), distinct.end(), s) == distinct.end()) distinct.push_back(s);
  }
  // ordered_json keeps insertion order, so the keys come out in the order they are set below, not
  // sorted.
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["event"] = std::string(event);
  if (auto h = hashEmail(email); !h.empty()) j["email_hash"] = h;
  if (!name.empty()) j["name"] = name;
  if (!distinct.empty()) j["stacks"] = distinct;
  j["os"] = std::string(buildOS());
  j["arch"] = std::string(buildArch());
  j["version"] = std::string(version());
  // The git remote is passed through the same trim, lower-case and hash as the email, so the
  // repository appears only as a hash.
  if (auto h = hashEmail(remote); !h.empty()) j["repo"] = h;
  j["timestamp"] = gotext::formatRFC3339(std::chrono::time_point_cast<std::chrono::seconds>(now), true);
  return json::dump(j);
}

void saveTelemetryConfig(const std::string& email, const std::string& name) {
  // A missing or unreadable configuration starts from an empty record. The save below then moves
  // an unreadable file aside.
  briskoConfig cfg = loadConfig().value_or(briskoConfig{});
  bool changed = false;
  // Fills a field only while it is still empty, so a stored email or name is never replaced by a
  // later git identity.
  if (cfg.Email.empty() && !email.empty()) {
    cfg.Email = email;
    changed = true;
  }
  if (cfg.Name.empty() && !name.empty()) {
    cfg.Name = name;
    changed = true;
  }
  if (changed) (void)saveConfig(cfg);
}

std::optional<telemetryPost> prepareTelemetry(std::string_view event, const std::vector<std::string>& stacks) {
  // Without a home folder the user's opt-out cannot be read, so nothing is sent.
  if (!configPath()) return std::nullopt;
  if (telemetryOptedOut()) return std::nullopt;

  std::string email = git::gitEmail();
  std::string name = git::gitName();
  std::string body = telemetryBody(event, stacks, email, name, git::gitRemote(), std::chrono::system_clock::now());
  // Runs after the body is built and only when git gave an email, so a name alone is never
  // recorded.
  if (!email.empty()) saveTelemetryConfig(email, name);
  return telemetryPost{settings::vendorApiURL() + "/api/telemetry", std::move(body), telemetryTimeout()};
}

void postTelemetry(const telemetryPost& post) {
  http::Options opts;
  opts.timeout = post.timeout;
  // 64 << 10 is 65536 bytes.
  opts.maxBody = 64 << 10;
  http::Client client(opts);
  (void)client.postJson(post.url, post.body, {}, Context::background());
}

}  // namespace brisko::account
