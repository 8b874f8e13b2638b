#include "base/gh.h"

#include <gtest/gtest.h>

#include "support/kit.h"

namespace brisko::gh {
namespace {

using testkit::FakeBin;
using testkit::FakeSpec;
using testkit::ScopedEnv;

TEST(GhAuthToken, AnswersAndFailures) {
  struct Case {
    const char* name;
    FakeSpec spec;
    std::string want;   // the token, or the error text
    bool ok;
    const char* wait = "60s";  // BRISKO_GH_TIMEOUT: generous unless the time-out is the point
  };
  const Case cases[] = {
      {"logged in", {.stdoutText = "  gho_abc123\n", .stderrText = "noise\n"}, "gho_abc123", true},
      {"logged out", {.stderrText = "not logged in\n", .exitCode = 1}, "gh auth token: exit status 1", false},
      {"prints nothing", {.stdoutText = " \n"}, "gh auth token: no token printed", false},
      // Long enough for the fake to record its call on a loaded machine.
      {"hangs", {.stdoutText = "late", .sleepSeconds = 60}, "gh auth token: no answer within 2s", false, "2s"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv wait("BRISKO_GH_TIMEOUT", c.wait);
    FakeBin bin;
    bin.add("gh", c.spec);
    ScopedEnv path("PATH", bin.pathWith());
    auto r = authToken();
    EXPECT_EQ(r ? *r : r.error().message(), c.want);
    EXPECT_EQ(r.has_value(), c.ok);
    auto calls = bin.calls("gh");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].args, (std::vector<std::string>{"auth", "token"}));
  }
}

TEST(GhAuthToken, MissingToolIsToldApart) {
  FakeBin empty;
  ScopedEnv path("PATH", empty.pathWith(false));
  auto r = authToken();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(kErrNotInstalled));
}

}  // namespace
}  // namespace brisko::gh
