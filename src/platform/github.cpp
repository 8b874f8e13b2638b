// GitHub: signed webhooks, commit statuses and pull-request (issue) comments.
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/settings.h"
#include "platform/payload.h"

namespace brisko::platform {

namespace {

constexpr std::string_view kGitHubApiError = "github api";

http::Headers gitHubHeaders(const std::string& token) {
  // No content type: the API reads the JSON body without one.
  return {{"Authorization", "Bearer " + token}, {"Accept", "application/vnd.github+json"}};
}

}  // namespace

Event parseGitHubPayload(std::string_view eventName, const nlohmann::json& payload) {
  Event e;
  e.Provider = "github";
  e.Repo = str(nested(payload, {"repository", "full_name"}));
  e.Sender = str(nested(payload, {"sender", "login"}));
  e.CloneURL = str(nested(payload, {"repository", "clone_url"}));
  if (eventName == "push") {
    e.Action = "push";
    e.SHA = str(nested(payload, {"after"}));
    e.Branch = branchFromRef(str(nested(payload, {"ref"})));
  } else if (eventName == "pull_request") {
    // The payload's own "action" (opened, synchronize, closed...) is not read: every
    // pull-request delivery is the same kind of event.
    e.Action = "pull_request";
    const nlohmann::json* pr = nested(payload, {"pull_request"});
    if (pr == nullptr || !pr->is_object()) return e;
    e.PRNumber = intVal(nested(*pr, {"number"}));
    e.SHA = str(nested(*pr, {"head", "sha"}));
    e.Branch = str(nested(*pr, {"head", "ref"}));
  }
  return e;
}

Result<void> GitHub::verifySignature(std::string_view body, std::string_view header) const {
  return verifyHubSignature(WebhookSecret, body, header);
}

Result<Event> GitHub::parseEvent(std::string_view eventName, std::string_view body) const {
  auto payload = decodeObject(body);
  if (!payload) return fail(payload.error());
  return parseGitHubPayload(eventName, *payload);
}

Result<void> GitHub::VerifyHeaders(const Request& req) const {
  return hubSignaturePresent(WebhookSecret, req.header("X-Hub-Signature-256"));
}

Result<Event> GitHub::ParseWebhook(const Request& req) const {
  auto body = readBody(req);
  if (!body) return fail(body.error());
  if (auto st = verifySignature(*body, req.header("X-Hub-Signature-256")); !st) return fail(st.error());
  return parseEvent(req.header("X-GitHub-Event"), *body);
}

Result<void> GitHub::PostStatus(const ContextPtr& ctx, const Event& event, const platform::Status& status) const {
  if (!ValidRepoSlug(event.Repo) || !ValidSHA(status.SHA)) return fail("invalid repository or commit in payload");
  nlohmann::json body = {{"context", status.Context},
                         {"description", status.Description},
                         {"state", status.State},
                         {"target_url", status.TargetURL}};
  std::string url = fmt::format("{}/repos/{}/statuses/{}", settings::githubApiURL(), event.Repo, status.SHA);
  return apiPost(ctx, url, gitHubHeaders(Token), body, kGitHubApiError);
}

Result<void> GitHub::PostComment(const ContextPtr& ctx, const Event& event, std::string_view comment) const {
  if (event.PRNumber <= 0) return {};
  if (!ValidRepoSlug(event.Repo)) return fail("invalid repository or commit in payload");
  nlohmann::json body = {{"body", std::string(comment)}};
  std::string url =
      fmt::format("{}/repos/{}/issues/{}/comments", settings::githubApiURL(), event.Repo, event.PRNumber);
  return apiPost(ctx, url, gitHubHeaders(Token), body, kGitHubApiError);
}

}  // namespace brisko::platform
