/*
 * Tests for the scanners that walk a project tree and report CI or build setups, each as a marker
 * such as ci:jenkins plus the file's path relative to the root. Each scanner handles one kind of
 * setup, and ScanCIProviders gathers their results in a fixed scanner order. The cases pin down
 * walk order, depth limits, skipped folders such as node_modules, vendor and .terraform, and how
 * comments and heredocs hide Terraform declarations. Every test writes files into a fresh TempDir
 * and compares the scanner's whole result.
 */
#include "detect/ciproviders.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/kit.h"

namespace brisko::detect {

// Lets gtest print a CIProvider as {marker, file} in failure messages; it sits in the type's own
// namespace so argument-dependent lookup finds it.
static void PrintTo(const CIProvider& p, std::ostream* os) { *os << "{" << p.Marker << ", " << p.ConfigFile << "}"; }

namespace {

using testkit::TempDir;

using Files = std::vector<std::pair<std::string, std::string>>;

void writeAll(const TempDir& dir, const Files& files) {
  for (const auto& [rel, text] : files) dir.write(rel, text);
}

// Both Jenkinsfile hits come back in walk order, the root one first. The copy under a/b/c/d lies
// below the search depth and the one under node_modules is skipped.
TEST(CIScan, JenkinsAndAntInWalkOrder) {
  TempDir dir;
  writeAll(dir, {{"Jenkinsfile", "pipeline {}"},
                 {"ci/jenkins/Jenkinsfile", "pipeline {}"},
                 {"a/b/c/d/Jenkinsfile", "too deep"},
                 {"node_modules/x/Jenkinsfile", "skipped"},
                 {"build.xml", "<project/>"},
                 {"modules/core/build.xml", "<project/>"}});
  std::vector<CIProvider> jenkins = {{"ci:jenkins", "Jenkinsfile"}, {"ci:jenkins", "ci/jenkins/Jenkinsfile"}};
  std::vector<CIProvider> ant = {{"ci:ant", "build.xml"}, {"ci:ant", "modules/core/build.xml"}};
  EXPECT_EQ(ScanJenkins(dir.path()), jenkins);
  EXPECT_EQ(ScanAnt(dir.path()), ant);
}

// Accepted names are buildspec with an optional underscore suffix and a .yml or .yaml extension,
// in any letter case. A hyphen suffix, a .json or .txt extension, or a prefix before buildspec is
// rejected.
TEST(CIScan, BuildspecNames) {
  struct {
    std::string name;
    bool want;
  } cases[] = {
      {"buildspec.yml", true},      {"BuildSpec.YML", true},       {"buildspec.yaml", true},
      {"buildspec_test.yml", true}, {"BUILDSPEC_PROD.YAML", true}, {"buildspec-test.yml", false},
      {"buildspec.json", false},    {"my-buildspec.yml", false},   {"buildspec_.txt", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isBuildspecName(c.name), c.want) << c.name;

  TempDir dir;
  writeAll(
      dir,
      {{"BuildSpec.YML", ""}, {"buildspec-test.yml", ""}, {"ci/buildspec_int.yaml", ""}, {"vendor/buildspec.yml", ""}});
  // The reported path keeps the spelling on disk (BuildSpec.YML). The copy under vendor is
  // skipped, and buildspec-test.yml fails the name check.
  std::vector<CIProvider> want = {{"ci:aws-codebuild", "BuildSpec.YML"}, {"ci:aws-codebuild", "ci/buildspec_int.yaml"}};
  EXPECT_EQ(ScanBuildspec(dir.path()), want);
}

// A block comment is dropped with its line break, so the first two input lines become " x = 1".
// Whole-line # and // comments become empty lines, but a trailing # comment stays. The heredoc
// body and its EOT terminator are emptied, while the text before <<-EOT is kept.
TEST(CIScan, HclCleaning) {
  const std::string in =
      "/* resource \"a\" \"b\" {\n"
      "   still comment */ x = 1\n"
      "  # comment\n"
      "\t// another\n"
      "y = 2 # trailing stays\n"
      "policy = <<-EOT\n"
      "  resource \"aws_codepipeline\" \"p\" {\n"
      "  EOT\n"
      "z = \"a /* b */ c\"\n";
  const std::string want =
      " x = 1\n"
      "\n"
      "\n"
      "y = 2 # trailing stays\n"
      "policy = \n"
      "\n"
      "\n"
      "z = \"a  c\"\n";
  EXPECT_EQ(preprocessHcl(in), want);
}

// One entry per pipeline resource type, taken from the first file in walk order that declares it.
// Declarations inside block comments, on comment lines or inside heredocs do not count.
TEST(CIScan, TerraformPipelines) {
  struct Case {
    std::string name;
    Files files;
    std::vector<CIProvider> want;
  };
  // In the fifth row, root-level a.tf is walked before b/ci.tf, so the CodeBuild entry names a.tf.
  // The aws_s3_bucket resource yields nothing, and the results follow the scanner's table, not the
  // file order. In the last row, a .tf.json file is not read and .terraform is skipped.
  const Case cases[] = {
      {"declared on a normal line",
       {{"infra/ci.tf", "resource \"aws_codepipeline\" \"main\" {\n  name = \"x\"\n}\n"}},
       {{"ci:aws-codepipeline-tf", "infra/ci.tf"}}},
      {"inside a block comment", {{"ci.tf", "/*\nresource \"aws_codepipeline\" \"main\" {\n}\n*/\n"}}, {}},
      {"on a comment line", {{"ci.tf", "# resource \"aws_codepipeline\" \"main\" {\n"}}, {}},
      {"inside a heredoc",
       {{"ci.tf", "locals {\n  doc = <<EOF\nresource \"aws_codepipeline\" \"main\" {\nEOF\n}\n"}},
       {}},
      {"the first file in walk order wins, results in table order",
       {{"b/ci.tf", "resource \"aws_codebuild_project\" \"b\" {}\n"},
        {"a.tf", "resource \"harness_platform_pipeline\" \"h\" {}\nresource \"aws_codebuild_project\" \"a\" {}\n"},
        {"c.tf", "resource \"google_cloudbuild_trigger\" \"t\" {}\nresource \"aws_s3_bucket\" \"s\" {}\n"}},
       {{"ci:aws-codebuild-tf", "a.tf"}, {"ci:gcp-cloudbuild-tf", "c.tf"}, {"ci:harness-tf", "a.tf"}}},
      {".terraform modules are never scanned",
       {{".terraform/modules/x/main.tf", "resource \"azuredevops_build_definition\" \"d\" {}\n"},
        {"main.tf.json", "resource \"azuredevops_build_definition\" \"d\" {}\n"}},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    writeAll(dir, c.files);
    EXPECT_EQ(ScanTerraformPipelines(dir.path()), c.want);
  }
}

// At most one Chef entry is reported, chosen from a fixed preference list. A cookbooks folder
// counts only with a cookbook holding metadata.rb, Berksfile outranks metadata.rb, and names match
// in any case but are reported as listed. A single kitchen file is not enough, and a folder named
// like a marker is ignored.
TEST(CIScan, Chef) {
  struct Case {
    std::string name;
    Files files;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"a cookbook folder", {{"cookbooks/web/metadata.rb", ""}, {"Berksfile", ""}}, "cookbooks"},
      {"cookbooks without metadata", {{"cookbooks/web/recipes/default.rb", ""}}, std::nullopt},
      {"cookbooks under a skipped name", {{"cookbooks/node_modules/metadata.rb", ""}}, std::nullopt},
      {"Berksfile before metadata.rb", {{"Berksfile", ""}, {"metadata.rb", ""}}, "Berksfile"},
      {"names match ignoring case, spelled as listed", {{"POLICYFILE.RB", ""}}, "Policyfile.rb"},
      {"first policy file in name order", {{"Policyfile.lock.json", ""}, {"berksfile", ""}}, "Policyfile.lock.json"},
      {"metadata.rb alone", {{"metadata.rb", ""}}, "metadata.rb"},
      {"one kitchen file is not enough", {{".kitchen.yml", ""}}, std::nullopt},
      {"two kitchen files", {{".kitchen.yml", ""}, {"kitchen.yml", ""}}, ".kitchen.yml"},
      {"a folder named Berksfile does not count", {{"Berksfile/x", ""}}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    writeAll(dir, c.files);
    auto got = ScanChef(dir.path());
    if (!c.want) {
      EXPECT_FALSE(got.has_value());
      continue;
    }
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, (CIProvider{"ci:chef", *c.want}));
  }
}

// A web.xml under WEB-INF within the search depth marks a legacy WAR project. Adding a root
// build.xml cancels the result.
TEST(CIScan, LegacyWar) {
  TempDir dir;
  dir.write("src/main/webapp/WEB-INF/web.xml", "<web-app/>");
  auto war = ScanLegacyWAR(dir.path());
  ASSERT_TRUE(war.has_value());
  EXPECT_EQ(*war, (CIProvider{"project:java-war-legacy", "src/main/webapp/WEB-INF/web.xml"}));
  EXPECT_TRUE(HasLegacyWAR(dir.path()));

  dir.write("build.xml", "<project/>");
  EXPECT_FALSE(ScanLegacyWAR(dir.path()).has_value());

  // conf/web.xml has no WEB-INF parent, and the other copy lies too deep, so this tree yields
  // nothing.
  TempDir other;
  other.write("conf/web.xml", "<web-app/>");
  other.write("a/b/c/d/WEB-INF/web.xml", "<web-app/>");  // below the search depth
  EXPECT_FALSE(ScanLegacyWAR(other.path()).has_value());
}

TEST(CIScan, ShellOnly) {
  struct Case {
    std::string name;
    Files files;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"scripts sorted and joined", {{"deploy.sh", ""}, {"build.sh", ""}, {"README.md", ""}}, "build.sh,deploy.sh"},
      {"a Makefile is a real build", {{"Makefile", ""}, {"build.sh", ""}}, std::nullopt},
      {"only a Makefile", {{"Makefile", ""}}, std::nullopt},
      {"a legacy WAR is not shell-only", {{"run.sh", ""}, {"web/WEB-INF/web.xml", ""}}, std::nullopt},
      {"scripts in folders do not count", {{"bin/x.sh", ""}, {"x.bash", ""}}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    writeAll(dir, c.files);
    auto got = ScanShellOnly(dir.path());
    if (!c.want) {
      EXPECT_FALSE(got.has_value());
      continue;
    }
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, (CIProvider{"project:shell-scripts", *c.want}));
  }
}

// The files are written in a different order from the expected list, so this shows the result
// follows scanner order: Jenkins, buildspec, Terraform, Chef, Ant.
TEST(CIScan, CollectsInScannerOrder) {
  TempDir dir;
  writeAll(dir, {{"build.xml", "<project/>"},
                 {"Berksfile", ""},
                 {"ci.tf", "resource \"aws_codebuild_project\" \"p\" {}\n"},
                 {"buildspec.yml", ""},
                 {"Jenkinsfile", ""}});
  std::vector<CIProvider> want = {{"ci:jenkins", "Jenkinsfile"},
                                  {"ci:aws-codebuild", "buildspec.yml"},
                                  {"ci:aws-codebuild-tf", "ci.tf"},
                                  {"ci:chef", "Berksfile"},
                                  {"ci:ant", "build.xml"}};
  EXPECT_EQ(ScanCIProviders(dir.path()), want);

  // An empty tree gives an empty list, not an error.
  TempDir empty;
  EXPECT_TRUE(ScanCIProviders(empty.path()).empty());
}

}  // namespace
}  // namespace brisko::detect
