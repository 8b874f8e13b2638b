// Git-hosting and CI services as the webhook agent sees them: each provider reads and
// authenticates one incoming webhook into an Event, and reports on that event's commit
// (a commit status) and pull request (a comment).
//
// Providers are immutable after construction and hold no other state, so one provider
// serves concurrent requests and event tasks without locks.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context_fwd.h"
#include "base/error.h"

namespace brisko::platform {

// One parsed webhook delivery.
struct Event {
  std::string Provider;  // "github", "bitbucket", "circleci" or "azure"
  std::string Action;    // "push", "pull_request", "" or the provider's own event name
  std::string Repo;      // as the provider's API names it ("owner/name"; Azure "project/repoId")
  std::string Branch;    // without "refs/heads/"; "" when the payload gives none
  std::string SHA;       // the commit to report on
  std::string CloneURL;  // "" when the payload gives none (never used to fetch)
  int64_t PRNumber = 0;  // 0 when the delivery is not about a pull request
  std::string Sender;
};

// A commit state. The server produces "pending", "success", "failure" and, for a commit it
// cannot get, "error"; each provider maps what its host knows.
using State = std::string;
inline constexpr std::string_view StatePending = "pending";
inline constexpr std::string_view StateSuccess = "success";
inline constexpr std::string_view StateFailure = "failure";
inline constexpr std::string_view StateError = "error";

// One commit status to post.
struct Status {
  std::string SHA;
  platform::State State;
  std::string Context;  // the status's name on the host, "brisko/ci"
  std::string Description;
  std::string TargetURL;  // sent empty when empty
};

using Headers = std::vector<std::pair<std::string, std::string>>;

// An incoming webhook request. The body is read through ReadBody, so a provider decides
// what it checks before reading it (Azure authenticates first).
struct Request {
  std::string Method;
  std::string Target;  // path and query as sent
  platform::Headers Headers;
  std::function<Result<std::string>()> ReadBody;

  // The first value of the header, name compared without regard to case; "" when absent.
  std::string header(std::string_view name) const;

  // A request whose body has already been read whole.
  static Request withBody(std::string method, std::string target, platform::Headers headers, std::string body);
};

class Provider {
 public:
  virtual ~Provider() = default;
  // Reads, authenticates and decodes one delivery.
  virtual Result<Event> ParseWebhook(const Request& req) const = 0;
  // What the headers alone can refuse, before the body is read: a missing signature, or
  // Azure's credentials. Fails with the error ParseWebhook would give for it; passing it
  // does not mean ParseWebhook will.
  virtual Result<void> VerifyHeaders(const Request&) const { return {}; }
  // Posts text on the event's pull request; nothing is sent when there is none.
  virtual Result<void> PostComment(const ContextPtr& ctx, const Event& event, std::string_view comment) const = 0;
  virtual Result<void> PostStatus(const ContextPtr& ctx, const Event& event, const platform::Status& status) const = 0;
};

// GitHub: "X-Hub-Signature-256" HMAC check, REST API statuses and issue comments.
class GitHub : public Provider {
 public:
  GitHub(std::string token, std::string webhookSecret)
      : Token(std::move(token)), WebhookSecret(std::move(webhookSecret)) {}

  Result<Event> ParseWebhook(const Request& req) const override;
  Result<void> VerifyHeaders(const Request& req) const override;
  Result<void> PostComment(const ContextPtr& ctx, const Event& event, std::string_view comment) const override;
  Result<void> PostStatus(const ContextPtr& ctx, const Event& event, const platform::Status& status) const override;

  Result<void> verifySignature(std::string_view body, std::string_view header) const;
  Result<Event> parseEvent(std::string_view eventName, std::string_view body) const;

  const std::string Token;          // bearer token of the API requests (sent even when empty)
  const std::string WebhookSecret;  // key of the signature check; empty = no check
};

// Bitbucket Cloud: "X-Hub-Signature" checked by GitHub's rule, build statuses and
// pull-request comments with basic authentication.
class Bitbucket : public Provider {
 public:
  Bitbucket(std::string username, std::string appPass, std::string webhookSecret)
      : Username(std::move(username)), AppPass(std::move(appPass)), WebhookSecret(std::move(webhookSecret)) {}

  Result<Event> ParseWebhook(const Request& req) const override;
  Result<void> VerifyHeaders(const Request& req) const override;
  Result<void> PostComment(const ContextPtr& ctx, const Event& event, std::string_view comment) const override;
  Result<void> PostStatus(const ContextPtr& ctx, const Event& event, const platform::Status& status) const override;

  const std::string Username;
  const std::string AppPass;
  const std::string WebhookSecret;  // key of the signature check; empty = no check
};

// CircleCI: "circleci-signature" v1 HMAC check; it reports to the VCS host itself, so
// statuses and comments only log a line.
class CircleCI : public Provider {
 public:
  explicit CircleCI(std::string webhookSecret) : WebhookSecret(std::move(webhookSecret)) {}

  Result<Event> ParseWebhook(const Request& req) const override;
  Result<void> VerifyHeaders(const Request& req) const override;
  Result<void> PostComment(const ContextPtr& ctx, const Event& event, std::string_view comment) const override;
  Result<void> PostStatus(const ContextPtr& ctx, const Event& event, const platform::Status& status) const override;

  Result<void> verifySignature(std::string_view body, std::string_view header) const;

  const std::string WebhookSecret;  // empty = no check
};

// Azure DevOps: service hooks behind basic authentication, statuses and pull-request
// threads through the REST API ("api-version=7.0").
class Azure : public Provider {
 public:
  Azure(std::string organization, std::string pat, std::string webhookUser, std::string webhookSecret)
      : Organization(std::move(organization)),
        PAT(std::move(pat)),
        WebhookUser(std::move(webhookUser)),
        WebhookSecret(std::move(webhookSecret)) {}

  Result<Event> ParseWebhook(const Request& req) const override;
  Result<void> VerifyHeaders(const Request& req) const override;
  Result<void> PostComment(const ContextPtr& ctx, const Event& event, std::string_view comment) const override;
  Result<void> PostStatus(const ContextPtr& ctx, const Event& event, const platform::Status& status) const override;

  Result<void> verifyBasicAuth(const Request& req) const;

  const std::string Organization;  // empty = statuses and comments are skipped
  const std::string PAT;           // basic-authentication password of the API requests
  const std::string WebhookUser;
  const std::string WebhookSecret;  // empty = no check
};

// ---- state maps ----
std::string mapBBState(std::string_view state);
std::string mapAzureState(std::string_view state);

// ---- checks before an event's texts reach an API path or a git argument ----

// The event names a commit to test: a SHA that is not a deleted branch's all-zero one.
bool HasCommit(const Event& event);
// A commit id git can name: 40 or 64 hexadecimal digits.
bool ValidSHA(std::string_view sha);
// An abbreviated commit id, as some payloads carry one (Bitbucket's pull requests): 7 to
// 39 hexadecimal digits. The agent resolves it to the full id before it runs or reports.
bool ShortSHA(std::string_view sha);
// A branch name fit to follow "refs/heads/" in a git argument: of [A-Za-z0-9._/-], without
// "..", and not empty (no refspec or revision syntax can hide in it).
bool ValidBranchName(std::string_view branch);
// "owner/name", each part of [A-Za-z0-9._-] and neither "." nor "..".
bool ValidRepoSlug(std::string_view repo);
// "project/id", neither part empty, "." or "..": each is escaped where it is used, but a
// dot segment would still move the API path.
bool ValidAzureRepo(std::string_view repo);
// The repository and commit of an event with a commit are fit for API paths and git:
// a valid or abbreviated SHA, for GitHub and Bitbucket a valid slug, for Azure a valid project and
// repository id (CircleCI's repository is only logged). Error:
// "invalid repository or commit in payload".
Result<void> CheckEvent(const Event& event);

// How long a status or comment request may take: BRISKO_AGENT_POST_TIMEOUT, default 30s.
std::chrono::milliseconds postTimeout();

}  // namespace brisko::platform
