// `brisko run` with a pipeline file, end to end: the simple runner, the engine choice,
// failure reports and log files, secret environments and the dry-run plan.
#include <gtest/gtest.h>

#include <filesystem>
#include <fmt/format.h>
#include <re2/re2.h>

#include "base/fs.h"
#include "base/glob.h"
#include "base/strings.h"
#include "support/fake_http.h"
#include "run_fixture.h"
#include "support/kit.h"

namespace brisko::testkit {
namespace {

// Durations differ from run to run; "<d>" stands for any of them.
std::string noDurations(std::string s) {
  // Each duration becomes "<d>": "0.12s" matches the number and unit, and "1m2.5s" matches "1m"
  // and then "2.5s" through the repeated group, so both become one "<d>". A number without one of
  // these units, such as "50%" or "[1/2]", is left alone.
  RE2::GlobalReplace(&s, R"(\b[0-9][0-9.]*(h|m|s|ms|µs|ns)([0-9][0-9.]*(m|s))*\b)", "<d>");
  return s;
}

// Fixture for the pipeline tests on top of RunRepoTest's repository, fake bin folder and home;
// pipeline() writes brisko.yml before a test calls run().
class RunPipeline : public RunRepoTest {
 protected:
  // Overwrites brisko.yml each time, so a loop that calls it again replaces the previous case's
  // file entirely.
  void pipeline(std::string_view yml) { repo.write("brisko.yml", yml); }
};

// The simple runner prints a progress bar of 30 cells before each stage: 0 of 2 stages done gives
// 0%, 1 of 2 gives 15 filled cells and 50%, and the closing "pipeline" bar shows 100%.
TEST_F(RunPipeline, PassingStagesProgressAndSummary) {
  pipeline(R"(stages:
  - name: build
    checks:
      - name: compile
        run: echo compiled > built.txt
      - test -f built.txt
  - name: test
    depends_on: [build]
    checks: [true]
)");
  RunResult r = run();
  EXPECT_EQ(r.exitCode, 0) << r.out;
  // The whole output is compared after colours and durations are removed, so any change to the
  // banner, the bar width or the indentation shows up here.
  EXPECT_EQ(noDurations(stripAnsi(r.out)),
            "════════════════════════════════════════\n"
            "               Brisko Run\n"
            "════════════════════════════════════════\n"
            "  i Branch: main\n"
            "\n"
            "  build [░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░] 0%\n"
            "  [1/2] build\n"
            "    ✓ compile <d>\n"
            "    ✓ test -f built.txt <d>\n"
            "  ✓ build passed <d>\n"
            "\n"
            "  test [███████████████░░░░░░░░░░░░░░░] 50%\n"
            "  [2/2] test\n"
            "    ✓ true <d>\n"
            "  ✓ test passed <d>\n"
            "  pipeline [██████████████████████████████] 100%\n"
            "\n"
            "  i Total: <d>\n"
            "  ✓ Pipeline passed\n");
  // Without --verbose a check's output reaches neither of brisko's streams live.
  EXPECT_EQ(r.err, "");
  // A passing run writes no log file; short-circuiting means the glob is only read when the logs
  // folder exists.
  EXPECT_FALSE(fs::exists(repo.file(".brisko/logs")) && !fs::glob(repo.file(".brisko/logs/*/*"))->empty());
}

// A check that allows failure runs and shows its output and log, yet its stage and the
// pipeline pass, on both roads; the engine's road is taken through a retry elsewhere. A
// check that fails without allowing it still fails the run.
TEST_F(RunPipeline, AllowedFailuresAreShownButPass) {
  // Runs once per road; the retry line is indented under the "after" check, and a check with retry
  // takes the engine, as EngineChoice shows.
  for (const bool engine : {false, true}) {
    SCOPED_TRACE(engine ? "engine" : "simple runner");
    pipeline(fmt::format(R"(stages:
  - name: test
    checks:
      - name: flaky
        run: sh flaky.sh
        allow_failure: true
      - name: after
        run: touch after-ran
{}
)",
                         engine ? "        retry: 1" : ""));
    // The engine starts commands without a shell, so the failing one is a script.
    repo.write("flaky.sh", "echo flaky-output\nexit 3\n");
    // Removes the marker left by the previous pass, so the engine pass has to create it again to
    // prove "after" ran.
    std::filesystem::remove(repo.file("after-ran"));
    RunResult r = run();
    std::string out = stripAnsi(r.out);
    EXPECT_EQ(r.exitCode, 0) << out;
    // "●" marks a check that failed but was allowed to; "✗" would mean a real failure.
    EXPECT_TRUE(contains(out, "    ● flaky ")) << out;
    EXPECT_TRUE(contains(out, "flaky-output")) << out;
    EXPECT_TRUE(contains(out, "      Failed: allowed to fail; the stage goes on\n")) << out;
    EXPECT_TRUE(contains(out, "✓ Pipeline passed")) << out;
    EXPECT_TRUE(fs::exists(repo.file("after-ran")));
    // The "Full log:" line is only expected on the simple runner's road.
    if (!engine) {
      EXPECT_TRUE(contains(out, "Full log: ")) << out;
    }
  }
  // The same failing command without allow_failure fails the run with exit 1.
  pipeline("stages:\n  - name: test\n    checks:\n      - name: hard\n        run: exit 3\n");
  RunResult r = run();
  EXPECT_EQ(r.exitCode, 1) << r.out;
  EXPECT_TRUE(contains(stripAnsi(r.out), "    ✗ hard ")) << r.out;
}

// Checks of one run share a private folder, gone when the run ends.
TEST_F(RunPipeline, ChecksShareTheRunsPrivateFolder) {
  // The first check writes a note into $BRISKO_RUN_TMP and records the folder's path and mode; the
  // check in stage b finds the note only if both stages see the same folder.
  pipeline(R"(stages:
  - name: a
    checks:
      - name: write
        run: echo handed-over > "$BRISKO_RUN_TMP/note" && echo "$BRISKO_RUN_TMP" > where.txt && stat -c %a "$BRISKO_RUN_TMP" > mode.txt
  - name: b
    checks:
      - name: read
        run: grep -q handed-over "$BRISKO_RUN_TMP/note"
)");
  RunResult r = run();
  EXPECT_EQ(r.exitCode, 0) << r.out;
  // trimSpace drops the newline that echo and stat add.
  std::string where(trimSpace(*fs::readFile(repo.file("where.txt"))));
  EXPECT_FALSE(where.empty());
  // Mode 700: only the owner can read, write or enter the folder.
  EXPECT_EQ(trimSpace(*fs::readFile(repo.file("mode.txt"))), "700");
  // The recorded path no longer exists once brisko has exited.
  EXPECT_FALSE(fs::exists(where)) << where;
}

// Checks of one run find the branch it stands for, on either runner; the engine's
// `if: branch == …` keeps reading BRISKO_BRANCH, which the run leaves alone.
TEST_F(RunPipeline, ChecksFindTheRunsBranch) {
  // A branch other than main, so a correct answer cannot come from a default.
  repo.git("checkout", "-q", "-b", "feature/x");
  // The second form takes the engine: a check with an `if`.
  for (const char* extra : {"", "      - name: guarded\n        if: branch == feature/x\n        run: touch ran-if\n"}) {
    // The empty extra gives the plain "stages" form; the other adds a check with an `if`.
    SCOPED_TRACE(*extra == '\0' ? "stages" : "engine");
    pipeline(std::string("stages:\n  - name: a\n    checks:\n      - name: where\n"
                         "        run: printf %s \"$BRISKO_RUN_BRANCH\" > branch.txt\n") +
             extra);
    RunResult r = run();
    EXPECT_EQ(r.exitCode, 0) << r.out;
    // Only the engine form prints the engine banner with the branch.
    EXPECT_EQ(contains(stripAnsi(r.out), "Pipeline engine — branch: feature/x"), *extra != '\0') << r.out;
    // printf %s writes no newline, so the file holds the branch name exactly.
    EXPECT_EQ(*fs::readFile(repo.file("branch.txt")), "feature/x");
    // On its branch, the engine's `if: branch ==` holds: it compares the run's branch.
    EXPECT_EQ(fs::exists(repo.file("ran-if")), *extra != '\0');
  }
}

// The repository is on "feature", so a stage limited to main is skipped while the others run.
TEST_F(RunPipeline, OnlyOnSkipsStageOnOtherBranch) {
  repo.git("checkout", "-q", "-b", "feature");
  pipeline(R"(stages:
  - name: build
    only_on: [main]
    checks: [touch built]
  - name: test
    checks: [true]
)");
  RunResult r = run();
  EXPECT_EQ(r.exitCode, 0) << r.out;
  std::string out = stripAnsi(r.out);
  // The skipped stage still takes its number [1/2] and is reported with "i", not as a failure.
  EXPECT_TRUE(contains(out, "  i Branch: feature\n  i [1/2] build — skipped (only_on: [main])\n")) << out;
  // A skipped stage counts as done: the bar stands at 50% when the second stage starts.
  EXPECT_TRUE(contains(out, "  test [███████████████░░░░░░░░░░░░░░░] 50%\n  [2/2] test\n")) << out;
  // The skipped stage's command never ran.
  EXPECT_FALSE(fs::exists(repo.file("built")));
}

// Covers --stage with a missing dependency, the short -s=value form and a misspelt stage name.
TEST_F(RunPipeline, StageFilterAndDependencies) {
  pipeline(R"(stages:
  - name: build
    checks: [touch built]
  - name: test
    depends_on: [build]
    checks: [touch tested]
  - name: lint
    checks: [touch linted]
)");
  // The selected stage's dependency did not run, so the stage is skipped and the run fails.
  RunResult r = run({"--stage", "test"});
  // Selecting only "test" leaves its dependency "build" unrun, which fails the run.
  EXPECT_EQ(r.exitCode, 1);
  std::string out = stripAnsi(r.out);
  // Stages keep their numbers from the file, so "test" is [2/3] although it is the only one
  // selected.
  EXPECT_TRUE(contains(out, "  i Branch: main\n  ● [2/3] test — skipped (depends on build)\n")) << out;
  EXPECT_TRUE(contains(out, "  ✗ pipeline failed\n")) << out;
  // Stages left out by the filter are not mentioned at all.
  EXPECT_FALSE(contains(out, "build —"));
  for (const char* f : {"built", "tested", "linted"}) EXPECT_FALSE(fs::exists(repo.file(f))) << f;

  // The short flag with "=" selects lint, which depends on nothing and so passes alone.
  r = run({"-s=lint"});
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_TRUE(fs::exists(repo.file("linted")));
  EXPECT_FALSE(fs::exists(repo.file("built")));

  // A stage name that is not in the file is an error, not an empty passing run.
  r = run({"--stage", "tset"});
  // The error lists the file's stages in their order in brisko.yml.
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(contains(stripAnsi(r.out), "  ✗ stage \"tset\" is not in brisko.yml (stages: build, test, lint)\n"))
      << r.out;
}

// A failed stage skips only the stages that depend on it.
TEST_F(RunPipeline, FailedDependencySkipsLaterStage) {
  pipeline(R"(stages:
  - name: build
    checks: [exit 1]
  - name: test
    depends_on: [build]
    checks: [touch tested]
  - name: docs
    checks: [touch documented]
)");
  RunResult r = run();
  EXPECT_EQ(r.exitCode, 1);
  std::string out = stripAnsi(r.out);
  EXPECT_TRUE(contains(out, "  ✗ build failed")) << out;
  // The dependent stage is skipped with "●" and the name of the stage it waited for.
  EXPECT_TRUE(contains(out, "  ● [2/3] test — skipped (depends on build)\n")) << out;
  // Later stages still run after a failure.
  EXPECT_TRUE(fs::exists(repo.file("documented")));
  // The dependent stage's command never ran.
  EXPECT_FALSE(fs::exists(repo.file("tested")));
}

// Which keys send a pipeline to the engine; the last two cases list keys that keep the simple
// runner.
TEST_F(RunPipeline, EngineChoice) {
  struct Case {
    const char* name;
    const char* stageExtra;
    const char* checkExtra;
    bool engine;
  };
  // stageExtra goes under stage "main" before its checks and checkExtra under its "ok" check; the
  // stage "other" exists so that on_failure: [other] names a real stage.
  const Case cases[] = {
      {"approve", "    approve: true\n", "", true},
      {"timeout", "    timeout: 1m\n", "", true},
      {"stage retry", "    retry: 1\n", "", true},
      {"on_success", "    on_success: true\n", "", true},
      {"on_failure", "    on_failure: [other]\n", "", true},
      {"check if", "", "        if: branch == main\n", true},
      {"check retry", "", "        retry: 2\n", true},
      {"check on_fail", "", "        on_fail: block\n", true},
      {"parallel", "    parallel: true\n", "", false},
      {"retry_until, dir, env, only_on",
       "    retry_until: success\n    dir: .\n    env: {A: b}\n    only_on: ['*']\n", "", false},
  };
  for (const auto& c : cases) {
    pipeline(std::string("stages:\n  - name: other\n    checks: [true]\n  - name: main\n") + c.stageExtra +
             "    checks:\n      - name: ok\n        run: true\n" + c.checkExtra);
    // BRISKO_APPROVE answers the approve case without a prompt, and BRISKO_BRANCH pins the branch
    // the engine banner shows.
    RunResult r = run({}, {{"BRISKO_APPROVE", "1"}, {"BRISKO_BRANCH", "main"}});
    std::string out = stripAnsi(r.out);
    // Exactly one of the two banners appears: the engine's or the simple runner's "Branch:" line.
    EXPECT_EQ(contains(out, "  i Pipeline engine — branch: main\n"), c.engine) << c.name << "\n" << out;
    EXPECT_EQ(contains(out, "  i Branch: main\n"), !c.engine) << c.name << "\n" << out;
  }
}

// approve: true takes the engine; without a terminal the stage can only be decided through
// BRISKO_APPROVE.
TEST_F(RunPipeline, EngineStageApprovalUsesTheEnginePrompt) {
  pipeline("stages:\n  - name: release\n    approve: true\n    checks: [touch released]\n"
           "  - name: after\n    checks: [touch after]\n");
  // No terminal and no BRISKO_APPROVE: nobody to ask, so the deploy's warning instead of the
  // prompt; the stage is passed over, saying so, and the pipeline still passes.
  RunResult r = run();
  EXPECT_EQ(r.exitCode, 0) << r.out;
  // The run prints the no-TTY warning rather than an "Approval:" prompt.
  EXPECT_TRUE(contains(stripAnsi(r.out), "stage \"release\" requires approval but no TTY is attached")) << r.out;
  EXPECT_FALSE(contains(stripAnsi(r.out), "Approval:")) << r.out;
  // The unapproved stage's command never ran, while the next stage still did.
  EXPECT_FALSE(std::filesystem::exists(repo.file("released")));
  EXPECT_TRUE(std::filesystem::exists(repo.file("after")));
  // BRISKO_APPROVE decides without asking.
  r = run({}, {{"BRISKO_APPROVE", "yes"}});
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_TRUE(contains(r.err, "Auto-approved stage \"release\" via BRISKO_APPROVE=yes")) << r.err;
  EXPECT_TRUE(std::filesystem::exists(repo.file("released")));
}

// The timeout on "build" puts this whole pipeline on the engine road.
TEST_F(RunPipeline, EngineRoadResultsAndStageFilter) {
  pipeline(R"(stages:
  - name: build
    timeout: 1m
    checks: [touch built]
  - name: test
    depends_on: [build]
    checks:
      - name: unit
        run: sh fail.sh
  - name: lint
    checks: [touch linted]
)");
  repo.write("fail.sh", "echo first\necho second\nexit 1\n");
  RunResult r = run();
  EXPECT_EQ(r.exitCode, 1);
  // On the engine road each stage's result line comes before its checks, with the duration in
  // parentheses, and there are no progress bars or [n/m] counters.
  EXPECT_EQ(noDurations(stripAnsi(r.out)),
            "════════════════════════════════════════\n"
            "               Brisko Run\n"
            "════════════════════════════════════════\n"
            "  i Pipeline engine — branch: main\n"
            "\n"
            "  ✓ build passed (<d>)\n"
            "    ✓ touch built <d>\n"
            "\n"
            "  ✗ test failed (<d>)\n"
            "    ✗ unit <d>\n"
            "      first\n"
            "      second\n"
            "\n"
            "  ✓ lint passed (<d>)\n"
            "    ✓ touch linted <d>\n"
            "\n"
            "  i Total: <d>\n"
            "  ✗ pipeline failed\n");
  // The engine road writes no log folder, even for the failing check.
  EXPECT_FALSE(fs::exists(repo.file(".brisko/logs")));

  // The stage filter holds on the engine road as well.
  fs::removeAll(repo.file("built"));
  fs::removeAll(repo.file("linted"));
  // Only lint runs; build, which nothing selected depends on, stays untouched.
  r = run({"--stage", "lint"});
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_TRUE(fs::exists(repo.file("linted")));
  EXPECT_FALSE(fs::exists(repo.file("built")));
  EXPECT_FALSE(contains(stripAnsi(r.out), "build passed"));

  // "test" is selected but its dependency is left out, so it is skipped and the run fails without
  // printing "test failed".
  r = run({"--stage", "test"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_FALSE(fs::exists(repo.file("built")));
  EXPECT_FALSE(contains(stripAnsi(r.out), "test failed")) << r.out;  // skipped: its dependency was left out
}

// A failing check's report shows its command, a tail of its output, a hint and the path of its
// full log.
TEST_F(RunPipeline, FailingCheckReportTailHintsAndLog) {
  pipeline(R"(stages:
  - name: Build All
    checks:
      - name: compile
        run: |
          echo "step 1"
          echo "step 2"
          echo "Error: Cannot find module 'left-pad'"
          echo "  >  "
          echo "code MODULE_NOT_FOUND"
          exit 2
      - name: after
        run: touch after-ran
)");
  RunResult r = run();
  EXPECT_EQ(r.exitCode, 1);
  std::string out = noDurations(stripAnsi(r.out));
  // The log folder's name is eight digits, a dash and six digits; the capture lets the expected
  // text below contain the same folder.
  std::string stamp;
  // "Build All" and "compile" become the file name "Build-All-compile.log".
  ASSERT_TRUE(RE2::PartialMatch(out, R"(Full log: \.brisko/logs/([0-9]{8}-[0-9]{6})/Build-All-compile\.log\n)", &stamp))
      << out;
  // The multi-line command is printed after "$ " as written; the tail keeps the error line and the
  // last line, not "step 1", "step 2" or the "  >  " line, and the hint follows from the error.
  EXPECT_TRUE(contains(out,
                       "  [1/1] Build All\n"
                       "    ✗ compile <d>\n"
                       "      $ echo \"step 1\"\necho \"step 2\"\necho \"Error: Cannot find module 'left-pad'\"\n"
                       "echo \"  >  \"\necho \"code MODULE_NOT_FOUND\"\nexit 2\n\n"
                       "      Error: Cannot find module 'left-pad'\n"
                       "      code MODULE_NOT_FOUND\n"
                       "      Fix: Run: npm install\n"
                       "      Full log: .brisko/logs/" + stamp + "/Build-All-compile.log\n"
                       "    ✓ after <d>\n"
                       "  ✗ Build All failed <d>\n"))
      << out;
  // A failing check does not stop the next check of the same stage.
  EXPECT_TRUE(fs::exists(repo.file("after-ran")));
  // The log holds a header of "# key: value" lines, a blank line, then every line of the output.
  std::string log = repo.read(".brisko/logs/" + stamp + "/Build-All-compile.log");
  EXPECT_TRUE(log.starts_with("# stage:   Build All\n# check:   compile\n# command: echo \"step 1\"\n")) << log;
  EXPECT_TRUE(log.ends_with("\n\nstep 1\nstep 2\nError: Cannot find module 'left-pad'\n  >  \ncode MODULE_NOT_FOUND\n"))
      << log;
}

// "lint:js" and "lint js" both slug to "lint-js", so the second check's log gets the suffix "-2"
// instead of replacing the first.
TEST_F(RunPipeline, ChecksWhoseNamesSlugAlikeKeepSeparateLogs) {
  pipeline(R"(stages:
  - name: lint
    checks:
      - name: "lint:js"
        run: echo first; exit 1
      - name: lint js
        run: echo second; exit 1
)");
  RunResult r = run();
  EXPECT_EQ(r.exitCode, 1);
  auto logs = fs::glob(repo.file(".brisko/logs/*/*.log"));
  ASSERT_TRUE(logs);
  ASSERT_EQ(logs->size(), 2u) << r.out;
  // Index 0 is the "-2" file: in byte order '-' comes before '.'.
  EXPECT_TRUE((*logs)[0].ends_with("/lint-lint-js-2.log"));
  EXPECT_TRUE(readFile((*logs)[0]).ends_with("\n\nsecond\n"));
  EXPECT_TRUE((*logs)[1].ends_with("/lint-lint-js.log"));
  EXPECT_TRUE(readFile((*logs)[1]).ends_with("\n\nfirst\n"));
}

// With .brisko being a file no log folder can be created; the run goes on and shows the output
// tail without a "Full log:" line.
TEST_F(RunPipeline, NoLogFolderWhenBriskoIsAFile) {
  repo.write(".brisko", "not a folder");
  pipeline("stages:\n  - name: s\n    checks: ['echo broken; exit 1', touch next]\n");
  RunResult r = run();
  EXPECT_EQ(r.exitCode, 1);
  std::string out = stripAnsi(r.out);
  EXPECT_TRUE(contains(out, "      broken\n")) << out;
  EXPECT_FALSE(contains(out, "Full log:")) << out;
  // The second check still ran after the first failed.
  EXPECT_TRUE(fs::exists(repo.file("next")));
}

TEST_F(RunPipeline, StageTimeoutKillsCommandsAndFailsTheRest) {
  // Each command leaves a background child holding the output pipe; the whole group goes.
  pipeline(R"(stages:
  - name: slow
    checks:
      - name: sleeper
        run: (sleep 30; touch late) & echo started; sleep 30
      - name: next
        run: touch next-ran
)");
  // BRISKO_STAGE_TIMEOUT gives the stage 3 seconds; the check's sleep and its background child
  // would otherwise last 30.
  RunResult r = run({}, {{"BRISKO_STAGE_TIMEOUT", "3s"}});  // time for "started" on a loaded machine
  // The harness's own limit was not reached, so brisko killed the command's background child too,
  // which holds the output pipe open.
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, 1);
  std::string out = noDurations(stripAnsi(r.out));
  EXPECT_TRUE(contains(out,
                       "    ✗ sleeper <d>\n"
                       "      $ (sleep 30; touch late) & echo started; sleep 30\n"
                       "      started\n"
                       "      Timed out: stage exceeded <d> (set timeout: in brisko.yml to increase)\n"))
      << out;
  EXPECT_TRUE(contains(out, "    ✗ next <d>\n")) << out;
  // GlobalReplace returns the number of replacements: one "Timed out:" for sleeper and one for
  // next, which never started.
  EXPECT_EQ(RE2::GlobalReplace(&out, "Timed out:", ""), 2);
  // The check after the timeout is marked failed without running.
  EXPECT_FALSE(fs::exists(repo.file("next-ran")));
}

// CI is true by default; the '#' in REF survives because YAML starts a comment only after a space,
// and a stage's env can override CI.
TEST_F(RunPipeline, StageEnvironment) {
  pipeline(R"(stages:
  - name: default
    checks: ['test "$CI" = true', 'test "$REF" = "secret/data/x#y"']
    env:
      REF: secret/data/x#y
  - name: override
    env:
      CI: "false"
    checks: ['test "$CI" = false']
)");
  RunResult r = run();
  EXPECT_EQ(r.exitCode, 0) << r.out;
}

TEST_F(RunPipeline, VaultWithoutCredentialsFailsOnlyStagesWithEnv) {
  pipeline(R"(stages:
  - name: plain
    checks: [touch plain-ran]
  - name: secret
    env:
      TOKEN: vault://secret/data/app#token
    checks: [touch secret-ran]
)");
  // kClosedURL is never reached: the missing credential is reported before any request.
  RunResult r = run({}, {{"VAULT_ADDR", kClosedURL}, {"VAULT_ROLE_ID", ""}, {"VAULT_SECRET_ID", "s"}});
  EXPECT_EQ(r.exitCode, 1);
  std::string out = noDurations(stripAnsi(r.out));
  EXPECT_TRUE(contains(out,
                       "  [2/2] secret\n"
                       "  ✗ vault: VAULT_ROLE_ID and VAULT_SECRET_ID required when VAULT_ADDR is set\n"
                       "  ✗ secret failed <d>\n"))
      << out;
  // The stage without vault references still ran.
  EXPECT_TRUE(fs::exists(repo.file("plain-ran")));
  EXPECT_FALSE(fs::exists(repo.file("secret-ran")));
}

TEST_F(RunPipeline, VaultSecretsAreResolvedAndMasked) {
  // The fake answers the approle login, the secret read (value under data.data) and the token
  // revocation.
  FakeHttpServer vault;
  vault.respond("POST", "/v1/auth/approle/login", 200, R"({"auth":{"client_token":"tok-1","lease_duration":0}})");
  vault.respond("GET", "/v1/secret/data/app", 200, R"({"data":{"data":{"password":"hunter2-pass"}}})");
  vault.respond("POST", "/v1/auth/token/revoke-self", 204, "");
  pipeline(R"(stages:
  - name: deploy-prep
    env:
      PASS: vault://secret/data/app#password
    checks:
      - name: show
        run: echo "pw=$PASS"; test ${#PASS} -ne 12
)");
  // The secret is 12 characters, so `test ${#PASS} -ne 12` fails and the check's output lands in
  // the tail and the log, where it must show masked.
  RunResult r = run({}, {{"VAULT_ADDR", vault.url()}, {"VAULT_ROLE_ID", "role"}, {"VAULT_SECRET_ID", "sid"}});
  EXPECT_EQ(r.exitCode, 1);
  std::string out = stripAnsi(r.out);
  EXPECT_TRUE(contains(out, "      pw=***\n")) << out;
  // The value appears on neither stream, not even on standard error.
  EXPECT_FALSE(contains(r.out + r.err, "hunter2-pass"));
  auto logs = fs::glob(repo.file(".brisko/logs/*/*.log"));
  ASSERT_EQ(logs->size(), 1u);
  // The log holds the masked line too.
  EXPECT_TRUE(readFile((*logs)[0]).ends_with("\n\npw=***\n"));
  // The client's token is revoked when the stage's resolution ends.
  bool revoked = false;
  // Scans every request the fake received for the revocation call.
  for (const auto& req : vault.requests()) revoked = revoked || req.path == "/v1/auth/token/revoke-self";
  EXPECT_TRUE(revoked);
}

TEST_F(RunPipeline, KeychainSecretsMaskedInTailsLogsAndVerboseOutput) {
  // A fake secret-tool prints the keychain value without reading its standard input.
  bin.add("secret-tool", {.stdoutText = "s3cr3t-value\n", .readStdin = false});
  // The value reaches standard output in two writes, split in its middle.
  pipeline(R"(stages:
  - name: s
    env:
      TOKEN: keychain://ci-token
      SHORT: abc
    checks:
      - name: leak
        run: printf '%.5s' "$TOKEN"; sleep 0.2; printf '%s\n' "${TOKEN#?????}"; echo "token=$TOKEN short=$SHORT" >&2; exit 1
)");
  for (bool verbose : {false, true}) {
    RunResult r = verbose ? run({"--verbose"}) : run();
    EXPECT_EQ(r.exitCode, 1);
    std::string all = r.out + r.err;
    // "s3cr3" is exactly the first write, so even the early part must never be printed before the
    // rest arrives.
    EXPECT_FALSE(contains(all, "s3cr3")) << all;
    // SHORT is a plain env value, not a secret, so "abc" stays visible.
    EXPECT_TRUE(contains(stripAnsi(r.out), "      ***\n      token=*** short=abc\n")) << r.out;
    if (verbose) {
      // With --verbose the check's output also streams to brisko's standard error, masked the same
      // way.
      EXPECT_EQ(r.err, "***\ntoken=*** short=abc\n");
    } else {
      EXPECT_EQ(r.err, "");
    }
  }
  auto logs = fs::glob(repo.file(".brisko/logs/*/*.log"));
  ASSERT_FALSE(logs->empty());
  // Every log file is checked, not only the failing check's.
  for (const auto& l : *logs) EXPECT_FALSE(contains(readFile(l), "s3cr3")) << l;
}

// With -v both of a check's streams go live to brisko's standard error, in order, and not to its
// standard output.
TEST_F(RunPipeline, VerboseStreamsBothOutputsLive) {
  pipeline("stages:\n  - name: s\n    checks:\n      - name: both\n        run: echo to-out; echo to-err >&2\n");
  RunResult r = run({"-v"});
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_EQ(r.err, "to-out\nto-err\n");
  EXPECT_FALSE(contains(r.out, "to-out"));
}

// Checks at the top level form one stage named "checks", which --stage can select.
TEST_F(RunPipeline, TopLevelChecksRunAsOneStage) {
  pipeline("checks:\n  - touch a\n  - name: second\n    run: touch b\n");
  RunResult r = run({"--stage", "checks"});
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_TRUE(contains(stripAnsi(r.out), "  [1/1] checks\n")) << r.out;
  EXPECT_TRUE(fs::exists(repo.file("a")) && fs::exists(repo.file("b")));
}

// The plan lists every stage and deploy with its commands and runs none of them.
TEST_F(RunPipeline, DryRunPlansWithoutRunning) {
  pipeline(R"(stages:
  - name: build
    checks:
      - name: a
        run: touch ran-a
      - b
      - c
  - name: test
    only_on: [release]
    checks: [d, e, f]
deploy:
  - name: web
    trigger: manual
    run: touch deployed
)");
  RunResult r = run({"--dry-run"});
  // 7 steps: three in build, three in test and one deploy; test is listed although only_on names
  // release, and the manual deploy is listed too.
  EXPECT_EQ(r.exitCode, 0) << r.out;
  std::string out = stripAnsi(r.out);
  EXPECT_TRUE(contains(out,
                       "════════════════════════════════════════\n"
                       "             Brisko Dry Run\n"
                       "════════════════════════════════════════\n"
                       "  i Planning only — no commands will execute.\n"
                       "\n"
                       "Would run stage: build\n  $ touch ran-a\n  $ b\n  $ c\n"
                       "Would run stage: test\n  $ d\n  $ e\n  $ f\n"
                       "Would deploy to: web\n  $ touch deployed\n"
                       "\n"
                       "  ✓ Dry run complete. 7 step(s) planned, 0 executed.\n"))
      << out;
  EXPECT_FALSE(fs::exists(repo.file("ran-a")));
  EXPECT_FALSE(fs::exists(repo.file("deployed")));
  // Planning creates no .brisko folder.
  EXPECT_FALSE(fs::exists(repo.file(".brisko")));

  // -n with --stage test plans test's 3 checks plus the 1 deploy, giving 4.
  r = run({"-n", "--stage", "test"});
  EXPECT_TRUE(contains(stripAnsi(r.out), "4 step(s) planned")) << r.out;
}

// A pipeline with nothing to run is refused alike by the run and its plan.
TEST_F(RunPipeline, EmptyPipeline) {
  // A file with no stages and no checks.
  pipeline("on: [push]\n");
  // Runs the plan first and then the run itself; both must refuse.
  for (std::vector<std::string> args : {std::vector<std::string>{"--dry-run"}, std::vector<std::string>{}}) {
    RunResult r = run(args);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(contains(stripAnsi(r.out),
                         "  ✗ brisko.yml has no stages or checks — nothing to run (hint: `brisko init --force` to "
                         "regenerate)\n"))
        << r.out;
    // The plan never reports completion for an empty pipeline.
    EXPECT_FALSE(contains(r.out, "Dry run complete")) << r.out;
  }
}

// A missing brisko.yml is not an error; a file YAML cannot parse is.
TEST_F(RunPipeline, FileProblems) {
  // A missing file hands over to detection, which finds nothing in an empty repository.
  RunResult r = run();
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_TRUE(contains(stripAnsi(r.out), "No projects detected. Run: brisko init")) << r.out;

  // The key "name" appears twice in one mapping, which the parser rejects.
  pipeline("stages:\n  - name: a\n    name: b\n");
  r = run();
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(contains(stripAnsi(r.out), "  ✗ brisko.yml: ")) << r.out;
}

// A help flag in any case wins over an unknown flag and exits 0.
TEST_F(RunPipeline, HelpAndFlagErrors) {
  RunResult r = run({"--bogus", "--HELP"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_TRUE(contains(r.out, "brisko run [flags]")) << r.out;

  // A misspelt flag fails before the banner, and the message mentions --dry-run.
  r = run({"--dry-rn"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_FALSE(contains(r.out, "Brisko Run")) << r.out;
  EXPECT_TRUE(contains(r.out, "--dry-run")) << r.out;
}

// Stages that hold no check run nothing: whichever runner the stages would pick, and in
// the dry run, that is the error of a pipeline without stages, never a passing pipeline.
TEST_F(RunPipeline, StagesWithoutChecksRunNothing) {
  // One pipeline whose stages hold no checks, for each runner and for the plan.
  struct Case {
    const char* name;
    const char* yml;
    std::vector<std::string> args;
  };
  // Checks left empty, given as [], or missing altogether; a deploy given with --with-deploy does
  // not count as something to run.
  const Case cases[] = {
      {"simple runner", "stages:\n  - name: build\n    checks:\n  - name: test\n    checks: []\n", {}},
      {"engine", "stages:\n  - name: build\n    retry: 1\n    checks:\n  - name: test\n    approve: true\n", {}},
      {"dry run", "stages:\n  - name: build\n    checks:\n  - name: test\n    checks: []\n", {"--dry-run"}},
      {"engine dry run", "stages:\n  - name: build\n    retry: 1\n", {"-n"}},
      {"with a deploy", "stages:\n  - name: build\ndeploy:\n  - name: web\n    run: touch deployed\n", {"--with-deploy"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pipeline(c.yml);
    // BRISKO_APPROVE keeps the approve stage from waiting for an answer.
    RunResult r = run(c.args, {{"BRISKO_APPROVE", "1"}});
    EXPECT_EQ(r.exitCode, 1) << r.out;
    std::string out = stripAnsi(r.out);
    EXPECT_TRUE(contains(out,
                         "  ✗ brisko.yml has no stages or checks — nothing to run (hint: `brisko init --force` to "
                         "regenerate)\n"))
        << out;
    // Neither a pass nor a plan is reported.
    EXPECT_FALSE(contains(out, "passed")) << out;
    EXPECT_FALSE(contains(out, "planned")) << out;
    EXPECT_FALSE(fs::exists(repo.file("deployed")));
  }
}

// A stage whose checks are all written guarded (or, on the engine road, skipped by their
// `if`) ran nothing: both runners say so with the count, never that it passed, and what
// depends on it still runs. A run in which no check ran at all says that instead of
// "Pipeline passed", and succeeds: nothing failed.
TEST_F(RunPipeline, StagesWithNothingRunSaySoOnBothRoads) {
  // Commented-out checks marked "# brisko: guarded:" are counted: two here; the plain comment line
  // is not a check and not counted.
  const std::string guarded =
      "    checks:\n"
      "      # brisko: guarded: when: manual\n"
      "      # - name: deploy-1\n"
      "      #   run: touch deployed\n"
      "      # brisko: guarded: when: manual\n"
      "      # - name: deploy-2\n"
      "      #   run: touch deployed\n"
      "      # a note, no check\n";
  for (const bool engine : {false, true}) {
    SCOPED_TRACE(engine ? "engine" : "simple runner");
    // The engine variant adds retry to deploy and a check whose `if` tests a variable never set,
    // so it is skipped.
    pipeline("stages:\n  - name: deploy\n" + guarded + (engine ? "    retry: 1\n" : "") +
             "  - name: test\n    depends_on: [deploy]\n    checks:\n      - name: unit\n        run: touch tested\n" +
             (engine ? "      - name: never\n        run: touch never\n        if: BRISKO_NEVER_SET == yes\n" : ""));
    // Removes the marker from the previous pass.
    fs::removeAll(repo.file("tested"));
    RunResult r = run();
    std::string out = stripAnsi(r.out);
    EXPECT_EQ(r.exitCode, 0) << out;
    // The stage with nothing to run is marked "○" with the guarded count, not as passed, and the
    // stage that depends on it still runs.
    EXPECT_TRUE(contains(out, "  ○ deploy: nothing to run (2 checks guarded in brisko.yml)\n")) << out;
    EXPECT_FALSE(contains(out, "deploy passed")) << out;
    EXPECT_TRUE(contains(out, "test passed")) << out;
    EXPECT_TRUE(contains(out, "  ✓ Pipeline passed\n")) << out;
    EXPECT_TRUE(fs::exists(repo.file("tested")));
    EXPECT_FALSE(fs::exists(repo.file("deployed")));
    if (engine) {
      // On the engine road a check skipped by its `if` is listed as skipped.
      EXPECT_TRUE(contains(out, "    ○ never skipped\n")) << out;
    }
  }

  // Nothing runs at all: every stage guarded, or every check skipped by its if.
  const std::pair<const char*, std::string> nothing[] = {
      {"simple runner", "stages:\n  - name: deploy\n" + guarded},
      {"engine", "stages:\n  - name: deploy\n" + guarded + "    retry: 1\n"},
      {"engine, skipped by if",
       "stages:\n  - name: gate\n    checks:\n      - name: never\n        run: touch never\n"
       "        if: BRISKO_NEVER_SET == yes\n"},
  };
  // Each case leaves no check to run; the run still exits 0 because nothing failed.
  for (const auto& [name, yml] : nothing) {
    SCOPED_TRACE(name);
    pipeline(yml);
    RunResult r = run();
    std::string out = stripAnsi(r.out);
    EXPECT_EQ(r.exitCode, 0) << out;
    EXPECT_TRUE(contains(out, ": nothing to run (")) << out;
    EXPECT_TRUE(contains(out, "  ● No check ran — nothing was tested (every stage was skipped or has nothing to run)\n"))
        << out;
    EXPECT_FALSE(contains(out, "passed")) << out;
    EXPECT_FALSE(fs::exists(repo.file("never")));
  }
  // After the loop brisko.yml still holds the last case, so the reason given is "1 skipped by its
  // if".
  EXPECT_TRUE(contains(stripAnsi(run().out), "  ○ gate: nothing to run (1 skipped by its if)\n"));
}

// Without a git program the branch cannot be read, and the run goes on with "unknown".
TEST_F(RunPipeline, BranchWithoutGit) {
  pipeline("stages:\n  - name: one\n    checks: [true]\n");
  bin.add("sh");  // the only program on this PATH besides brisko's own
  // Calls runBrisko directly to choose a PATH that run() would not use.
  RunResult r = runBrisko({.args = {"run"}, .dir = repo.path(), .path = bin.pathWith(false), .home = home.path()});
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_TRUE(contains(stripAnsi(r.out), "  i Branch: unknown\n")) << r.out;
}

// Everything a run does after its stages, against fakes: skill steps (with their
// invocation reports), the metrics record, notifications to all four services (one
// failing, one never answering) and the security scan of "--security".
TEST_F(RunPipeline, AfterTheStagesSkillsMetricsNotificationsAndSecurityScan) {
  // The origin remote names the repository that the notifications report.
  repo.git("remote", "add", "origin", "git@github.com:acme/shop.git");
  FakeHttpServer slack, discord, telegram, webhook, vendor;
  // Slack answers 500, Discord never answers, and the other fakes answer with success.
  slack.setDefault({500, "no"});
  discord.hang("POST", "/*");
  telegram.setDefault({200, "{}"});
  webhook.setDefault({200, ""});
  vendor.setDefault({204, ""});
  // The skill's second step exits 3; the output below shows that a failed skill step still leaves
  // the pipeline passed.
  repo.write(".brisko/skills/audit.yml",
             "id: audit\nname: Audit\nsteps:\n"
             "  - name: deps\n    run: echo audit CI=$CI > audit-ran\n"
             "  - name: advisory\n    run: echo advisory one; echo advisory two; exit 3\n");
  // The saved login token; the output below shows it in the vendor report's Authorization header.
  home.write(".brisko/config.json", R"({"token":"tok-7","telemetry_seen":true})", 0600);
  // Takes the Discord host as a parameter so the second run can swap the hanging server for one
  // that answers.
  const auto notifySection = [&](const FakeHttpServer& discordHost) {
    return "notify:\n  slack: " + slack.url() + "/services/T1/B2/slacksecret\n  discord: " + discordHost.url() +
           "/api/webhooks/9/discordsecret\n  telegram: \"777:tgsecret:-100\"\n"
           "  webhook: " + webhook.url() + "/hook\n  email: dev@example.com\n";
  };
  const std::string stages =
      "stages:\n  - name: build\n    checks:\n      - name: lint\n        run: echo lint\n"
      "      - name: test\n        run: echo test snyk\n";
  pipeline(stages + "deploy:\n  - name: preview\n    run: echo \"Preview at https://preview.example/pr-7\"\n" +
           notifySection(discord));
  // These URLs point the Telegram and vendor clients at the fakes; BRISKO_NOTIFY_TIMEOUT bounds
  // the hanging Discord post.
  const Env env = {{"BRISKO_TELEGRAM_API_URL", telegram.url()},
                   {"BRISKO_VENDOR_API_URL", vendor.url()},
                   {"BRISKO_TELEMETRY_ENABLED", "1"},
                   {"BRISKO_NOTIFY_TIMEOUT", "5s"}};  // the answering services share the hanging one's bound

  // .unset takes BRISKO_NO_TELEMETRY out of the environment, so this run may send the skill's
  // invocation report.
  RunResult r = runBrisko({.args = {"run", "--security"},
                           .dir = repo.path(),
                           .env = env,
                           .unset = {"BRISKO_NO_TELEMETRY"},
                           .path = bin.pathWith(true),
                           .home = home.path()});
  // The hanging Discord post was cut off by the notify timeout rather than holding up the run.
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  std::string out = noDurations(stripAnsi(r.out));
  EXPECT_TRUE(contains(out,
                       "  ✓ Deployed preview\n"
                       "\n"
                       "  i Running 2 installed skill step(s)...\n"
                       "  ✓ [Audit] deps <d>\n"
                       "  ✗ [Audit] advisory <d>\n"
                       "    advisory one\n"
                       "    advisory two\n"
                       "\n"
                       "  i Total: <d>\n"
                       "  i Notifications sent\n"
                       "  ✓ Pipeline passed\n"))
      << out;
  EXPECT_TRUE(contains(out, "Brisko Security Scan")) << out;
  // A single finding: no branch protection for deploys, reported at brisko.yml:0 since it belongs
  // to no line.
  EXPECT_TRUE(contains(out, "  i Risk Score: 15/100 • Findings: 1\n")) << out;
  EXPECT_TRUE(contains(out, "  branch-security: Missing Branch Protection for Deployments\n    brisko.yml:0\n")) << out;
  // Skill steps see CI=true like checks do.
  EXPECT_EQ(repo.read("audit-ran"), "audit CI=true\n");

  // A failing and a hanging service cost one log line each, never a webhook URL or token.
  EXPECT_TRUE(contains(r.err, "[notify] slack: slack returned status 500\n")) << r.err;
  EXPECT_TRUE(contains(r.err, "[notify] discord: discord post: ")) << r.err;
  // Neither the secret parts of the hook URLs and the Telegram token nor the fakes' host address
  // may appear in any output.
  for (const char* secret : {"slacksecret", "discordsecret", "tgsecret", "127.0.0.1"}) {
    EXPECT_FALSE(contains(r.out + r.err, secret)) << secret;
  }
  ASSERT_EQ(webhook.requestCount(), 1u);
  // The webhook body starts with the repository, branch and status; rfind from position 0 tests
  // that prefix.
  EXPECT_EQ(webhook.requests()[0].body.rfind(R"({"repo":"acme/shop","branch":"main","status":"passed","duration":")", 0),
            0u)
      << webhook.requests()[0].body;
  EXPECT_TRUE(contains(webhook.requests()[0].body, R"(","checks":null,"timestamp":")"));
  ASSERT_EQ(telegram.requestCount(), 1u);
  // "777:tgsecret:-100" splits at its last colon: the bot token "777:tgsecret" goes into the path
  // and "-100" becomes the chat_id.
  EXPECT_EQ(telegram.requests()[0].path, "/bot777:tgsecret/sendMessage");
  EXPECT_TRUE(contains(telegram.requests()[0].body, R"({"chat_id":"-100","text":"✅ **acme/shop** on `main` — passed)"));
  ASSERT_EQ(slack.requestCount(), 1u);
  // The deploy printed a preview URL, and Slack's message carries it.
  EXPECT_TRUE(contains(slack.requests()[0].body, R"("url":"https://preview.example/pr-7")")) << slack.requests()[0].body;
  // The hanging Discord host still received its one request.
  EXPECT_EQ(discord.requestCount(), 1u);

  // One invocation report for the skill, with the saved login token.
  ASSERT_TRUE(vendor.waitForRequests(1));
  EXPECT_EQ(vendor.requests()[0].path, "/api/skills/audit/events/invoke");
  EXPECT_EQ(vendor.requests()[0].header("Authorization"), "Bearer tok-7");

  // The run is in the metrics file.
  std::string runs = readFile(home.file(".brisko/runs.json"));
  // The metrics file in the home folder holds the run, with an id starting "local-" and passed
  // true.
  EXPECT_TRUE(contains(runs, R"("id":"local-)")) << runs;
  EXPECT_TRUE(contains(runs, R"("passed":true,)")) << runs;

  // A critical finding fails the command after a passing, notified run; with telemetry
  // turned off no invocation report goes out. Discord answers this time: its hang was
  // seen above.
  for (auto* s : {&slack, &discord, &telegram, &webhook, &vendor}) s->clearRequests();
  FakeHttpServer discordAnswers;
  discordAnswers.setDefault({204, ""});
  pipeline(stages + "    env:\n      TOKEN: AK" "IAABCDEFGHIJKLMNOP\n" + notifySection(discordAnswers));
  // No .unset this time, so BRISKO_NO_TELEMETRY is left as the harness has it.
  r = runBrisko({.args = {"run", "--security"}, .dir = repo.path(), .env = env, .path = bin.pathWith(true),
                 .home = home.path()});
  // The pipeline passes and is notified, but the critical finding makes the command exit 1.
  EXPECT_EQ(r.exitCode, 1) << r.out;
  out = stripAnsi(r.out);
  EXPECT_TRUE(contains(out, "  ✓ Pipeline passed\n")) << out;
  EXPECT_TRUE(contains(out, "  ✗ [critical]\n  secrets: Hardcoded Secret Detected\n    brisko.yml:9\n")) << out;
  EXPECT_TRUE(out.ends_with("  ✗ security scan found critical issues\n")) << out;
  EXPECT_EQ(webhook.requestCount(), 1u);
  // A short wait that must end without a request: no invocation report goes out.
  EXPECT_FALSE(vendor.waitForRequests(1, std::chrono::milliseconds(300)));
}

// The bundled sample repository (the one `make demo` starts from) passes its own pipeline.
TEST_F(RunPipeline, BundledSampleAppPasses) {
  // BRISKO_SOURCE_DIR gives the source tree, so the test reads the sample files from there.
  const std::string src = std::string(BRISKO_SOURCE_DIR) + "/examples/sample-app/";
  for (const char* f : {"Makefile", "brisko.yml"}) repo.write(f, readFile(src + f));
  // The two scripts are written with mode 0755 so they can be run directly.
  for (const char* f : {"greet.sh", "test.sh"}) repo.write(f, readFile(src + f), 0755);
  repo.commit("sample app");
  RunResult r = run();
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  std::string out = noDurations(stripAnsi(r.out));
  // The manual production deploy is skipped with a hint, and the pipeline passes.
  for (const char* line : {"  ✓ build passed <d>\n", "  ✓ test passed <d>\n", "  ✓ lint passed <d>\n",
                           "  i Deploy production skipped — trigger is 'manual' — run `brisko deploy` when ready\n",
                           "  ✓ Pipeline passed\n"}) {
    EXPECT_TRUE(contains(out, line)) << line << "\n" << out;
  }
}

TEST_F(RunPipeline, UnreadableWorkingFolderIsAnError) {
  pipeline("stages:\n  - name: s\n    checks: [true]\n");
  TempDir base;
  // sh creates "gone", enters it, removes it, then execs brisko run from the deleted folder; the
  // argument after the -c script becomes $0, the brisko binary.
  RunResult r = runBrisko({.args = {"-c", "mkdir gone && cd gone && rmdir ../gone && exec \"$0\" run", BRISKO_BINARY},
                           .dir = base.path(),
                           .home = home.path(),
                           .binary = "/bin/sh"});
  EXPECT_EQ(r.exitCode, 1);
  // The error about the working folder comes before the banner is printed.
  EXPECT_TRUE(contains(stripAnsi(r.out), "  ✗ working folder: ")) << r.out;
  EXPECT_FALSE(contains(r.out, "Brisko Run"));
}

}  // namespace
}  // namespace brisko::testkit
