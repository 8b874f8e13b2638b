// What the providers share: request headers, payload readers, the signature and request
// rules, and the checks an event passes before its texts reach a path or git.
#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "base/crypto.h"
#include "base/json.h"
#include "base/settings.h"
#include "base/strings.h"
#include "platform/payload.h"

namespace brisko::platform {

std::string Request::header(std::string_view name) const {
  for (const auto& [k, v] : Headers) {
    if (equalFold(k, name)) return v;
  }
  return "";
}

Request Request::withBody(std::string method, std::string target, platform::Headers headers, std::string body) {
  Request r;
  r.Method = std::move(method);
  r.Target = std::move(target);
  r.Headers = std::move(headers);
  r.ReadBody = [body = std::move(body)]() -> Result<std::string> { return body; };
  return r;
}

std::string str(const nlohmann::json* value) {
  if (value == nullptr || !value->is_string()) return "";
  return value->get<std::string>();
}

const nlohmann::json* nested(const nlohmann::json& root, std::initializer_list<std::string_view> path) {
  const nlohmann::json* cur = &root;
  for (std::string_view key : path) {
    if (!cur->is_object()) return nullptr;
    auto it = cur->find(key);
    if (it == cur->end()) return nullptr;
    cur = &*it;
  }
  return cur;
}

int64_t intVal(const nlohmann::json* value) {
  if (value == nullptr) return 0;
  if (value->is_number_integer() && !value->is_number_unsigned()) return value->get<int64_t>();
  if (value->is_number_unsigned()) {
    auto u = value->get<uint64_t>();
    return u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) ? std::numeric_limits<int64_t>::max()
                                                                          : static_cast<int64_t>(u);
  }
  if (value->is_number_float()) {
    double d = std::trunc(value->get<double>());
    if (std::isnan(d)) return 0;
    if (d >= 9.2e18) return std::numeric_limits<int64_t>::max();
    if (d <= -9.2e18) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(d);
  }
  return 0;
}

Result<nlohmann::json> decodeObject(std::string_view body) {
  auto doc = json::parse(body);
  if (!doc) return fail(doc.error());
  if (!doc->is_object()) return fail(fmt::format("json: cannot read {} as an object", doc->type_name()));
  return std::move(*doc);
}

Result<std::string> readBody(const Request& req) {
  if (!req.ReadBody) return std::string();
  auto body = req.ReadBody();
  if (!body) return fail(Error::wrap("read body", body.error()));
  return body;
}

std::string branchFromRef(std::string_view ref) {
  constexpr std::string_view prefix = "refs/heads/";
  if (ref.size() <= prefix.size() || ref.substr(0, prefix.size()) != prefix) return "";
  return std::string(ref.substr(prefix.size()));
}

Result<void> hubSignaturePresent(std::string_view secret, std::string_view header) {
  if (!secret.empty() && header.empty()) return fail("missing webhook signature");
  return {};
}

Result<void> verifyHubSignature(std::string_view secret, std::string_view body, std::string_view header) {
  if (secret.empty()) return {};
  if (auto st = hubSignaturePresent(secret, header); !st) return st;
  const std::string expected = "sha256=" + crypto::hmacSha256Hex(secret, body);
  if (!crypto::constantTimeEqual(expected, header)) return fail("invalid webhook signature");
  return {};
}

std::chrono::milliseconds postTimeout() {
  return settings::durationSetting("BRISKO_AGENT_POST_TIMEOUT", std::chrono::seconds(30));
}

Result<void> apiPost(const ContextPtr& ctx, const std::string& url, http::Headers headers,
                     const nlohmann::json& body, std::string_view errorPrefix) {
  http::Options opts;
  opts.timeout = postTimeout();
  opts.followRedirects = false;
  // Enough of an error answer to tell what went wrong; the rest is not kept.
  opts.maxBody = 64 * 1024;
  http::Client client(opts);
  http::Request req;
  req.method = "POST";
  req.url = url;
  req.headers = std::move(headers);
  req.body = json::dump(body);
  auto resp = client.send(req, ctx);
  if (!resp) return fail(resp.error());
  if (resp->status >= 400) return fail(fmt::format("{} {}: {}", errorPrefix, resp->status, resp->body));
  return {};
}

// ---- event checks ----

namespace {

bool allHex(std::string_view s) {
  return std::all_of(s.begin(), s.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); });
}

}  // namespace

bool ValidSHA(std::string_view sha) { return (sha.size() == 40 || sha.size() == 64) && allHex(sha); }

bool ShortSHA(std::string_view sha) { return sha.size() >= 7 && sha.size() <= 39 && allHex(sha); }

bool ValidBranchName(std::string_view branch) {
  const bool chars = std::all_of(branch.begin(), branch.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '/' || c == '-';
  });
  return !branch.empty() && chars && branch.find("..") == std::string_view::npos;
}

bool HasCommit(const Event& event) {
  return !event.SHA.empty() && event.SHA.find_first_not_of('0') != std::string::npos;
}

bool ValidRepoSlug(std::string_view repo) {
  auto parts = split(repo, '/');
  if (parts.size() != 2) return false;
  for (const std::string& p : parts) {
    if (p.empty() || p == "." || p == "..") return false;
    for (char c : p) {
      bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
                c == '-';
      if (!ok) return false;
    }
  }
  return true;
}

Result<void> CheckEvent(const Event& event) {
  bool slugNeeded = event.Provider == "github" || event.Provider == "bitbucket";
  bool azure = event.Provider == "azure";
  const bool commit = ValidSHA(event.SHA) || ShortSHA(event.SHA);
  if (!commit || (slugNeeded && !ValidRepoSlug(event.Repo)) || (azure && !ValidAzureRepo(event.Repo))) {
    return fail("invalid repository or commit in payload");
  }
  return {};
}

}  // namespace brisko::platform
