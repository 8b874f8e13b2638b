// Registration requests: their bodies, the status rule of the project registration, the
// bearer token and the bounded wait.
#include "account/register.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/kit.h"

#include <cstdlib>
#include <optional>

#include "account/telemetry.h"
#include "base/version.h"
#include "support/fake_http.h"

namespace brisko::account {
namespace {

using namespace std::chrono_literals;

using ::brisko::testkit::ScopedEnv;

TEST(Registration, RequestBodies) {
  EXPECT_EQ(projectRegistrationBody("team/a<b>&c", "gitlab"),
            R"({"platform":"gitlab","repo":"team/a\u003cb\u003e\u0026c"})");
  EXPECT_EQ(runnerRegistrationBody("team/app", "box"),
            fmt::format(R"({{"arch":"{}","name":"local-box","os":"{}","repo":"team/app","version":"{}"}})", buildArch(),
                        buildOS(), version()));
  EXPECT_EQ(seededReportBody("team/app", "main", "abc123", "fix <thing>", 4321),
            R"({"branch":"main","checks":[)"
            R"({"duration_ms":2100,"name":"build","output":"Build succeeded","passed":true},)"
            R"({"duration_ms":3400,"name":"test","output":"All tests passed","passed":true},)"
            R"({"duration_ms":1200,"name":"lint","output":"No lint errors","passed":true}],)"
            R"("commit_message":"fix \u003cthing\u003e","duration_ms":4321,"repo":"team/app","sha":"abc123",)"
            R"("status":"passed"})");
}

TEST(Registration, ProjectStatusDecidesSuccess) {
  testkit::FakeHttpServer server;
  ScopedEnv url("BRISKO_VENDOR_API_URL", server.url());
  struct Case {
    int status;
    bool want;
  };
  // Every 2xx status counts as success, 299 included; 300 and above fail. The same route is set up
  // again on each pass, so six requests build up for the checks below.
  for (const Case c : {Case{200, true}, {201, true}, {299, true}, {300, false}, {401, false}, {500, false}}) {
    server.respond("POST", "/api/governance/projects", c.status, "{}");
    testing::internal::CaptureStdout();
    EXPECT_EQ(registerProject("team/app", "github", "tok"), c.want) << c.status;
    // The success line is init's to print.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  }
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 6u);
  EXPECT_EQ(reqs[0].header("Authorization"), "Bearer tok");
  EXPECT_EQ(reqs[0].header("Content-Type"), "application/json");
  EXPECT_EQ(reqs[0].body, R"({"platform":"github","repo":"team/app"})");

  // Without a token no Authorization header goes out.
  server.clearRequests();
  testing::internal::CaptureStdout();
  // The runner's output is captured and discarded; only the request it sent matters here.
  registerRunner("team/app", "");
  testing::internal::GetCapturedStdout();
  reqs = server.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].path, "/api/runners/register-local");
  EXPECT_FALSE(reqs[0].hasHeader("Authorization"));
}

TEST(Registration, UnansweredRequestsAreBounded) {
  EXPECT_EQ(registerTimeout(), 5s);
  testkit::FakeHttpServer server;
  // Any POST under /api/ is received but never answered, so only the client's own timeout can end
  // the call.
  server.hang("POST", "/api/*");
  ScopedEnv url("BRISKO_VENDOR_API_URL", server.url());
  ScopedEnv timeout("BRISKO_REGISTER_TIMEOUT", "2s");  // the request arrives first, however slow the machine
  EXPECT_EQ(registerTimeout(), 2s);
  testing::internal::CaptureStdout();
  EXPECT_FALSE(registerProject("team/app", "github", "tok"));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  // Exactly one request shows the call was sent and then abandoned, with nothing printed.
  EXPECT_EQ(server.requestCount(), 1u);
}

TEST(Registration, UnreachableApiIsSilent) {
  // Nothing listens on this port, so both calls fail to connect, and failure must print nothing to
  // standard output.
  ScopedEnv url("BRISKO_VENDOR_API_URL", "http://127.0.0.1:9");
  testing::internal::CaptureStdout();
  EXPECT_FALSE(registerProject("team/app", "github", ""));
  registerRunner("team/app", "");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

}  // namespace
}  // namespace brisko::account
