// init over another system's file, run under dash with a private home and a real global
// git config: the steps it writes commented out stay where their source had them, and an
// import with nothing to run falls back to detection with the importer's own line.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/strings.h"
#include "support/imported_pipeline.h"
#include "support/kit.h"

namespace brisko::testkit {
namespace {

class InitImport : public ImportedPipelineTest {
 protected:
  void SetUp() override {
    const std::string dash = toolPath("dash");
    if (dash.empty() || !std::filesystem::exists(dash)) GTEST_SKIP() << "dash is not installed";
    std::filesystem::create_symlink(dash, bin.dir() + "/sh");
  }

  RunResult init(TempRepo& repo) { return brisko(repo, {"init", "--non-interactive"}); }
};

// The pipeline with every guarded step enabled the way its comment says: the marker lines
// removed and the "# " of each commented check line.
std::string enableGuarded(const std::string& text) {
  std::string out;
  for (std::string_view line : splitLines(text)) {
    std::string l(line);
    if (l.starts_with("      # brisko: guarded: ")) continue;
    if (l.starts_with("      # ")) l = "      " + l.substr(8);
    if (l == "      #") l.clear();
    out += l + "\n";
  }
  return out;
}

// A step the source runs only under a condition stands between two plain steps: init
// writes it commented out between them, and once enabled it runs between them.
TEST_F(InitImport, GuardedStepStaysBetweenItsNeighbours) {
  struct Case {
    std::string file;
    std::string text;
  };
  const Case cases[] = {
      {"Jenkinsfile",
       "pipeline {\n  agent any\n  stages {\n    stage('test') {\n      steps {\n"
       "        sh 'echo one >> order.txt'\n"
       "        script {\n          if (env.RELEASE == 'yes') {\n            sh 'echo two >> order.txt'\n"
       "          }\n        }\n"
       "        sh 'echo three >> order.txt'\n"
       "      }\n    }\n  }\n}\n"},
      {".github/workflows/ci.yml",
       "on: push\njobs:\n  test:\n    runs-on: ubuntu-latest\n    steps:\n"
       "      - run: echo one >> order.txt\n"
       "      - if: github.repository_owner == 'acme'\n        run: echo two >> order.txt\n"
       "      - run: echo three >> order.txt\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    TempRepo repo;
    repo.write(c.file, c.text);
    repo.commit("ci file");
    RunResult r = init(repo);
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    const std::string yml = repo.read("brisko.yml");
    const auto one = yml.find("echo one >> order.txt");
    const auto guard = yml.find("      # brisko: guarded: ");
    const auto two = yml.find("echo two >> order.txt");
    const auto three = yml.find("echo three >> order.txt");
    ASSERT_NE(one, std::string::npos) << yml;
    ASSERT_NE(three, std::string::npos) << yml;
    ASSERT_NE(guard, std::string::npos) << yml;
    EXPECT_LT(one, guard) << yml;
    EXPECT_LT(guard, two) << yml;
    EXPECT_LT(two, three) << yml;

    RunResult run = runPipeline(repo);
    EXPECT_EQ(run.exitCode, 0) << run.out << yml;
    EXPECT_EQ(repo.read("order.txt"), "one\nthree\n") << yml;

    std::filesystem::remove(repo.file("order.txt"));
    repo.write("brisko.yml", enableGuarded(yml));
    RunResult enabled = runPipeline(repo);
    EXPECT_EQ(enabled.exitCode, 0) << enabled.out << repo.read("brisko.yml");
    EXPECT_EQ(repo.read("order.txt"), "one\ntwo\nthree\n") << repo.read("brisko.yml");
  }
}

// A buildspec, Jenkinsfile or Ant file with nothing init can run is not refused: init says
// so in the importer's own words, after the converter's warnings, and writes what it
// detects (here a Makefile) as if there were nothing to import.
TEST_F(InitImport, NothingImportableFallsBackToDetectionInTheImportersWords) {
  struct Case {
    std::string name;
    std::string file;
    std::string text;
    std::string says;
  };
  const Case cases[] = {
      {"buildspec without phases", "buildspec.yml", "version: 0.2\nphases: {}\n",
       "buildspec.yml had no importable phases — falling back to framework detection"},
      {"Jenkinsfile without stages", "Jenkinsfile", "pipeline {\n  agent any\n}\n",
       "Jenkinsfile had no importable stages — falling back to framework detection"},
      {"Jenkinsfile whose only stage is guarded", "Jenkinsfile",
       "pipeline {\n  agent any\n  stages {\n    stage('deploy') {\n"
       "      when { environment name: 'DEPLOY', value: 'yes' }\n"
       "      steps {\n        sh 'touch deployed.txt'\n      }\n    }\n  }\n}\n",
       "Jenkinsfile had no importable stages — falling back to framework detection"},
      {"Ant file without targets", "build.xml", "<project name=\"x\" default=\"none\">\n</project>\n",
       "build.xml had no importable targets — falling back to framework detection"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempRepo repo;
    repo.write(c.file, c.text);
    repo.write("Makefile", "build:\n\t@echo build\ntest:\n\t@echo test\n");
    repo.commit("fixture");
    RunResult r = init(repo);
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    const std::string out = stripAnsi(r.out);
    EXPECT_EQ(countOf(out, "  ● " + c.says + "\n"), 1u) << out;
    EXPECT_FALSE(contains(out, "no runnable step found")) << out;
    EXPECT_FALSE(contains(out, "Imported")) << out;
    EXPECT_TRUE(contains(out, "  ✓ Created brisko.yml\n")) << out;
    const std::string yml = repo.read("brisko.yml");
    EXPECT_TRUE(yml.starts_with("\"on\":\n")) << yml;  // no import header
    EXPECT_TRUE(contains(yml, "run: make test\n")) << yml;
    EXPECT_FALSE(contains(yml, "deployed.txt")) << yml;
  }
}

}  // namespace
}  // namespace brisko::testkit
