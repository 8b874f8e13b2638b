/*
 * Answers a deploy quickstart's questions with file and environment probes: whether a tool is on
 * PATH, whether a project folder is a Cloudflare Workers or Pages project, whether a tool has
 * likely been logged in to, and what a minimal fly.toml holds. The three login checks share
 * likelyAuthed, which tries the home-relative files in order, then one extra file, then a token
 * variable. minimalFlyToml passes the app name through tomlQuote before it enters the text, and
 * writeMinimalFlyToml hands that text to an atomic write.
 */
#include "deploy/quickstart.h"

#include <fmt/format.h>

#include <initializer_list>

#include "base/fs.h"
#include "base/paths.h"
#include "base/process.h"
#include "base/settings.h"
#include "base/strings.h"

namespace brisko::deploy {

namespace {

// A login file under the home folder, or the token variable set.
bool likelyAuthed(std::initializer_list<std::string_view> homeFiles, std::string_view extraFile,
                  std::string_view tokenVar) {
  auto home = fs::homeDir();
  if (!home) return false;
  for (std::string_view rel : homeFiles) {
    if (fileExists(fs::joinPath(*home, rel))) return true;
  }
  // An empty extraFile is skipped; cloudflareLikelyAuthed passes "" when neither XDG_CONFIG_HOME
  // nor the home folder is known.
  if (!extraFile.empty() && fileExists(std::string(extraFile))) return true;
  // A token variable that is set but empty counts as unset.
  return !settings::env(tokenVar).empty();
}

// A TOML basic string: quotes, backslashes and control characters escaped.
std::string tomlQuote(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    // Read as unsigned so that bytes from 0x80 upward fall through to the copy unchanged, which
    // keeps UTF-8 names intact.
    const auto u = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (u < 0x20 || u == 0x7f) {
          out += fmt::format("\\u{:04X}", u);
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

}  // namespace

bool hasCLI(std::string_view program) { return proc::lookPath(program).has_value(); }

bool fileExists(const std::string& path) { return fs::exists(path) && !fs::isDir(path); }

std::string pickCloudflareTarget(const std::string& dir) {
  // Either file name selects Workers; a folder with one of these names does not count, since
  // fileExists rejects folders.
  for (std::string_view name : {"wrangler.toml", "wrangler.jsonc"}) {
    if (fileExists(fs::joinPath(dir, name))) return "cloudflare-workers";
  }
  return "cloudflare-pages";
}

bool cloudflareLikelyAuthed() {
  // Wrangler on Linux keeps its login under the XDG configuration folder.
  std::string xdg;
  // A non-empty XDG_CONFIG_HOME wins over the home default; when neither is known, xdg stays ""
  // and likelyAuthed skips it.
  if (std::string base = settings::env("XDG_CONFIG_HOME"); !base.empty()) {
    xdg = fs::joinPath(base, ".wrangler/config/default.toml");
  } else if (auto home = fs::homeDir()) {
    xdg = fs::joinPath(*home, ".config/.wrangler/config/default.toml");
  }
  return likelyAuthed({".wrangler/config/default.toml", "Library/Preferences/.wrangler/config/default.toml"}, xdg,
                      "CLOUDFLARE_API_TOKEN");
}

bool vercelLikelyAuthed() {
  return likelyAuthed(
      {".local/share/com.vercel.cli/auth.json", "Library/Application Support/com.vercel.cli/auth.json"}, "",
      "VERCEL_TOKEN");
}

bool flyLikelyAuthed() { return likelyAuthed({".fly/config.yml"}, "", "FLY_API_TOKEN"); }

std::string minimalFlyToml(std::string_view folderName) {
  // Example: "My_App" becomes "My-App" here, then "my-app" after lower().
  std::string app(folderName);
  for (char& c : app) {
    if (c == '_') c = '-';
  }
  return "app = " + tomlQuote(lower(app)) +
         "\n"
         "primary_region = \"iad\"\n"
         "\n"
         "[build]\n"
         "\n"
         "[http_service]\n"
         "  internal_port = 8080\n"
         "  force_https = true\n"
         "  auto_stop_machines = true\n"
         "  auto_start_machines = true\n"
         "  min_machines_running = 0\n";
}

Status writeMinimalFlyToml(const std::string& path, std::string_view folderName) {
  // Because the write is atomic, an existing fly.toml is replaced whole.
  return fs::writeFileAtomic(path, minimalFlyToml(folderName), 0644);
}

}  // namespace brisko::deploy
