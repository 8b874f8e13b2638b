#include "secrets/vault.h"

#include <algorithm>
#include <map>

#include <fmt/format.h>

#include "base/context.h"
#include "base/gotext.h"
#include "base/json.h"
#include "base/mask.h"
#include "base/settings.h"

namespace brisko::secrets {

namespace {

constexpr std::string_view kVaultScheme = "vault://";
// Vault answers are small JSON documents; anything far larger is not one.
constexpr size_t kMaxAnswer = 16 << 20;

// Every request, the token's and the secret_id's included, stays with the server it was
// made for: a redirect within it is followed, one to another origin is handed back and
// refused by stayed().
http::Client newClient() {
  http::Options o;
  o.timeout = vaultTimeout();
  o.maxBody = kMaxAnswer;
  o.sameOriginRedirects = true;
  o.answerRefusedRedirects = true;
  return http::Client(o);
}

// The refusal of a redirect to another server. A standby node sends its clients to the
// active one this way; the user decides whether that is their Vault.
Error redirectError(const std::string& location) {
  auto to = http::parseUrl(location);
  const std::string origin = to ? to->origin() : std::string("another address");
  return Error(fmt::format("redirected to {}, another server: nothing was sent there (if that is the active node of "
                           "this Vault, set VAULT_ADDR={})",
                           origin, origin),
               std::string(http::kErrRedirect));
}

// The answer to one request to the server, with a redirect away from it an error.
Result<http::Response> stayed(Result<http::Response> resp) {
  if (resp && !resp->refusedRedirect.empty()) return fail(redirectError(resp->refusedRedirect));
  return resp;
}

const char* kindName(const nlohmann::json& v) {
  if (v.is_object()) return "object";
  if (v.is_array()) return "array";
  if (v.is_string()) return "string";
  if (v.is_boolean()) return "bool";
  if (v.is_number()) return "number";
  return "null";
}

Error typeError(const nlohmann::json& v, std::string_view field, std::string_view want) {
  return Error(fmt::format("json: cannot unmarshal {} into field {} of type {}", kindName(v), field, want));
}

// The member of an object, or null when the object (or the member) is absent.
Result<const nlohmann::json*> member(const nlohmann::json& obj, const char* name, std::string_view path) {
  static const nlohmann::json null;
  if (obj.is_null()) return &null;
  if (!obj.is_object()) return fail(typeError(obj, path, "object"));
  auto it = obj.find(name);
  return it == obj.end() ? &null : &*it;
}

struct LoginAnswer {
  std::string clientToken;
  long long leaseSeconds = 0;
};

Result<LoginAnswer> decodeLogin(std::string_view body) {
  auto doc = json::parse(body);
  if (!doc) return fail(doc.error());
  auto auth = member(*doc, "auth", "auth");
  if (!auth) return fail(auth.error());
  LoginAnswer out;
  auto token = member(**auth, "client_token", "auth");
  if (!token) return fail(token.error());
  if ((*token)->is_string()) {
    out.clientToken = (*token)->get<std::string>();
  } else if (!(*token)->is_null()) {
    return fail(typeError(**token, "auth.client_token", "string"));
  }
  auto lease = member(**auth, "lease_duration", "auth");
  if (!lease) return fail(lease.error());
  if ((*lease)->is_number_integer()) {
    out.leaseSeconds = (*lease)->get<long long>();
  } else if (!(*lease)->is_null()) {
    return fail(typeError(**lease, "auth.lease_duration", "int"));
  }
  return out;
}

// "data"."data" as a table of texts.
Result<std::map<std::string, std::string>> decodeSecret(std::string_view body) {
  auto doc = json::parse(body);
  if (!doc) return fail(doc.error());
  auto outer = member(*doc, "data", "data");
  if (!outer) return fail(outer.error());
  auto inner = member(**outer, "data", "data");
  if (!inner) return fail(inner.error());
  std::map<std::string, std::string> out;
  if ((*inner)->is_null()) return out;
  if (!(*inner)->is_object()) return fail(typeError(**inner, "data.data", "map[string]string"));
  for (const auto& [k, v] : (*inner)->items()) {
    if (v.is_string()) {
      out[k] = v.get<std::string>();
    } else if (v.is_null()) {
      out[k] = "";
    } else {
      return fail(typeError(v, "data.data", "string"));
    }
  }
  return out;
}

// The request path under /v1/: every segment percent-encoded so that a reference from a
// pipeline file cannot add a query or leave its path; ".." is refused outright.
Result<std::string> requestPath(std::string_view path) {
  std::string out;
  size_t start = 0;
  for (;;) {
    size_t slash = path.find('/', start);
    std::string_view seg = path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (seg == "..") return fail(fmt::format("vault: path {} has a \"..\" segment", path));
    out += http::pathEscape(seg);
    if (slash == std::string_view::npos) break;
    out += '/';
    start = slash + 1;
  }
  return out;
}

}  // namespace

std::chrono::milliseconds vaultTimeout() {
  return settings::durationSetting("BRISKO_VAULT_TIMEOUT", std::chrono::seconds(30));
}

VaultClient::VaultClient(std::string addr, std::string token)
    : addr_(std::move(addr)), client_(newClient()), token_(std::move(token)) {}

VaultClient::~VaultClient() { stopRenewal(); }

std::string VaultClient::currentToken() const {
  std::lock_guard lk(mu_);
  return token_;
}

void VaultClient::startRenewal(std::chrono::nanoseconds interval) {
  if (interval <= std::chrono::nanoseconds::zero() || renewThread_.joinable()) return;
  renewCtx_ = Context::background()->withCancel();
  renewThread_ = std::thread([this, interval] { renewLoop(interval); });
}

void VaultClient::renewLoop(std::chrono::nanoseconds interval) {
  using Clock = std::chrono::steady_clock;
  auto next = Clock::now() + interval;
  for (;;) {
    auto wait = next - Clock::now();
    if (wait > Clock::duration::zero() && renewCtx_->sleepFor(wait)) return;
    if (renewCtx_->done()) return;
    http::Request req;
    req.method = "POST";
    req.url = addr_ + "/v1/auth/token/renew-self";
    req.headers = {{"X-Vault-Token", currentToken()}};
    (void)client_.send(req, renewCtx_);  // failures are left to the next tick
    // Like a ticker: a slow renewal does not pile up ticks.
    next += interval;
    if (auto now = Clock::now(); next < now) next = now;
  }
}

void VaultClient::stopRenewal() {
  if (renewCtx_) renewCtx_->cancel();
  if (renewThread_.joinable()) renewThread_.join();
}

Status VaultClient::Close() {
  {
    std::lock_guard lk(mu_);
    if (closed_) return {};
    closed_ = true;
  }
  stopRenewal();
  std::string token;
  {
    std::lock_guard lk(mu_);
    token.swap(token_);
  }
  if (!token.empty()) {
    http::Request req;
    req.method = "POST";
    req.url = addr_ + "/v1/auth/token/revoke-self";
    req.headers = {{"X-Vault-Token", token}};
    (void)client_.send(req);
  }
  return {};
}

Result<std::string> VaultClient::Resolve(const ContextPtr& ctx, std::string_view ref) {
  if (!ref.starts_with(kVaultScheme)) return fail("vault: not a vault:// ref: " + std::string(ref));
  std::string_view rest = ref.substr(kVaultScheme.size());
  size_t hash = rest.find('#');
  if (hash == std::string_view::npos || hash + 1 == rest.size()) {
    return fail("vault: missing #field in " + std::string(ref));
  }
  const std::string path(rest.substr(0, hash));
  const std::string field(rest.substr(hash + 1));
  auto escaped = requestPath(path);
  if (!escaped) return fail(escaped.error());

  auto resp = stayed(client_.get(addr_ + "/v1/" + *escaped, {{"X-Vault-Token", currentToken()}}, ctx));
  if (!resp) return fail(Error::wrap("vault read " + path, resp.error()));
  if (resp->status != 200) {
    return fail(fmt::format("vault read {}: HTTP {} (req-id: {})", path, resp->status,
                            resp->header("X-Vault-Request-Id")));
  }
  auto data = decodeSecret(resp->body);
  if (!data) return fail(Error::wrap("vault read decode", data.error()));
  auto it = data->find(field);
  if (it == data->end()) return fail(fmt::format("vault: field {} not at {}", gotext::quote(field), path));
  mask::add(it->second);
  return it->second;
}

Result<std::vector<std::string>> VaultClient::Policies(const ContextPtr& ctx) {
  auto resp = stayed(client_.get(addr_ + "/v1/auth/token/lookup-self", {{"X-Vault-Token", currentToken()}}, ctx));
  if (!resp) return fail(resp.error());
  std::vector<std::string> out;
  auto doc = json::parse(resp->body);
  if (!doc || !doc->is_object()) return out;
  auto data = doc->find("data");
  if (data == doc->end() || !data->is_object()) return out;
  auto policies = data->find("policies");
  if (policies == data->end() || !policies->is_array()) return out;
  for (const auto& p : *policies) {
    if (!p.is_string()) return std::vector<std::string>{};
    out.push_back(p.get<std::string>());
  }
  return out;
}

Result<std::unique_ptr<VaultClient>> NewVaultClient(const ContextPtr& ctx, std::string addr, std::string roleID,
                                                    std::string secretID) {
  nlohmann::ordered_json body;
  body["role_id"] = roleID;
  body["secret_id"] = secretID;
  auto client = std::make_unique<VaultClient>(std::move(addr), "");
  auto resp = stayed(client->client_.postJson(client->addr_ + "/v1/auth/approle/login", json::dump(body), {}, ctx));
  if (!resp) return fail(Error::wrap("vault login", resp.error()));
  if (resp->status != 200) return fail(fmt::format("vault login: HTTP {}", resp->status));
  auto answer = decodeLogin(resp->body);
  if (!answer) return fail(Error::wrap("vault login decode", answer.error()));
  // Without a token every later request would fail; say so at the login.
  if (answer->clientToken.empty()) return fail("vault login: the answer holds no client token");
  {
    std::lock_guard lk(client->mu_);
    client->token_ = answer->clientToken;
  }
  if (answer->leaseSeconds > 0) {
    // Far beyond any real lease, and small enough not to overflow in nanoseconds.
    constexpr long long kMaxLease = 100LL * 365 * 24 * 3600;
    auto lease = std::chrono::seconds(std::min(answer->leaseSeconds, kMaxLease));
    client->startRenewal(std::chrono::duration_cast<std::chrono::nanoseconds>(lease) / 2);
  }
  return client;
}

}  // namespace brisko::secrets
