// The stage lines of `brisko run` for pipelines converted from every CI source, with sh as
// dash, a private home, a real global git config and recording fakes: a stage whose every
// check was written guarded says it has nothing to run and how many checks it holds
// guarded, never that it passed; a stage that ran its checks says it passed; a run in
// which no check ran says so, never "Pipeline passed", and lets a push through.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "support/imported_pipeline.h"
#include "support/kit.h"

namespace brisko::testkit {
namespace {

struct StageLineCase {
  std::string label;
  std::string file;
  std::string content;
  std::string ran;      // the stage that runs its check ("touch ran.txt")
  std::string guarded;  // the stage whose checks are all guarded
  int count;            // how many
};

// The guarded steps would publish: the fake records a call that must never come.
const std::vector<StageLineCase>& stageLineCases() {
  static const std::vector<StageLineCase> cases = {
      {"github",
       ".github/workflows/ci.yml",
       "on: push\njobs:\n  build:\n    runs-on: ubuntu-latest\n    steps:\n      - run: touch ran.txt\n"
       "  release:\n    runs-on: ubuntu-latest\n    steps:\n"
       "      - run: npm publish\n        if: startsWith(github.ref, 'refs/tags/')\n"
       "      - run: touch guarded.txt\n        if: github.event_name == 'release'\n",
       "build", "release", 2},
      {"gitlab",
       ".gitlab-ci.yml",
       "stages: [build, deploy]\nbuild:\n  stage: build\n  script: [touch ran.txt]\n"
       "publish:\n  stage: deploy\n  when: manual\n  script: [npm publish, touch guarded.txt]\n",
       "build", "deploy", 1},
      {"circleci",
       ".circleci/config.yml",
       "version: 2.1\njobs:\n  build:\n    docker: [{image: cimg/base:stable}]\n    steps: [checkout, run: touch ran.txt]\n"
       "  report:\n    docker: [{image: cimg/base:stable}]\n    steps:\n"
       "      - run: {command: npm publish, when: on_fail}\n"
       "      - run: {command: touch guarded.txt, when: on_fail}\n"
       "workflows:\n  main:\n    jobs: [build, report]\n",
       "build", "report", 2},
      {"bitbucket",
       "bitbucket-pipelines.yml",
       "pipelines:\n  default:\n    - step: {name: build, script: [touch ran.txt]}\n"
       "    - step: {name: release, trigger: manual, script: [npm publish, touch guarded.txt]}\n",
       "build", "release", 1},
      {"azure",
       "azure-pipelines.yml",
       "trigger: [main]\njobs:\n  - job: build\n    steps:\n      - script: touch ran.txt\n"
       "  - job: nightly\n    condition: eq(variables['Build.Reason'], 'Schedule')\n    steps:\n"
       "      - script: npm publish\n      - script: touch guarded.txt\n",
       "build", "nightly", 2},
      {"jenkins",
       "Jenkinsfile",
       "pipeline {\n  agent any\n  stages {\n    stage('Build') {\n      steps {\n        sh 'touch ran.txt'\n      }\n    }\n"
       "    stage('Release') {\n      when { tag 'v*' }\n      steps {\n        sh 'npm publish'\n"
       "        sh 'touch guarded.txt'\n      }\n    }\n  }\n}\n",
       "build", "release", 2},
      {"buildspec",
       "buildspec.yml",
       "version: 0.2\nphases:\n  install:\n    commands: [sudo apt-get install -y x]\n"
       "  build:\n    commands: [touch ran.txt]\n",
       "build", "install", 1},
  };
  return cases;
}

void PrintTo(const StageLineCase& c, std::ostream* os) { *os << c.label; }

class ImportedStageLines : public DashPipelineTest, public ::testing::WithParamInterface<StageLineCase> {
 protected:
  void SetUp() override {
    DashPipelineTest::SetUp();
    if (IsSkipped()) return;
    for (const char* tool : {"npm", "sudo", "apt-get"}) bin.add(tool, {.readStdin = false});
  }
};

TEST_P(ImportedStageLines, AStageWithNothingRunSaysSoAndNeverPassed) {
  const StageLineCase& c = GetParam();
  TempRepo repo;
  convert(repo, c.file, c.content);
  const std::string yml = repo.read("brisko.yml");
  EXPECT_EQ(countOf(yml, "# brisko: guarded: "), static_cast<std::size_t>(c.count)) << yml;

  RunResult run = runPipeline(repo);
  const std::string shown = stripAnsi(run.out);
  EXPECT_EQ(run.exitCode, 0) << yml << shown;
  expectMarkers(repo, run, {"ran.txt"}, {"guarded.txt"});
  const std::string checks = c.count == 1 ? "1 check" : std::to_string(c.count) + " checks";
  EXPECT_TRUE(contains(shown, "  ○ " + c.guarded + ": nothing to run (" + checks + " guarded in brisko.yml)\n"))
      << yml << shown;
  EXPECT_FALSE(contains(shown, c.guarded + " passed")) << shown;
  EXPECT_TRUE(contains(shown, "  ✓ " + c.ran + " passed ")) << shown;
  EXPECT_TRUE(contains(shown, "  ✓ Pipeline passed\n")) << shown;
  EXPECT_TRUE(bin.calls("npm").empty()) << yml;
  EXPECT_TRUE(bin.calls("sudo").empty() && bin.calls("apt-get").empty()) << yml;
}

INSTANTIATE_TEST_SUITE_P(Table, ImportedStageLines, ::testing::ValuesIn(stageLineCases()),
                         [](const auto& info) { return paramName(info.param.label); });

// On a branch where the one job that runs everywhere else is left out, and the other is
// guarded, nothing runs: the run says no check ran, never that the pipeline passed, and
// ends with status 0, so a pre-push hook lets the push through; on main the job runs.
TEST_F(DashPipelineTest, ARunInWhichNoCheckRanSaysSoAndLetsThePushThrough) {
  bin.add("npm", {.readStdin = false});
  TempRepo repo;
  convert(repo, ".gitlab-ci.yml",
          "stages: [build, deploy]\nbuild:\n  stage: build\n  only: [main]\n  script: [touch ran.txt]\n"
          "publish:\n  stage: deploy\n  when: manual\n  script: [npm publish]\n");
  onBranch(repo, "feature");
  RunResult run = runPipeline(repo);
  std::string shown = stripAnsi(run.out);
  EXPECT_EQ(run.exitCode, 0) << repo.read("brisko.yml") << shown;
  EXPECT_TRUE(contains(shown, "[1/2] build — skipped (only_on: [main])")) << shown;
  EXPECT_TRUE(contains(shown, "  ○ deploy: nothing to run (1 check guarded in brisko.yml)\n")) << shown;
  EXPECT_TRUE(contains(shown, "  ● No check ran — nothing was tested")) << shown;
  EXPECT_FALSE(contains(shown, "passed")) << shown;
  expectMarkers(repo, run, {}, {"ran.txt"});

  repo.git("checkout", "-q", "main");
  onBranch(repo, "main");
  run = runPipeline(repo);
  shown = stripAnsi(run.out);
  EXPECT_EQ(run.exitCode, 0) << shown;
  EXPECT_TRUE(contains(shown, "  ✓ Pipeline passed\n")) << shown;
  expectMarkers(repo, run, {"ran.txt"}, {});
  EXPECT_TRUE(bin.calls("npm").empty());
}

}  // namespace
}  // namespace brisko::testkit
