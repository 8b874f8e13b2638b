// Jobs that re-create their own clone, converted from every source and run by `brisko run`
// in the developer's checkout (sh as dash, a private home, a real global git config, the
// clone URL exported as migrate's report advises): the set-up lines are kept as no-ops,
// so the remote, branch, HEAD, refs, index, configuration and uncommitted work stay as
// they were, while the job's build line still runs.
#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "base/strings.h"
#include "support/imported_pipeline.h"
#include "support/kit.h"

namespace brisko::testkit {
namespace {

// What a GitLab job does to its own clone before its script, and more of the same.
const std::vector<std::string> kSetUp = {
    "rm -f .git/index.lock",
    "git remote set-url origin \"$CI_REPOSITORY_URL\"",
    "git fetch origin --prune +refs/heads/*:refs/remotes/origin/* +refs/tags/*:refs/tags/*",
    "git checkout -f -q $CI_COMMIT_SHA",
    "git submodule update --init --recursive",
    "git clean -ffdx",
    "git reset --hard",
    "git checkout -q second",
    "git stash",
    "git config user.email ci@example.invalid",
    "git tag -f ci-build",
    "echo '*.txt' >> .git/info/exclude",
};
const char* const kBuild = "git status --porcelain > /dev/null && touch built.txt";

std::vector<std::string> withBuild() {
  std::vector<std::string> lines = kSetUp;
  lines.push_back(kBuild);
  return lines;
}

struct CheckoutCase {
  std::string label;
  std::string file;
  std::string content;
};

void PrintTo(const CheckoutCase& c, std::ostream* os) { *os << c.label; }

const std::vector<CheckoutCase>& checkoutCases() {
  static const std::vector<CheckoutCase> cases = {
      {"github", ".github/workflows/ci.yml",
       "on: push\njobs:\n  build:\n    runs-on: ubuntu-latest\n    steps:\n      - uses: actions/checkout@v4\n"
       "      - run: |\n" +
           prefixLines(withBuild(), "          ")},
      {"gitlab", ".gitlab-ci.yml",
       "build:\n  before_script:\n" + prefixLines(kSetUp, "    - ") + "  script:\n    - " + kBuild + "\n"},
      {"circleci", ".circleci/config.yml",
       "version: 2.1\njobs:\n  build:\n    docker: [{image: cimg/base:stable}]\n    steps:\n      - checkout\n"
       "      - run: |\n" +
           prefixLines(withBuild(), "          ") + "workflows:\n  main:\n    jobs: [build]\n"},
      {"bitbucket", "bitbucket-pipelines.yml",
       "pipelines:\n  default:\n    - step:\n        script:\n" + prefixLines(withBuild(), "          - ")},
      {"azure", "azure-pipelines.yml", "pool: {vmImage: ubuntu-latest}\nsteps:\n  - script: |\n" +
                                           prefixLines(withBuild(), "      ")},
      {"jenkins", "Jenkinsfile",
       "pipeline {\n  agent any\n  stages {\n    stage('Build') {\n      steps {\n        sh '''\n" +
           prefixLines(withBuild(), "          ") + "        '''\n      }\n    }\n  }\n}\n"},
      {"codebuild", "buildspec.yml",
       "version: 0.2\nphases:\n  pre_build:\n    commands:\n" + prefixLines(kSetUp, "      - ") +
           "  build:\n    commands:\n      - " + kBuild + "\n"},
  };
  return cases;
}

class ImportedCheckout : public ImportedPipelineTest, public ::testing::WithParamInterface<CheckoutCase> {
 protected:
  void SetUp() override {
    if (!shAsDash()) GTEST_SKIP() << "dash is not installed";
  }

  // What a run must leave as it was, by name.
  static std::map<std::string, std::string> state(TempRepo& repo) {
    return {{"remote", repo.git("remote", "get-url", "origin")},
            {"branch", repo.git("rev-parse", "--abbrev-ref", "HEAD")},
            {"head", repo.git("rev-parse", "HEAD")},
            {"refs", repo.git("for-each-ref", "--format=%(refname) %(objectname)")},
            {"tracked", repo.git("status", "--porcelain", "--untracked-files=no")},
            {"staged", repo.git("diff", "--cached", "--name-only")},
            {"stashes", repo.git("stash", "list")},
            {"config", repo.read(".git/config")},
            {"exclude", repo.read(".git/info/exclude")},
            {"edit", repo.read("README.md")},
            {"untracked", repo.read("notes.txt")}};
  }

  TempDir origin{"brisko-origin-"};
};

TEST_P(ImportedCheckout, SetUpLinesLeaveTheCheckoutAsItWas) {
  const CheckoutCase& c = GetParam();
  TempRepo repo;
  // A second branch ahead of main, a remote, then an uncommitted edit and an untracked file.
  repo.write("README.md", "committed\n");
  repo.commit("readme");
  repo.git("checkout", "-q", "-b", "second");
  repo.commit("second");
  repo.git("checkout", "-q", "main");
  const std::string report = convert(repo, c.file, c.content);
  EXPECT_TRUE(contains(report, "sets up the repository as a CI clone does — the source runs it in its own fresh clone"))
      << report;
  repo.git("init", "-q", "--bare", origin.path());
  repo.git("remote", "add", "origin", origin.path());
  repo.git("push", "-q", "origin", "main", "second");
  repo.write("README.md", "edited, not committed\n");
  repo.write("notes.txt", "untracked\n");
  const std::map<std::string, std::string> before = state(repo);
  ASSERT_EQ(before.at("tracked"), " M README.md");

  RunResult run = runPipeline(repo, {{"CI_REPOSITORY_URL", origin.file("unreachable.git")}});
  const std::string yml = repo.read("brisko.yml");
  EXPECT_EQ(run.exitCode, 0) << yml << run.out;
  EXPECT_FALSE(contains(stripAnsi(run.out), "Pipeline failed")) << run.out;
  expectMarkers(repo, run, {"built.txt"}, {});
  EXPECT_GE(countOf(yml, "# brisko: own checkout: "), kSetUp.size()) << yml;
  EXPECT_EQ(state(repo), before) << yml << run.out;
  EXPECT_EQ(repo.git("remote", "get-url", "origin"), origin.path());
  EXPECT_EQ(repo.git("rev-parse", "--abbrev-ref", "HEAD"), "main");
  EXPECT_EQ(repo.read("README.md"), "edited, not committed\n");
}

INSTANTIATE_TEST_SUITE_P(Table, ImportedCheckout, ::testing::ValuesIn(checkoutCases()),
                         [](const auto& info) { return paramName(info.param.label); });

}  // namespace
}  // namespace brisko::testkit
