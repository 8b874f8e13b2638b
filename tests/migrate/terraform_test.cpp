/*
 * Tests ConvertTerraformPipeline, which reads the *.tf files of one folder and turns CodeBuild,
 * CodePipeline, Cloud Build, Azure DevOps and Harness resources into ExtractedPipeline records,
 * along with warnings and the environment variables a user must still set. Most tests write small
 * files into a fresh TempDir through extract and check single fields of the result. The
 * worked-example test points at a fixture folder and compares the whole result, rendered by
 * report, against a golden text file. Folder and file problems are checked as warning strings,
 * never as thrown errors.
 */
#include "migrate/terraform.h"

#include <unistd.h>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include "fixtures.h"
#include "support/kit.h"

namespace brisko::migrate {
namespace {

using testkit::TempDir;

// Renders pipelines first, then warnings, then needed variables, one line per item with stage
// config indented under its stage, so any change to field order or wording changes the text
// compared against the golden file.
std::string report(const TerraformPipelineResult& r) {
  std::string out;
  for (const ExtractedPipeline& p : r.Pipelines) {
    out += fmt::format("pipeline: platform={} name={} source={} buildspec={}\n", p.Platform, p.Name, p.Source,
                       p.BuildspecRef);
    for (const auto& [k, v] : p.EnvVars) out += fmt::format("  env: {}={}\n", k, v);
    for (const ExtractedStage& s : p.Stages) {
      // fmt::join separates action names with "|", so actions "", "b" print as "actions=[|b]" and
      // an unnamed action stays visible.
      out += fmt::format("  stage: {} provider={} actions=[{}]\n", s.Name, s.Provider, fmt::join(s.Actions, "|"));
      for (const auto& [k, v] : s.Config) out += fmt::format("    config: {}={}\n", k, v);
    }
    // RawHCL is printed verbatim, so comment stripping and whitespace kept in the raw block show
    // up in the golden text.
    out += "  raw:\n" + p.RawHCL + "\n";
  }
  for (const std::string& w : r.Warnings) out += fmt::format("warning: {}\n", w);
  for (const EnvVarRef& v : r.EnvVarsNeeded) {
    out += fmt::format("needs: {} source={} used_in={} secret={} suggestion={}\n", v.Name, v.Source, v.UsedIn,
                       v.IsSecret, v.Suggestion);
  }
  return out;
}

// One folder with the given files.
TerraformPipelineResult extract(const std::vector<std::pair<std::string, std::string>>& files) {
  TempDir dir;
  for (const auto& [name, content] : files) dir.write(name, content);
  return ConvertTerraformPipeline(dir.path());
}

TEST(ConvertTerraformPipeline, WorkedExampleFolder) {
  // The fixture folder holds several .tf files whose pipelines must appear in file-name order.
  TerraformPipelineResult r = ConvertTerraformPipeline(testing::fixturePath("terraform/pipelines"));
  testing::expectGolden(testing::fixturePath("terraform/pipelines.report.txt"), report(r));
  // Files in sorted order: the CodeBuild project of a.tf comes before the CodePipeline of b.tf.
  ASSERT_EQ(r.Pipelines.size(), 5u);
  std::vector<std::string> platforms;
  for (const ExtractedPipeline& p : r.Pipelines) platforms.push_back(p.Platform);
  EXPECT_EQ(platforms, (std::vector<std::string>{"aws-codebuild", "aws-codepipeline", "gcp-cloudbuild", "azure-devops",
                                                 "harness"}));
}

TEST(ConvertTerraformPipeline, FolderProblemsAreWarnings) {
  // A missing folder yields no pipelines and exactly one warning in the "open <path>: no such file
  // or directory" form.
  TerraformPipelineResult missing = ConvertTerraformPipeline("/nonexistent/brisko-tf");
  EXPECT_TRUE(missing.Pipelines.empty());
  EXPECT_EQ(missing.Warnings,
            std::vector<std::string>{"Failed to read tf dir: open /nonexistent/brisko-tf: no such file or directory"});

  TempDir dir;
  // main.TF, notes.tf.txt and the directory sub.tf are all skipped, so the suffix match is exact
  // and case-sensitive and directories are not read even when their name ends in .tf.
  dir.write("main.TF", "resource \"aws_codepipeline\" \"p\" {}\n");
  dir.write("notes.tf.txt", "");
  dir.write("sub.tf/inner.tf", "resource \"aws_codepipeline\" \"p\" {}\n");
  // The trailing slash passed in is repeated unchanged in the warning text.
  TerraformPipelineResult none = ConvertTerraformPipeline(dir.path() + "/");
  EXPECT_EQ(none.Warnings, std::vector<std::string>{"No *.tf files found in " + dir.path() + "/"});

  // An entry that cannot be read is reported; the other files are still read.
  ASSERT_EQ(::symlink("/nonexistent/brisko-tf/x", dir.file("a.tf").c_str()), 0);
  dir.write("b.tf", "resource \"aws_codepipeline\" \"p\" {\n  name = \"p\"\n}\n");
  // a.tf is a dangling symlink, so it is listed as a .tf file but fails to open, while b.tf,
  // sorting after it, still gives one pipeline.
  TerraformPipelineResult partly = ConvertTerraformPipeline(dir.path());
  ASSERT_EQ(partly.Pipelines.size(), 1u);
  EXPECT_EQ(partly.Warnings, std::vector<std::string>{"read " + dir.file("a.tf") + ": open " + dir.file("a.tf") +
                                                      ": no such file or directory"});
}

// The name attribute is resolved through var references looked up in .tfvars files, and falls back
// to the resource label "x" when it cannot be resolved or is empty.
TEST(ConvertTerraformPipeline, CodeBuildNameResolution) {
  auto project = [](const std::string& name) {
    return "resource \"aws_codebuild_project\" \"x\" {\n  name = " + name +
           "\n  source {\n    buildspec = \"b.yml\"\n  }\n}\n";
  };
  struct Case {
    std::string name;                                         // the name attribute as written
    std::vector<std::pair<std::string, std::string>> tfvars;  // extra files
    std::string want;
  };
  // Traced cases: a project_name_prefix line does not match project_name, single quotes and
  // unquoted padded values are accepted, "${var.project}-build" gives "shop" with the suffix
  // dropped, .tfvars.json files are not read, and data or local references fall back to the label.
  const std::vector<Case> cases = {
      {"\"${var.project_name}\"", {{"terraform.tfvars", "project_name = \"shop\"\n"}}, "shop"},
      {"\"${var.project_name}\"", {}, "x"},
      {"\"${var.project_name}\"",
       {{"terraform.tfvars", "project_name_prefix = \"pre\"\nproject_name = 'shop'\n"}},
       "shop"},
      {"var.project_name", {{"terraform.tfvars", "  project_name=shop  \n"}}, "shop"},
      {"\"${var.project}-build\"", {{"terraform.tfvars", "project = \"shop\"\n"}}, "shop"},
      // The first non-empty value over the .tfvars files in sorted order.
      {"var.env",
       {{"a.tfvars", "env = \"\"\n"}, {"b.tfvars", "env = \"qa\"\n"}, {"c.tfvars", "env = \"prod\"\n"}},
       "qa"},
      {"var.env", {{"env.tfvars.json", "env = \"qa\"\n"}}, "x"},
      {"\"${data.aws_ssm_parameter.name.value}\"", {}, "x"},
      {"\"${local.name}\"", {}, "x"},
      {"\"app-build\"", {}, "app-build"},
      {"\"\"", {}, "x"},
  };
  for (const Case& c : cases) {
    std::vector<std::pair<std::string, std::string>> files = c.tfvars;
    // main.tf is added after the .tfvars files, so the resource file is not the only file in the
    // folder.
    files.emplace_back("main.tf", project(c.name));
    TerraformPipelineResult r = extract(files);
    ASSERT_EQ(r.Pipelines.size(), 1u) << c.name;
    EXPECT_EQ(r.Pipelines[0].Name, c.want) << c.name;
    // project() always sets a buildspec, so no missing-buildspec warning is expected here.
    EXPECT_TRUE(r.Warnings.empty()) << c.name;
  }
}

TEST(ConvertTerraformPipeline, CodeBuildSourceEnvironmentAndMissingBuildspec) {
  // Five environment_variable blocks are written but only four have a name, which is why EnvVars
  // has four entries and the nameless one is dropped.
  TerraformPipelineResult r =
      extract({{"main.tf",
                "resource \"aws_codebuild_project\" \"x\" {\n"
                "  name = \"app-build\"\n"
                "  source {\n    location = \"https://git/a\"\n  }\n"
                "  environment {\n"
                "    environment_variable {\n      value = \"orphan\"\n    }\n"
                "    environment_variable {\n      name = \"DB_PASSWORD\"\n      value = \"x\"\n    }\n"
                "    environment_variable {\n      name = \"REGION\"\n      value = data.x.region\n    }\n"
                "    environment_variable {\n      name = \"MSG\"\n      value = \"a'b $(id)\"\n    }\n"
                "    environment_variable {\n      name = \"PLAIN\"\n      value = \"eu-west-1\"\n    }\n"
                "  }\n}\n"}});
  ASSERT_EQ(r.Pipelines.size(), 1u);
  EXPECT_EQ(r.Pipelines[0].Source, "https://git/a");
  // With no buildspec in the source block the reference stays empty and a warning naming
  // type.label points to the next migrate step.
  EXPECT_EQ(r.Pipelines[0].BuildspecRef, "");
  EXPECT_EQ(r.Warnings, std::vector<std::string>{
                            "aws_codebuild_project.x: no buildspec set — run `brisko migrate buildspec.yml` next"});
  EXPECT_EQ(r.Pipelines[0].EnvVars.size(), 4u);
  std::vector<std::string> needed;
  for (const EnvVarRef& v : r.EnvVarsNeeded) {
    // Every CodeBuild variable is tagged terraform-codebuild and records the resolved project name
    // as where it is used.
    EXPECT_EQ(v.Source, "terraform-codebuild");
    EXPECT_EQ(v.UsedIn, "app-build");
    needed.push_back(fmt::format("{} {} {}", v.Name, v.IsSecret, v.Suggestion));
  }
  // Pasted into a shell, a suggested value must stay one literal word.
  EXPECT_EQ(needed, (std::vector<std::string>{
                        "DB_PASSWORD true brisko secret set DB_PASSWORD <value>",
                        "REGION true brisko secret set REGION <value>",
                        "MSG false export MSG='a'\\''b $(id)'",
                        "PLAIN false export PLAIN=eu-west-1",
                    }));
}

// Stage Provider is the first non-empty provider among the actions ("" is skipped, "CodeBuild"
// wins over the later "Manual"). Configuration maps of all actions merge, with later actions
// overriding earlier keys.
TEST(ConvertTerraformPipeline, CodePipelineStages) {
  TerraformPipelineResult r =
      extract({{"main.tf",
                "resource \"aws_codepipeline\" \"p\" {\n"
                "  stage {\n    name = \"Build\"\n"
                "    action {\n      provider = \"\"\n    }\n"
                "    action {\n      name = \"b\"\n      provider = \"CodeBuild\"\n"
                "      configuration = {\n        ProjectName = \"x\"\n      }\n    }\n"
                "    action {\n      name = \"c\"\n      provider = \"Manual\"\n"
                "      configuration = {\n        ProjectName = \"y\"\n        Extra = 1\n      }\n"
                "    }\n  }\n"
                "  stage {\n  }\n}\n"}});
  ASSERT_EQ(r.Pipelines.size(), 1u);
  const ExtractedPipeline& p = r.Pipelines[0];
  EXPECT_EQ(p.Name, "p");
  ASSERT_EQ(p.Stages.size(), 2u);
  EXPECT_EQ(p.Stages[0].Name, "Build");
  EXPECT_EQ(p.Stages[0].Provider, "CodeBuild");
  // An action without a name still contributes an empty entry, keeping the action count.
  EXPECT_EQ(p.Stages[0].Actions, (std::vector<std::string>{"", "b", "c"}));
  // ProjectName "y" comes from the later action and the number 1 is kept as text; std::map orders
  // Extra first.
  EXPECT_EQ(p.Stages[0].Config, (std::map<std::string, std::string>{{"Extra", "1"}, {"ProjectName", "y"}}));
  // A stage with no name and no actions is still kept as a stage.
  EXPECT_EQ(p.Stages[1].Name, "");
  EXPECT_TRUE(p.Stages[1].Actions.empty());
  EXPECT_TRUE(r.Warnings.empty());
}

TEST(ConvertTerraformPipeline, CloudBuildAndAzureDevOps) {
  // The first trigger's empty github block gives Source "/", owner and name joined by a slash. For
  // the second, trigger_template repo_name "mirror" is used instead of github, and the later empty
  // repo_name does not replace it.
  TerraformPipelineResult r = extract({{"main.tf",
                                        "resource \"google_cloudbuild_trigger\" \"empty\" {\n  github {\n  }\n}\n"
                                        "resource \"google_cloudbuild_trigger\" \"t\" {\n  name = \"n\"\n"
                                        "  github {\n    owner = \"acme\"\n    name = \"shop\"\n  }\n"
                                        "  trigger_template {\n    repo_name = \"mirror\"\n  }\n"
                                        "  trigger_template {\n    repo_name = \"\"\n  }\n}\n"
                                        "resource \"azuredevops_build_definition\" \"d\" {\n"
                                        "  repository {\n    repo_id = \"r\"\n  }\n}\n"}});
  ASSERT_EQ(r.Pipelines.size(), 3u);
  EXPECT_EQ(r.Pipelines[0].Name, "empty");
  EXPECT_EQ(r.Pipelines[0].Source, "/");
  EXPECT_EQ(r.Pipelines[1].Name, "n");
  EXPECT_EQ(r.Pipelines[1].Source, "mirror");
  EXPECT_EQ(r.Pipelines[2].Name, "d");
  // The Azure DevOps definition has no name, so the label "d" is used and repository repo_id
  // becomes the source.
  EXPECT_EQ(r.Pipelines[2].Source, "r");
  EXPECT_TRUE(r.Warnings.empty());  // no file named, nothing to convert next
}

// Name comes from name, then identifier, then the label. Only a closed, non-empty heredoc with an
// upper-case tag counts as inline YAML, and only then is a reference and a warning produced.
TEST(ConvertTerraformPipeline, HarnessInlineYAML) {
  struct Case {
    std::string body;
    std::string wantName;
    bool inline_;
  };
  const std::vector<Case> cases = {
      {"  name = \"n\"\n  identifier = \"i\"\n  yaml = <<-EOT\n    pipeline: {}\n  EOT\n", "n", true},
      {"  identifier = \"i\"\n  yaml = <<YAML_1\npipeline:\n  x: 1\nYAML_1\n", "i", true},
      {"  yaml = <<-eot\n    pipeline:\n  eot\n", "h", false},     // lower-case tag
      {"  yaml = <<-EOT\n    pipeline:\n    x: 1\n", "h", false},  // never closed
      {"  yaml = <<-EOT\n\n  EOT\n", "h", false},                  // empty
      {"  yaml = file(\"pipeline.yaml\")\n", "h", false},
  };
  for (const Case& c : cases) {
    TerraformPipelineResult r =
        extract({{"h.tf", "resource \"harness_platform_pipeline\" \"h\" {\n" + c.body + "}\n"}});
    ASSERT_EQ(r.Pipelines.size(), 1u) << c.body;
    EXPECT_EQ(r.Pipelines[0].Name, c.wantName) << c.body;
    EXPECT_EQ(r.Pipelines[0].BuildspecRef, c.inline_ ? "<inline harness yaml>" : "") << c.body;
    std::vector<std::string> want;
    if (c.inline_)
      want.push_back("harness_platform_pipeline.h: embeds Harness YAML inline — extract and translate manually");
    EXPECT_EQ(r.Warnings, want) << c.body;
  }
}

TEST(ConvertTerraformPipeline, CommentsAndQuotes) {
  // The leading "//" line holds resource text that must not be parsed as a block. Both "#" and
  // "//" start comments outside quotes, while inside quotes they and backslash-escaped quotes stay
  // as written.
  TerraformPipelineResult r = extract({{"main.tf",
                                        "// leading comment with resource \"aws_codepipeline\" \"no\" {\n"
                                        "resource \"aws_codepipeline\" \"p\" { # trailing\n"
                                        "  name = \"a#b//c \\\"q\\\" d\" # real comment\n"
                                        "  stage {\n    name = \"S\" // comment\n  }\n"
                                        "}\n"
                                        "resource \"harness_platform_pipeline\" \"h\" {\n"
                                        "  yaml = <<-EOT\n    url: https://example.com/x\n  EOT\n}"}});
  ASSERT_EQ(r.Pipelines.size(), 2u);
  EXPECT_EQ(r.Pipelines[0].Name, "a#b//c \\\"q\\\" d");  // escapes are not interpreted
  ASSERT_EQ(r.Pipelines[0].Stages.size(), 1u);
  EXPECT_EQ(r.Pipelines[0].Stages[0].Name, "S");
  EXPECT_EQ(
      r.Pipelines[0].RawHCL,
      "resource \"aws_codepipeline\" \"p\" { \n  name = \"a#b//c \\\"q\\\" d\" \n  stage {\n    name = \"S\" \n  }\n}");
  // Inside a heredoc "//" starts a comment like anywhere else.
  EXPECT_NE(r.Pipelines[1].RawHCL.find("url: https:\n"), std::string::npos) << r.Pipelines[1].RawHCL;
}

// The closing brace of a map attribute must not end the resource, or the later name line would be
// lost and the label used instead.
TEST(ConvertTerraformPipeline, MapAttributeDoesNotSwallowTheNextLine) {
  TerraformPipelineResult r = extract({{"main.tf",
                                        "resource \"aws_codebuild_project\" \"x\" {\n"
                                        "  tags = {\n    team = \"web\"\n  }\n"
                                        "  name = \"after-map\"\n"
                                        "  source {\n    buildspec = \"b.yml\"\n  }\n}\n"}});
  ASSERT_EQ(r.Pipelines.size(), 1u);
  EXPECT_EQ(r.Pipelines[0].Name, "after-map");
}

TEST(ConvertTerraformPipeline, OtherBlocksAndUnterminatedBlocks) {
  // A one-label resource, other resource types, data, variable, module and locals blocks are
  // skipped, and the unterminated last block is dropped without a warning, leaving only "kept",
  // whose empty body is still enough for a pipeline.
  TerraformPipelineResult r = extract({{"main.tf",
                                        "resource \"aws_codepipeline\" {\n  name = \"one label\"\n}\n"
                                        "resource \"aws_s3_bucket\" \"b\" {}\n"
                                        "data \"aws_codepipeline\" \"d\" {}\n"
                                        "variable \"v\" {}\nmodule \"m\" {}\n"
                                        "locals { name = \"x\" }\n"
                                        "resource \"aws_codepipeline\" \"kept\" {\n}\n"
                                        "resource \"aws_codepipeline\" \"open\" {\n  stage {\n"}});
  ASSERT_EQ(r.Pipelines.size(), 1u);
  EXPECT_EQ(r.Pipelines[0].Name, "kept");
  EXPECT_TRUE(r.Warnings.empty());
}

}  // namespace
}  // namespace brisko::migrate
