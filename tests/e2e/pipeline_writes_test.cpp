// What init writes into brisko.yml: nothing the user had is lost, and whatever is written
// loads back. Imports that cannot load are refused with a warning; the pre-check of the
// reader takes brackets inside commands for text.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "base/fs.h"
#include "config/config.h"
#include "support/kit.h"

namespace brisko::testkit {
namespace {

RunResult briskoPipelineWrites(const std::vector<std::string>& args, const std::string& dir) {
  return runBrisko({.args = args, .dir = dir});
}

// The contents of brisko.yml and of every backup beside it.
std::multiset<std::string> pipelineCopies(const TempRepo& repo) {
  std::multiset<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(repo.path())) {
    std::string name = e.path().filename().string();
    if (name == "brisko.yml" || name.starts_with(".brisko.yml.bak")) out.insert(repo.read(name));
  }
  return out;
}

TEST(InitForce, RunsKeepEveryEarlierPipeline) {
  TempRepo repo;
  repo.copyFixture("init/jenkins-make");
  const std::string first = "# hand-written one\non: [push]\nstages: []\n";
  const std::string second = "# hand-written two\non: [push]\nstages: []\n";
  repo.write("brisko.yml", first);

  ASSERT_EQ(briskoPipelineWrites({"init", "--force"}, repo.path()).exitCode, 0);
  const std::string generated = repo.read("brisko.yml");
  ASSERT_NE(generated, first);
  ASSERT_EQ(briskoPipelineWrites({"init", "--force"}, repo.path()).exitCode, 0);
  repo.write("brisko.yml", second);
  RunResult third = briskoPipelineWrites({"init", "--force"}, repo.path());
  ASSERT_EQ(third.exitCode, 0) << third.out;
  EXPECT_TRUE(contains(stripAnsi(third.out), "  i Backed up existing brisko.yml to .brisko.yml.bak\n"));

  std::multiset<std::string> copies = pipelineCopies(repo);
  for (const std::string& text : {first, second, generated}) {
    EXPECT_GT(copies.count(text), 0u) << text;
  }
  EXPECT_EQ(repo.read(".brisko.yml.bak"), second);
  EXPECT_EQ(repo.read("brisko.yml"), generated);
}

TEST(InitForce, BackupPathThatIsNotAFileStopsInit) {
  TempRepo repo;
  repo.copyFixture("init/jenkins-make");
  repo.write("brisko.yml", "on: [push]\nstages: []\n");
  ASSERT_TRUE(fs::mkdirAll(repo.file(".brisko.yml.bak")).has_value());
  RunResult r = briskoPipelineWrites({"init", "--force"}, repo.path());
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(contains(stripAnsi(r.out), "  ✗ could not back up existing brisko.yml (left unchanged): " +
                                             repo.file(".brisko.yml.bak") + ": not a regular file\n"))
      << r.out;
  EXPECT_EQ(repo.read("brisko.yml"), "on: [push]\nstages: []\n");
  EXPECT_EQ(r.err, "");  // stopped before scanning anything
}

// Ant target names go into a comment line; bytes that are not UTF-8 must not make the
// written file unreadable.
TEST(InitWrites, AntTargetNamesThatAreNotUTF8) {
  TempRepo repo;
  repo.write("build.xml",
             "<project default=\"compile\">\n  <target name=\"compile\"/>\n  <target name=\"t\xff\xfe\"/>\n</project>\n");
  RunResult r = briskoPipelineWrites({"init", "--yes"}, repo.path());
  ASSERT_EQ(r.exitCode, 0) << r.out;
  std::string text = repo.read("brisko.yml");
  EXPECT_TRUE(contains(text, "# Detected Ant targets: compile, t\xef\xbf\xbd\xef\xbf\xbd\n")) << text;
  auto loaded = config::Load(repo.file("brisko.yml"));
  ASSERT_TRUE(loaded.has_value()) << loaded.error().message();
  EXPECT_FALSE(loaded->Stages.empty());
}

// A CI file whose conversion is too large to load (aliases repeat one long command) is
// not imported: init warns and goes on as if it were not there.
TEST(InitWrites, ConvertedTextOverTheReaderLimitIsNotImported) {
  TempRepo repo;
  std::string workflow = "jobs:\n  build:\n    runs-on: ubuntu-latest\n    steps:\n      - run: &big echo " +
                         std::string(1 << 20, 'x') + "\n";
  for (int i = 0; i < 11; ++i) workflow += "      - run: *big\n";
  repo.write(".github/workflows/ci.yml", workflow);
  // Reading 12 MiB takes a couple of seconds alone, many times that beside a full suite.
  RunResult r = runBrisko({.args = {"init", "--yes"}, .dir = repo.path(), .timeout = std::chrono::minutes(4)});
  EXPECT_EQ(r.exitCode, 0) << r.out.substr(0, 2000);
  std::string out = stripAnsi(r.out);
  EXPECT_TRUE(contains(out, "  ● GitHub Actions not imported: pipeline text too large (over 10 MiB)\n"))
      << out.substr(0, 2000);
  EXPECT_TRUE(contains(out, "No supported stack detected.")) << out.substr(0, 2000);
  EXPECT_FALSE(fs::exists(repo.file("brisko.yml")));
}

// CircleCI configurations that merge two anchors into one job are imported.
TEST(InitWrites, CircleCIWithRepeatedMergeKeys) {
  TempRepo repo;
  repo.write(".circleci/config.yml",
             "version: 2\n"
             "defaults: &defaults\n"
             "  docker: [{image: 'cimg/node:20.0'}]\n"
             "install_steps: &install_steps\n"
             "  steps:\n"
             "    - checkout\n"
             "    - run: npm ci\n"
             "    - run: npm test\n"
             "jobs:\n"
             "  test:\n"
             "    <<: *defaults\n"
             "    <<: *install_steps\n");
  RunResult r = briskoPipelineWrites({"init", "--yes"}, repo.path());
  ASSERT_EQ(r.exitCode, 0) << r.out;
  std::string out = stripAnsi(r.out);
  EXPECT_TRUE(contains(out, "  ✓ Migrated 1 jobs, 2 steps from CircleCI\n")) << out;
  EXPECT_FALSE(contains(out, "already defined")) << out;
  auto loaded = config::Load(repo.file("brisko.yml"));
  ASSERT_TRUE(loaded.has_value()) << loaded.error().message();
  ASSERT_EQ(loaded->Stages.size(), 1u);
  ASSERT_EQ(loaded->Stages[0].Checks.size(), 2u);
  EXPECT_EQ(loaded->Stages[0].Checks[0].Run, "npm ci");
  EXPECT_EQ(loaded->Stages[0].Checks[1].Run, "npm test");
}

// "[" after " - " inside a command is text, however many there are.
TEST(RunWrites, BracketsInACommandLoadAndRun) {
  TempRepo repo;
  const std::string cmd = "echo x - " + std::string(101, '[');
  repo.write("brisko.yml", "stages:\n  - name: s\n    checks:\n      - name: brackets\n        run: " + cmd + "\n");
  repo.commit("init");
  RunResult r = briskoPipelineWrites({"run"}, repo.path());
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_FALSE(contains(r.out, "exceeded max depth")) << r.out;
  EXPECT_TRUE(contains(stripAnsi(r.out), "brackets")) << r.out;
}

}  // namespace
}  // namespace brisko::testkit
