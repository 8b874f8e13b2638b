#include "migrate/azure.h"

#include <gtest/gtest.h>

#include "roundtrip.h"

namespace brisko::migrate {
namespace {

using testing::RoundTrips;

std::vector<std::string> checkLines(const PipelinePlan& plan) {
  std::vector<std::string> out;
  for (const PlannedStage& s : plan.stages) {
    for (const PlannedCheck& c : s.checks) out.push_back(c.isComment() ? *c.comment : c.name + "=" + *c.run);
  }
  return out;
}

TEST(AzureVarReplace, RewritesMacroNamesOnly) {
  struct Case {
    const char* in;
    const char* out;
  };
  for (const Case& c : {Case{"echo $(Build.BuildId)", "echo $Build.BuildId"},
                        Case{"$(date)", "$date"},
                        Case{"$(X)$(Y-z_1)", "$X$Y-z_1"},
                        Case{"v=$(git rev-parse HEAD)", "v=$(git rev-parse HEAD)"},
                        Case{"$(a $(B))", "$(a $B)"},
                        Case{"$() $(", "$() $("},
                        Case{"$($($($(A)", "$($($($A"},
                        Case{"no macros", "no macros"},
                        Case{"$[ variables.x ] ${{ parameters.y }}", "$[ variables.x ] ${{ parameters.y }}"}}) {
    EXPECT_EQ(azureVarReplace(c.in), c.out) << c.in;
  }
}

TEST(ConvertAzurePipelines, UndecodableOrShapelessFiles) {
  for (const char* content : {"stages: [\n", "- a\n", "text\n"}) {
    AzureConvertResult r = ConvertAzurePipelines(content);
    EXPECT_EQ(r.BriskoYAML, "");
    ASSERT_EQ(r.Warnings.size(), 1u);
    EXPECT_TRUE(r.Warnings[0].starts_with("Failed to parse azure-pipelines.yml: yaml: ")) << r.Warnings[0];
  }
  EXPECT_EQ(ConvertAzurePipelines("trigger: [main]\n").BriskoYAML, std::string(kPipelineHeader));
  EXPECT_EQ(ConvertAzurePipelines("").BriskoYAML, std::string(kPipelineHeader));
}

TEST(ConvertAzurePipelines, StagesWinOverJobsAndStepsAndNumbersRunOn) {
  auto p = ConvertAzurePipelinesPlanned(
      "stages:\n"
      "  - stage: Build\n    jobs:\n      - job: a\n        steps:\n          - script: |\n              one\n              two\n"
      "      - job: b\n        steps: [{script: three}]\n"
      "  - stage:\n    jobs: [{steps: [{script: skipped}]}]\n"
      "  - stage: Test\n    condition: and(succeeded(), eq(variables['Build.SourceBranch'], 'refs/heads/master'))\n"
      "    jobs:\n      - job: c\n        steps: [{script: four}]\n"
      "  - stage: Other\n    condition: always()\n    jobs: [{steps: [{bash: five}]}]\n"
      "jobs:\n  - job: ignored\n    steps: [{script: nope}]\n"
      "steps:\n  - script: nope\n");
  ASSERT_TRUE(RoundTrips(p));
  EXPECT_EQ(checkLines(p.plan),
            (std::vector<std::string>{"build-1=bash --noprofile --norc -c one", "build-2=bash --noprofile --norc -c two",
                                      "build-3=three", "test-4=four", "other-5=five"}));
  EXPECT_EQ(p.plan.stages[1].onlyOn, std::vector<std::string>{"master"});
  EXPECT_TRUE(p.plan.stages[2].onlyOn.empty());
  EXPECT_EQ(p.plan.stages[2].dependsOn, std::vector<std::string>{"test"});
  EXPECT_EQ(p.result.StagesConverted, 3);
  EXPECT_EQ(p.result.JobsConverted, 0);
}

TEST(ConvertAzurePipelines, TasksAndHints) {
  auto p = ConvertAzurePipelinesPlanned(
      "steps:\n"
      "  - task: UseNode@1\n"
      "  - script: npm test\n"
      "  - task: Npm@1\n    displayName: ''\n"
      "  - task: AzureCLI@2\n    displayName: Run az\n"
      "  - task: DownloadBuildArtifacts@0\n"
      "  - task: HelmDeploy@0.1\n"
      "  - {task: 7}\n");
  ASSERT_TRUE(RoundTrips(p));
  EXPECT_EQ(checkLines(p.plan),
            (std::vector<std::string>{"build-2=npm test", "build-3=npm ci && npm test",
                                      "# artifacts: use brisko artifacts pull",
                                      "build-6=helm upgrade --install app chart/"}));
  EXPECT_EQ(p.result.StepsKept, 6);
  EXPECT_EQ(p.result.Warnings,
            (std::vector<std::string>{
                "Skipped Azure task: UseNode@1 — no local equivalent", "Skipped Azure task: Run az — no local equivalent",
                "Azure task DownloadBuildArtifacts@0 not converted — artifacts: use brisko artifacts pull"}));
}

TEST(ConvertAzurePipelines, JobsShapeCopiesDependenciesAndOrdersThem) {
  auto p = ConvertAzurePipelinesPlanned(
      "jobs:\n"
      "  - job: Deploy\n    dependsOn: Test Suite\n    steps: [{script: deploy}]\n"
      "  - job: Test Suite\n    dependsOn: []\n    pool: {name: Default}\n    steps: [{script: test}]\n"
      "  - job: Lint\n    dependsOn: {x: 1}\n    steps: [{script: lint}]\n"
      "  - job: ''\n    steps: [{script: skipped}]\n");
  ASSERT_TRUE(RoundTrips(p));
  std::vector<std::string> names;
  for (const PlannedStage& s : p.plan.stages) names.push_back(s.name);
  EXPECT_EQ(names, (std::vector<std::string>{"test-suite", "deploy", "lint"}));
  EXPECT_EQ(p.plan.stages[1].dependsOn, std::vector<std::string>{"test-suite"});
  EXPECT_EQ(p.result.JobsConverted, 3);
  EXPECT_TRUE(p.result.Warnings.empty());
}

TEST(ConvertAzurePipelines, VariablesOfBothShapes) {
  AzureConvertResult m = ConvertAzurePipelines("variables: {DB_PASSWORD: x, MODE: fast}\n");
  EXPECT_EQ(m.Warnings, (std::vector<std::string>{"", "Azure DevOps pipeline variables:", "  MODE = fast → add to stage env:"}));
  ASSERT_EQ(m.EnvVarsNeeded.size(), 1u);
  EXPECT_EQ(m.EnvVarsNeeded[0], (EnvVarRef{"DB_PASSWORD", "azure-variable", "", true,
                                           "brisko secret set DB_PASSWORD <value>"}));
  AzureConvertResult l = ConvertAzurePipelines(
      "variables:\n  - name: NO_VALUE\n  - name: EMPTY\n    value:\n  - template: vars.yml\n  - group: g\n");
  EXPECT_EQ(l.Warnings, (std::vector<std::string>{"Variable group 'g' referenced — set vars locally", "",
                                                  "Azure DevOps pipeline variables:", "  EMPTY =  → add to stage env:"}));
}

}  // namespace
}  // namespace brisko::migrate
