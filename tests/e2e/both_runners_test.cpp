// One brisko.yml means one thing whichever runner takes it: the same file gives the same
// verdict per check on the simple runner and on the engine (chosen by a `timeout:` on an
// unrelated stage). Beside it, the engine's stage lines that say what it left out and why
// (approval, dependencies), its `if: branch ==` against the run's branch, and secret
// references that cannot be resolved, on both runners and on a deploy target.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <re2/re2.h>

#include "base/strings.h"
#include "run_fixture.h"
#include "support/imported_pipeline.h"
#include "support/kit.h"

namespace brisko::testkit {
namespace {

// Each stage's verdict, from its result line on either road: "✓ <name> passed ..." or
// "✗ <name> failed ...".
std::map<std::string, bool> stageVerdicts(const std::string& out) {
  std::map<std::string, bool> verdicts;
  static const RE2 line(R"((?m)^  (✓|✗) (\S+) (passed|failed)\b)");
  re2::StringPiece input(out);
  std::string mark, name, word;
  while (RE2::FindAndConsume(&input, line, &mark, &name, &word)) verdicts[name] = word == "passed";
  return verdicts;
}

class BothRunners : public RunRepoTest {
 protected:
  void pipeline(std::string_view yml) { repo.write("brisko.yml", yml); }
};

// Each row is a stage of one check, so its stage's line is the check's verdict.
TEST_F(BothRunners, OneFileOneVerdictPerCheck) {
  struct Row {
    std::string stage;
    std::string checks;  // the stage's `checks:` entries, indented for it
    std::string dir;     // its `dir:`, or none
    bool passes;
  };
  const Row rows[] = {
      {"unit", "      - name: unit\n        run: echo \"running unit tests\" && ./test.sh\n", "", false},
      {"in-sub", "      - test -f only-in-sub\n", "sub", true},
      {"script", "      - name: script\n        run: |\n          false\n          echo after\n", "", false},
      {"one-line", "      - name: one-line\n        run: false; echo after\n", "", true},
      {"list-item", "      - |\n        false\n        echo after\n", "", false},
      {"sh-c", "      - sh -c \"exit 1\"\n", "", false},
      {"pipe", "      - echo hello there | grep -q 'hello there'\n", "", true},
      {"failing-pipe", "      - echo hello | grep -q nothing\n", "", false},
      {"redirect", "      - echo data > written.txt && test -s written.txt\n", "", true},
      {"bash-e-quotes", "      - bash -e -c 'test \"$(echo \"a b\")\" = \"a b\"; echo \"it'\"'\"'s\"'\n", "", true},
      {"bash-e-fails", "      - bash -e -c 'echo \"first\"; false; echo \"never\"'\n", "", false},
  };
  repo.write("test.sh", "#!/bin/sh\necho unit tests ran > unit-ran\nexit 1\n");
  std::filesystem::permissions(repo.file("test.sh"), std::filesystem::perms::owner_exec, std::filesystem::perm_options::add);
  repo.write("sub/only-in-sub", "");

  for (const bool engine : {false, true}) {
    SCOPED_TRACE(engine ? "engine" : "simple runner");
    std::string yml = "stages:\n";
    for (const Row& row : rows) {
      yml += fmt::format("  - name: {}\n", row.stage);
      if (!row.dir.empty()) yml += fmt::format("    dir: {}\n", row.dir);
      yml += "    checks:\n" + row.checks;
    }
    // An engine key on a stage the rows do not share.
    yml += fmt::format("  - name: unrelated\n{}    checks: [\"true\"]\n", engine ? "    timeout: 10m\n" : "");
    pipeline(yml);
    std::filesystem::remove(repo.file("unit-ran"));

    RunResult r = run();
    const std::string out = stripAnsi(r.out);
    EXPECT_EQ(contains(out, "Pipeline engine — branch: main"), engine) << out;
    EXPECT_EQ(r.exitCode, 1) << out;
    const std::map<std::string, bool> verdicts = stageVerdicts(out);
    for (const Row& row : rows) {
      auto it = verdicts.find(row.stage);
      ASSERT_NE(it, verdicts.end()) << row.stage << "\n" << out;
      EXPECT_EQ(it->second, row.passes) << row.stage << "\n" << out;
    }
    EXPECT_TRUE(verdicts.at("unrelated"));
    EXPECT_TRUE(std::filesystem::exists(repo.file("unit-ran"))) << "the test script never ran\n" << out;
  }
}

// On the engine, `if: branch == main` compares the run's branch when BRISKO_BRANCH is not
// set; a set BRISKO_BRANCH still names the branch.
TEST_F(BothRunners, EngineBranchConditionReadsTheRunsBranch) {
  pipeline(R"(stages:
  - name: release
    retry: 2
    checks:
      - name: main-only
        run: touch main-only-ran
        if: branch == main
      - "true"
)");
  RunResult r = run();
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_TRUE(std::filesystem::exists(repo.file("main-only-ran"))) << r.out;

  std::filesystem::remove(repo.file("main-only-ran"));
  r = run({}, {{"BRISKO_BRANCH", "other"}});
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_FALSE(std::filesystem::exists(repo.file("main-only-ran"))) << r.out;
  EXPECT_TRUE(contains(stripAnsi(r.out), "1 check skipped by its condition was not run")) << r.out;
}

// With no terminal and no BRISKO_APPROVE, an engine stage that needs approval warns as a
// deploy does, says it was not run, and is counted under "Pipeline passed".
TEST_F(BothRunners, UnapprovedEngineStageSaysSo) {
  pipeline(R"(stages:
  - name: build
    checks: [touch built]
  - name: release
    approve: true
    checks: [touch released, "true"]
)");
  RunResult r = run();
  const std::string out = stripAnsi(r.out);
  EXPECT_EQ(r.exitCode, 0) << out;
  EXPECT_TRUE(contains(out,
                       "  ● stage \"release\" requires approval but no TTY is attached. Set BRISKO_APPROVE=1 to "
                       "auto-approve or run interactively.\n"
                       "  ○ release not run (not approved)\n"))
      << out;
  EXPECT_TRUE(contains(out, "  ✓ Pipeline passed\n  ○ 2 checks not approved were not run\n")) << out;
  EXPECT_TRUE(std::filesystem::exists(repo.file("built")));
  EXPECT_FALSE(std::filesystem::exists(repo.file("released")));

  // Denied by BRISKO_APPROVE: said, but the user left it out, so it is not counted.
  r = run({}, {{"BRISKO_APPROVE", "no"}});
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_TRUE(contains(stripAnsi(r.out), "  ○ release not run (not approved)\n")) << r.out;
  EXPECT_FALSE(contains(stripAnsi(r.out), "were not run")) << r.out;
}

// An engine stage left out by depends_on gets the simple runner's line, naming it and the
// dependency that did not pass; the run fails.
TEST_F(BothRunners, EngineStagesLeftOutByTheirDependenciesAreNamed) {
  struct Case {
    std::string name;
    std::string stages;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"unknown stage", "  - name: deploy\n    depends_on: [nosuch]\n    checks: [touch deployed]\n",
       {"  ● [1/2] deploy — skipped (depends on nosuch)\n"}},
      {"cycle",
       "  - name: a\n    depends_on: [b]\n    checks: [touch deployed]\n"
       "  - name: b\n    depends_on: [a]\n    checks: [touch deployed]\n",
       {"  ● [1/3] a — skipped (depends on b)\n", "  ● [2/3] b — skipped (depends on a)\n"}},
      {"failed dependency",
       "  - name: build\n    checks: [\"false\"]\n  - name: deploy\n    depends_on: [build]\n    checks: [touch deployed]\n",
       {"  ● [2/3] deploy — skipped (depends on build)\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pipeline("stages:\n" + c.stages + "  - name: timed\n    timeout: 10m\n    checks: [\"true\"]\n");
    RunResult r = run();
    const std::string out = stripAnsi(r.out);
    EXPECT_EQ(r.exitCode, 1) << out;
    EXPECT_TRUE(contains(out, "Pipeline engine")) << out;
    for (const std::string& line : c.lines) EXPECT_TRUE(contains(out, line)) << line << "\n" << out;
    EXPECT_FALSE(std::filesystem::exists(repo.file("deployed")));
  }
}

// Without VAULT_ADDR a vault:// reference cannot be resolved: the stage or deploy target
// fails, naming the variable and why, and nothing runs with the reference's text.
TEST_F(BothRunners, UnresolvedVaultReferenceFailsItsStage) {
  const std::string error =
      "  ✗ secret env: env TOKEN: vault://secret/data/app#token cannot be read: VAULT_ADDR is not set\n";
  struct Case {
    std::string name;
    std::string yml;
  };
  const Case cases[] = {
      {"simple runner",
       "stages:\n  - name: secret\n    env:\n      TOKEN: vault://secret/data/app#token\n"
       "    checks: ['printenv TOKEN > got.txt']\n"},
      {"engine",
       "stages:\n  - name: secret\n    timeout: 10m\n    env:\n      TOKEN: vault://secret/data/app#token\n"
       "    checks: ['printenv TOKEN > got.txt']\n"},
      {"deploy target",
       "stages:\n  - name: build\n    checks: [\"true\"]\ndeploy:\n  - name: production\n"
       "    env:\n      TOKEN: vault://secret/data/app#token\n    run: printenv TOKEN > got.txt\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pipeline(c.yml);
    RunResult r = run();
    const std::string out = stripAnsi(r.out);
    EXPECT_EQ(r.exitCode, 1) << out;
    EXPECT_TRUE(contains(out, error)) << out;
    EXPECT_FALSE(contains(out, "Deployed")) << out;
    EXPECT_FALSE(std::filesystem::exists(repo.file("got.txt"))) << readFile(repo.file("got.txt"));
  }
}

// Converted checks keep their source's failure rule, whatever lines the converter writes
// around them and whichever runner takes them: a source that lets a step's last command
// decide still passes a step whose earlier command failed, and one that allows exit codes
// still allows them.
class ConvertedChecks : public ImportedPipelineTest {};

TEST_F(ConvertedChecks, KeepTheirSourcesFailureRule) {
  struct Case {
    std::string name;
    std::string file, content;
    int exitCode;
    std::vector<std::string> ran;
  };
  const Case cases[] = {
      {"azure: the last command decides, in a step's folder",
       "azure-pipelines.yml",
       "steps:\n  - script: false; touch ../after.txt\n    workingDirectory: sub\n"
       "  - script: touch second.txt\n    env:\n      MODE: fast\n",
       0, {"after.txt", "second.txt"}},
      {"azure: a failing last command fails", "azure-pipelines.yml",
       "steps:\n  - script: true; false\n    env:\n      MODE: fast\n", 1, {}},
      {"gitlab: an allowed exit code of a job of several lines", ".gitlab-ci.yml",
       "flaky:\n  allow_failure:\n    exit_codes: [3]\n  script: [touch flaky.txt, 'exit 3']\n", 0, {"flaky.txt"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const bool engine : {false, true}) {
      SCOPED_TRACE(engine ? "engine" : "simple runner");
      TempRepo repo;
      repo.write("sub/.keep", "");
      (void)convert(repo, c.file, c.content);
      if (engine) {
        repo.write("brisko.yml",
                   repo.read("brisko.yml") + "  - name: unrelated\n    timeout: 10m\n    checks: [\"true\"]\n");
      }
      RunResult r = runPipeline(repo);
      EXPECT_EQ(r.exitCode, c.exitCode) << repo.read("brisko.yml") << r.out;
      EXPECT_EQ(contains(stripAnsi(r.out), "Pipeline engine"), engine) << r.out;
      expectMarkers(repo, r, c.ran, {});
    }
  }
}

}  // namespace
}  // namespace brisko::testkit
