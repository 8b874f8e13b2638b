// The step-context rules every nesting converter shares.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "migrate/pipeline_text.h"
#include "migrate/step_context.h"

namespace brisko::migrate {
namespace {

TEST(WorkspaceVariables, OnlyCommandsThatNameOneGainTheExport) {
  constexpr std::array<std::string_view, 2> names = {"CI_PROJECT_DIR", "CI_BUILDS_DIR"};
  const std::string root = "\"$(git rev-parse --show-toplevel)\"";
  struct Case {
    std::string_view command;
    std::string want;
  } cases[] = {
      {"make test", "make test"},
      {"cd $CI_PROJECT_DIR && make", "export CI_PROJECT_DIR=" + root + "\ncd $CI_PROJECT_DIR && make"},
      {"echo \"${CI_PROJECT_DIR}/x\"", "export CI_PROJECT_DIR=" + root + "\necho \"${CI_PROJECT_DIR}/x\""},
      {"echo ${CI_BUILDS_DIR:-/b} $CI_PROJECT_DIR",
       "export CI_PROJECT_DIR=" + root + "\nexport CI_BUILDS_DIR=" + root + "\necho ${CI_BUILDS_DIR:-/b} $CI_PROJECT_DIR"},
      // A longer name that begins with one of them is another variable.
      {"echo $CI_PROJECT_DIRECTORY", "echo $CI_PROJECT_DIRECTORY"},
      {"echo CI_PROJECT_DIR", "echo CI_PROJECT_DIR"},
  };
  for (const Case& c : cases) EXPECT_EQ(withWorkspaceVariables(c.command, names), c.want) << c.command;
}

TEST(OutsideSystems, AStepThatPublishesIsGuardedAfterItsOwnCondition) {
  std::vector<std::string> warnings;
  PlannedCheck build{.name = "build", .run = "docker build -t app ."};
  EXPECT_FALSE(guardOutsideSystems(build, "Step 'build'", warnings));
  EXPECT_EQ(build.guard, "");
  EXPECT_TRUE(warnings.empty());

  PlannedCheck push{.name = "push", .run = "docker build -t app .\ndocker push app"};
  push.guard = "github.event_name == 'release'";
  EXPECT_TRUE(guardOutsideSystems(push, "Step 'push'", warnings));
  EXPECT_TRUE(push.guard.starts_with("github.event_name == 'release'; ")) << push.guard;
  EXPECT_NE(push.guard.find("docker push app"), std::string::npos) << push.guard;
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("Step 'push'"), std::string::npos) << warnings[0];
}

TEST(AllowedFailure, IsWrittenWithTheCheckAndKeptWhenGuarded) {
  PipelinePlan plan;
  plan.stages.push_back(PlannedStage{.name = "test"});
  plan.stages[0].checks.push_back(PlannedCheck{.name = "lint", .run = "make lint", .allowFailure = true});
  plan.stages[0].checks.push_back(
      PlannedCheck{.name = "deploy", .run = "make deploy", .guard = "manual", .allowFailure = true});
  std::string text = renderPipeline(plan);
  EXPECT_NE(text.find("      - name: lint\n        run: make lint\n        allow_failure: true\n"), std::string::npos)
      << text;
  EXPECT_NE(text.find("      #   allow_failure: true\n"), std::string::npos) << text;
}

}  // namespace
}  // namespace brisko::migrate
