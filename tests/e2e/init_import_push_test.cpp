// init over another system's file, run under dash with a private home and a real global
// git config: the steps it writes commented out stay where their source had them, and an
// import with nothing to run falls back to detection with the importer's own line.
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "base/strings.h"
#include "support/imported_pipeline.h"
#include "support/kit.h"

namespace brisko::testkit {
namespace {

class InitImport : public DashPipelineTest {
 protected:
  RunResult init(TempRepo& repo) { return brisko(repo, {"init", "--non-interactive"}); }
};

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
    repo.write("brisko.yml", enableGuardedChecks(yml));
    RunResult enabled = runPipeline(repo);
    EXPECT_EQ(enabled.exitCode, 0) << enabled.out << repo.read("brisko.yml");
    EXPECT_EQ(repo.read("order.txt"), "one\ntwo\nthree\n") << repo.read("brisko.yml");
  }
}

// The comment lines a pipeline text holds among its checks (guarded checks and notes), in
// order.
std::vector<std::string> checkComments(const std::string& yml) {
  std::vector<std::string> out;
  for (std::string_view line : splitLines(yml)) {
    if (line.starts_with("      #")) out.emplace_back(line);
  }
  return out;
}

// Whatever route init takes, the file it writes holds every guarded check and note the
// converter wrote, where migrate writes them, so init's "written commented out" is true.
struct RouteCase {
  std::string file;
  std::string text;
  std::string migrateTarget;  // what migrate converts: the file, or the folder of a layout
};
const RouteCase kRouteCases[] = {
    {".github/workflows/ci.yml",
     "on: push\njobs:\n  test:\n    runs-on: ubuntu-latest\n    steps:\n"
     "      - uses: aws-actions/configure-aws-credentials@v4\n"
     "      - run: make test\n      - if: github.event_name == 'release'\n        run: make publish\n",
     ".github/workflows/ci.yml"},
    {".gitlab-ci.yml",
     "test:\n  script: [make test]\ndeploy:\n  script: [make deploy]\n  when: manual\n", ".gitlab-ci.yml"},
    {".circleci/config.yml",
     "version: 2.1\njobs:\n  build:\n    docker: [{image: cimg/base:stable}]\n    steps:\n      - checkout\n"
     "      - run: make test\n      - run: docker push acme/app\nworkflows:\n  main:\n    jobs: [build]\n",
     ".circleci/config.yml"},
    {"bitbucket-pipelines.yml",
     "pipelines:\n  default:\n    - step:\n        script:\n          - make test\n"
     "    - step:\n        script:\n          - docker login -u u -p p\n",
     "bitbucket-pipelines.yml"},
    {"azure-pipelines.yml",
     "steps:\n  - script: make test\n  - task: PublishBuildArtifacts@1\n"
     "  - script: make release\n    condition: eq(variables['Build.Reason'], 'Manual')\n",
     "azure-pipelines.yml"},
    {"Jenkinsfile",
     "pipeline {\n  agent any\n  stages {\n    stage('test') { steps { sh 'make test' } }\n"
     "    stage('release') {\n      when { tag 'v*' }\n      steps { sh 'make release' }\n    }\n  }\n}\n",
     "Jenkinsfile"},
    {"buildspec.yml",
     "version: 0.2\nphases:\n  pre_build:\n    commands:\n"
     "      - aws ecr get-login-password | docker login --username AWS --password-stdin 1.dkr.ecr.x.amazonaws.com\n"
     "  build:\n    commands:\n      - make build\n",
     "buildspec.yml"},
    {"cookbooks/web/metadata.rb", "name 'web'\nversion '1.0.0'\n", "."},
};

void PrintTo(const RouteCase& c, std::ostream* os) { *os << c.file; }

class InitImportRoute : public InitImport, public ::testing::WithParamInterface<RouteCase> {};

TEST_P(InitImportRoute, KeepsTheConvertersCommentLines) {
  const RouteCase& c = GetParam();
  TempRepo migrated;
  TempRepo initialised;
  for (TempRepo* repo : {&migrated, &initialised}) {
    repo->write(c.file, c.text);
    if (c.file.starts_with("cookbooks/")) repo->write(".foodcritic", "~FC001\n");
    repo->commit("ci file");
  }
  RunResult m = brisko(migrated, {"migrate", c.migrateTarget});
  ASSERT_EQ(m.exitCode, 0) << m.out << m.err;
  const std::vector<std::string> expected = checkComments(migrated.read("brisko.yml"));
  ASSERT_FALSE(expected.empty()) << migrated.read("brisko.yml");

  RunResult r = init(initialised);
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  const std::string yml = initialised.read("brisko.yml");
  EXPECT_EQ(checkComments(yml), expected) << yml;
  if (contains(stripAnsi(r.out), "written commented out")) {
    EXPECT_TRUE(contains(yml, "      # brisko: guarded: ")) << yml << r.out;
  }
  EXPECT_TRUE(config::Load(initialised.file("brisko.yml")).has_value()) << yml;
}

INSTANTIATE_TEST_SUITE_P(Table, InitImportRoute, ::testing::ValuesIn(kRouteCases),
                         [](const auto& info) { return paramName(info.param.file); });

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
