#include "migrate/bitbucket.h"

#include <gtest/gtest.h>

#include "roundtrip.h"

namespace brisko::migrate {
namespace {

using testing::RoundTrips;

std::vector<std::string> stageLines(const PipelinePlan& plan) {
  std::vector<std::string> out;
  for (const PlannedStage& s : plan.stages) {
    out.push_back(s.name + "<" + fmt::format("{}", fmt::join(s.dependsOn, ",")) + (s.parallel ? " parallel" : ""));
  }
  return out;
}

TEST(ConvertBitbucket, UndecodableOrEmptyPipelines) {
  for (const char* content : {"pipelines: [\n", "- a\n"}) {
    BitbucketConvertResult r = ConvertBitbucket(content);
    EXPECT_EQ(r.BriskoYAML, "");
    ASSERT_EQ(r.Warnings.size(), 1u);
    EXPECT_TRUE(r.Warnings[0].starts_with("Failed to parse bitbucket-pipelines.yml: yaml: ")) << r.Warnings[0];
  }
  for (const char* content : {"", "image: node\n", "pipelines:\n  custom:\n    x:\n      - step: {script: [a]}\n",
                              "pipelines:\n  tags:\n    v*:\n      - step: {script: [a]}\n"}) {
    BitbucketConvertResult r = ConvertBitbucket(content);
    EXPECT_EQ(r.BriskoYAML, std::string(kPipelineHeader)) << content;
    EXPECT_EQ(r.PipelinesFound, 0);
    EXPECT_TRUE(r.Warnings.empty());
  }
}

TEST(ConvertBitbucket, ParallelGroupsShareTheirPredecessor) {
  auto p = ConvertBitbucketPlanned(
      "pipelines:\n  default:\n"
      "    - step: {script: [a]}\n"
      "    - parallel:\n        - step: {script: [b]}\n        - step: {name: 7, script: [c]}\n        - nope\n"
      "    - step: {name: 9, script: [d]}\n"
      "    - neither: {}\n");
  ASSERT_TRUE(RoundTrips(p));
  EXPECT_EQ(stageLines(p.plan), (std::vector<std::string>{"default-1<", "default-parallel-2<default-1 parallel",
                                                          "7<default-1 parallel", "default-4<default-1"}));
  EXPECT_EQ(p.result.PipelinesFound, 2);
  EXPECT_EQ(p.result.StepsKept, 4);
}

TEST(ConvertBitbucket, AGroupFirstHasNoPredecessor) {
  auto p = ConvertBitbucketPlanned(
      "pipelines:\n  default:\n"
      "    - parallel:\n        - step: {script: [a]}\n        - step: {script: [b]}\n"
      "    - step: {script: [c]}\n"
      "  branches:\n    main:\n      - step: {script: [d]}\n");
  ASSERT_TRUE(RoundTrips(p));
  EXPECT_EQ(stageLines(p.plan), (std::vector<std::string>{"default-parallel-1< parallel",
                                                          "default-parallel-2< parallel", "default-3<",
                                                          "deploy-main<default-3"}));
}

TEST(ConvertBitbucket, VariablesAreCollectedOutsideParallelSteps) {
  auto p = ConvertBitbucketPlanned(
      "pipelines:\n  default:\n"
      "    - parallel:\n        - step: {script: [echo $DEPLOY_TOKEN]}\n"
      "    - step: {script: [echo $DEPLOY_TOKEN $CI]}\n"
      "  pull-requests:\n    feature/*:\n      - step: {script: [echo $PR_NUMBER]}\n      - parallel: []\n");
  ASSERT_TRUE(RoundTrips(p));
  std::vector<std::string> needed;
  for (const EnvVarRef& r : p.result.EnvVarsNeeded) needed.push_back(r.Name + "@" + r.UsedIn);
  EXPECT_EQ(needed, (std::vector<std::string>{"DEPLOY_TOKEN@default-2", "PR_NUMBER@pr-feature-*"}));
  EXPECT_TRUE(p.plan.stages.back().onlyOn.empty());
  EXPECT_TRUE(p.plan.stages.back().dependsOn.empty());
}

TEST(ConvertBitbucket, StructuredScriptEntriesAreReportedNotRun) {
  auto p = ConvertBitbucketPlanned(
      "pipelines:\n  default:\n    - step:\n        script:\n          - echo a\n"
      "          - pipe: atlassian/aws-s3-deploy:1.1.0\n            variables: {X: y}\n"
      "          - [nested]\n          - ''\n          - 42\n");
  ASSERT_TRUE(RoundTrips(p));
  ASSERT_EQ(p.plan.stages.size(), 1u);
  std::vector<std::string> checks;
  for (const PlannedCheck& c : p.plan.stages[0].checks) checks.push_back(c.name + "=" + *c.run);
  EXPECT_EQ(checks, (std::vector<std::string>{"default-1-1=echo a", "default-1-5=42"}));
  EXPECT_EQ(p.result.Warnings,
            (std::vector<std::string>{
                "Step 'default-1': pipe 'atlassian/aws-s3-deploy:1.1.0' — no local equivalent, not converted",
                "Step 'default-1': script entry 3 is not a command — not converted"}));
}

}  // namespace
}  // namespace brisko::migrate
