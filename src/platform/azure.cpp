// Azure DevOps: service hooks behind basic authentication; commit statuses and
// pull-request threads through the REST API.
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/crypto.h"
#include "base/settings.h"
#include "platform/payload.h"

namespace brisko::platform {

namespace {

// The label that both Azure API calls below pass to apiPost for their errors.
constexpr std::string_view kAzureApiError = "azure devops api";

// Repo is built as "<project name>/<repository id>", the form that splitAzureRepo later splits at
// its first slash before PostStatus and PostComment call the API. A resource without a repository
// object leaves Repo and CloneURL as they were.
void setAzureRepo(Event& e, const nlohmann::json& resource) {
  const nlohmann::json* repo = nested(resource, {"repository"});
  if (repo == nullptr || !repo->is_object()) return;
  e.Repo = str(nested(*repo, {"project", "name"})) + "/" + str(nested(*repo, {"id"}));
  e.CloneURL = str(nested(*repo, {"remoteUrl"}));
}

// A push names its pusher in pushedBy. Any other resource, such as a pull request, falls back to
// createdBy's display name.
void setAzureSender(Event& e, const nlohmann::json& resource) {
  const nlohmann::json* pushedBy = nested(resource, {"pushedBy"});
  if (pushedBy != nullptr && pushedBy->is_object()) {
    e.Sender = str(nested(*pushedBy, {"displayName"}));
  } else {
    e.Sender = str(nested(resource, {"createdBy", "displayName"}));
  }
}

// Branch and SHA are taken from the first ref update only. When that update gives no newObjectId,
// SHA falls back to the commitId of the first listed commit. For example, refUpdates [{name:
// "refs/heads/main"}] with commits [{commitId: "ab12"}] yields Branch from the ref and SHA "ab12".
void fillAzurePush(Event& e, const nlohmann::json& resource) {
  const nlohmann::json* updates = nested(resource, {"refUpdates"});
  if (updates != nullptr && updates->is_array() && !updates->empty() && (*updates)[0].is_object()) {
    const nlohmann::json& first = (*updates)[0];
    e.Branch = branchFromRef(str(nested(first, {"name"})));
    if (std::string sha = str(nested(first, {"newObjectId"})); !sha.empty()) e.SHA = sha;
  }
  if (!e.SHA.empty()) return;
  const nlohmann::json* commits = nested(resource, {"commits"});
  if (commits != nullptr && commits->is_array() && !commits->empty() && (*commits)[0].is_object()) {
    e.SHA = str(nested((*commits)[0], {"commitId"}));
  }
}

// PRNumber, source branch and the last merge source commit all come straight from the resource,
// with no fallback.
void fillAzurePR(Event& e, const nlohmann::json& resource) {
  e.PRNumber = intVal(nested(resource, {"pullRequestId"}));
  e.Branch = branchFromRef(str(nested(resource, {"sourceRefName"})));
  e.SHA = str(nested(resource, {"lastMergeSourceCommit", "commitId"}));
}

// Organization, project and repository id each as one escaped path segment.
std::string repoBase(const std::string& org, const std::string& project, const std::string& repoId) {
  return fmt::format("{}/{}/{}/_apis/git/repositories/{}", settings::azureDevopsURL(), http::pathEscape(org),
                     http::pathEscape(project), http::pathEscape(repoId));
}

// The personal access token is sent as the password under an empty user name.
http::Headers azureHeaders(const std::string& pat) {
  return {{"Authorization", http::basicAuth("", pat)}, {"Content-Type", "application/json"}};
}

}  // namespace

// Maps the success, pending and failure states to the Azure words. Any other state becomes
// "error".
std::string mapAzureState(std::string_view state) {
  if (state == StateSuccess) return "succeeded";
  if (state == StatePending) return "pending";
  if (state == StateFailure) return "failed";
  return "error";
}

// Splits at the first slash only, so "proj/a/b" gives project "proj" and id "a/b". Returns nullopt
// when there is no slash or either side is empty, as with "/id" or "proj/".
std::optional<std::pair<std::string, std::string>> splitAzureRepo(std::string_view repo) {
  size_t slash = repo.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  std::string project(repo.substr(0, slash));
  std::string id(repo.substr(slash + 1));
  if (project.empty() || id.empty()) return std::nullopt;
  return std::pair{std::move(project), std::move(id)};
}

// Beyond splitting, rejects a project or id that is exactly "." or "..".
bool ValidAzureRepo(std::string_view repo) {
  auto parts = splitAzureRepo(repo);
  if (!parts) return false;
  for (const std::string& p : {parts->first, parts->second}) {
    if (p == "." || p == "..") return false;
  }
  return true;
}

// Only git.push and the pull-request created or updated events are parsed further. Any other
// eventType passes through as the Action. A payload without a resource object gets only Provider
// and Action.
Event parseAzurePayload(const nlohmann::json& payload) {
  Event e;
  e.Provider = "azure";
  const std::string eventType = str(nested(payload, {"eventType"}));
  const nlohmann::json* resource = nested(payload, {"resource"});
  if (resource == nullptr || !resource->is_object()) {
    e.Action = eventType;
    return e;
  }
  setAzureRepo(e, *resource);
  setAzureSender(e, *resource);
  if (eventType == "git.push") {
    e.Action = "push";
    fillAzurePush(e, *resource);
  } else if (eventType == "git.pullrequest.created" || eventType == "git.pullrequest.updated") {
    e.Action = "pull_request";
    fillAzurePR(e, *resource);
  } else {
    e.Action = eventType;
  }
  return e;
}

// An empty WebhookSecret turns the check off, so every request passes.
Result<void> Azure::verifyBasicAuth(const Request& req) const {
  if (WebhookSecret.empty()) return {};
  auto creds = http::parseBasicAuth(req.header("Authorization"));
  if (!creds) return fail("missing basic auth");
  // Both compared whole, so the time taken tells nothing about either.
  bool userOK = crypto::constantTimeEqual(creds->user, WebhookUser);
  bool passOK = crypto::constantTimeEqual(creds->password, WebhookSecret);
  // The bitwise & joins two results that were both already computed, so neither comparison is
  // skipped.
  if (!(userOK & passOK)) return fail("invalid basic auth");
  return {};
}

// The credentials are all in the headers, so the whole check comes before the body.
Result<void> Azure::VerifyHeaders(const Request& req) const { return verifyBasicAuth(req); }

// Authentication is checked before the body is read, so an unauthenticated request's body is never
// decoded.
Result<Event> Azure::ParseWebhook(const Request& req) const {
  if (auto st = verifyBasicAuth(req); !st) return fail(st.error());
  auto body = readBody(req);
  if (!body) return fail(body.error());
  auto payload = decodeObject(*body);
  if (!payload) return fail(payload.error());
  return parseAzurePayload(*payload);
}

// An event whose Repo does not split, or an empty Organization, returns success without posting
// anything. The status is filed under genre "brisko", with status.Context as its name.
Result<void> Azure::PostStatus(const ContextPtr& ctx, const Event& event, const platform::Status& status) const {
  auto parts = splitAzureRepo(event.Repo);
  if (!parts || Organization.empty()) return {};
  nlohmann::json body = {{"context", {{"genre", "brisko"}, {"name", status.Context}}},
                         {"description", status.Description},
                         {"state", mapAzureState(status.State)},
                         {"targetUrl", status.TargetURL}};
  std::string url = fmt::format("{}/commits/{}/statuses?api-version=7.0",
                                repoBase(Organization, parts->first, parts->second), http::pathEscape(status.SHA));
  return apiPost(ctx, url, azureHeaders(PAT), body, kAzureApiError);
}

// Events without a positive PR number, such as pushes, post nothing. Otherwise a new thread is
// opened holding one comment.
Result<void> Azure::PostComment(const ContextPtr& ctx, const Event& event, std::string_view comment) const {
  if (event.PRNumber <= 0) return {};
  auto parts = splitAzureRepo(event.Repo);
  if (!parts || Organization.empty()) return {};
  nlohmann::json body = {
      {"comments", nlohmann::json::array({{{"commentType", 1}, {"content", std::string(comment)}, {"parentCommentId", 0}}})},
      {"status", 1}};
  std::string url = fmt::format("{}/pullRequests/{}/threads?api-version=7.0",
                                repoBase(Organization, parts->first, parts->second), event.PRNumber);
  return apiPost(ctx, url, azureHeaders(PAT), body, kAzureApiError);
}

}  // namespace brisko::platform
