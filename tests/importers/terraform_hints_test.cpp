// The deploy target of CI pipelines declared in Terraform files: platform words and their
// ranks, the folders converted, the winning target and the banner.
#include "importers/terraform_hints.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "generate/deploy_pick.h"
#include "support/kit.h"

namespace brisko::importers {

namespace {

using testkit::TempDir;

// Reduces deploy targets to their Name fields, in order, so the assertions compare plain strings.
std::vector<std::string> names(const std::vector<config::DeployTarget>& targets) {
  std::vector<std::string> out;
  for (const auto& t : targets) out.push_back(t.Name);
  return out;
}

// Builds a pipeline on the aws-codepipeline platform with one stage per (name, provider) pair, in
// the given order. The providers are what the deploy mapping reads.
migrate::ExtractedPipeline codePipeline(std::string name, std::vector<std::pair<std::string, std::string>> stages) {
  migrate::ExtractedPipeline p;
  p.Platform = "aws-codepipeline";
  p.Name = std::move(name);
  for (auto& [stageName, provider] : stages) {
    migrate::ExtractedStage s;
    s.Name = stageName;
    s.Provider = provider;
    p.Stages.push_back(s);
  }
  return p;
}

// A CodeBuild pipeline maps to its own platform word. A CodePipeline maps by its stage providers,
// and the provider case is ignored: "s3" still gives aws-s3. An S3 provider in a stage named
// Source yields nothing, while ECS and S3 together give aws-ecs. A pipeline with no stages yields
// the empty word.
TEST(TerraformHints, PlatformWords) {
  migrate::ExtractedPipeline codebuild;
  codebuild.Platform = "aws-codebuild";
  EXPECT_EQ(mapTFPipelineToDeploy(codebuild), "aws-codebuild");
  struct Case {
    std::vector<std::pair<std::string, std::string>> stages;
    std::string want;
  };
  const Case cases[] = {
      {{{"Source", "S3"}, {"Deploy", "ECS"}}, "aws-ecs"},      {{{"Source", "S3"}}, ""},
      {{{"Build", "CodeBuild"}, {"Publish", "s3"}}, "aws-s3"}, {{{"Deploy", "CodeDeploy"}}, "aws-codedeploy"},
      {{{"Deploy", "ECS"}, {"Upload", "S3"}}, "aws-ecs"},      {{}, ""},
  };
  // Every case uses the same pipeline name, so only the stages can change the result.
  for (const auto& c : cases) EXPECT_EQ(mapTFPipelineToDeploy(codePipeline("p", c.stages)), c.want);

  // These ranks decide between folders: ECS outranks S3, CodeDeploy ties with ECS, and even
  // CodeBuild beats the empty word.
  EXPECT_GT(tfDeployRank("aws-ecs"), tfDeployRank("aws-s3"));
  EXPECT_EQ(tfDeployRank("aws-codedeploy"), tfDeployRank("aws-ecs"));
  EXPECT_GT(tfDeployRank("aws-codebuild"), tfDeployRank(""));
}

// Only sources whose id ends in "-tf" count, which leaves Jenkins out. "b.tf" and "./b.tf" both
// name the root, which appears once. A nested file contributes its folder joined onto the root.
TEST(TerraformHints, Dirs) {
  std::vector<detect::CIProvider> sources = {{"ci:aws-codebuild-tf", "b.tf"},
                                             {"ci:harness-tf", "./b.tf"},
                                             {"ci:jenkins", "x/Jenkinsfile"},
                                             {"ci:aws-codepipeline-tf", "infra/ci/a.tf"}};
  EXPECT_EQ(tfPipelineDirs("/repo", sources), (std::vector<std::string>{"/repo", "/repo/infra/ci"}));
  EXPECT_TRUE(tfPipelineDirs("/repo", {{"ci:jenkins", "Jenkinsfile"}}).empty());
}

// Runs twice, swapping which folder's conversion yields the ECS pipeline, so the winning platform
// cannot depend on folder order. Stages add up over both pipelines (2 + 2 = 4), and the env vars
// of both folders are kept. The ECS pipeline is unnamed, so the project comes from the S3 pipeline
// even though that one lost on rank.
TEST(TerraformHints, HigherRankWinsAcrossFolders) {
  for (bool ecsFirst : {true, false}) {
    TempDir dir;
    dir.write("a/ci.tf", "resource \"aws_codebuild_project\" \"x\" {}\n");
    dir.write("b/ci.tf", "resource \"aws_codepipeline\" \"y\" {}\n");
    std::vector<std::string> converted;
    // Records every folder it is asked to convert, so the test can check which folders were
    // converted and in what order.
    auto convert = [&](const std::string& d) {
      converted.push_back(d);
      migrate::TerraformPipelineResult r;
      // True for folder a when ecsFirst is set, and for folder b otherwise.
      bool ecs = (d == dir.file("a")) == ecsFirst;
      r.Pipelines.push_back(codePipeline(ecs ? "" : "web", {{"Source", "S3"}, {"Ship", ecs ? "ECS" : "S3"}}));
      // The fourth field is the one the Banner test treats as "secret".
      r.EnvVarsNeeded.push_back({ecs ? "A" : "B", "tf", "", true, ""});
      return r;
    };
    auto hints = consumeTerraformPipelines(dir.path(), convert);
    ASSERT_TRUE(hints.has_value());
    // Both folders are converted, a before b, whichever of them holds the ECS pipeline.
    EXPECT_EQ(converted, (std::vector<std::string>{dir.file("a"), dir.file("b")}));
    EXPECT_EQ(hints->Platform, "aws-ecs");
    EXPECT_EQ(hints->Stages, 4);
    EXPECT_EQ(hints->Project, "web");  // the first pipeline with a name
    ASSERT_EQ(hints->Deploys.size(), 1u);
    // The single deploy is named after the project, and its text names the winning platform.
    EXPECT_EQ(hints->Deploys[0], generate::pushDeploy("web", "# deploy via aws-ecs (migrated from Terraform)"));
    EXPECT_EQ(hints->EnvVars.size(), 2u);
  }
}

// An unnamed CodeBuild pipeline still gives one deploy, named after its platform word. With no
// project name, the banner prints nothing at all.
TEST(TerraformHints, UnnamedCodeBuildAndNoSources) {
  TempDir dir;
  dir.write("ci.tf", "resource \"aws_codebuild_project\" \"x\" {}\n");
  auto hints = consumeTerraformPipelines(dir.path(), [](const std::string&) {
    migrate::TerraformPipelineResult r;
    migrate::ExtractedPipeline p;
    p.Platform = "aws-codebuild";
    r.Pipelines.push_back(p);
    return r;
  });
  ASSERT_TRUE(hints.has_value());
  EXPECT_EQ(names(hints->Deploys), (std::vector<std::string>{"aws-codebuild"}));
  std::string out;
  printTFPipelineBanner(hints, [&](std::string_view s) { out += s; });
  EXPECT_EQ(out, "");

  // A folder with only a non-pipeline resource yields no hints. The converter is never called, so
  // detection happens before any conversion.
  TempDir none;
  none.write("main.tf", "resource \"aws_s3_bucket\" \"b\" {}\n");
  bool called = false;
  EXPECT_FALSE(consumeTerraformPipelines(none.path(), [&](const std::string&) {
                 called = true;
                 return migrate::TerraformPipelineResult{};
               }).has_value());
  EXPECT_FALSE(called);
}

TEST(TerraformHints, WithTheConverter) {
  TempDir dir;
  dir.write("infra/ci.tf",
            "resource \"aws_codebuild_project\" \"api\" {\n"
            "  name = \"api-build\"\n"
            "}\n");
  // Uses the built-in converter. The project's name attribute becomes both the Project and the
  // deploy name.
  auto hints = consumeTerraformPipelines(dir.path());
  ASSERT_TRUE(hints.has_value());
  EXPECT_EQ(hints->Platform, "aws-codebuild");
  EXPECT_EQ(hints->Project, "api-build");
  EXPECT_EQ(names(hints->Deploys), (std::vector<std::string>{"api-build"}));
}

// The env-var count includes duplicates (DB_PASS twice gives 4). The secret list drops the repeat
// and keeps first-seen order, DB_PASS before API_KEY. The escape sequences are ANSI colour and
// bold codes.
TEST(TerraformHints, Banner) {
  tfPipelineHints hints;
  hints.Project = "shop";
  hints.Platform = "aws-ecs";
  hints.Stages = 3;
  hints.EnvVars = {{"DB_PASS", "tf", "", true, ""},
                   {"REGION", "tf", "", false, ""},
                   {"DB_PASS", "tf", "", true, ""},
                   {"API_KEY", "tf", "", true, ""}};
  std::string out;
  auto write = [&](std::string_view s) { out += s; };
  printTFPipelineBanner(hints, write);
  EXPECT_EQ(out,
            "  \x1b[34mi\x1b[0m Detected Terraform pipeline: \x1b[1mshop\x1b[0m\n"
            "    \x1b[32m>>\x1b[0m Deploy target: \x1b[1maws-ecs\x1b[0m (3 stages)\n"
            "    \x1b[32m>>\x1b[0m 4 env vars; secrets needed: DB_PASS, API_KEY\n");

  // With no platform and no secret among the env vars, only the header line remains.
  out.clear();
  hints.Platform.clear();
  hints.EnvVars = {{"REGION", "tf", "", false, ""}};
  printTFPipelineBanner(hints, write);
  EXPECT_EQ(out, "  \x1b[34mi\x1b[0m Detected Terraform pipeline: \x1b[1mshop\x1b[0m\n");

  out.clear();
  // No hints at all prints nothing.
  printTFPipelineBanner(std::nullopt, write);
  EXPECT_EQ(out, "");
}

}  // namespace
}  // namespace brisko::importers
