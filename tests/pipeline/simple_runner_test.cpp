// The simple stage runner: which pipelines it may run, and its stage skip rules.
#include "pipeline/simple_runner.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "base/context.h"
#include "support/kit.h"
#include "support/pipeline_builders.h"

namespace brisko::pipeline {
namespace {

TEST(SimpleRunner, NeedsEngineForTheEngineOnlyFeatures) {
  struct Case {
    std::string name;
    std::function<void(config::Stage&)> change;
    bool want;
  };
  const Case cases[] = {
      {"plain", [](config::Stage&) {}, false},
      {"parallel checks", [](config::Stage& s) { s.Parallel = true; }, false},
      {"stage retry", [](config::Stage& s) { s.Retry = 1; }, true},
      {"on_failure", [](config::Stage& s) { s.OnFailure = {"notify"}; }, true},
      {"on_success", [](config::Stage& s) { s.OnSuccess = true; }, true},
      {"approve", [](config::Stage& s) { s.Approve = true; }, true},
      {"timeout", [](config::Stage& s) { s.Timeout = "1m"; }, true},
      {"check retry", [](config::Stage& s) { s.Checks[0].Retry = 2; }, true},
      {"check on_fail", [](config::Stage& s) { s.Checks[0].OnFail = "continue"; }, true},
      {"check if", [](config::Stage& s) { s.Checks[0].If = "branch == main"; }, true},
  };
  for (const auto& c : cases) {
    config::Pipeline p;
    p.Stages = {testkit::stage("build"), testkit::stage("test")};
    c.change(p.Stages[1]);
    EXPECT_EQ(needsEngine(p), c.want) << c.name;
  }
}

TEST(SimpleRunner, SkipRulesAndFilter) {
  testkit::TempDir dir;
  config::Pipeline p;
  p.Stages = {
      testkit::stage("build"),
      testkit::stage("lint", {}, "exit 1"),
      testkit::stage("release", {}, "true", {"release/*"}),
      testkit::stage("test", {"build"}),
      testkit::stage("package", {"lint"}),
  };
  struct Case {
    std::string filter;
    bool passed;
    std::set<std::string> passedStages;
    std::vector<std::string> lines;  // in the printed output
  };
  const Case cases[] = {
      {"",
       false,
       {"build", "test"},
       {"[3/5] release — skipped (only_on: [release/*])", "[5/5] package — skipped (depends on lint)", "lint failed"}},
      {"build", true, {"build"}, {"build passed"}},
      // A filtered run does not count the stages it left out as passed.
      {"test", false, {}, {"[4/5] test — skipped (depends on build)"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.filter);
    testing::internal::CaptureStdout();
    StagesOutcome got = runStages(Context::background(), dir.path(), p, "main", c.filter, {});
    const std::string out = testkit::stripAnsi(testing::internal::GetCapturedStdout());
    EXPECT_EQ(got.passed, c.passed);
    EXPECT_EQ(got.passedStages, c.passedStages);
    for (const auto& line : c.lines) EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
  }
}

}  // namespace
}  // namespace brisko::pipeline
