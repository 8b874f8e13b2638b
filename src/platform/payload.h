// The inner pieces of the providers, reachable from tests: the payload readers, the
// per-provider payload-to-event tables, and the request and signature rules the
// providers share.
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json_fwd.hpp>

#include "base/context_fwd.h"
#include "base/error.h"
#include "base/http.h"
#include "platform/platform.h"

namespace brisko::platform {

// ---- reading a decoded payload: wrong types and missing keys read as empty, never fail ----

// The text of a JSON string; "" for anything else (missing included).
std::string str(const nlohmann::json* value);
// The value under the path of keys, each step through an object; nullptr as soon as a
// step is not an object or lacks the key.
const nlohmann::json* nested(const nlohmann::json& root, std::initializer_list<std::string_view> path);
// The integer part of a JSON number (toward zero, clamped to the int64 range); 0 otherwise.
int64_t intVal(const nlohmann::json* value);

// The body decoded as one JSON object; the reader's error otherwise (an empty body too).
Result<nlohmann::json> decodeObject(std::string_view body);
// The body through the request's reader: "read body: <cause>" when that fails.
Result<std::string> readBody(const Request& req);

// ---- payload to event ----
Event parseGitHubPayload(std::string_view eventName, const nlohmann::json& payload);
Event parseBitbucketPayload(std::string_view eventKey, const nlohmann::json& payload);
Event parseCircleCIPayload(const nlohmann::json& payload);
Event parseAzurePayload(const nlohmann::json& payload);

// "gh/acme/widget" -> "acme/widget" for the known VCS prefixes; anything else unchanged.
std::string stripVCSPrefix(std::string_view slug);
// The project and repository id of an Azure Repo text, split at its first "/"; nothing
// when there is no "/" or either part is empty.
std::optional<std::pair<std::string, std::string>> splitAzureRepo(std::string_view repo);
// "refs/heads/x" -> "x"; "" when the ref is not a branch ref or names no branch.
std::string branchFromRef(std::string_view ref);

// ---- shared rules ----

// GitHub's signature rule (also Bitbucket's "X-Hub-Signature"): with a secret, the header
// must be "sha256=" and the lower-case hex HMAC-SHA256 of the body, compared in constant
// time. Errors: "missing webhook signature", "invalid webhook signature".
Result<void> verifyHubSignature(std::string_view secret, std::string_view body, std::string_view header);
// The first half of that rule, which needs no body: with a secret, a header is there.
Result<void> hubSignaturePresent(std::string_view secret, std::string_view header);

// POSTs a JSON object (keys sorted) and judges the answer: a status of 400 or more is
// "<errorPrefix> <status>: <body>". Redirects are not followed, so credentials never
// travel to another address; the wait is postTimeout().
Result<void> apiPost(const ContextPtr& ctx, const std::string& url, http::Headers headers,
                     const nlohmann::json& body, std::string_view errorPrefix);

}  // namespace brisko::platform
