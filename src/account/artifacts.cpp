/*
 * Builds and sends the two requests pipelines make to the API: an artifact PUT and an event POST.
 * uploadArtifact checks and encodes the address before it opens the file, then streams the file
 * through a reader lambda. The digest comes from computeSHA256 beforehand and is passed in.
 * publishEvent sends a body already made by buildEventBody. The token in the options is sent as
 * given; apiToken chooses it. Neither request follows redirects, and each caps the answer it reads
 * at kMaxAnswer.
 */
#include "account/artifacts.h"

#include <unistd.h>

#include <cerrno>
#include <optional>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "account/userconfig.h"
#include "base/crypto.h"
#include "base/fs.h"
#include "base/gotext.h"
#include "base/http.h"
#include "base/json.h"
#include "base/settings.h"
#include "base/strings.h"

namespace brisko::account {

namespace {

// Error answers are shown, not stored; a runaway one is cut here.
constexpr size_t kMaxAnswer = 1 << 20;

std::string trimSlashes(std::string url) {
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

// False when either address fails to parse, so an unparsable BRISKO_API_URL never gets the login
// token.
bool sameOrigin(const std::string& a, const std::string& b) {
  auto ua = http::parseUrl(a);
  auto ub = http::parseUrl(b);
  return ua && ub && http::sameOrigin(*ua, *ub);
}

// Only these exact values are refused; "a..b" or "..." pass and are escaped like any other name.
Status checkSegment(std::string_view flag, const std::string& value) {
  if (value.empty() || value == "." || value == "..") {
    return fail(fmt::format("invalid {} {}: must not be empty, \".\" or \"..\"", flag, gotext::quote(value)));
  }
  return {};
}

// The last element of a path, as the upload names the file.
std::string baseName(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  // Only empty input gets here: the loop stops at one character and keeps a lone "/".
  if (path.empty()) return ".";
  if (path == "/") return "/";
  auto slash = path.rfind('/');
  // "dir/a.txt/" gives "a.txt"; a path with no slash is returned whole.
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

http::Headers bearer(const std::string& token) { return {{"Authorization", "Bearer " + token}}; }

}  // namespace

// An empty value counts as unset.
std::string envOr(std::string_view name, std::string_view dflt) {
  std::string v = settings::env(name);
  return v.empty() ? std::string(dflt) : v;
}

std::string artifactApiURL() { return envOr("BRISKO_API_URL", settings::vendorApiURL()); }

Result<std::string> apiToken(const std::string& apiURL) {
  // The explicit token wins for any host, the vendor's or not.
  if (std::string token = settings::env("BRISKO_API_TOKEN"); !token.empty()) return token;
  // The login token belongs to the vendor API: another host named in BRISKO_API_URL
  // gets only a token set for it explicitly.
  if (sameOrigin(apiURL, settings::vendorApiURL())) {
    if (std::string token = loadAuthToken(); !token.empty()) return token;
  }
  return fail(std::string(kMissingApiToken));
}

Result<std::string> artifactPath(const artifactPutOpts& opts) {
  // Checked in order; the first bad value is the error returned.
  if (auto st = checkSegment("--project-id", opts.ProjectID); !st) return fail(st.error());
  if (auto st = checkSegment("--name", opts.Name); !st) return fail(st.error());
  if (auto st = checkSegment("--version", opts.Version); !st) return fail(st.error());
  return "/api/artifacts/projects/" + http::pathEscape(opts.ProjectID) + "/" + http::pathEscape(opts.Name) + "/" +
         http::pathEscape(opts.Version);
}

Result<ArtifactDigest> computeSHA256(const std::string& path) {
  auto sum = crypto::sha256File(path);
  if (!sum) return fail(sum.error());
  return ArtifactDigest{crypto::hex(sum->digest), sum->size};
}

std::chrono::milliseconds artifactStallTimeout() {
  return settings::durationSetting("BRISKO_ARTIFACT_STALL_TIMEOUT", std::chrono::seconds(60));
}

std::chrono::milliseconds publishTimeout() {
  return settings::durationSetting("BRISKO_PUBLISH_TIMEOUT", std::chrono::seconds(30));
}

// The address is built first, so a bad segment fails before the file is opened.
Result<std::string> uploadArtifact(const artifactPutOpts& opts, const std::string& digest) {
  auto path = artifactPath(opts);
  if (!path) return fail(path.error());
  const std::string url = trimSlashes(opts.APIURL) + *path;

  auto file = fs::openRead(opts.Path);
  if (!file) return fail(file.error());
  // The descriptor stays owned by file, which lives until return, after send has finished reading.
  const int fd = file->get();

  http::Request req;
  req.method = "PUT";
  req.url = url;
  req.headers = bearer(opts.Token);
  req.headers.emplace_back("Content-Type", "application/octet-stream");
  req.headers.emplace_back("X-Artifact-SHA256", digest);
  req.headers.emplace_back("X-Artifact-Name", baseName(opts.Path));
  std::optional<Error> readError;
  // Retries reads cut by a signal. Any other read error is stored and kReadAbort is returned,
  // which stops the body.
  req.bodyReader = [&](char* buf, size_t n) -> size_t {
    for (;;) {
      ssize_t got = ::read(fd, buf, n);
      if (got >= 0) return static_cast<size_t>(got);
      if (errno == EINTR) continue;
      readError = errnoError("read", opts.Path, errno);
      return http::kReadAbort;
    }
  };
  req.contentLength = -1;  // streamed as it is read

  http::Options o;
  o.followRedirects = false;
  o.stallTimeout = artifactStallTimeout();
  // The connect bound reuses the stall setting.
  o.connectTimeout = artifactStallTimeout();
  o.maxBody = kMaxAnswer;
  auto resp = http::Client(o).send(req);
  // Checked before resp, so a failed file read is reported as that error even when send also
  // failed.
  if (readError) return fail(*readError);
  if (!resp) return fail(resp.error());
  // Redirect statuses count as failures too, since they are not followed.
  if (resp->status >= 300) {
    return fail(fmt::format("artifact upload: HTTP {}: {}", resp->status, trimSpace(resp->body)));
  }
  return url;
}

Result<std::string> resolvePayload(const std::string& payload) {
  // "{}" comes back unchanged; "@ev.json" gives the content of ev.json.
  if (!payload.starts_with('@')) return payload;
  std::string path = payload.substr(1);
  auto text = fs::readFile(path);
  if (!text) return fail(Error::wrap("read payload " + path, text.error()));
  return *text;
}

Result<std::string> buildEventBody(const publishEventOpts& opts) {
  auto payload = json::parse(opts.Payload);
  if (!payload) return fail(Error::wrap("--payload is not valid JSON", payload.error()));
  nlohmann::json body = {
      {"name", opts.Name},
      {"payload", json::numbersAsDoubles(std::move(*payload))},
      {"project_id", opts.ProjectID},
  };
  // Left out when empty rather than sent as "".
  if (!opts.SHA.empty()) body["sha"] = opts.SHA;
  return json::dump(body);
}

Result<std::string> publishEvent(const publishEventOpts& opts, const std::string& body) {
  http::Options o;
  o.timeout = publishTimeout();
  o.followRedirects = false;
  o.maxBody = kMaxAnswer;
  auto resp = http::Client(o).postJson(trimSlashes(opts.APIURL) + "/api/events/publish", body, bearer(opts.Token));
  if (!resp) return fail(resp.error());
  // Trimmed before the status check, so the error text carries the trimmed body too.
  std::string answer(trimSpace(resp->body));
  if (resp->status >= 300) return fail(fmt::format("publish-event: HTTP {}: {}", resp->status, answer));
  return answer;
}

}  // namespace brisko::account
