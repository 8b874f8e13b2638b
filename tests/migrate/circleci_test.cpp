#include "migrate/circleci.h"

#include <gtest/gtest.h>

#include "roundtrip.h"

namespace brisko::migrate {
namespace {

using testing::RoundTrips;

std::vector<std::string> stageNames(const PipelinePlan& plan) {
  std::vector<std::string> out;
  for (const PlannedStage& s : plan.stages) out.push_back(s.name);
  return out;
}

TEST(ConvertCircleCI, EmptyAndUndecodableFiles) {
  EXPECT_EQ(ConvertCircleCI("").BriskoYAML, std::string(kPipelineHeader));
  EXPECT_TRUE(ConvertCircleCI("").Warnings.empty());
  for (const char* content : {"jobs: {a: [\n", "[1, 2]\n"}) {
    CircleCIConvertResult r = ConvertCircleCI(content);
    EXPECT_EQ(r.BriskoYAML, "");
    ASSERT_EQ(r.Warnings.size(), 1u);
    EXPECT_TRUE(r.Warnings[0].starts_with("Failed to parse CircleCI config: yaml: ")) << r.Warnings[0];
  }
}

// CircleCI reads several "<<" merges in one mapping; they merge in order, an explicit key
// winning over both and the first merge over the second.
TEST(ConvertCircleCI, RepeatedMergeKeysMergeInOrder) {
  auto p = ConvertCircleCIPlanned(
      "defaults: &defaults\n"
      "  environment: {STAGE: defaults, ONLY_DEFAULTS: \"1\"}\n"
      "install_steps: &install_steps\n"
      "  environment: {STAGE: install}\n"
      "  steps: [checkout, {run: npm ci}, {run: npm test}]\n"
      "jobs:\n"
      "  test:\n"
      "    <<: *defaults\n"
      "    <<: *install_steps\n"
      "  lint:\n"
      "    <<: *install_steps\n"
      "    steps: [{run: npm run lint}]\n");
  ASSERT_TRUE(RoundTrips(p));
  EXPECT_TRUE(p.result.Warnings.empty()) << p.result.Warnings.at(0);
  ASSERT_EQ(stageNames(p.plan), (std::vector<std::string>{"test", "lint"}));
  std::vector<std::string> runs;
  for (const PlannedStage& s : p.plan.stages) {
    for (const PlannedCheck& c : s.checks) runs.push_back(*c.run);
  }
  EXPECT_EQ(runs, (std::vector<std::string>{"npm ci", "npm test", "npm run lint"}));
  using Env = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(p.plan.stages[0].env, (Env{{"ONLY_DEFAULTS", "1"}, {"STAGE", "defaults"}}));
}

TEST(ConvertCircleCI, WithoutWorkflowsEveryJobIsAStageInFileOrder) {
  auto p = ConvertCircleCIPlanned(
      "jobs:\n  b: {steps: [{run: make b}]}\n  a: {steps: [{run: make a}]}\n  c: {steps: [checkout]}\n"
      "workflows: {version: 2}\n");
  ASSERT_TRUE(RoundTrips(p));
  EXPECT_EQ(stageNames(p.plan), (std::vector<std::string>{"b", "a"}));
  EXPECT_EQ(p.result.JobsConverted, 2);
  EXPECT_EQ(p.result.StepsRemoved, 1);
}

TEST(ConvertCircleCI, WorkflowsChooseAndRepeatJobs) {
  auto p = ConvertCircleCIPlanned(
      "jobs:\n"
      "  build: {steps: [{run: make}]}\n"
      "  only-checkout: {steps: [checkout]}\n"
      "  test: {steps: [{run: make test}]}\n"
      "  unlisted: {steps: [{run: never}]}\n"
      "workflows:\n"
      "  one:\n    jobs: [build, {test: {requires: [build, only-checkout]}}, undefined]\n"
      "  two:\n    jobs: [{build: {requires: [7]}}, 42]\n");
  ASSERT_TRUE(RoundTrips(p));
  // A stage that needs build waits for every stage of that name.
  EXPECT_EQ(stageNames(p.plan), (std::vector<std::string>{"build", "build", "test"}));
  EXPECT_EQ(p.plan.stages[2].dependsOn, std::vector<std::string>{"build"});
  // Both listings of build carry the joined requires; "7" is no stage.
  EXPECT_TRUE(p.plan.stages[0].dependsOn.empty());
  EXPECT_TRUE(p.plan.stages[1].dependsOn.empty());
  EXPECT_EQ(p.result.JobsConverted, 3);
  std::vector<std::string> dropped;
  for (const std::string& w : p.result.Warnings) {
    if (w.find("dependency dropped") != std::string::npos) dropped.push_back(w);
  }
  EXPECT_EQ(dropped,
            (std::vector<std::string>{
                "Stage 'build' depends on '7', which is not in the converted pipeline — dependency dropped",
                "Stage 'build' depends on '7', which is not in the converted pipeline — dependency dropped",
                "Stage 'test' depends on 'only-checkout', which is not in the converted pipeline — dependency dropped"}));
}

TEST(ConvertCircleCI, StepsKeptRemovedAndOneCheckPerCommand) {
  auto p = ConvertCircleCIPlanned(
      "jobs:\n  job:\n    steps:\n"
      "      - checkout\n"
      "      - run: \"  first line  \\n\\n   second\\n  \\nthird\\n\"\n"
      "      - save_cache: {key: k}\n"
      "      - run: {name: Named, command: echo $TOKEN}\n"
      "      - setup_remote_docker\n"
      "      - run: \"   \"\n"
      "      - some-orb/cmd: {x: 1}\n"
      "      - {run: 5}\n");
  ASSERT_TRUE(RoundTrips(p));
  ASSERT_EQ(p.plan.stages.size(), 1u);
  std::vector<std::string> checks;
  for (const PlannedCheck& c : p.plan.stages[0].checks) checks.push_back(c.name + "=" + *c.run);
  // A multi-line command is one script under CircleCI's shell; one-line ones stand as written.
  EXPECT_EQ(checks, (std::vector<std::string>{"job-1=bash -eo pipefail -c 'first line  \n\n   second\n  \nthird'",
                                              "job-2=echo $TOKEN", "job-3=setup_remote_docker"}));
  EXPECT_EQ(p.result.StepsKept, 3);
  EXPECT_EQ(p.result.StepsRemoved, 2);
  EXPECT_EQ(p.result.Warnings, std::vector<std::string>{"Job 'job': save_cache — Brisko uses local filesystem cache"});
  ASSERT_EQ(p.result.EnvVarsNeeded.size(), 1u);
  EXPECT_EQ(p.result.EnvVarsNeeded[0].Name, "TOKEN");
  EXPECT_EQ(p.result.EnvVarsNeeded[0].UsedIn, "job");
}

TEST(ConvertCircleCI, MachineWideLinesOfACommandAreCommentedWithOneWarning) {
  auto p = ConvertCircleCIPlanned(
      "jobs:\n  job:\n    steps:\n"
      "      - run: |\n          sudo apt-get install -y lcov\n          cd src\n          brew install jq\n"
      "      - run: sudo make install\n");
  ASSERT_TRUE(RoundTrips(p));
  ASSERT_EQ(p.plan.stages.size(), 1u);
  const std::vector<PlannedCheck>& checks = p.plan.stages[0].checks;
  ASSERT_EQ(checks.size(), 2u);
  EXPECT_EQ(*checks[0].run,
            "bash -eo pipefail -c '# brisko: machine-wide: sudo apt-get install -y lcov\ncd src\n"
            "# brisko: machine-wide: brew install jq'");
  EXPECT_EQ(*checks[1].run, "# brisko: machine-wide: sudo make install\ntrue");
  EXPECT_EQ(p.result.StepsKept, 2);
  EXPECT_EQ(p.result.Warnings,
            (std::vector<std::string>{
                "Stage 'job': \"sudo apt-get install -y lcov\", \"brew install jq\" changes this machine outside the "
                "repository; uncomment to run it (marked \"# brisko: machine-wide:\")",
                "Stage 'job': \"sudo make install\" changes this machine outside the repository; uncomment to run it "
                "(marked \"# brisko: machine-wide:\")"}));
}

TEST(ConvertCircleCI, EveryDroppedStepKindIsNoted) {
  CircleCIConvertResult r = ConvertCircleCI(
      "jobs:\n  j:\n    steps:\n      - run: make\n"
      "      - restore_cache: {}\n      - store_artifacts: {}\n      - store_test_results: {}\n"
      "      - attach_workspace: {}\n      - persist_to_workspace: {}\n");
  EXPECT_EQ(r.StepsRemoved, 5);
  EXPECT_EQ(r.Warnings, (std::vector<std::string>{"Job 'j': restore_cache — Brisko uses local filesystem cache",
                                                  "Job 'j': store_artifacts — use brisko artifacts push",
                                                  "Job 'j': store_test_results — use brisko artifacts push",
                                                  "Job 'j': attach_workspace — files persist between stages locally",
                                                  "Job 'j': persist_to_workspace — files persist between stages locally"}));
}

}  // namespace
}  // namespace brisko::migrate
