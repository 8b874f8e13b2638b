// Bitbucket Cloud: webhooks signed by GitHub's rule, build statuses and pull-request
// comments with basic authentication.
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/settings.h"
#include "platform/payload.h"

namespace brisko::platform {

namespace {

// The label that both Bitbucket API calls below pass to apiPost for their errors.
constexpr std::string_view kBitbucketApiError = "bitbucket api";

// Basic authentication from the configured Username and AppPass, sent with every status and
// comment request.
http::Headers bitbucketHeaders(const Bitbucket& b) {
  return {{"Authorization", http::basicAuth(b.Username, b.AppPass)}, {"Content-Type", "application/json"}};
}

}  // namespace

// Success and pending map to their Bitbucket states. Every other state, including an error, is
// reported as FAILED.
std::string mapBBState(std::string_view state) {
  if (state == StateSuccess) return "SUCCESSFUL";
  if (state == StatePending) return "INPROGRESS";
  return "FAILED";
}

// Only repo:push and pull-request created or updated keys set an Action. Any other key leaves
// Action unset, though Repo and Sender are still filled. A push whose first change has no "new"
// object returns with Branch and SHA unset.
Event parseBitbucketPayload(std::string_view eventKey, const nlohmann::json& payload) {
  Event e;
  e.Provider = "bitbucket";
  e.Repo = str(nested(payload, {"repository", "full_name"}));
  e.Sender = str(nested(payload, {"actor", "display_name"}));
  if (eventKey == "repo:push") {
    e.Action = "push";
    // Only the first change is looked at.
    const nlohmann::json* changes = nested(payload, {"push", "changes"});
    if (changes == nullptr || !changes->is_array() || changes->empty()) return e;
    const nlohmann::json* change = &(*changes)[0];
    const nlohmann::json* fresh = nested(*change, {"new"});
    if (fresh == nullptr || !fresh->is_object()) return e;
    e.Branch = str(nested(*fresh, {"name"}));
    e.SHA = str(nested(*fresh, {"target", "hash"}));
  } else if (eventKey == "pullrequest:created" || eventKey == "pullrequest:updated") {
    e.Action = "pull_request";
    e.PRNumber = intVal(nested(payload, {"pullrequest", "id"}));
    e.Branch = str(nested(payload, {"pullrequest", "source", "branch", "name"}));
    e.SHA = str(nested(payload, {"pullrequest", "source", "commit", "hash"}));
  }
  return e;
}

// This only checks the signature header against the secret before the body is read. The signature
// itself is verified over the body in ParseWebhook.
Result<void> Bitbucket::VerifyHeaders(const Request& req) const {
  return hubSignaturePresent(WebhookSecret, req.header("X-Hub-Signature"));
}

// The body must be read before the signature check, since the signature is computed over its raw
// bytes.
Result<Event> Bitbucket::ParseWebhook(const Request& req) const {
  auto body = readBody(req);
  if (!body) return fail(body.error());
  if (auto st = verifyHubSignature(WebhookSecret, *body, req.header("X-Hub-Signature")); !st) return fail(st.error());
  auto payload = decodeObject(*body);
  if (!payload) return fail(payload.error());
  return parseBitbucketPayload(req.header("X-Event-Key"), *payload);
}

// Unlike Azure's silent skip, an invalid repository slug or commit SHA is returned as an error,
// because both are placed in the URL unescaped.
Result<void> Bitbucket::PostStatus(const ContextPtr& ctx, const Event& event, const platform::Status& status) const {
  if (!ValidRepoSlug(event.Repo) || !ValidSHA(status.SHA)) return fail("invalid repository or commit in payload");
  nlohmann::json body = {{"description", status.Description},
                         {"key", status.Context},
                         {"state", mapBBState(status.State)},
                         {"url", status.TargetURL}};
  std::string url = fmt::format("{}/2.0/repositories/{}/commit/{}/statuses/build", settings::bitbucketApiURL(),
                                event.Repo, status.SHA);
  return apiPost(ctx, url, bitbucketHeaders(*this), body, kBitbucketApiError);
}

// A push event has no PR number and posts nothing. The comment is sent as raw content under the
// pull request.
Result<void> Bitbucket::PostComment(const ContextPtr& ctx, const Event& event, std::string_view comment) const {
  if (event.PRNumber <= 0) return {};
  if (!ValidRepoSlug(event.Repo)) return fail("invalid repository or commit in payload");
  nlohmann::json body = {{"content", {{"raw", std::string(comment)}}}};
  std::string url = fmt::format("{}/2.0/repositories/{}/pullrequests/{}/comments", settings::bitbucketApiURL(),
                                event.Repo, event.PRNumber);
  return apiPost(ctx, url, bitbucketHeaders(*this), body, kBitbucketApiError);
}

}  // namespace brisko::platform
