/*
 * Decides whether an update check applies, fetches the latest version from the npm registry, keeps
 * it in a JSON cache file, and builds the coloured notice from that cache. Refresh and Banner meet
 * only through the cache: refreshWith writes LatestVersion and CheckedAt after a successful fetch,
 * and Banner reads them back, compares them with isNewer and formats the notice. Both consult
 * shouldSkip first, so the same environment rules govern fetching and showing.
 */
#include "updater/updater.h"

#include <charconv>

#include <nlohmann/json.hpp>

#include "base/context.h"
#include "base/fs.h"
#include "base/gotext.h"
#include "base/http.h"
#include "base/json.h"
#include "base/paths.h"
#include "base/settings.h"
#include "base/term.h"

namespace brisko::updater {

namespace {

std::string_view dropV(std::string_view v) {
  // Only one leading lowercase v is removed.
  if (!v.empty() && v.front() == 'v') v.remove_prefix(1);
  return v;
}

// A piece of a version: decimal digits with an optional sign, as the registry's own
// tooling reads them.
std::optional<long long> parsePiece(std::string_view s) {
  // The plus is stripped here because from_chars does not accept it; a minus is left to
  // from_chars, so "-1" reads as -1.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  long long v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // Trailing characters fail the piece, so "3rc" is rejected instead of read as 3.
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

}  // namespace

bool isCI() {
  for (const char* name :
       {"CI", "GITHUB_ACTIONS", "GITLAB_CI", "CIRCLECI", "BUILDKITE", "JENKINS_URL", "TRAVIS", "DRONE", "BRISKO_RUNNER"}) {
    // Any non-empty value counts, so CI=false still marks a CI run.
    if (!settings::env(name).empty()) return true;
  }
  return false;
}

bool isDevBuild(std::string_view v) {
  return v.empty() || v == "dev" || v == "unknown" || v.ends_with("-dev") || v.ends_with("-dirty") ||
         v.find("-snapshot") != std::string_view::npos;
}

bool shouldSkip(std::string_view current) {
  // The opt-out is tested first, so it wins when both it and the force flag are 1.
  if (settings::env("BRISKO_NO_UPDATE_CHECK") == "1") return true;
  if (settings::env("BRISKO_FORCE_UPDATE_CHECK") == "1") return false;
  if (isDevBuild(current)) return true;
  if (isCI()) return true;
  return !term::stderrIsTerminal();
}

Result<Semver> parseSemver(std::string_view version) {
  if (version.empty()) return fail("empty version");
  std::string_view v = dropV(version);
  // The pre-release and build suffix is cut before splitting, so "v1.2.3-rc1+meta" is read as
  // "1.2.3".
  if (auto cut = v.find_first_of("-+"); cut != std::string_view::npos) v = v.substr(0, cut);
  Semver out{0, 0, 0};
  size_t start = 0;
  // Pieces not present stay 0: "2" gives {2,0,0}. A trailing dot, as in "1.", leaves an empty
  // piece and fails.
  for (int i = 0; i < 3; ++i) {
    size_t dot = v.find('.', start);
    std::string_view piece = v.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    auto n = parsePiece(piece);
    if (!n) return fail("invalid version " + gotext::quote(version));
    out[static_cast<size_t>(i)] = *n;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return out;
}

bool isNewer(std::string_view latest, std::string_view current) {
  auto l = parseSemver(latest);
  auto c = parseSemver(current);
  if (!l || !c) return false;
  for (size_t i = 0; i < 3; ++i) {
    // The first differing piece decides, compared as numbers: 1.10.0 against 1.9.5 compares 10
    // with 9, so it is newer.
    if ((*l)[i] != (*c)[i]) return (*l)[i] > (*c)[i];
  }
  return false;
}

bool noColor() {
  // FORCE_COLOR beats NO_COLOR; any non-empty value of either counts.
  if (!settings::env("FORCE_COLOR").empty()) return false;
  if (!settings::env("NO_COLOR").empty()) return true;
  return !term::stderrIsTerminal();
}

std::string colorize(std::string_view code, std::string_view text) {
  if (noColor()) return std::string(text);
  // Wraps the text in an SGR escape with the given code and resets with code 0 afterwards, so each
  // piece is coloured independently.
  return "\x1b[" + std::string(code) + "m" + std::string(text) + "\x1b[0m";
}

std::string formatNotice(std::string_view current, std::string_view latest) {
  current = dropV(current);
  latest = dropV(latest);
  std::string line1 = "  " + colorize("1;33", "brisko update available") + "  " + colorize("2", current) + " " +
                      colorize("2", "\xe2\x86\x92") + " " + colorize("1;32", latest);
  std::string line2 = "  " + colorize("2", "upgrade:") + " " + colorize("36", "npm i -g brisko@latest") + "  " +
                      colorize("2", "or") + "  " + colorize("36", "brew upgrade brisko");
  return "\n" + line1 + "\n" + line2 + "\n\n";
}

Result<std::string> cachePath() {
  auto dir = fs::userDir();
  // The userDir error is passed on as is; refreshWith relies on this failure to skip the fetch.
  if (!dir) return dir;
  return *dir + "/update-check.json";
}

cacheEntry loadCache() {
  cacheEntry e;
  auto path = cachePath();
  // Every failure, from no path to invalid JSON, yields the empty entry, so a broken cache never
  // stops Banner or a refresh.
  if (!path) return e;
  auto text = fs::readFile(*path);
  if (!text) return e;
  auto j = json::parse(*text);
  if (!j || !j->is_object()) return e;
  // A field of the wrong type is ignored on its own; the other fields are still read.
  if (auto it = j->find("latest_version"); it != j->end() && it->is_string()) e.LatestVersion = it->get<std::string>();
  if (auto it = j->find("dismissed_for"); it != j->end() && it->is_string()) e.DismissedFor = it->get<std::string>();
  // An unreadable time only makes the entry due for a refresh.
  if (auto it = j->find("checked_at"); it != j->end() && it->is_string()) {
    if (auto t = gotext::parseRFC3339(it->get<std::string>())) e.CheckedAt = *t;
  }
  return e;
}

Status saveCache(const cacheEntry& entry) {
  auto path = cachePath();
  if (!path) return std::unexpected(path.error());
  // The parent folder, everything before the last slash of the cache path, is created first.
  if (auto st = fs::mkdirPrivate(path->substr(0, path->rfind('/'))); !st) return st;
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  if (!entry.LatestVersion.empty()) j["latest_version"] = entry.LatestVersion;
  // An unset time is written as the zero RFC 3339 time, so checked_at is always present in the
  // file.
  j["checked_at"] = entry.CheckedAt ? gotext::formatRFC3339Nano(*entry.CheckedAt) : "0001-01-01T00:00:00Z";
  // Empty strings are left out of the file rather than written.
  if (!entry.DismissedFor.empty()) j["dismissed_for"] = entry.DismissedFor;
  return fs::writeFileAtomic(*path, json::dump(j, json::Indent::twoSpaces), 0600);
}

std::string Banner(std::string_view current) {
  if (shouldSkip(current)) return "";
  cacheEntry e = loadCache();
  if (e.LatestVersion.empty()) return "";
  // A dismissal hides only the version it names; a later LatestVersion shows again.
  if (e.DismissedFor == e.LatestVersion) return "";
  // isNewer is false for unparsable versions, so a bad cached value shows nothing.
  if (!isNewer(e.LatestVersion, current)) return "";
  return formatNotice(current, e.LatestVersion);
}

Result<std::string> fetchLatest(const ContextPtr& ctx, const std::string& url, std::chrono::milliseconds timeout) {
  // A null context falls back to the background one; the timeout is applied both to this context
  // and to the client options.
  ContextPtr c = (ctx ? ctx : Context::background())->withTimeout(timeout);
  http::Options opts;
  opts.timeout = timeout;
  opts.maxBody = 1 << 20;  // the document is a few kilobytes
  http::Client client(opts);
  http::Request req;
  req.method = "GET";
  req.url = url;
  req.headers = {{"Accept", "application/vnd.npm.install-v1+json"}, {"User-Agent", "brisko-cli-updater"}};
  auto resp = client.send(req, c);
  if (!resp) {
    // Address errors are labelled as building the request, every other failure as http.
    if (resp.error().is(http::kErrBadURL)) return fail(Error::wrap("build request", resp.error()));
    return fail(Error::wrap("http", resp.error()));
  }
  if (resp->status != 200) return fail("npm registry returned " + std::to_string(resp->status));
  // A body cut at the 1 MiB cap is refused rather than parsed in part.
  if (resp->truncated) return fail("decode: response too large");
  auto j = json::parse(resp->body);
  if (!j) return fail(Error::wrap("decode", j.error()));
  std::string version;
  if (j->is_object()) {
    // A missing or null version, or a null document, falls through to the empty-version error
    // below instead of a type error.
    if (auto it = j->find("version"); it != j->end() && !it->is_null()) {
      if (!it->is_string()) return fail("decode: version is not a string");
      version = it->get<std::string>();
    }
  } else if (!j->is_null()) {
    return fail("decode: not an object");
  }
  if (version.empty()) return fail("empty version in response");
  return version;
}

std::chrono::milliseconds fetchTimeout() {
  return settings::durationSetting("BRISKO_UPDATE_CHECK_TIMEOUT", std::chrono::seconds(5));
}

void refreshWith(std::string_view current, const std::string& url, std::chrono::milliseconds timeout) {
  if (shouldSkip(current)) return;
  // Without a home folder there is nowhere to keep the answer, so asking is pointless.
  if (!cachePath()) return;
  cacheEntry e = loadCache();
  // A check less than 24 hours old skips the network; a missing or unreadable time always
  // refreshes.
  if (e.CheckedAt && std::chrono::system_clock::now() - *e.CheckedAt < kRefreshInterval) return;
  auto latest = fetchLatest(Context::background(), url, timeout);
  // A failed fetch leaves the cache file untouched, so the next run tries again.
  if (!latest) return;
  e.LatestVersion = *latest;
  e.CheckedAt = std::chrono::system_clock::now();
  (void)saveCache(e);
}

void Refresh(std::string_view current) {
  // Asks for the latest-version document of the brisko package under the configured registry
  // address.
  refreshWith(current, settings::npmRegistryURL() + "/brisko/latest", fetchTimeout());
}

}  // namespace brisko::updater
