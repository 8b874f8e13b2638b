/*
 * Tests for the Ant converter. ConvertAnt and ConvertAntPlanned turn build-file text into
 * brisko.yml text plus a result that records stages, steps, targets, deploy targets and warnings.
 * ExtractAntTargets returns only the target names. Local helpers build small build files, flatten
 * a plan into "stage: command" strings and render a result as report text for golden comparison.
 * Most planned conversions are also checked with RoundTrips.
 */
#include "migrate/ant.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include "support/kit.h"

#include "fixtures.h"
#include "roundtrip.h"

namespace brisko::migrate {
namespace {

using testing::RoundTrips;

std::string report(const AntConvertResult& r) {
  // The report lists the counts and the comma-joined targets, then one line per deploy and one
  // line per warning, in the result's own order. A change in that order therefore changes the
  // golden report files.
  std::string out =
      fmt::format("stages={} steps={}\ntargets: {}\n", r.StagesConverted, r.StepsConverted, fmt::join(r.Targets, ", "));
  for (const AntDeployTarget& d : r.Deploys) {
    out += fmt::format("deploy: {} | {} | only_on={} | {}\n", d.Name, d.Run, fmt::join(d.OnlyOn, ","), d.Trigger);
  }
  for (const std::string& w : r.Warnings) out += fmt::format("warning: {}\n", w);
  return out;
}

// A build file with these targets (and an optional project default).
std::string buildFile(const std::vector<std::string>& targets, const std::string& defaultTarget = "") {
  // With no default the attribute is left out, so buildFile({"clean"}, "all") opens with <project
  // name="p" default="all"> while buildFile({"clean"}) does not. Names are pasted in as they are,
  // so a name holding a double quote would end the attribute early.
  std::string out =
      defaultTarget.empty() ? "<project name=\"p\">\n" : "<project name=\"p\" default=\"" + defaultTarget + "\">\n";
  for (const std::string& t : targets) out += "  <target name=\"" + t + "\"/>\n";
  return out + "</project>\n";
}

// "stage: command" per stage.
std::vector<std::string> stageCommands(const PipelinePlan& plan) {
  std::vector<std::string> out;
  // Entries follow stage order, then check order. A stage with no checks adds nothing, and a stage
  // with several checks adds one entry for each.
  for (const PlannedStage& s : plan.stages) {
    for (const PlannedCheck& c : s.checks) out.push_back(s.name + ": " + c.name);
  }
  return out;
}

TEST(ConvertAnt, WorkedExamples) {
  struct Case {
    std::string input, path, name;
  };
  // The golden base name can differ from the input file name: tools/build.xml is compared against
  // ant/tools.brisko.yml and ant/tools.report.txt.
  for (const Case& c : {Case{"build.xml", "build.xml", "build"}, Case{"sub-build.xml", "tools/build.xml", "tools"}}) {
    auto p = ConvertAntPlanned(testing::readText(testing::fixturePath("ant/" + c.input)), c.path);
    ASSERT_TRUE(RoundTrips(p));
    testing::expectGolden(testing::fixturePath("ant/" + c.name + ".brisko.yml"), p.result.BriskoYAML);
    testing::expectGolden(testing::fixturePath("ant/" + c.name + ".report.txt"), report(p.result));
  }
}

TEST(ConvertAnt, StagesFromTargetsAndDefault) {
  struct Case {
    std::vector<std::string> targets;
    std::string defaultTarget;
    std::vector<std::string> want;
  };
  // Read the first case this way: compile and test map to their own stages and jar maps to build.
  // Neither init nor deploy-prod gives a stage, so three stages result. A project default adds
  // "compile: ant <default>", which is why {"jar"} with default jar gives two stages.
  const std::vector<Case> cases = {
      {{"init", "compile", "test", "jar", "deploy-prod"},
       "",
       {"compile: ant compile", "test: ant test", "build: ant jar"}},
      {{"clean", "all"}, "all", {"clean: ant clean", "compile: ant all"}},
      {{"test", "x"}, "test", {"test: ant test"}},
      {{"clean"}, "clean", {"clean: ant clean"}},
      {{"jar"}, "jar", {"compile: ant jar", "build: ant jar"}},
      {{"jar", "dist"}, "", {"build: ant dist"}},
      {{"assemble", "package", "war"}, "", {"build: ant war"}},
      {{"ear"}, "", {}},
      {{"release"}, "", {}},
      {{"Compile", "Test"}, "", {}},
      // The default need not be a declared target.
      {{"init"}, "missing", {"compile: ant missing"}},
  };
  for (const Case& c : cases) {
    auto p = ConvertAntPlanned(buildFile(c.targets, c.defaultTarget), "build.xml");
    ASSERT_TRUE(RoundTrips(p));
    EXPECT_EQ(stageCommands(p.plan), c.want) << fmt::format("{}", c.targets);
    EXPECT_EQ(p.result.StagesConverted, static_cast<int>(c.want.size()));
    // The step count must match the stage count, and no stage may declare dependencies.
    EXPECT_EQ(p.result.StepsConverted, p.result.StagesConverted);
    EXPECT_TRUE(p.result.EnvVarsNeeded.empty());
    for (const PlannedStage& s : p.plan.stages) EXPECT_TRUE(s.dependsOn.empty());
  }
}

TEST(ConvertAnt, DeployTargetsAndBranches) {
  struct Case {
    std::string name;
    std::vector<std::string> branches;  // empty: not a deploy target, so warned about
  };
  // Case-insensitive deploy, publish or upload names followed by -, _ or . are deploy targets. The
  // suffix picks the branches: staging gives staging and main, qa gives qa, dev gives develop and
  // dev, and anything else gives main and master. Names with no separator, such as deployment,
  // redeploy or publisher, are only warned about.
  const std::vector<Case> cases = {
      {"deploy", {"main", "master"}},
      {"deploy-prod", {"main", "master"}},
      {"Deploy-Staging", {"staging", "main"}},
      {"upload_stage", {"staging", "main"}},
      {"publish-qa", {"qa"}},
      {"deploy-dev", {"develop", "dev"}},
      {"publish.site", {"main", "master"}},
      {"upload_docs", {"main", "master"}},
      {"deploy-production-qa", {"main", "master"}},
      {"deployment", {}},
      {"redeploy", {}},
      {"publisher", {}},
      {"release", {}},
  };
  for (const Case& c : cases) {
    AntConvertResult r = ConvertAnt(buildFile({c.name}), "build.xml");
    if (c.branches.empty()) {
      EXPECT_TRUE(r.Deploys.empty()) << c.name;
      EXPECT_EQ(r.Warnings, std::vector<std::string>{"Ant target \"" + c.name + "\" not in standard set — add `ant " +
                                                     c.name + "` to brisko.yml manually if needed"});
      continue;
    }
    ASSERT_EQ(r.Deploys.size(), 1u) << c.name;
    // Every deploy target runs "ant <name>" on a push trigger.
    EXPECT_EQ(r.Deploys[0], (AntDeployTarget{c.name, "ant " + c.name, c.branches, "push"}));
    EXPECT_TRUE(r.Warnings.empty()) << c.name;
  }
}

TEST(ConvertAnt, NoTargets) {
  // None of these inputs has a named target: the input is empty, has no target element, has a
  // commented-out target, is not XML, or has targets with a missing or empty name. Each one gives
  // empty YAML and exactly one warning.
  for (const char* content : {"", "<project default=\"jar\"/>", "<project><!-- <target name=\"a\"/> --></project>",
                              "not xml at all", "<project><target/><target name=\"\"/></project>"}) {
    auto p = ConvertAntPlanned(content, "build.xml");
    EXPECT_EQ(p.result.BriskoYAML, "") << content;
    EXPECT_EQ(p.result.StagesConverted, 0);
    EXPECT_TRUE(p.result.Targets.empty());
    EXPECT_EQ(p.result.Warnings,
              std::vector<std::string>{"build.xml had no <target> declarations — no stages generated"});
    EXPECT_TRUE(RoundTrips(p));
  }
  // The file name in the warning stays build.xml whatever the file is called.
  EXPECT_EQ(ConvertAnt("<project/>", "ci/other.xml").Warnings[0],
            "build.xml had no <target> declarations — no stages generated");
}

TEST(ConvertAnt, TargetNames) {
  struct Case {
    std::string content;
    std::vector<std::string> want;
  };
  // These cases check that duplicate names are dropped while the first order is kept, and that
  // attribute order, quote style and tag case do not matter. Entities are decoded, targets nested
  // inside subant, macro definitions or processing instructions are ignored, and a truncated tag
  // gives no name.
  const std::vector<Case> cases = {
      {"<project><target name=\"a\"/><target name=\"b\"></target><target name=\"a\"/></project>", {"a", "b"}},
      {"<project>\n<target\n  depends=\"x\" description=\"has name='no'\"\n  name='late'>\n</target></project>",
       {"late"}},
      {"<PROJECT><TARGET NAME=\"upper\"/></PROJECT>", {"upper"}},
      {"<project><target name=\"a&amp;b &#x41;&#66;\"/></project>", {"a&b AB"}},
      {"<project><target name=\"t\"><subant><target name=\"nested\"/></subant></target></project>", {"t"}},
      {"<project><macrodef name=\"m\"><sequential/></macrodef><target name=\"after\"/></project>", {"after"}},
      {"<?xml version=\"1.0\"?><project><?pi <target name=\"pi\"/> ?><target name=\"t\"/></project>", {"t"}},
      {"<project><target name=\"t\"", {}},  // cut off inside the tag
      // Bytes that are not UTF-8 are replaced as ConvertAnt replaces them.
      {"<project><target name=\"b\xffuild\"/></project>", {"b\xef\xbf\xbduild"}},
  };
  for (const Case& c : cases) EXPECT_EQ(ExtractAntTargets(c.content), c.want) << c.content;
}

TEST(ConvertAnt, FolderOfTheBuildFile) {
  struct Case {
    std::string path, dir;
  };
  // The stage folder is the cleaned directory of the path, so a/./b//build.xml gives a/b. A
  // root-level path or an empty path gives an empty folder.
  for (const Case& c : {Case{"build.xml", ""}, Case{"", ""}, Case{"./build.xml", ""}, Case{"sub/build.xml", "sub"},
                        Case{"a/./b//build.xml", "a/b"}}) {
    auto p = ConvertAntPlanned(buildFile({"clean", "test"}), c.path);
    ASSERT_TRUE(RoundTrips(p));
    ASSERT_EQ(p.plan.stages.size(), 2u);
    for (const PlannedStage& s : p.plan.stages) EXPECT_EQ(s.dir, c.dir) << c.path;
  }
}

TEST(ConvertAnt, TargetNamesAreQuotedInCommands) {
  auto p = ConvertAntPlanned(
      "<project default=\"x;rm -rf ~\">\n"
      "  <target name=\"x;rm -rf ~\"/>\n"
      "  <target name=\"deploy-$(id)\"/>\n"
      "  <target name=\"it's\"/>\n"
      "</project>\n",
      "build.xml");
  ASSERT_TRUE(RoundTrips(p));
  // Commands wrap names in single quotes, so shell characters stay literal, and an embedded quote
  // becomes '\'', which turns it's into 'it'\''s'. The unknown default still becomes the compile
  // stage, and deploy-$(id) is still treated as a deploy.
  EXPECT_EQ(stageCommands(p.plan), std::vector<std::string>{"compile: ant 'x;rm -rf ~'"});
  ASSERT_EQ(p.result.Deploys.size(), 1u);
  EXPECT_EQ(p.result.Deploys[0].Run, "ant 'deploy-$(id)'");
  EXPECT_EQ(
      p.result.Warnings,
      (std::vector<std::string>{
          "Ant target \"x;rm -rf ~\" not in standard set — add `ant 'x;rm -rf ~'` to brisko.yml manually if needed",
          "Ant target \"it's\" not in standard set — add `ant 'it'\\''s'` to brisko.yml manually if needed"}));
  // The first name is in %q form: quotes and control characters escaped.
  EXPECT_EQ(ConvertAnt("<project><target name='a\"b&#9;c'/></project>", "").Warnings[0],
            "Ant target \"a\\\"b\\tc\" not in standard set — add `ant 'a\"b\tc'` to brisko.yml manually if needed");
}

TEST(ConvertAnt, CorpusFiles) {
  // Every corpus file under ant must give at least one stage and one target.
  BRISKO_REQUIRE_CORPUS();
  auto files = testing::filesIn(::brisko::testkit::corpusDir() + "/ant");
  ASSERT_FALSE(files.empty());
  for (const std::string& path : files) {
    SCOPED_TRACE(path);
    auto p = ConvertAntPlanned(testing::readText(path), "build.xml");
    EXPECT_GT(p.result.StagesConverted, 0);
    EXPECT_FALSE(p.result.Targets.empty());
    EXPECT_TRUE(RoundTrips(p));
  }
}

}  // namespace
}  // namespace brisko::migrate
