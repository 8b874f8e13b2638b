#include "migrate/actions.h"

#include <gtest/gtest.h>

#include "config/config.h"
#include "roundtrip.h"

namespace brisko::migrate {
namespace {

using testing::RoundTrips;

Planned<ConvertResult> convert(const std::string& content) { return ConvertActionsPlanned(Workflow{.Content = content}); }

TEST(ConvertActions, UndecodableOrJoblessWorkflowsGiveOneWarningAndNoText) {
  struct Case {
    const char* content;
    const char* warningPrefix;
  };
  for (const Case& c : {Case{"jobs: [unclosed", "Failed to parse workflow: yaml: line 1"},
                        Case{"- a\n- b\n", "Failed to parse workflow: yaml: unmarshal errors:"},
                        Case{"on: push\n", "No jobs found in workflow"},
                        Case{"jobs: [a, b]\n", "No jobs found in workflow"},
                        Case{"   \n", "No jobs found in workflow"}}) {
    ConvertResult r = ConvertActions(Workflow{.Content = c.content});
    EXPECT_EQ(r.BriskoYAML, "") << c.content;
    ASSERT_EQ(r.Warnings.size(), 1u) << c.content;
    EXPECT_TRUE(r.Warnings[0].starts_with(c.warningPrefix)) << r.Warnings[0];
    EXPECT_EQ(r.StepsKept + r.StepsRemoved + r.StagesConverted, 0);
  }
}

TEST(ConvertActions, NeedsAndConditionsOfEveryShape) {
  auto p = convert(
      "jobs:\n"
      "  a:\n    steps: [{run: x}]\n"
      "  b:\n    needs: a\n    if: contains(github.ref, 'maintenance')\n    steps: [{run: y}]\n"
      "  c:\n    needs: [a, b]\n    if: github.ref == 'refs/heads/master'\n    steps: [{run: z}]\n"
      "  d:\n    needs: {x: 1}\n    if: true\n    steps: [{run: w}]\n");
  ASSERT_TRUE(RoundTrips(p));
  ASSERT_EQ(p.plan.stages.size(), 4u);
  EXPECT_EQ(p.plan.stages[1].dependsOn, std::vector<std::string>{"a"});
  EXPECT_EQ(p.plan.stages[1].onlyOn, std::vector<std::string>{"main"});
  EXPECT_EQ(p.plan.stages[2].dependsOn, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(p.plan.stages[2].onlyOn, std::vector<std::string>{"master"});
  EXPECT_TRUE(p.plan.stages[3].dependsOn.empty());
  EXPECT_TRUE(p.plan.stages[3].onlyOn.empty());
}

TEST(ConvertActions, EnvValuesInTextForm) {
  auto p = convert(
      "env: {NUM: 3.10, FLAG: true, NONE: null, LIST: [1, 2]}\n"
      "jobs:\n  j:\n    env: {FLAG: \"no\"}\n    steps: [{run: x}]\n");
  ASSERT_TRUE(RoundTrips(p));
  ASSERT_EQ(p.plan.stages.size(), 1u);
  using Env = std::vector<std::pair<std::string, std::string>>;
  // An empty value stays empty rather than becoming a placeholder word.
  EXPECT_EQ(p.plan.stages[0].env, (Env{{"FLAG", "no"}, {"LIST", "[1 2]"}, {"NONE", ""}, {"NUM", "3.10"}}));
}

TEST(ConvertActions, EmptyMatrixStillWarns) {
  ConvertResult r = ConvertActions(Workflow{.Content = "jobs:\n  t:\n    strategy: {matrix: {}}\n    steps: []\n"});
  EXPECT_EQ(r.Warnings, std::vector<std::string>{"Job 't' has matrix strategy () — runs sequentially in Brisko"});
  EXPECT_EQ(r.StagesConverted, 0);
}

TEST(ConvertActions, StepsThatAreNotMappingsOrHaveNoCommandCountNothing) {
  ConvertResult r = ConvertActions(Workflow{
      .Content = "jobs:\n  j:\n    steps:\n      - just text\n      - {name: nothing}\n      - {run: 42}\n      - run: ok\n"});
  EXPECT_EQ(r.StepsKept, 1);
  EXPECT_EQ(r.StepsRemoved, 0);
  EXPECT_TRUE(r.Warnings.empty());
}

TEST(ConvertActions, RepeatedCallsGiveTheSameText) {
  std::string content = "jobs:\n  b: {needs: a, steps: [{run: x}]}\n  a: {steps: [{run: y}]}\n";
  EXPECT_EQ(ConvertActions(Workflow{.Content = content}).BriskoYAML,
            ConvertActions(Workflow{.Content = content}).BriskoYAML);
}

TEST(MapAction, MatchesByPrefix) {
  struct Case {
    const char* uses;
    const char* command;
  };
  for (const Case& c : {Case{"docker/build-push-action@v5", "docker build -t $IMAGE . && docker push $IMAGE"},
                        Case{"docker/login-action", "echo $DOCKER_PASSWORD | docker login -u $DOCKER_USERNAME --password-stdin"},
                        Case{"cloudflare/wrangler-action/sub@main", "npx wrangler deploy"},
                        Case{"quorvint/vercel-action@v25", "npx vercel --prod"},
                        Case{"netlify/actions/cli@master", "npx netlify deploy --prod"},
                        Case{"google-github-actions/auth@v2", "# GCP auth: set GOOGLE_APPLICATION_CREDENTIALS"},
                        Case{"actions/checkout@v4", ""}, Case{"actions/cache/restore@v4", ""},
                        Case{"actions/download-artifact@v4", ""}, Case{"someone/else@v1", ""}, Case{"", ""}}) {
    EXPECT_EQ(mapAction(c.uses), c.command) << c.uses;
  }
}

TEST(ConvertActions, PreParsedFormWritesOneFlatCheckList) {
  ConvertResult empty = ConvertActions(Workflow{});
  EXPECT_EQ(empty.BriskoYAML, "name: \non: []\nchecks:\n");
  EXPECT_TRUE(empty.Warnings.empty());

  Workflow wf;
  wf.Name = "CI";
  wf.On = {"push", "a,b"};
  wf.Jobs = {WorkflowJob{"build",
                         {WorkflowStep{"co", "actions/checkout@v4", ""}, WorkflowStep{"t", "", "go test ./..."},
                          WorkflowStep{"img", "docker/build-push-action@v5", ""},
                          WorkflowStep{"aws", "aws-actions/configure-aws-credentials@v4", ""},
                          WorkflowStep{"odd", "", "echo a: b"}, WorkflowStep{"none", "", ""}}}};
  ConvertResult r = ConvertActions(wf);
  EXPECT_EQ(r.BriskoYAML,
            "name: CI\non: [push, \"a,b\"]\nchecks:\n  - go test ./...\n"
            "  - docker build -t $IMAGE . && docker push $IMAGE\n"
            "  # AWS credentials: set AWS_ACCESS_KEY_ID and AWS_SECRET_ACCESS_KEY\n"
            "  - \"echo a: b\"\n");
  EXPECT_EQ(r.StepsKept, 4);
  EXPECT_EQ(r.StepsRemoved, 2);
  EXPECT_EQ(r.StagesConverted, 0);
  ASSERT_EQ(r.Warnings.size(), 2u);
  EXPECT_EQ(r.Warnings[0], "Skipped: co (uses: actions/checkout@v4)");
  EXPECT_TRUE(r.Warnings[1].starts_with("aws (aws-actions/configure-aws-credentials@v4) needs manual set-up"));

  // The flat list loads as top-level checks that run their names.
  auto loaded = config::Parse(r.BriskoYAML);
  ASSERT_TRUE(loaded.has_value()) << loaded.error().message();
  std::vector<std::string> names;
  for (const config::Check& c : loaded->Checks) names.push_back(c.Name);
  EXPECT_EQ(names, (std::vector<std::string>{"go test ./...", "docker build -t $IMAGE . && docker push $IMAGE",
                                             "echo a: b"}));
  EXPECT_EQ(loaded->On, (std::vector<std::string>{"push", "a,b"}));
}

}  // namespace
}  // namespace brisko::migrate
