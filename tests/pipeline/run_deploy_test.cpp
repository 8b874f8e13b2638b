// Deploy decisions of a run: trigger normalisation, the run rule and skip reasons.
#include "pipeline/run_deploy.h"

#include <gtest/gtest.h>

namespace brisko::pipeline {
namespace {

// Builds a deploy target named "web" with the given trigger, so each case varies only the trigger
// text.
config::DeployTarget target(std::string trigger) {
  config::DeployTarget t;
  t.Name = "web";
  t.Trigger = std::move(trigger);
  return t;
}

TEST(DeployTrigger, NormaliseRunRuleAndSkipReason) {
  struct Case {
    std::string trigger;
    std::string normalised;
    std::vector<std::string> extra;
    bool runs;  // without --with-deploy
    std::string reason;
  };
  const std::string push = "trigger is 'push' — will run when the webhook dispatches";
  const std::string manual = "trigger is 'manual' — run `brisko deploy` when ready";
  // Each row traces one trigger. "  PUSH " is trimmed and lower-cased to "push". "Merge to
  // Release" becomes "push" with "release" as an extra branch. An empty trigger and unknown
  // triggers such as "tag" run during the run and give no skip reason.
  const Case cases[] = {
      {"", "", {}, true, ""},
      {"push", "push", {}, false, push},
      {"  PUSH ", "push", {}, false, push},
      {"Manual", "manual", {}, false, manual},
      {"Merge to Release", "push", {"release"}, false, push},
      {"merge to   main  ", "push", {"main"}, false, push},
      {"merge to ", "merge to", {}, true, ""},  // trimmed first, so no "merge to " prefix is left
      {"pull_request", "pull_request", {}, true, ""},
      {"tag", "tag", {}, true, ""},
  };
  for (const auto& c : cases) {
    NormalizedTrigger n = normalizeTrigger(c.trigger);
    EXPECT_EQ(n.trigger, c.normalised) << c.trigger;
    EXPECT_EQ(n.extraBranches, c.extra) << c.trigger;
    EXPECT_EQ(shouldRunDeployDuringRun(target(c.trigger), false), c.runs) << c.trigger;
    // Passing true, the --with-deploy case, must make every trigger run, whatever its row expects
    // for false.
    EXPECT_TRUE(shouldRunDeployDuringRun(target(c.trigger), true)) << c.trigger;
    EXPECT_EQ(deploySkipReason(target(c.trigger)), c.reason) << c.trigger;
  }
}

}  // namespace
}  // namespace brisko::pipeline
