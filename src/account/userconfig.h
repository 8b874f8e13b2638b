// The user configuration ~/.brisko/config.json: login token and telemetry choices.
#pragma once

#include <optional>
#include <string>

#include "base/error.h"

namespace brisko::account {

struct briskoConfig {
  std::string Token;
  std::string Login;
  std::string Email;
  std::string Name;
  bool NoTelemetry = false;
  bool TelemetrySeen = false;
};

// ~/.brisko and ~/.brisko/config.json; errors when the home folder cannot be told.
Result<std::string> configDir();
Result<std::string> configPath();

// The record, or nothing when the file is missing, unreadable or not valid JSON.
std::optional<briskoConfig> loadConfig();
// Creates the folder (0700) and writes the file atomically (0600).
Status saveConfig(const briskoConfig& cfg);
// The saved login token, or "".
std::string loadAuthToken();
// True when telemetry-like posts must not be sent: BRISKO_NO_TELEMETRY is "1" or the
// user configuration has no_telemetry set.
bool telemetryOptedOut();

}  // namespace brisko::account
