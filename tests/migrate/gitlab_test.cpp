#include "migrate/gitlab.h"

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

std::vector<std::string> runs(const PlannedStage& stage) {
  std::vector<std::string> out;
  for (const PlannedCheck& c : stage.checks) out.push_back(c.run.value_or(""));
  return out;
}

TEST(ConvertGitLab, EmptyOrCommandlessFilesGiveTheHeaderAlone) {
  for (const char* content : {"", "# only a comment\n", "stages: [build]\nlint:\n  stage: build\n  script: []\n"}) {
    GitLabConvertResult r = ConvertGitLab(content);
    EXPECT_EQ(r.BriskoYAML, std::string(kPipelineHeader)) << content;
    EXPECT_EQ(r.StagesConverted, 0);
  }
  EXPECT_TRUE(ConvertGitLab("").Warnings.empty());
}

TEST(ConvertGitLab, UndecodableTextGivesOneWarningAndNoText) {
  for (const char* content : {"- a\n- b\n", "a: [b\n", "just text\n"}) {
    GitLabConvertResult r = ConvertGitLab(content);
    EXPECT_EQ(r.BriskoYAML, "") << content;
    ASSERT_EQ(r.Warnings.size(), 1u);
    EXPECT_TRUE(r.Warnings[0].starts_with("Failed to parse .gitlab-ci.yml: yaml: ")) << r.Warnings[0];
    EXPECT_EQ(r.JobsConverted, 0);
  }
}

TEST(ConvertGitLab, WithoutStagesOnlyTestIsWrittenAndOthersAreReported) {
  auto p = ConvertGitLabPlanned(
      "build:\n  stage: build\n  script: [make]\n"
      "unit:\n  script: [go test ./...]\n"
      "ship:\n  stage: deploy\n  script: [./ship.sh]\n");
  ASSERT_TRUE(RoundTrips(p));
  EXPECT_EQ(stageNames(p.plan), std::vector<std::string>{"test"});
  EXPECT_EQ(p.result.JobsConverted, 3);
  EXPECT_EQ(p.result.Warnings,
            (std::vector<std::string>{
                "Job 'build' has stage 'build', which is not listed in `stages:` — its commands are not converted",
                "Job 'ship' has stage 'deploy', which is not listed in `stages:` — its commands are not converted"}));
  // Hints still look at every stage's commands.
  EXPECT_TRUE(p.result.DeployHints.empty());
}

TEST(ConvertGitLab, SetupMovesToTheFrontAndCleanupIsAppendedEachTime) {
  auto p = ConvertGitLabPlanned(
      "stages: [build, setup, cleanup]\n"
      "before_script: [echo a, [echo b, [nested]], 7, '']\n"
      "after_script: echo bye\n"
      "prep:\n  stage: setup\n  script: [prep]\n"
      "tidy:\n  stage: cleanup\n  script: [tidy]\n"
      "compile:\n  stage: build\n  script: [make]\n");
  ASSERT_TRUE(RoundTrips(p));
  EXPECT_EQ(stageNames(p.plan), (std::vector<std::string>{"setup", "build", "cleanup", "cleanup"}));
  EXPECT_EQ(runs(p.plan.stages[0]), (std::vector<std::string>{"prep", "echo a", "echo b"}));
  EXPECT_EQ(runs(p.plan.stages[2]), (std::vector<std::string>{"tidy", "echo bye"}));
  EXPECT_EQ(p.plan.stages[3].dependsOn, std::vector<std::string>{"cleanup"});
  EXPECT_EQ(p.result.StagesConverted, 4);
}

TEST(ConvertGitLab, IncludeWarningOnlyForANonNullValue) {
  const std::string warning =
      "`include:` directive present — GitLab template includes are not resolved by Brisko. Inline the upstream "
      "commands or replace with equivalent scanners.";
  EXPECT_TRUE(ConvertGitLab("include:\n").Warnings.empty());
  EXPECT_EQ(ConvertGitLab("include: [a.yml]\n").Warnings, std::vector<std::string>{warning});
}

TEST(ConvertGitLab, JobsWithoutScriptOrUnreadableValuesAreReported) {
  auto p = ConvertGitLabPlanned(
      "sast:\n  extends: .sast\n"
      "bad_vars:\n  variables: {A: {value: x}}\n  script: [echo]\n"
      "scalar_job: text\n"
      "null_job:\n"
      "single:\n  script: make check\n"
      "default:\n  before_script: [ignored]\n"
      "workflow:\n  rules: []\n");
  ASSERT_TRUE(RoundTrips(p));
  EXPECT_EQ(p.result.JobsConverted, 3);  // sast, null_job, single
  ASSERT_EQ(p.result.Warnings.size(), 4u);
  EXPECT_TRUE(p.result.Warnings[0].starts_with("Job 'sast' has no script — likely uses `include:` template only"));
  EXPECT_EQ(p.result.Warnings[1],
            "Job 'bad_vars' could not be read (line 4: cannot unmarshal !!map into string) — not converted");
  EXPECT_TRUE(p.result.Warnings[2].starts_with("Job 'scalar_job' could not be read (line 6: cannot unmarshal !!str"));
  EXPECT_TRUE(p.result.Warnings[3].starts_with("Job 'null_job' has no script"));
  ASSERT_EQ(p.plan.stages.size(), 1u);
  EXPECT_EQ(runs(p.plan.stages[0]), std::vector<std::string>{"make check"});
}

TEST(ConvertGitLab, OnlyAndRulesSetTheStageBranches) {
  auto p = ConvertGitLabPlanned(
      "a:\n  stage: build\n  only: [develop, 3, '']\n  script: [x]\n"
      "b:\n  stage: deploy\n  only: release\n  rules: [{if: '$CI_COMMIT_BRANCH == \"master\"'}]\n  script: [y]\n"
      "c:\n  stage: test\n  only: {refs: [main]}\n  script: [z]\n"
      "stages: [build, test, deploy]\n");
  ASSERT_TRUE(RoundTrips(p));
  ASSERT_EQ(p.plan.stages.size(), 3u);
  EXPECT_EQ(p.plan.stages[0].onlyOn, std::vector<std::string>{"develop"});
  EXPECT_TRUE(p.plan.stages[1].onlyOn.empty());
  EXPECT_EQ(p.plan.stages[2].onlyOn, (std::vector<std::string>{"main", "master"}));
}

TEST(ConvertGitLab, VariablesOfJobsAndTheGlobalReport) {
  auto p = ConvertGitLabPlanned(
      "variables: {API_TOKEN: t, STAGE_NAME: build, COUNT: 3}\n"
      "a:\n  variables: {X: \"1\", Y: 2}\n  script: [echo $X $API_TOKEN $HOME]\n"
      "b:\n  variables: {X: \"3\"}\n  script: [echo]\n");
  ASSERT_TRUE(RoundTrips(p));
  using Env = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(p.plan.stages[0].env, (Env{{"X", "3"}, {"Y", "2"}}));
  EXPECT_EQ(p.result.Warnings,
            (std::vector<std::string>{"", "Global variables found in .gitlab-ci.yml:",
                                      "  SECRET: API_TOKEN → Run: brisko secret set API_TOKEN <value>",
                                      "  STAGE_NAME = build → Add to stage env: or set in shell",
                                      "  COUNT = 3 → Add to stage env: or set in shell"}));
  std::vector<std::string> needed;
  for (const EnvVarRef& r : p.result.EnvVarsNeeded) needed.push_back(r.Name + "/" + r.Source + "/" + r.UsedIn);
  EXPECT_EQ(needed, (std::vector<std::string>{"X/script-ref/a", "API_TOKEN/script-ref/a", "API_TOKEN/gitlab-ci-var/"}));
}

TEST(ConvertGitLab, RepeatedKeysKeepTheLastValueAsGitLabDoes) {
  auto p = ConvertGitLabPlanned(
      ".a: &a {variables: {A: \"1\"}}\n.b: &b {variables: {B: \"2\"}}\n"
      "job:\n  <<: *a\n  <<: *b\n  script: [old]\n  script: [new]\n"
      "job:\n  script: [newest]\n"
      "other:\n  script: [x]\n");
  ASSERT_TRUE(RoundTrips(p));
  ASSERT_EQ(p.plan.stages.size(), 1u);
  EXPECT_EQ(runs(p.plan.stages[0]), (std::vector<std::string>{"newest", "x"}));
}

std::string nested(int levels, const std::string& inner) {
  // `levels` mappings below the root, then a list holding the reference.
  std::string text = "k0:\n";
  std::string indent = "  ";
  for (int i = 1; i < levels; ++i) {
    text += indent + "k" + std::to_string(i) + ":\n";
    indent += "  ";
  }
  return text + indent + "- " + inner + "\n";
}

TEST(ExpandGitLabReferences, StopsBelowSixteenLevels) {
  const std::string tpl = ".t:\n  s: [a, b]\n";
  for (auto [levels, expanded] : {std::pair{14, true}, std::pair{15, true}, std::pair{16, false}}) {
    auto root = yaml::parse(tpl + nested(levels, "!reference [.t, s]"));
    ASSERT_TRUE(root.has_value());
    expandGitLabReferences(*root);
    const yaml::Node* n = root->get("k0");
    for (int i = 1; i < levels; ++i) n = n->get("k" + std::to_string(i));
    ASSERT_TRUE(n->isSeq());
    EXPECT_EQ(n->items.size(), expanded ? 2u : 1u) << levels;
  }
}

TEST(ExpandGitLabReferences, SplicesListsAndLeavesWhatCannotResolve) {
  auto root = yaml::parse(
      ".t:\n  s: [a, b]\n  m: {x: 1}\n  n: {deep: [c]}\n"
      "l: [!reference [.t, s], z, !reference [.t, m], !reference [.t], !reference [.nope, s], "
      "!reference [.t, n, deep], !reference [.t, s, x]]\n");
  ASSERT_TRUE(root.has_value());
  expandGitLabReferences(*root);
  const yaml::Node* l = root->get("l");
  std::vector<std::string> got;
  for (const yaml::Node& item : l->items) got.push_back(item.isScalar() ? item.value : "<" + item.tag + ">");
  EXPECT_EQ(got, (std::vector<std::string>{"a", "b", "z", "<!reference>", "<!reference>", "<!reference>", "c",
                                           "<!reference>"}));
}

TEST(ConvertGitLab, ReferencesInJobsAndTopLevelScripts) {
  auto p = ConvertGitLabPlanned(
      "early:\n  script: [!reference [.tpl, inner]]\n"
      ".base:\n  script: [one, two]\n"
      ".tpl:\n  inner: [!reference [.base, script], three]\n"
      "late:\n  script: [!reference [.tpl, inner]]\n"
      "broken:\n  script: [!reference [.missing, script]]\n"
      "before_script: [!reference [.missing, key], plain]\n");
  ASSERT_TRUE(RoundTrips(p));
  // A job before the template copies its unexpanded reference and cannot be read.
  ASSERT_EQ(p.plan.stages.size(), 2u);
  EXPECT_EQ(runs(p.plan.stages[0]), (std::vector<std::string>{".missing", "key", "plain"}));
  EXPECT_EQ(runs(p.plan.stages[1]), (std::vector<std::string>{"one", "two", "three"}));
  ASSERT_EQ(p.result.Warnings.size(), 2u);
  EXPECT_TRUE(p.result.Warnings[0].starts_with("Job 'early' could not be read"));
  EXPECT_TRUE(p.result.Warnings[1].starts_with("Job 'broken' could not be read"));
}

TEST(ConvertGitLab, NestedReferencesStopGrowingAtTheCopyBudget) {
  // Each template doubles the one before; unbounded expansion would need 2^40 nodes.
  std::string text = ".s:\n  s: [a, b]\nsmall:\n  script: [!reference [.s, s]]\n.t0:\n  s: [x]\n";
  for (int i = 1; i <= 40; ++i) {
    text += fmt::format(".t{}:\n  s: [!reference [.t{}, s], !reference [.t{}, s]]\n", i, i - 1, i - 1);
  }
  text += "huge:\n  script: [!reference [.t40, s]]\n";
  GitLabConvertResult r = ConvertGitLab(text);
  EXPECT_EQ(r.JobsConverted, 1);
  ASSERT_EQ(r.Warnings.size(), 1u);
  EXPECT_TRUE(r.Warnings[0].starts_with("Job 'huge' could not be read")) << r.Warnings[0];
  EXPECT_NE(r.BriskoYAML.find("test-2"), std::string::npos);
}

}  // namespace
}  // namespace brisko::migrate
