#include "base/http.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "base/context.h"
#include "support/fake_http.h"

namespace brisko::http {
namespace {

using namespace std::chrono_literals;
using testkit::FakeHttpServer;
using testkit::FakeResponse;
using testkit::RecordedRequest;
using Clock = std::chrono::steady_clock;

// The error text must not give away where the request went or what it carried.
void expectNoLeak(const Error& e, const std::vector<std::string>& secrets) {
  for (const auto& s : secrets) EXPECT_EQ(e.message().find(s), std::string::npos) << e.message() << " holds " << s;
}

// A loopback port with nothing listening on it.
std::string closedPortURL() {
  FakeHttpServer s;
  std::string url = s.url();
  s.stop();
  return url;
}

TEST(HttpClient, SendsMethodHeadersAndBody) {
  FakeHttpServer server;
  server.on("*", "/things*", [](const RecordedRequest& r) {
    FakeResponse a;
    a.status = 201;
    a.body = "got " + r.method;
    a.headers = {{"X-Reply", "yes"}};
    return a;
  });

  struct Case {
    std::string method;
    std::string body;
  };
  const Case cases[] = {
      {"GET", ""}, {"POST", R"({"a":1})"}, {"POST", ""}, {"PUT", "put body"},
      {"PATCH", "patch body"}, {"DELETE", ""}, {"DELETE", "delete body"},
  };
  Client client;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " [" + c.body + "]");
    server.clearRequests();
    Request req;
    req.method = c.method;
    req.url = server.url() + "/things/a%2Fb?q=a+b&token=t";
    req.headers = {{"Authorization", "Bearer tok"}};
    req.body = c.body;
    auto resp = client.send(req);
    ASSERT_TRUE(resp) << resp.error().message();
    EXPECT_EQ(resp->status, 201);
    EXPECT_EQ(resp->body, "got " + c.method);
    EXPECT_EQ(resp->header("x-reply"), "yes");
    EXPECT_FALSE(resp->truncated);

    ASSERT_EQ(server.requestCount(), 1u);
    RecordedRequest got = server.requests()[0];
    EXPECT_EQ(got.method, c.method);
    EXPECT_EQ(got.path, "/things/a%2Fb");
    EXPECT_EQ(got.query, "q=a+b&token=t");
    EXPECT_EQ(got.param("q"), "a b");
    EXPECT_EQ(got.header("authorization"), "Bearer tok");
    EXPECT_EQ(got.body, c.body);
    EXPECT_FALSE(got.header("User-Agent").empty());
    // No form type invented for raw bodies, no 100-continue round trip.
    EXPECT_FALSE(got.hasHeader("Content-Type"));
    EXPECT_FALSE(got.hasHeader("Expect"));
  }
}

TEST(HttpClient, HelpersSetTypeAndKeepCallerHeaders) {
  FakeHttpServer server;
  server.respond("POST", "/json", 200, R"({"ok":true})");
  server.respond("GET", "/page", 200, "hello", "text/html");
  Client client;

  auto j = client.postJson(server.url() + "/json", R"({"x":"<y>"})", {{"User-Agent", "custom/1"}});
  ASSERT_TRUE(j) << j.error().message();
  EXPECT_EQ(j->body, R"({"ok":true})");
  EXPECT_EQ(j->header("Content-Type"), "application/json");

  auto g = client.get(server.url() + "/page", {{"Accept", "text/html"}});
  ASSERT_TRUE(g) << g.error().message();
  EXPECT_EQ(g->body, "hello");

  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].header("Content-Type"), "application/json");
  EXPECT_EQ(reqs[0].body, R"({"x":"<y>"})");
  EXPECT_EQ(reqs[0].header("User-Agent"), "custom/1");
  EXPECT_EQ(reqs[1].method, "GET");
  EXPECT_EQ(reqs[1].header("Accept"), "text/html");
}

TEST(HttpClient, ErrorStatusesAreResponses) {
  FakeHttpServer server;
  for (int status : {404, 500, 503, 401}) {
    server.respond("GET", "/s" + std::to_string(status), status, "body " + std::to_string(status), "text/plain");
  }
  Client client;
  for (int status : {404, 500, 503, 401}) {
    auto r = client.get(server.url() + "/s" + std::to_string(status));
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->status, status);
    EXPECT_EQ(r->body, "body " + std::to_string(status));
    EXPECT_FALSE(r->ok());
  }
}

TEST(HttpClient, FailuresNameNoURLPartOrCredential) {
  std::string closed = closedPortURL();
  std::string port = closed.substr(closed.rfind(':') + 1);
  FakeHttpServer plain;  // speaks plain HTTP, so a TLS client fails the handshake
  std::string plainPort = std::to_string(plain.port());
  struct Case {
    std::string url;
    std::string message;
    std::string_view code;
  };
  const Case cases[] = {
      {"http://user:SECRETPW@127.0.0.1:" + port + "/hooks/SECRETPATH?token=SECRETQ", "connection refused", kErrConnect},
      {"https://user:SECRETPW@127.0.0.1:" + plainPort + "/hooks/SECRETPATH?token=SECRETQ", "TLS handshake failed",
       kErrTLS},
      {"ftp://user:SECRETPW@127.0.0.1/SECRETPATH", "unsupported protocol scheme \"ftp\"", kErrBadURL},
      {"127.0.0.1/SECRETPATH?token=SECRETQ", "invalid URL: missing scheme", kErrBadURL},
  };
  Client client;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    Request req;
    req.url = c.url;
    req.headers = {{"Authorization", "Bearer SECRETTOKEN"}};
    auto r = client.send(req);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), c.message);
    EXPECT_TRUE(r.error().is(c.code));
    expectNoLeak(r.error(), {"SECRET", "127.0.0.1", ":" + port, ":" + plainPort, "hooks", "user"});
  }
}

TEST(HttpClient, TimeoutsEndAHangingRequest) {
  FakeHttpServer server;
  server.hang("GET", "/slow");
  struct Case {
    std::string name;
    std::chrono::milliseconds clientTimeout;
    std::chrono::milliseconds ctxTimeout;  // 0 = no deadline
    std::string message;
    std::string_view code;
  };
  const Case cases[] = {
      {"client", 300ms, 0ms, "request timed out after 300ms", kErrTimeout},
      {"client 1.5s", 1500ms, 0ms, "request timed out after 1.5s", kErrTimeout},
      {"context first", 60000ms, 300ms, "context deadline exceeded", kErrDeadline},
      {"context only", 0ms, 300ms, "context deadline exceeded", kErrDeadline},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Options opts;
    opts.timeout = c.clientTimeout;
    Client client(opts);
    ContextPtr ctx = c.ctxTimeout > 0ms ? Context::background()->withTimeout(c.ctxTimeout) : nullptr;
    auto limit = c.ctxTimeout > 0ms ? c.ctxTimeout : c.clientTimeout;
    auto start = Clock::now();
    auto r = client.send(Request{.url = server.url() + "/slow"}, ctx);
    auto took = Clock::now() - start;
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), c.message);
    EXPECT_TRUE(r.error().is(c.code));
    EXPECT_GE(took, limit - 50ms);
    EXPECT_LT(took, limit + 20s);  // bounded, not the hang's
  }
}

TEST(HttpClient, CancelFromAnotherThreadEndsTheRequest) {
  FakeHttpServer server;
  server.hang("POST", "/slow");
  Client client;
  ContextPtr ctx = Context::background()->withCancel();
  std::thread canceller([&] {
    server.waitForRequests(1, 5s);
    ctx->cancel();
  });
  auto start = Clock::now();
  auto r = client.postJson(server.url() + "/slow", "{}", {}, ctx);
  auto took = Clock::now() - start;
  canceller.join();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "context canceled");
  EXPECT_TRUE(r.error().is(kErrCanceled));
  EXPECT_LT(took, 20s);
}

TEST(HttpClient, DoneContextSendsNothing) {
  FakeHttpServer server;
  Client client;
  ContextPtr ctx = Context::background()->withCancel();
  ctx->cancel();
  auto r = client.get(server.url() + "/x", {}, ctx);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(kErrCanceled));
  EXPECT_EQ(server.requestCount(), 0u);
}

TEST(HttpClient, BodyCapTruncatesWithoutFailing) {
  FakeHttpServer server;
  std::string big;
  for (size_t i = 0; big.size() < 1024 * 1024; i++) big += std::to_string(i) + ",";
  big.resize(1024 * 1024);
  server.on("GET", "/big", [&](const RecordedRequest&) { return FakeResponse{200, big}; });
  server.on("GET", "/exact", [&](const RecordedRequest&) { return FakeResponse{200, big.substr(0, 65536)}; });
  server.on("GET", "/small", [&](const RecordedRequest&) { return FakeResponse{200, big.substr(0, 100)}; });

  struct Case {
    std::string path;
    size_t cap;
    size_t wantSize;
    bool truncated;
  };
  const Case cases[] = {
      {"/big", 65536, 65536, true},
      {"/exact", 65536, 65536, false},
      {"/small", 65536, 100, false},
      {"/big", 0, big.size(), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + " cap " + std::to_string(c.cap));
    Client client(Options{.maxBody = c.cap});
    auto r = client.get(server.url() + c.path);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->truncated, c.truncated);
    ASSERT_EQ(r->body.size(), c.wantSize);
    EXPECT_EQ(r->body, big.substr(0, c.wantSize));
  }
}

TEST(HttpClient, RedirectsFollowedUpToTheLimit) {
  FakeHttpServer server;
  server.redirect("GET", "/start", 302, "/middle");
  server.redirect("GET", "/middle", 301, server.url() + "/end");
  server.respond("GET", "/end", 200, "arrived", "text/plain");
  server.redirect("GET", "/loop", 302, "/loop");

  {
    auto r = Client().get(server.url() + "/start");
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, "arrived");
    auto reqs = server.requests();
    ASSERT_EQ(reqs.size(), 3u);
    EXPECT_EQ(reqs[2].path, "/end");
  }
  {
    server.clearRequests();
    auto r = Client(Options{.maxRedirects = 3}).get(server.url() + "/loop");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "too many redirects");
    EXPECT_TRUE(r.error().is(kErrRedirect));
    EXPECT_EQ(server.requestCount(), 4u);  // the first request and three redirects
  }
  {
    auto r = Client(Options{.followRedirects = false}).get(server.url() + "/start");
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->status, 302);
    EXPECT_EQ(r->header("location"), "/middle");
  }
}

TEST(HttpClient, HttpsOnlyRedirectRefusesPlainHttp) {
  FakeHttpServer server;
  server.redirect("GET", "/start", 302, server.url() + "/SECRETPATH?token=SECRETQ");
  auto r = Client(Options{.httpsOnlyRedirects = true}).get(server.url() + "/start");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "redirect to a non-HTTPS URL refused");
  EXPECT_TRUE(r.error().is(kErrRedirect));
  expectNoLeak(r.error(), {"SECRET", "127.0.0.1"});
  EXPECT_EQ(server.requestCount(), 1u);
}

// BRISKO_CA_FILE replaces the trust store: a server with a certificate outside it is
// refused, the same server is trusted once its certificate is the bundle, and a
// redirect from it to plain HTTP is still refused under the https-only policy.
TEST(HttpClient, CaFileSettingDecidesWhichServersAreTrusted) {
  testkit::TestCert cert, other;
  FakeHttpServer server(cert);
  ASSERT_TRUE(server.url().starts_with("https://127.0.0.1:"));
  server.respond("GET", "/hello", 200, "over tls", "text/plain");
  FakeHttpServer plain;
  server.redirect("GET", "/down", 302, plain.url() + "/hello");
  Client client(Options{.timeout = 10s, .httpsOnlyRedirects = true});

  {
    testkit::ScopedEnv ca("BRISKO_CA_FILE", other.certFile());
    auto r = client.get(server.url() + "/hello");
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is(kErrTLS)) << r.error().message();
  }
  {
    testkit::ScopedEnv ca("BRISKO_CA_FILE", cert.certFile());
    auto r = client.get(server.url() + "/hello");
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->body, "over tls");
    auto down = client.get(server.url() + "/down");
    ASSERT_FALSE(down);
    EXPECT_EQ(down.error().message(), "redirect to a non-HTTPS URL refused");
    EXPECT_EQ(plain.requestCount(), 0u);
  }
  {
    testkit::ScopedEnv ca("BRISKO_CA_FILE", "/nonexistent/bundle.pem");
    auto r = client.get(server.url() + "/hello");
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is(kErrTLS)) << r.error().message();
  }
}

TEST(HttpClient, SameOriginRedirectsStayWithTheFirstHost) {
  FakeHttpServer server, elsewhere;
  server.redirect("GET", "/start", 302, "/next");
  server.redirect("GET", "/next", 301, server.url() + "/end");
  server.respond("GET", "/end", 200, "arrived", "text/plain");
  server.redirect("POST", "/keep", 307, "/kept");
  server.respond("POST", "/kept", 200, "kept", "text/plain");
  server.redirect("POST", "/see", 303, "/seen");
  server.respond("GET", "/seen", 200, "seen", "text/plain");
  server.redirect("GET", "/away", 302, elsewhere.url() + "/SECRETPATH");
  // Same host, other port: another origin.
  server.redirect("POST", "/port", 308, "http://127.0.0.1:" + std::to_string(elsewhere.port()) + "/x");
  server.redirect("GET", "/loop", 302, "/loop");
  Client client(Options{.timeout = 5s, .maxRedirects = 3, .sameOriginRedirects = true});
  const Headers auth = {{"Authorization", "Bearer SECRETTOKEN"}};

  auto r = client.get(server.url() + "/start", auth);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->body, "arrived");
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[2].header("Authorization"), "Bearer SECRETTOKEN");

  server.clearRequests();
  r = client.postJson(server.url() + "/keep", R"({"a":1})", auth);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->body, "kept");
  ASSERT_EQ(server.requestCount(), 2u);
  EXPECT_EQ(server.requests()[1].method, "POST");
  EXPECT_EQ(server.requests()[1].body, R"({"a":1})");

  server.clearRequests();
  r = client.postJson(server.url() + "/see", R"({"a":1})", auth);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->body, "seen");
  EXPECT_EQ(server.requests().at(1).body, "");

  for (std::string path : {"/away", "/port"}) {
    SCOPED_TRACE(path);
    Request req{.method = path == "/away" ? "GET" : "POST", .url = server.url() + path, .headers = auth};
    r = client.send(req);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "redirect to another host refused");
    EXPECT_TRUE(r.error().is(kErrRedirect));
    expectNoLeak(r.error(), {"SECRET", "127.0.0.1"});
  }
  EXPECT_EQ(elsewhere.requestCount(), 0u);

  // Handed back instead, for a caller that names the other server: still not followed.
  Client answering(Options{.timeout = 5s, .sameOriginRedirects = true, .answerRefusedRedirects = true});
  r = answering.get(server.url() + "/away", auth);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->status, 302);
  EXPECT_EQ(r->refusedRedirect, elsewhere.url() + "/SECRETPATH");
  r = answering.get(server.url() + "/start", auth);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->body, "arrived");
  EXPECT_EQ(r->refusedRedirect, "");
  EXPECT_EQ(elsewhere.requestCount(), 0u);

  server.clearRequests();
  r = client.get(server.url() + "/loop");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "too many redirects");
  EXPECT_EQ(server.requestCount(), 4u);
}

TEST(HttpClient, StallTimeoutEndsATransferThatMakesNoProgress) {
  FakeHttpServer server;
  server.hang("PUT", "/upload");
  Client client(Options{.stallTimeout = 1s});
  for (bool streamed : {false, true}) {
    SCOPED_TRACE(streamed ? "streamed" : "buffered");
    bool sent = false;
    Request req{.method = "PUT", .url = server.url() + "/upload", .body = "data"};
    if (streamed) {
      req.bodyReader = [&](char* buf, size_t) -> size_t {
        if (sent) return 0;
        sent = true;
        buf[0] = 'x';
        return 1;
      };
    }
    auto start = Clock::now();
    auto r = client.send(req);
    auto took = Clock::now() - start;
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "transfer stalled: no progress for 1s");
    EXPECT_TRUE(r.error().is(kErrTimeout));
    EXPECT_GE(took, 900ms);
    EXPECT_LT(took, 20s);
  }

  // A slow upload that keeps moving outlives the stall limit (each pause far below it,
  // however slow the machine; all of them together above it).
  server.respond("PUT", "/slow", 200, "done", "text/plain");
  int chunks = 0;
  Request req{.method = "PUT", .url = server.url() + "/slow"};
  req.bodyReader = [&](char* buf, size_t) -> size_t {
    if (chunks == 8) return 0;
    if (chunks++ > 0) std::this_thread::sleep_for(800ms);
    buf[0] = 'x';
    return 1;
  };
  auto r = Client(Options{.stallTimeout = 4s}).send(req);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->body, "done");
  EXPECT_EQ(server.requests().back().body, "xxxxxxxx");
}

TEST(HttpClient, LineBreakInAHeaderIsRefusedBeforeSending) {
  FakeHttpServer server;
  for (std::string bad : {std::string("name\r\nX-Evil: 1"), std::string("a\nb"), std::string("a\0b", 3)}) {
    auto r = Client().get(server.url() + "/x", {{"X-Artifact-Name", bad}});
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is(kErrBadHeader));
    EXPECT_EQ(r.error().message().find("Evil"), std::string::npos);
  }
  EXPECT_EQ(server.requestCount(), 0u);
}

TEST(HttpClient, ConcurrentRequestsGetTheirOwnAnswers) {
  FakeHttpServer server;
  server.on("POST", "/echo", [](const RecordedRequest& r) { return FakeResponse{200, r.param("id") + ":" + r.body}; });
  Client client(Options{.timeout = 10s});
  constexpr int kThreads = 8, kEach = 10;
  std::atomic<int> good{0};
  std::vector<std::string> failures(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; t++) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; i++) {
        std::string id = std::to_string(t) + "-" + std::to_string(i);
        std::string body(1000 + t * 97 + i, static_cast<char>('a' + t));
        auto r = client.post(server.url() + "/echo?id=" + id, "text/plain", body);
        if (r && r->status == 200 && r->body == id + ":" + body) {
          good++;
        } else {
          failures[t] = r ? r->body.substr(0, 40) : r.error().message();
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(good.load(), kThreads * kEach);
  for (const auto& f : failures) EXPECT_EQ(f, "");
  EXPECT_EQ(server.requestCount(), static_cast<size_t>(kThreads * kEach));
}

TEST(HttpClient, StreamedUploadArrivesIntact) {
  FakeHttpServer server;
  std::string payload;
  for (int i = 0; payload.size() < 700 * 1024; i++) payload += "line " + std::to_string(i) + "\n";

  for (bool knownLength : {true, false}) {
    SCOPED_TRACE(knownLength ? "with length" : "chunked");
    server.clearRequests();
    size_t offset = 0;
    Request req;
    req.method = "PUT";
    req.url = server.url() + "/upload";
    req.headers = {{"Content-Type", "application/octet-stream"}};
    // Odd, short reads so the body crosses many callback boundaries.
    req.bodyReader = [&](char* buf, size_t n) {
      size_t take = std::min({n, payload.size() - offset, size_t{1237}});
      std::copy_n(payload.data() + offset, take, buf);
      offset += take;
      return take;
    };
    req.contentLength = knownLength ? static_cast<int64_t>(payload.size()) : -1;
    auto r = Client().send(req);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->status, 200);
    auto reqs = server.requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].method, "PUT");
    EXPECT_EQ(reqs[0].body.size(), payload.size());
    EXPECT_TRUE(reqs[0].body == payload);
    EXPECT_EQ(reqs[0].hasHeader("Transfer-Encoding"), !knownLength);
  }
}

TEST(HttpClient, FailingBodyReaderAbortsTheRequest) {
  FakeHttpServer server;
  int calls = 0;
  Request req;
  req.method = "POST";
  req.url = server.url() + "/upload";
  req.bodyReader = [&](char* buf, size_t) -> size_t {
    if (calls++ == 0) {
      buf[0] = 'x';
      return 1;
    }
    return kReadAbort;
  };
  auto r = Client(Options{.timeout = 5s}).send(req);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "reading the request body failed");
}

TEST(UrlText, EscapingMatchesQueryAndPathRules) {
  struct Case {
    std::string in, query, path;
  };
  const Case cases[] = {
      {"plain-._~Az09", "plain-._~Az09", "plain-._~Az09"},
      {"a b", "a+b", "a%20b"},
      {"x/y?z#w", "x%2Fy%3Fz%23w", "x%2Fy%3Fz%23w"},
      {"$&+:=@", "%24%26%2B%3A%3D%40", "$&+:=@"},
      {";,%", "%3B%2C%25", "%3B%2C%25"},
      {"\xc3\xa9\n", "%C3%A9%0A", "%C3%A9%0A"},
      {"..", "..", ".."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(urlEncode(c.in), c.query);
    EXPECT_EQ(pathEscape(c.in), c.path);
    EXPECT_EQ(urlDecode(c.query, true).value_or("<err>"), c.in);
    EXPECT_EQ(urlDecode(c.path, false).value_or("<err>"), c.in);
  }
  for (std::string_view bad : {"%", "%4", "%zz", "a%g1"}) {
    EXPECT_FALSE(urlDecode(bad)) << bad;
  }
  EXPECT_EQ(urlDecode("a+b", false).value_or(""), "a+b");
}

TEST(UrlText, SameOriginComparesSchemeHostAndPort) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  } cases[] = {
      {"https://api.example/x", "https://API.example:443/y?q", true},
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080/", true},
      {"http://127.0.0.1:8080", "http://127.0.0.1:8081", false},
      {"https://api.example", "http://api.example", false},
      {"https://api.example", "https://api.example.evil", false},
  };
  for (const auto& c : cases) {
    auto a = parseUrl(c.a), b = parseUrl(c.b);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(sameOrigin(*a, *b), c.same) << c.a << " " << c.b;
  }
}

TEST(UrlText, ParseSplitsTheParts) {
  auto u = parseUrl("HTTPS://user:pw@Api.Example.com:8443/v1/a%2Fb?x=1&y=2#frag");
  ASSERT_TRUE(u) << u.error().message();
  EXPECT_EQ(u->scheme, "https");
  EXPECT_EQ(u->userinfo, "user:pw");
  EXPECT_EQ(u->host, "Api.Example.com");
  EXPECT_EQ(u->port, 8443);
  EXPECT_EQ(u->path, "/v1/a%2Fb");
  EXPECT_EQ(u->query, "x=1&y=2");
  EXPECT_EQ(u->fragment, "frag");
  EXPECT_EQ(u->origin(), "https://Api.Example.com:8443");
  EXPECT_EQ(u->shown(), "https://Api.Example.com:8443/v1/a%2Fb");

  auto v6 = parseUrl("http://[::1]:9000");
  ASSERT_TRUE(v6) << v6.error().message();
  EXPECT_EQ(v6->host, "::1");
  EXPECT_EQ(v6->path, "");
  EXPECT_EQ(v6->origin(), "http://[::1]:9000");
  EXPECT_EQ(v6->shown(), "http://[::1]:9000");

  auto plain = parseUrl("http://h?q");
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->effectivePort(), 80);
  EXPECT_EQ(plain->query, "q");
  EXPECT_EQ(parseUrl("https://h/x")->effectivePort(), 443);
}

TEST(UrlText, ParseRejectsWithoutEchoingInput) {
  const std::string_view bad[] = {
      "SECRET.example/x", "://SECRET", "http://", "http://SECRET:99999/", "http://SECRET:8o/",
      "http://SECRET:/", "http://[::1/SECRET", "http://SECRET/a b", "1http://SECRET/",
  };
  for (auto s : bad) {
    auto u = parseUrl(s);
    ASSERT_FALSE(u) << s;
    EXPECT_TRUE(u.error().is(kErrBadURL));
    expectNoLeak(u.error(), {"SECRET"});
  }
}

// The header value of basic authentication, checked against RFC 7617's example and
// padding of every length.
TEST(UrlText, BasicAuthEncodesUserAndPassword) {
  EXPECT_EQ(basicAuth("Aladdin", "open sesame"), "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==");
  EXPECT_EQ(basicAuth("", ""), "Basic Og==");
  EXPECT_EQ(basicAuth("a", "b"), "Basic YTpi");
  EXPECT_EQ(basicAuth("ab", "c:d"), "Basic YWI6Yzpk");
}

// The reading side: what basicAuth writes comes back, the password keeps later colons, and
// anything that is not padded standard base64 of "user:password" is no credential.
TEST(UrlText, ParseBasicAuthReadsWhatBasicAuthWrites) {
  for (auto [user, pass] : std::vector<std::pair<std::string, std::string>>{
           {"Aladdin", "open sesame"}, {"", ""}, {"a", "b"}, {"ab", "c:d"}, {"hook", "s3cr\xc3\xa9t"}}) {
    auto got = parseBasicAuth(basicAuth(user, pass));
    ASSERT_TRUE(got) << user;
    EXPECT_EQ(got->user, user);
    EXPECT_EQ(got->password, pass);
  }
  EXPECT_TRUE(parseBasicAuth("basic YTpi"));  // the scheme in any case
  for (const char* bad : {"", "Basic", "Basic ", "Bearer YTpi", "Basic YWJj", "Basic YTpi=", "Basic YT pi",
                          "Basic Y=pi", "Basic YTpi\n", "BasicYTpi"}) {
    EXPECT_FALSE(parseBasicAuth(bad)) << bad;
  }
}

}  // namespace
}  // namespace brisko::http
