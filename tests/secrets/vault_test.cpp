// The Vault client against a fake Vault on loopback.
#include "secrets/vault.h"

#include <gtest/gtest.h>

#include <future>

#include "base/context.h"
#include "base/json.h"
#include "base/mask.h"
#include "secrets/env_guard.h"
#include "support/fake_http.h"

namespace brisko::secrets {
namespace {

using testkit::EnvGuard;
using testkit::FakeHttpServer;
using testkit::RecordedRequest;

// Builds a login reply with client_token and lease_duration; a lease of 0 makes the client
// schedule no renewal, as the tests below show.
std::string loginAnswer(const std::string& token, long long lease) {
  return R"({"auth":{"client_token":")" + token + R"(","lease_duration":)" + std::to_string(lease) + "}}";
}

// Counts recorded requests whose path matches exactly, whatever the method; each match adds the
// bool as 0 or 1.
size_t countPath(const FakeHttpServer& s, std::string_view path) {
  size_t n = 0;
  for (const auto& r : s.requests()) n += r.path == path;
  return n;
}

class VaultTest : public ::testing::Test {
 protected:
  // Clears any timeout from the environment of the test run so each test starts from the default.
  void SetUp() override { env.unset("BRISKO_VAULT_TIMEOUT"); }

  // Registers the login answer before creating the client, because NewVaultClient logs in while it
  // is being constructed.
  std::unique_ptr<VaultClient> login(long long lease = 0) {
    vault.respond("POST", "/v1/auth/approle/login", 200, loginAnswer("tok-1", lease));
    auto c = NewVaultClient(Context::background(), vault.url(), "role", "sec");
    EXPECT_TRUE(c) << c.error().message();
    return c ? std::move(*c) : nullptr;
  }

  FakeHttpServer vault;
  EnvGuard env;
};

TEST_F(VaultTest, LoginAndRead) {
  vault.respond("GET", "/v1/kv/data/app", 200,
                R"({"data":{"data":{"username":"deployer","password":"pw-123456"},"metadata":{"version":3}}})");
  auto c = login();
  // Request 0 is the login: a JSON body with role_id and secret_id posted to the AppRole path.
  auto login = vault.requests().at(0);
  EXPECT_EQ(login.method, "POST");
  EXPECT_EQ(login.body, R"({"role_id":"role","secret_id":"sec"})");
  EXPECT_EQ(login.header("Content-Type"), "application/json");
  EXPECT_EQ(c->currentToken(), "tok-1");

  auto v = c->Resolve(nullptr, "vault://kv/data/app#username");
  ASSERT_TRUE(v) << v.error().message();
  EXPECT_EQ(*v, "deployer");
  auto read = vault.requests().back();
  EXPECT_EQ(read.method, "GET");
  EXPECT_EQ(read.path, "/v1/kv/data/app");
  EXPECT_EQ(read.header("X-Vault-Token"), "tok-1");
  EXPECT_EQ(c->Resolve(nullptr, "vault://kv/data/app#password").value_or(""), "pw-123456");
  // Every value resolved is registered with the mask, so both secrets read above are hidden in
  // later output.
  EXPECT_EQ(mask::apply("pw-123456 deployer"), "*** ***");
}

TEST_F(VaultTest, ReferenceErrors) {
  vault.respond("GET", "/v1/a", 200, R"({"data":{"data":{"b#c":"hashed"}}})");
  vault.respond("GET", "/v1/num", 200, R"({"data":{"data":{"n":5,"t":"text"}}})");
  vault.respond("GET", "/v1/kv/data/app", 200, R"({"data":{"data":{"x":"1"}}})");
  auto c = login();
  // Drops the login request so the per-case counts below count only reads.
  vault.clearRequests();
  struct Case {
    const char* ref;
    const char* result;  // value or error text
    size_t requests;
  };
  // Malformed references fail before any request (0); the field starts at the first '#', so
  // "a#b#c" reads path a, field "b#c"; one value that is not text makes the whole answer fail to
  // decode even when the asked-for field is text.
  for (const Case& k : {
           Case{"keychain://x", "vault: not a vault:// ref: keychain://x", 0},
           Case{"vault://kv/data/app", "vault: missing #field in vault://kv/data/app", 0},
           Case{"vault://kv/data/app#", "vault: missing #field in vault://kv/data/app#", 0},
           Case{"vault://kv/../sys/x#f", "vault: path kv/../sys/x has a \"..\" segment", 0},
           Case{"vault://a#b#c", "hashed", 1},
           Case{"vault://kv/data/app#nope", "vault: field \"nope\" not at kv/data/app", 1},
           Case{"vault://num#t", nullptr, 1},  // one value that is not a text spoils the read
       }) {
    SCOPED_TRACE(k.ref);
    vault.clearRequests();
    auto v = c->Resolve(nullptr, k.ref);
    if (k.result == nullptr) {
      ASSERT_FALSE(v);
      EXPECT_EQ(v.error().message().rfind("vault read decode: ", 0), 0u) << v.error().message();
    } else {
      EXPECT_EQ(v ? *v : v.error().message(), k.result);
    }
    EXPECT_EQ(vault.requestCount(), k.requests);
  }
}

TEST_F(VaultTest, PathSegmentsAreEscaped) {
  vault.setDefault({.status = 200, .body = R"({"data":{"data":{"f":"v"}}})", .contentType = "application/json"});
  auto c = login();
  ASSERT_TRUE(c->Resolve(nullptr, "vault://kv/data/a?b=1 c#f"));
  auto r = vault.requests().back();
  // '?' and the space are percent-encoded so they stay in the path and start no query; '=' is left
  // as it is.
  EXPECT_EQ(r.path, "/v1/kv/data/a%3Fb=1%20c");
  EXPECT_EQ(r.query, "");
}

TEST_F(VaultTest, ReadFailureCarriesRequestId) {
  vault.on("GET", "/v1/kv/data/app", [](const RecordedRequest&) {
    return testkit::FakeResponse{.status = 403,
                                 .body = R"({"errors":["permission denied"]})",
                                 .headers = {{"X-Vault-Request-Id", "5f1e-77"}}};
  });
  vault.respond("GET", "/v1/kv/data/other", 500, "");
  auto c = login();
  auto v = c->Resolve(nullptr, "vault://kv/data/app#user");
  ASSERT_FALSE(v);
  // The error gives the status and the X-Vault-Request-Id header but not the body's errors list.
  EXPECT_EQ(v.error().message(), "vault read kv/data/app: HTTP 403 (req-id: 5f1e-77)");
  auto w = c->Resolve(nullptr, "vault://kv/data/other#user");
  ASSERT_FALSE(w);
  // Without that header the id part is left empty, not dropped.
  EXPECT_EQ(w.error().message(), "vault read kv/data/other: HTTP 500 (req-id: )");
}

TEST_F(VaultTest, LoginFailures) {
  struct Case {
    const char* name;
    int status;
    const char* body;
    std::string error;
  };
  for (const Case& k : {
           Case{"rejected", 400, R"({"errors":["invalid role or secret ID"]})", "vault login: HTTP 400"},
           Case{"not JSON", 200, "<html>", "vault login decode: "},
           Case{"token not a text", 200, R"({"auth":{"client_token":5}})", "vault login decode: "},
           Case{"no auth", 200, R"({"warnings":null})", "vault login: the answer holds no client token"},
           Case{"empty token", 200, R"({"auth":{"client_token":"","lease_duration":60}})",
                "vault login: the answer holds no client token"},
       }) {
    SCOPED_TRACE(k.name);
    vault.respond("POST", "/v1/auth/approle/login", k.status, k.body);
    auto c = NewVaultClient(Context::background(), vault.url(), "r", "s");
    ASSERT_FALSE(c);
    // Only the prefix is compared, since decode errors go on with the JSON parser's own text; a
    // missing auth object and an empty token are both "no client token".
    EXPECT_EQ(c.error().message().substr(0, k.error.size()), k.error) << c.error().message();
  }

  // A connection that fails is reported under the same "vault login: " prefix.
  auto closed = NewVaultClient(Context::background(), "http://127.0.0.1:9", "r", "s");
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().message().rfind("vault login: ", 0), 0u);
}

TEST_F(VaultTest, RequestTimeOutIsASetting) {
  // The setting is a duration text; a login that never gets an answer ends with http::kErrTimeout.
  env.set("BRISKO_VAULT_TIMEOUT", "200ms");
  vault.hang("POST", "/v1/auth/approle/login");
  auto c = NewVaultClient(Context::background(), vault.url(), "r", "s");
  ASSERT_FALSE(c);
  EXPECT_TRUE(c.error().is(http::kErrTimeout)) << c.error().message();
}

TEST_F(VaultTest, ShortLeaseRenewsUntilClose) {
  auto c = login(1);  // renewal every 500ms
  // 60 seconds only bounds a slow machine; at 500 ms three requests come far sooner.
  ASSERT_TRUE(vault.waitForRequests(3, std::chrono::seconds(60)));  // login and two renewals
  EXPECT_GE(countPath(vault, "/v1/auth/token/renew-self"), 2u);
  for (const auto& r : vault.requests()) {
    if (r.path == "/v1/auth/token/renew-self") {
      EXPECT_EQ(r.method, "POST");
      EXPECT_EQ(r.header("X-Vault-Token"), "tok-1");
    }
  }
  // Close revokes once with the login token, empties currentToken, and stops renewal.
  ASSERT_TRUE(c->Close());
  EXPECT_EQ(c->currentToken(), "");
  auto revokes = countPath(vault, "/v1/auth/token/revoke-self");
  EXPECT_EQ(revokes, 1u);
  EXPECT_EQ(vault.requests().back().path, "/v1/auth/token/revoke-self");
  EXPECT_EQ(vault.requests().back().header("X-Vault-Token"), "tok-1");

  size_t renewals = countPath(vault, "/v1/auth/token/renew-self");
  // 1200 ms covers more than two renewal periods, so any renewal still scheduled would show up
  // here.
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  EXPECT_EQ(countPath(vault, "/v1/auth/token/renew-self"), renewals);

  // A second Close sends nothing.
  ASSERT_TRUE(c->Close());
  EXPECT_EQ(countPath(vault, "/v1/auth/token/revoke-self"), 1u);
}

TEST_F(VaultTest, NoLeaseNoRenewalButCloseRevokes) {
  auto c = login(0);
  ASSERT_TRUE(c->Close());
  auto reqs = vault.requests();
  // With lease 0 there are exactly two requests: login, then revoke at Close.
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[1].path, "/v1/auth/token/revoke-self");
}

TEST_F(VaultTest, CloseCancelsAHangingRenewal) {
  // A 10-minute timeout means only Close can end the hanging renewal; Close is run on another
  // thread so a hang shows as a timed-out future rather than a stuck test.
  env.set("BRISKO_VAULT_TIMEOUT", "10m");
  vault.hang("POST", "/v1/auth/token/renew-self");
  auto c = login(1);
  ASSERT_TRUE(vault.waitForRequests(2, std::chrono::seconds(10)));  // the renewal is in flight
  auto closing = std::async(std::launch::async, [&] { return c->Close(); });
  ASSERT_EQ(closing.wait_for(std::chrono::seconds(20)), std::future_status::ready)
      << "Close waited for the hanging renewal";
  EXPECT_TRUE(closing.get());
  // Even with the renewal cut off, Close still revokes once.
  EXPECT_EQ(countPath(vault, "/v1/auth/token/revoke-self"), 1u);
}

// Every request stays with the server: a redirect within it is followed; one to another
// server (another port counts) fails naming it, and that server receives nothing: no
// renewal, no revocation.
TEST_F(VaultTest, RedirectsStayWithTheServer) {
  FakeHttpServer other;
  // A 307 within the same server is followed to the path it names.
  vault.redirect("GET", "/v1/kv/data/moved", 307, "/v1/kv/data/app");
  vault.respond("GET", "/v1/kv/data/app", 200, R"({"data":{"data":{"k":"v"}}})");
  for (std::string path : {"/v1/kv/data/away", "/v1/auth/token/lookup-self", "/v1/auth/token/renew-self",
                           "/v1/auth/token/revoke-self"}) {
    vault.redirect("*", path, 307, other.url() + path);
  }
  auto c = login(1);  // renewal every 500ms
  EXPECT_EQ(c->Resolve(nullptr, "vault://kv/data/moved#k").value_or(""), "v");
  const std::string refused = "redirected to " + other.url() +
                              ", another server: nothing was sent there (if that is the active node of this Vault, "
                              "set VAULT_ADDR=" + other.url() + ")";
  auto away = c->Resolve(nullptr, "vault://kv/data/away#k");
  ASSERT_FALSE(away);
  EXPECT_EQ(away.error().message(), "vault read kv/data/away: " + refused);
  // Policies reports the refusal without the "vault read" prefix.
  auto policies = c->Policies(nullptr);
  ASSERT_FALSE(policies);
  EXPECT_EQ(policies.error().message(), refused);
  // Polls up to 3000 times 20 ms for a renewal attempt; the redirect refuses it, but it still
  // reaches the Vault server and is counted there.
  for (int i = 0; i < 3000 && countPath(vault, "/v1/auth/token/renew-self") == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_GE(countPath(vault, "/v1/auth/token/renew-self"), 1u);
  ASSERT_TRUE(c->Close());
  EXPECT_EQ(countPath(vault, "/v1/auth/token/revoke-self"), 1u);
  // The other server saw nothing: no read, lookup, renewal or revocation.
  EXPECT_EQ(other.requestCount(), 0u);
}

TEST_F(VaultTest, Policies) {
  auto c = login();
  // The lookup answer's data.policies list becomes the result, and the request carries the login
  // token.
  vault.respond("GET", "/v1/auth/token/lookup-self", 200, R"({"data":{"policies":["default","ci-read"]}})");
  EXPECT_EQ(c->Policies(nullptr).value_or(std::vector<std::string>{}),
            (std::vector<std::string>{"default", "ci-read"}));
  EXPECT_EQ(vault.requests().back().header("X-Vault-Token"), "tok-1");

  // Status and shape are not checked: anything else is simply no policies.
  for (const char* body : {R"({"errors":[]})", "not json", R"({"data":{"policies":"x"}})"}) {
    vault.respond("GET", "/v1/auth/token/lookup-self", 403, body);
    auto p = c->Policies(nullptr);
    ASSERT_TRUE(p) << body;
    EXPECT_TRUE(p->empty()) << body;
  }
}

}  // namespace
}  // namespace brisko::secrets
