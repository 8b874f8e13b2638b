// CircleCI: webhooks signed with "v1=" HMAC pieces. CircleCI reports to the version-control
// host itself and has no comment API, so its status and comment operations only log.
#include <nlohmann/json.hpp>

#include "base/crypto.h"
#include "base/log.h"
#include "base/strings.h"
#include "platform/payload.h"

namespace brisko::platform {

std::string stripVCSPrefix(std::string_view slug) {
  auto parts = splitN(slug, '/', 3);
  if (parts.size() != 3) return std::string(slug);
  const std::string& vcs = parts[0];
  if (vcs == "gh" || vcs == "bb" || vcs == "github" || vcs == "circleci" || vcs == "bitbucket") {
    return parts[1] + "/" + parts[2];
  }
  return std::string(slug);
}

Event parseCircleCIPayload(const nlohmann::json& payload) {
  Event e;
  e.Provider = "circleci";
  e.Action = str(nested(payload, {"type"}));
  e.Repo = stripVCSPrefix(str(nested(payload, {"project", "slug"})));
  if (e.Repo.empty()) {
    const nlohmann::json* org = nested(payload, {"organization"});
    if (org != nullptr && org->is_object()) e.Repo = str(nested(*org, {"name"}));
  }
  const nlohmann::json* pipeline = nested(payload, {"pipeline"});
  if (pipeline == nullptr || !pipeline->is_object()) return e;
  const nlohmann::json* vcs = nested(*pipeline, {"vcs"});
  if (vcs != nullptr && vcs->is_object()) {
    e.SHA = str(nested(*vcs, {"revision"}));
    e.Branch = str(nested(*vcs, {"branch"}));
    e.CloneURL = str(nested(*vcs, {"origin_repository_url"}));
  }
  const nlohmann::json* actor = nested(*pipeline, {"trigger", "actor"});
  if (actor != nullptr && actor->is_object()) e.Sender = str(nested(*actor, {"login"}));
  return e;
}

namespace {

constexpr std::string_view kSignatureHeader = "circleci-signature";

Result<void> signaturePresent(std::string_view secret, std::string_view header) {
  if (!secret.empty() && header.empty()) return fail("missing circleci webhook signature");
  return {};
}

}  // namespace

Result<void> CircleCI::VerifyHeaders(const Request& req) const {
  return signaturePresent(WebhookSecret, req.header(kSignatureHeader));
}

Result<void> CircleCI::verifySignature(std::string_view body, std::string_view header) const {
  if (WebhookSecret.empty()) return {};
  if (auto st = signaturePresent(WebhookSecret, header); !st) return st;
  const std::string digest = crypto::hmacSha256Hex(WebhookSecret, body);
  for (const std::string& raw : split(header, ',')) {
    auto kv = splitN(trimSpace(raw), '=', 2);
    if (kv.size() != 2 || kv[0] != "v1") continue;
    if (crypto::constantTimeEqual(kv[1], digest)) return {};
  }
  return fail("invalid circleci webhook signature");
}

Result<Event> CircleCI::ParseWebhook(const Request& req) const {
  auto body = readBody(req);
  if (!body) return fail(body.error());
  if (auto st = verifySignature(*body, req.header(kSignatureHeader)); !st) return fail(st.error());
  auto payload = decodeObject(*body);
  if (!payload) return fail(payload.error());
  return parseCircleCIPayload(*payload);
}

Result<void> CircleCI::PostStatus(const ContextPtr&, const Event& event, const platform::Status& status) const {
  log::print("[circleci] PostStatus noop repo={} sha={} state={} (CircleCI posts status to VCS directly)",
             escapeControls(event.Repo), escapeControls(status.SHA), escapeControls(status.State));
  return {};
}

Result<void> CircleCI::PostComment(const ContextPtr&, const Event& event, std::string_view) const {
  log::print("[circleci] PostComment noop repo={} PR={} (CircleCI has no comment API)", escapeControls(event.Repo),
             event.PRNumber);
  return {};
}

}  // namespace brisko::platform
