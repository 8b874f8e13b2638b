// After a deploy: the deployed address in command output, the verification matchers and
// the verification loop as its reporter sees it.
#include "deploy/verify.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/context.h"
#include "support/fake_http.h"
#include "support/kit.h"

namespace brisko::deploy {
namespace {

using namespace std::chrono_literals;

TEST(ExtractDeployURL, Cases) {
  struct Case {
    const char* output;
    const char* url;
  };
  const Case cases[] = {
      {"Deployed to https://a.example/x\nPreview: (https://b.example/y)\n", "https://b.example/y"},
      {"see http://a.example and http://b.example\n", ""},
      {"url=\"https://q.example/p?x=1\" done", "https://q.example/p?x=1"},
      {"\x1b[32mhttps://c.example/z\x1b[0m\r\n", "https://c.example/z"},
      {"[https://d.example/list] 'https://e.example'\nno address here\n", "https://d.example/list"},
      {"tab\thttps://f.example\tafter", "https://f.example"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(extractDeployURL(c.output), c.url) << c.output;
}

TEST(ExpectMatcher, Cases) {
  struct Case {
    std::string expect;
    int status;
    std::string body;
    bool pass;
    std::string message;
  };
  const Case cases[] = {
      {"", 204, "", true, "status=204"},
      {"", 399, "", true, "status=399"},
      {"", 404, "", false, "status=404"},
      {"", 199, "", false, "status=199"},
      {"200", 204, "", false, "status=204 want 200"},
      {"200", 200, "", true, "status=200 want 200"},
      {"+201", 201, "", true, "status=201 want 201"},
      {"ok|ready", 200, "service ready", true, "body matches ok|ready"},
      {"ok|ready", 399, "ok", true, "body matches ok|ready"},
      {"ok|ready", 200, "starting", false, "status=200 body no match"},
      // A body expression holds only on an answer that is no error, whatever the body says.
      {"OK", 500, "NOT OK, service down", false, "status=500 want 200-399"},
      {"OK", 200, "all OK", true, "body matches OK"},
      {"OK", 404, "not found", false, "status=404 body no match"},
      {"OK", 199, "OK", false, "status=199 want 200-399"},
      {"OK", 400, "OK", false, "status=400 want 200-399"},
      {"^\\{\"up\":true\\}$", 200, "{\"up\":true}", true, "body matches ^\\{\"up\":true\\}$"},
      {"([", 200, "([", false, "invalid expect regex: (["},
      {"99999999999", 200, "", false, "status=200 body no match"},  // too big for a status: an expression
  };
  for (const auto& c : cases) {
    auto [pass, message] = buildExpectMatcher(c.expect)(c.status, c.body);
    EXPECT_EQ(pass, c.pass) << c.expect;
    EXPECT_EQ(message, c.message) << c.expect;
  }
}

std::string describe(const VerifyEvent& e) {
  static constexpr const char* kinds[] = {"started", "passed", "retrying", "failed", "cancelled"};
  return std::string(kinds[static_cast<int>(e.kind)]) + " " + std::to_string(e.attempt) + " " + e.message;
}

TEST(VerifyDeployment, ReportsEachAttempt) {
  testkit::FakeHttpServer server;
  server.respond("GET", "/health", 503, "warming up");
  server.respond("GET", "/ready", 200, "warming done");
  struct Case {
    std::string name, path;
    std::int64_t attempts;
    std::string expect;
    bool want;
    std::vector<std::string> events;
  };
  const Case cases[] = {
      {"never matches", "/health", 3, "", false,
       {"started 0 ", "retrying 1 status=503", "retrying 2 status=503", "failed 3 status=503"}},
      {"matches on the body at once", "/ready", 5, "warming", true, {"started 0 ", "passed 1 body matches warming"}},
      {"body matches an error answer", "/health", 2, "warming", false,
       {"started 0 ", "retrying 1 status=503 want 200-399", "failed 2 status=503 want 200-399"}},
      {"one attempt only", "/health", 1, "200", false, {"started 0 ", "failed 1 status=503 want 200"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> events;
    const VerifySpec spec{server.url() + c.path, c.expect, 1ms, c.attempts};
    auto record = [&](const VerifyEvent& e) { events.push_back(describe(e)); };
    EXPECT_EQ(verifyDeployment(Context::background(), spec, record), c.want);
    EXPECT_EQ(events, c.events);
  }
}

TEST(VerifyDeployment, StopsWhenTheContextEndsBetweenAttempts) {
  testkit::FakeHttpServer server;
  server.respond("GET", "/", 500, "");
  auto ctx = Context::background()->withCancel();
  std::vector<std::string> events;
  const VerifySpec spec{server.url() + "/", "", 1h, 10};
  EXPECT_FALSE(verifyDeployment(ctx, spec, [&](const VerifyEvent& e) {
    events.push_back(describe(e));
    if (e.kind == VerifyEvent::Kind::Retrying) ctx->cancel();
  }));
  EXPECT_EQ(events, (std::vector<std::string>{"started 0 ", "retrying 1 status=500", "cancelled 1 "}));
}

}  // namespace
}  // namespace brisko::deploy
