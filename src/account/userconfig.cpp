/*
 * Reads and writes the user configuration file as a JSON object. loadConfig finds the path, reads
 * the text and decodes it. Any failure gives nothing, so callers see one result for missing,
 * unreadable and ill-typed files. saveConfig rewrites the whole record, dropping empty fields. It
 * first moves an existing file aside when that file does not decode, so its contents are kept.
 * loadAuthToken and telemetryOptedOut read the file again on every call.
 */
#include "account/userconfig.h"

#include <cstdio>

#include <nlohmann/json.hpp>

#include "base/fs.h"
#include "base/json.h"
#include "base/paths.h"
#include "base/settings.h"

namespace brisko::account {

Result<std::string> configDir() { return fs::userDir(); }

Result<std::string> configPath() {
  auto dir = configDir();
  // Passes on the home-folder error unchanged.
  if (!dir) return dir;
  return *dir + "/config.json";
}

namespace {

// Missing or null keys keep the field's default, and unknown keys are ignored. So
// {"token":"t","extra":1} decodes to a record with only Token set.
std::optional<briskoConfig> decode(const std::string& text) {
  auto parsed = json::parse(text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const auto& j = *parsed;
  briskoConfig c;
  // A known key with a value of the wrong type makes the record unreadable, so that
  // saving moves the file aside instead of quietly dropping that value.
  bool valid = true;
  auto str = [&](const char* key, std::string& out) {
    auto it = j.find(key);
    if (it == j.end() || it->is_null()) return;
    if (it->is_string()) {
      out = it->get<std::string>();
    } else {
      valid = false;
    }
  };
  auto flag = [&](const char* key, bool& out) {
    auto it = j.find(key);
    if (it == j.end() || it->is_null()) return;
    if (it->is_boolean()) {
      out = it->get<bool>();
    } else {
      valid = false;
    }
  };
  str("token", c.Token);
  str("login", c.Login);
  str("email", c.Email);
  str("name", c.Name);
  flag("no_telemetry", c.NoTelemetry);
  flag("telemetry_seen", c.TelemetrySeen);
  // A single ill-typed known key rejects the whole record, even when the other keys are fine.
  if (!valid) return std::nullopt;
  return c;
}

}  // namespace

std::optional<briskoConfig> loadConfig() {
  auto path = configPath();
  if (!path) return std::nullopt;
  auto text = fs::readFile(*path);
  if (!text) return std::nullopt;
  return decode(*text);
}

Status saveConfig(const briskoConfig& c) {
  auto dir = configDir();
  if (!dir) return std::unexpected(dir.error());
  if (auto st = fs::mkdirPrivate(*dir); !st) return st;
  std::string path = *dir + "/config.json";
  // A file we cannot read back holds the user's data in some form: keep it aside
  // rather than silently replacing it.
  auto old = fs::readFile(path);
  // A missing file is not damaged. Content that fails to decode is, and so is a read that fails
  // for any reason other than not-exist.
  bool damaged = old ? !decode(*old) : !old.error().is(kErrNotExist);
  if (damaged) {
    auto moved = fs::moveAside(path);
    // If the move fails, nothing is written and the old file stays in place.
    if (!moved) return fail(Error::wrap("move aside unreadable " + path, moved.error()));
    std::fprintf(stderr, "warning: %s could not be read; moved it to %s\n", path.c_str(), moved->c_str());
  }
  // Empty strings and false flags are left out. Decoding reads absent keys as those same defaults,
  // so a save followed by a load gives back the same record.
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  if (!c.Token.empty()) j["token"] = c.Token;
  if (!c.Login.empty()) j["login"] = c.Login;
  if (!c.Email.empty()) j["email"] = c.Email;
  if (!c.Name.empty()) j["name"] = c.Name;
  if (c.NoTelemetry) j["no_telemetry"] = true;
  if (c.TelemetrySeen) j["telemetry_seen"] = true;
  return fs::writeFileAtomic(path, json::dump(j, json::Indent::twoSpaces), 0600);
}

std::string loadAuthToken() {
  auto c = loadConfig();
  return c ? c->Token : "";
}

bool telemetryOptedOut() {
  // Only the exact value "1" turns telemetry off here; any other value falls through to the
  // configuration flag.
  if (settings::env("BRISKO_NO_TELEMETRY") == "1") return true;
  auto c = loadConfig();
  return c && c->NoTelemetry;
}

}  // namespace brisko::account
