/*
 * Checks a repository slug, serializes the dependency graph as JSON and posts it to the API.
 * uploadGraph reads the API base and timeout from settings and hands off to uploadGraphTo, which
 * validates the slug before any request is made. Only status 200 is success. A redirect to another
 * origin is reported as its own error, tagged with http::kErrRedirect, and a transport failure is
 * passed on as it is.
 */
#include "intel/upload.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "base/gotext.h"
#include "base/http.h"
#include "base/json.h"
#include "base/settings.h"

namespace brisko::intel {

namespace {

bool slugPart(std::string_view s) {
  // Rejecting "." and ".." keeps a part from naming the current or parent path segment, so "a/.."
  // fails.
  if (s.empty() || s == "." || s == "..") return false;
  for (char c : s) {
    bool okChar = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                  c == '_' || c == '-';
    if (!okChar) return false;
  }
  return true;
}

}  // namespace

bool validRepoSlug(std::string_view repo) {
  // Only the first slash splits, so "a/b/c" leaves "b/c", whose slash then fails slugPart.
  size_t slash = repo.find('/');
  if (slash == std::string_view::npos) return false;
  return slugPart(repo.substr(0, slash)) && slugPart(repo.substr(slash + 1));
}

std::string graphBody(const DepGraph& graph) {
  nlohmann::json g = nlohmann::json::object();
  for (const auto& [path, imports] : graph) g[path] = imports;
  nlohmann::json body = nlohmann::json::object();
  body["graph"] = std::move(g);
  return json::dump(body);
}

Status uploadGraph(const std::string& repo, const DepGraph& graph, const std::string& token) {
  return uploadGraphTo(settings::vendorApiURL(), repo, graph, token,
                       settings::durationSetting("BRISKO_UPLOAD_TIMEOUT", std::chrono::seconds(30)));
}

Status uploadGraphTo(const std::string& apiBase, const std::string& repo, const DepGraph& graph,
                     const std::string& token, std::chrono::milliseconds timeout) {
  if (!validRepoSlug(repo)) {
    return fail(fmt::format("repository {} is not of the form owner/repo", gotext::quote(repo)));
  }
  http::Options opts;
  opts.timeout = timeout;
  opts.maxBody = 4096;  // the answer is not read; only its status counts
  // The token and the repository's paths stay with the API: a redirect within it is
  // followed, one to another origin is refused before anything is sent there.
  opts.sameOriginRedirects = true;
  opts.answerRefusedRedirects = true;
  http::Client client(opts);
  auto resp = client.postJson(apiBase + "/api/impact/graph/" + repo, graphBody(graph),
                              {{"Content-Type", "application/json"}, {"Authorization", "Bearer " + token}});
  if (!resp) return std::unexpected(resp.error());
  // A refused redirect carries its target. When that target cannot be parsed, the message says
  // "another address" instead of an origin.
  if (!resp->refusedRedirect.empty()) {
    auto to = http::parseUrl(resp->refusedRedirect);
    return fail(Error(fmt::format("redirected to {}, another server: nothing was sent there",
                                  to ? to->origin() : std::string("another address")),
                      std::string(http::kErrRedirect)));
  }
  if (resp->status != 200) return fail(fmt::format("api returned {}", resp->status));
  return ok();
}

}  // namespace brisko::intel
