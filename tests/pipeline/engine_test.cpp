// The pipeline engine against real programs: stage rules, retries, conditions, parallel
// checks, time-outs that kill whole process groups, approvals, folders and environments.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/mask.h"
#include "base/strings.h"
#include "base/term.h"
#include "config/config.h"
#include "pipeline/pipeline.h"
#include "support/kit.h"

namespace brisko::pipeline {
namespace {

using namespace std::chrono_literals;
using config::Check;
using config::Pipeline;
using config::Stage;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using testkit::TempDir;

// A script that counts its runs in a file next to it and prints "run <n>". It fails on run
// failAt, passes from run passFrom on (never when passFrom is 0), and fails otherwise.
// Run as "sh <name>".
std::string counterScript(const TempDir& dir, const std::string& name, int passFrom, int failAt = 0) {
  // The count file sits next to the script and is named by a relative path, so the script only
  // works when the check runs in dir. A missing count file reads as 0, so the first run is run 1.
  // The failAt test comes before the passFrom test and wins over it. Example: passFrom 1, failAt 3
  // passes on runs 1 and 2 and fails on run 3. The default failAt of 0 never matches, since n
  // starts at 1.
  std::string count = name + ".count";
  dir.write(name,
            "n=$(cat " + count + " 2>/dev/null || echo 0)\n"
            "n=$((n+1))\n"
            "echo $n > " + count + "\n"
            "echo run $n\n"
            "if [ $n -eq " + std::to_string(failAt) + " ]; then exit 1; fi\n"
            "if [ " + std::to_string(passFrom) + " -gt 0 ] && [ $n -ge " + std::to_string(passFrom) +
                " ]; then exit 0; fi\n"
            "exit 1\n");
  return "sh " + name;
}

int runsOf(const TempDir& dir, const std::string& name) {
  std::string text = testkit::readFile(dir.file(name + ".count"));
  // A script that never ran has no count file, and that counts as zero runs.
  return text.empty() ? 0 : std::stoi(text);
}

std::vector<std::string> names(const ExecuteResult& r) {
  std::vector<std::string> out;
  for (const StageResult& s : r.Stages) out.push_back(s.Name);
  return out;
}

ExecuteResult run(const TempDir& dir, const Pipeline& p, const std::string& branch = "main",
                  ExecuteOptions opts = {}) {
  // The default approver refuses, so a stage marked Approve is skipped unless a test supplies its
  // own approver.
  if (!opts.approve) opts.approve = [](std::string_view, std::string_view) { return Approval::Denied; };
  return Execute(Context::background(), dir.path(), p, branch, opts);
}

Stage stage(std::string name, std::vector<Check> checks) {
  Stage s;
  s.Name = std::move(name);
  s.Checks = std::move(checks);
  return s;
}

using ::brisko::testkit::ScopedEnv;

// A command means what it means to the simple runner: sh reads its lists, quotes and
// variables, and CI=true and the stage's env reach it.
TEST(Engine, CommandsRunThroughTheShell) {
  TempDir dir;
  testkit::FakeBin bin;
  bin.add("npm");
  // The "&&" list becomes two npm calls. The second check's extra blanks and tab vanish, the
  // single quotes keep "a b" as one argument, and both variables expand. The pipe into cat does
  // not change npm's arguments.
  Stage s = stage("build", {{.Name = "build", .Run = "npm run build && npm test"},
                            {.Name = "quoted", .Run = "  npm\t'a b'  \"$GREETING\" \"$CI\" |  cat"}});
  // The stage env's PATH puts the fake npm first, and GREETING reaches the shell. The third call's
  // "true" shows the engine sets CI itself.
  s.Env = {{"PATH", bin.pathWith()}, {"GREETING", "hello there"}};
  ExecuteResult r = run(dir, {.Stages = {s}});
  EXPECT_TRUE(r.Passed);
  auto calls = bin.calls("npm");
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_THAT(calls[0].args, ElementsAre("run", "build"));
  EXPECT_THAT(calls[1].args, ElementsAre("test"));
  EXPECT_THAT(calls[2].args, ElementsAre("a b", "hello there", "true"));
  // A string of nothing but white space splits into no fields.
  EXPECT_THAT(fields(" \t\n"), ElementsAre());
}

TEST(Engine, SplittingAndConditionsKnowUnicodeWhiteSpace) {
  // A no-break space (often pasted from a web page), an em space, an ideographic space and
  // NEL separate fields like a blank; other non-ASCII text stays inside its field.
  EXPECT_THAT(fields("npm\u00a0run\u2003build\u3000--flag=\u00e9t\u00e9\u0085x"),
              ElementsAre("npm", "run", "build", "--flag=\u00e9t\u00e9", "x"));
  EXPECT_THAT(fields("\u00a0\u2009"), ElementsAre());
  // Bytes that are not UTF-8 are never white space.
  EXPECT_THAT(fields("a\xa0" "b \xc2"), ElementsAre("a\xa0" "b", "\xc2"));

  ScopedEnv b("BRISKO_BRANCH", "main");
  // The no-break and em spaces around and after the parts are trimmed. BRISKO_BRANCH=main
  // overrides the run's branch "dev".
  EXPECT_TRUE(evaluateCondition("branch\u00a0==\u00a0main\u2003", "dev"));
  // The trailing lone byte is not trimmed, so the value "main\xa0" does not equal "main".
  EXPECT_FALSE(evaluateCondition("branch == main\xa0", "dev"));
}

TEST(Engine, EmptyCommandPassesAndMissingProgramFailsWithItsReason) {
  TempDir dir;
  // A Run made only of blanks passes with no output. The check with no Run fails, and its output
  // names the missing program after its Name. The third check still runs, since nothing blocks.
  ExecuteResult r = run(dir, {.Stages = {stage("s", {{.Name = "", .Run = "   "},
                                                      {.Name = "no-such-program-xyz"},
                                                      {.Name = "after"}})}});
  ASSERT_EQ(r.Stages.size(), 1u);
  const auto& checks = r.Stages[0].Checks;
  ASSERT_EQ(checks.size(), 3u);
  EXPECT_TRUE(checks[0].Passed);
  EXPECT_EQ(checks[0].Output, "");
  EXPECT_FALSE(checks[1].Passed);
  EXPECT_THAT(checks[1].Output, HasSubstr("no-such-program-xyz: not found"));
  EXPECT_FALSE(r.Passed);
}

TEST(Engine, StageRetries) {
  struct Case {
    std::string name;
    int retry;
    std::string until;
    int passOn, failOn;
    bool wantPassed;
    int wantRetries, wantRuns;
  };
  // Retries counts runs after the first, and Retry 0 and Retry 1 both mean a single run. With
  // RetryUntil "failure", a passing stage runs again up to Retry times and stops at its first
  // failure. Only the exact word "failure" does this. Example: "fail, fail, pass" fails runs 1 and
  // 2, passes run 3, and so reports 2 retries.
  const Case cases[] = {
      {"fail, fail, pass", 3, "", 3, 0, true, 2, 3},
      {"always fails", 3, "", 0, 0, false, 2, 3},
      {"passes at once", 3, "", 1, 0, true, 0, 1},
      {"retry 1 is one run", 1, "", 0, 0, false, 0, 1},
      {"retry 0 is one run", 0, "", 0, 0, false, 0, 1},
      {"until failure, always passes", 5, "failure", 1, 0, true, 4, 5},
      {"until failure, third run fails", 5, "failure", 1, 3, false, 2, 3},
      {"until is case-sensitive", 5, "Failure", 1, 0, true, 0, 1},
  };
  for (const Case& c : cases) {
    TempDir dir;
    // Each case gets a fresh folder, so the run count starts from zero.
    Stage s = stage("test", {{.Name = "t", .Run = counterScript(dir, "c.sh", c.passOn, c.failOn)}});
    s.Retry = c.retry;
    s.RetryUntil = c.until;
    ExecuteResult r = run(dir, {.Stages = {s}});
    ASSERT_EQ(r.Stages.size(), 1u) << c.name;
    EXPECT_EQ(r.Stages[0].Passed, c.wantPassed) << c.name;
    EXPECT_EQ(r.Passed, c.wantPassed) << c.name;
    EXPECT_EQ(r.Stages[0].Retries, c.wantRetries) << c.name;
    EXPECT_EQ(runsOf(dir, "c.sh"), c.wantRuns) << c.name;
  }
}

TEST(Engine, CheckRetriesStopAtTheFirstPass) {
  TempDir dir;
  // flaky passes on its second run and stops there, despite Retry 4. broken runs exactly three
  // times for Retry 3.
  Stage s = stage("s", {{.Name = "flaky", .Run = counterScript(dir, "f.sh", 2), .Retry = 4},
                        {.Name = "broken", .Run = counterScript(dir, "b.sh", 0), .Retry = 3}});
  ExecuteResult r = run(dir, {.Stages = {s}});
  ASSERT_EQ(r.Stages.size(), 1u);
  EXPECT_EQ(runsOf(dir, "f.sh"), 2);
  EXPECT_EQ(runsOf(dir, "b.sh"), 3);
  EXPECT_TRUE(r.Stages[0].Checks[0].Passed);
  EXPECT_FALSE(r.Stages[0].Checks[1].Passed);
  EXPECT_EQ(r.Stages[0].Checks[1].Output, "run 3\n");  // the last attempt's output
  // Check-level retries do not count toward the stage's Retries.
  EXPECT_EQ(r.Stages[0].Retries, 0);
}

TEST(Engine, BlockStopsASequentialStageButNotAParallelOne) {
  for (bool parallel : {false, true}) {
    TempDir dir;
    // In a sequential stage, a failing check with OnFail "block" ends the stage, so later checks
    // are neither run nor listed. In a parallel stage every check still runs.
    Stage s = stage("s", {{.Name = "ok", .Run = "true"},
                          {.Name = "fails", .Run = "false", .OnFail = "block"},
                          {.Name = "later", .Run = "sh later.sh"},
                          {.Name = "last", .Run = "true"}});
    // later.sh leaves a marker file that shows whether the "later" check actually ran.
    dir.write("later.sh", "touch later.ran\n");
    s.Parallel = parallel;
    ExecuteResult r = run(dir, {.Stages = {s}});
    ASSERT_EQ(r.Stages.size(), 1u);
    std::vector<std::string> got;
    for (const CheckResult& c : r.Stages[0].Checks) got.push_back(c.Name);
    if (parallel) {
      EXPECT_THAT(got, ElementsAre("ok", "fails", "later", "last"));
      EXPECT_EQ(access(dir.file("later.ran").c_str(), F_OK), 0);
    } else {
      EXPECT_THAT(got, ElementsAre("ok", "fails"));
      EXPECT_NE(access(dir.file("later.ran").c_str(), F_OK), 0);
    }
    EXPECT_FALSE(r.Passed);
  }
  // Any other on_fail value changes nothing.
  TempDir dir;
  // The match on "block" is case-sensitive, so "Block" lets b run.
  ExecuteResult r = run(dir, {.Stages = {stage("s", {{.Name = "a", .Run = "false", .OnFail = "Block"},
                                                      {.Name = "b", .Run = "true"}})}});
  EXPECT_EQ(r.Stages[0].Checks.size(), 2u);
}

TEST(Engine, ParallelChecksKeepTheirOrderAndOwnOutput) {
  TempDir dir;
  std::vector<Check> checks;
  // Check i sleeps (8 - i) tenths of a second, so c0 finishes last. Odd-numbered checks exit 1.
  for (int i = 0; i < 8; ++i) {
    // The first checks sleep longest, so they finish last.
    dir.write("c" + std::to_string(i) + ".sh",
              "sleep 0." + std::to_string(8 - i) + "\necho out-" + std::to_string(i) + "\nexit " +
                  std::to_string(i % 2) + "\n");
    checks.push_back({.Name = "c" + std::to_string(i), .Run = "sh c" + std::to_string(i) + ".sh"});
  }
  Stage s = stage("par", checks);
  s.Parallel = true;
  ExecuteResult r = run(dir, {.Stages = {s}});
  ASSERT_EQ(r.Stages.size(), 1u);
  ASSERT_EQ(r.Stages[0].Checks.size(), 8u);
  for (int i = 0; i < 8; ++i) {
    // Results follow the order the checks were declared, not the order they finished. Each result
    // holds only its own check's output.
    const CheckResult& c = r.Stages[0].Checks[static_cast<std::size_t>(i)];
    EXPECT_EQ(c.Name, "c" + std::to_string(i));
    EXPECT_EQ(c.Output, "out-" + std::to_string(i) + "\n");
    EXPECT_EQ(c.Passed, i % 2 == 0);
  }
  // One failing check, here any odd one, fails the whole stage.
  EXPECT_FALSE(r.Stages[0].Passed);
}

TEST(Engine, Conditions) {
  struct Case {
    std::string cond;
    std::optional<std::string> branchEnv, ciEnv;
    std::string runBranch;
    bool want;
  };
  // A condition is split at the first "==" and both sides are trimmed. "branch" means
  // BRISKO_BRANCH when it is set and non-empty, and the run's branch otherwise. Any other left
  // side is read as an environment variable, with unset comparing unequal to "true". The right
  // side is compared literally, quotes included. With no "==" at all, the condition holds. An
  // empty right side never matches a branch.
  const Case cases[] = {
      {"branch == main", "main", std::nullopt, "dev", true},  // a set BRISKO_BRANCH wins
      {"branch == main", "dev", std::nullopt, "main", false},
      {"branch == main", std::nullopt, std::nullopt, "main", true},  // else the run's branch
      {"branch == main", "", std::nullopt, "main", true},             // an empty one is not set
      {"branch == main", std::nullopt, std::nullopt, "dev", false},
      {"branch ==", std::nullopt, std::nullopt, "main", false},
      {"branch==main", "main", std::nullopt, "", true},
      {"CI == true", std::nullopt, "true", "main", true},
      {"CI == true", std::nullopt, std::nullopt, "main", false},
      {"CI == 'true'", std::nullopt, "true", "main", false},  // quotes are compared too
      {"CI != true", std::nullopt, "true", "main", true},     // no "==": always true
      {"anything at all", std::nullopt, std::nullopt, "main", true},
      {"CI == a == b", std::nullopt, "a == b", "main", true},  // split at the first "=="
  };
  for (const Case& c : cases) {
    // A nullopt value unsets the variable for the scope.
    ScopedEnv b("BRISKO_BRANCH", c.branchEnv);
    ScopedEnv ci("CI", c.ciEnv);
    EXPECT_EQ(evaluateCondition(c.cond, c.runBranch), c.want) << c.cond << " on " << c.runBranch;
  }

  // Without BRISKO_BRANCH, "branch ==" compares the branch the run was given.
  TempDir dir;
  ScopedEnv b("BRISKO_BRANCH", std::nullopt);
  // main-only would fail if it ran. "x" has no "==", so "always" runs on every branch.
  const Pipeline p{.Stages = {stage("s", {{.Name = "main-only", .Run = "false", .If = "branch == main"},
                                          {.Name = "always", .Run = "true", .If = "x"}})}};
  ExecuteResult r = run(dir, p, "feature");
  ASSERT_EQ(r.Stages.size(), 1u);
  EXPECT_TRUE(r.Passed);
  const CheckResult& skipped = r.Stages[0].Checks[0];
  EXPECT_TRUE(skipped.Passed);
  // A check skipped by its condition counts as passed, reads "skipped" and takes no time.
  EXPECT_EQ(skipped.Output, "skipped");
  EXPECT_EQ(skipped.Duration, 0ns);

  r = run(dir, p, "main");
  EXPECT_FALSE(r.Passed);
  EXPECT_NE(r.Stages[0].Checks[0].Output, "skipped");

  // A set BRISKO_BRANCH outranks the branch passed to the run, so main-only is skipped even on
  // "main".
  ScopedEnv other("BRISKO_BRANCH", "release");
  r = run(dir, p, "main");
  EXPECT_TRUE(r.Passed);
  EXPECT_EQ(r.Stages[0].Checks[0].Output, "skipped");
}

TEST(Engine, StageRules) {
  auto ok = [](std::string n) { return stage(std::move(n), {{.Name = "t", .Run = "true"}}); };
  auto bad = [](std::string n) { return stage(std::move(n), {{.Name = "f", .Run = "false"}}); };
  // with applies a tweak to a copy of the stage and returns that copy.
  auto with = [](Stage s, auto fn) {
    fn(s);
    return s;
  };
  struct Case {
    std::string name;
    std::vector<Stage> stages;
    std::vector<std::string> ran;
    bool passed;
  };
  // ran lists only the stages that produced results. only_on and on_success leave a stage out
  // without failing, but a depends_on naming a stage that has not run yet or failed fails the
  // pipeline. An on_failure handler runs only after its named stage actually ran and failed, even
  // when it also depends on that stage.
  const Case cases[] = {
      {"only_on filters without a trace",
       {with(ok("a"), [](Stage& s) { s.OnlyOn = {"release"}; }), ok("b")}, {"b"}, true},
      {"only_on star", {with(ok("a"), [](Stage& s) { s.OnlyOn = {"*"}; })}, {"a"}, true},
      {"dependency above runs", {ok("build"), with(ok("test"), [](Stage& s) { s.DependsOn = {"build"}; })},
       {"build", "test"}, true},
      {"dependency below never runs and fails",
       {with(ok("test"), [](Stage& s) { s.DependsOn = {"build"}; }), ok("build")}, {"build"}, false},
      {"failed dependency fails the pipeline",
       {bad("build"), with(ok("test"), [](Stage& s) { s.DependsOn = {"build"}; })}, {"build"}, false},
      {"on_failure runs after a failure",
       {bad("test"), with(ok("cleanup"), [](Stage& s) { s.OnFailure = {"test"}; })}, {"test", "cleanup"}, false},
      {"on_failure left out after a pass",
       {ok("test"), with(ok("cleanup"), [](Stage& s) { s.OnFailure = {"test"}; })}, {"test"}, true},
      {"on_failure left out when the stage did not run",
       {with(bad("test"), [](Stage& s) { s.OnlyOn = {"release"}; }),
        with(ok("cleanup"), [](Stage& s) { s.OnFailure = {"test"}; })},
       {}, true},
      {"on_failure runs whatever its depends_on",
       {bad("test"), with(ok("cleanup"), [](Stage& s) {
          s.OnFailure = {"test"};
          s.DependsOn = {"test"};
        })},
       {"test", "cleanup"}, false},
      {"on_success skips silently",
       {bad("build"), with(ok("deploy"), [](Stage& s) {
          s.OnSuccess = true;
          s.DependsOn = {"build"};
        }),
        ok("other")},
       {"build", "other"}, false},
      {"on_success with nothing unmet runs",
       {ok("build"), with(ok("deploy"), [](Stage& s) {
          s.OnSuccess = true;
          s.DependsOn = {"build"};
        })},
       {"build", "deploy"}, true},
      {"denied approval skips without failing",
       {with(ok("gate"), [](Stage& s) { s.Approve = true; }), ok("after")}, {"after"}, true},
      {"stage with no checks passes", {stage("empty", {})}, {"empty"}, true},
  };
  for (const Case& c : cases) {
    TempDir dir;
    ExecuteResult r = run(dir, {.Stages = c.stages});
    EXPECT_EQ(names(r), c.ran) << c.name;
    EXPECT_EQ(r.Passed, c.passed) << c.name;
  }
}

// What the run reached but did not run, by why: checks written guarded in the stages it
// reached, checks skipped by their `if`, the checks of a stage only_on leaves out. A stage
// whose approval was refused, a handler the run had no call for and a stage outside the
// filter count for nothing.
TEST(Engine, CountsTheChecksNotRun) {
  auto guarded = [](Stage s, std::size_t n) {
    // Guarded is a count the stage carries, and it is summed into NotRun.guarded when the stage is
    // reached.
    s.Guarded = n;
    return s;
  };
  Stage release = guarded(stage("release", {{.Name = "a", .Run = "true"}, {.Name = "b", .Run = "true"}}), 1);
  release.OnlyOn = {"main"};
  Stage test = guarded(stage("test", {{.Name = "unit", .Run = "true"},
                                      {.Name = "never", .Run = "false", .If = "BRISKO_NEVER_SET == yes"},
                                      {.Name = "also", .Run = "false", .If = "BRISKO_NEVER_SET == yes"}}),
                       2);
  Stage gate = guarded(stage("gate", {{.Name = "g", .Run = "true"}}), 4);
  gate.Approve = true;
  Stage cleanup = guarded(stage("cleanup", {{.Name = "c", .Run = "true"}}), 8);
  cleanup.OnFailure = {"test"};
  // On "feature" with no filter: release's two checks count under onlyOn, and its guarded 1 plus
  // test's 2 make guarded 3. test's two false-conditioned checks count under condition. gate is
  // refused and cleanup is never called, so neither adds anything. With filter "test", only test's
  // counts remain; with "gate", nothing.
  const Pipeline p{.Stages = {release, test, gate, cleanup}};

  struct Case {
    std::string filter;
    ChecksNotRun want;
  };
  const Case cases[] = {
      {"", {.guarded = 3, .condition = 2, .onlyOn = 2}},
      {"test", {.guarded = 2, .condition = 2}},
      {"gate", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filter);
    TempDir dir;
    ExecuteOptions o;
    o.stageFilter = c.filter;
    o.approve = [](std::string_view, std::string_view) { return Approval::Denied; };
    ExecuteResult r = run(dir, p, "feature", o);
    EXPECT_TRUE(r.Passed);
    EXPECT_EQ(r.NotRun.guarded, c.want.guarded);
    EXPECT_EQ(r.NotRun.condition, c.want.condition);
    EXPECT_EQ(r.NotRun.onlyOn, c.want.onlyOn);
    EXPECT_EQ(r.NotRun.otherBranch, 0u);
    EXPECT_EQ(r.NotRun.notApproved, 0u);
  }

  // A stage nobody could be asked about (no terminal, no BRISKO_APPROVE) is no stage the
  // user left out: its checks count as not run, the guarded ones as guarded.
  TempDir dir;
  ExecuteOptions o;
  o.stageFilter = "gate";
  // Unasked, unlike Denied, counts the stage's one check under notApproved and its guarded 4,
  // while the run still passes with no stage results.
  o.approve = [](std::string_view, std::string_view) { return Approval::Unasked; };
  ExecuteResult r = run(dir, p, "feature", o);
  EXPECT_TRUE(r.Passed);
  EXPECT_TRUE(r.Stages.empty());
  EXPECT_EQ(r.NotRun.notApproved, 1u);
  EXPECT_EQ(r.NotRun.guarded, 4u);
}

TEST(Engine, StageFilterRunsOnlyThatStage) {
  TempDir dir;
  Pipeline p{.Stages = {stage("build", {{.Name = "t", .Run = "true"}}), stage("lint", {{.Name = "t", .Run = "true"}})}};
  ExecuteOptions o;
  o.stageFilter = "lint";
  ExecuteResult r = run(dir, p, "main", o);
  EXPECT_THAT(names(r), ElementsAre("lint"));
  EXPECT_TRUE(r.Passed);

  // A selected stage whose dependency was not selected counts it as not passed.
  p.Stages[1].DependsOn = {"build"};
  // The unselected build never ran, so lint does not run and the pipeline fails.
  r = run(dir, p, "main", o);
  EXPECT_TRUE(r.Stages.empty());
  EXPECT_FALSE(r.Passed);
}

TEST(Engine, ApprovalAsksWithKindAndName) {
  TempDir dir;
  std::vector<std::string> asked;
  ExecuteOptions o;
  o.approve = [&](std::string_view kind, std::string_view name) {
    asked.push_back(std::string(kind) + ":" + std::string(name));
    // The approver is called once per Approve stage, in pipeline order, with kind "stage". The
    // refused stage is simply left out and does not fail the run.
    return name == "yes-stage" ? Approval::Approved : Approval::Denied;
  };
  Stage a = stage("yes-stage", {{.Name = "t", .Run = "true"}});
  a.Approve = true;
  Stage b = stage("no-stage", {{.Name = "t", .Run = "true"}});
  b.Approve = true;
  ExecuteResult r = run(dir, {.Stages = {a, b}}, "main", o);
  EXPECT_THAT(asked, ElementsAre("stage:yes-stage", "stage:no-stage"));
  EXPECT_THAT(names(r), ElementsAre("yes-stage"));
  EXPECT_TRUE(r.Passed);
}

// Puts text on standard input (through a pipe) for the duration of a scope.
class ScopedStdin {
 public:
  explicit ScopedStdin(const std::string& text) {
    // The real stdin is saved so the destructor can put it back.
    saved_ = ::dup(STDIN_FILENO);
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    // The text is written into the pipe before anything reads it, so it must fit the pipe's
    // buffer. Closing the write end lets a reader see end of input right after the text.
    EXPECT_EQ(::write(fds[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ::close(fds[1]);
    ::dup2(fds[0], STDIN_FILENO);
    ::close(fds[0]);
  }
  ~ScopedStdin() {
    ::dup2(saved_, STDIN_FILENO);
    ::close(saved_);
  }

 private:
  int saved_ = -1;
};

// The engine's own question, read as the deploy's answers are read.
TEST(Engine, DefaultApprovalPrompt) {
  ScopedEnv unset("BRISKO_APPROVE", std::nullopt);
  struct Case {
    std::string input;
    Approval want;
  };
  // Accepted answers are "y" or "yes" in any case, with blanks around them trimmed, and a final
  // newline is optional. Only the first line counts, so "\ny\n" is refused. Empty input and
  // anything else, such as "yep" or "y y", are refused too.
  const Case cases[] = {{"y\n", Approval::Approved},    {"Y\n", Approval::Approved},  {"y", Approval::Approved},
                        {"  y  \n", Approval::Approved}, {"yes\n", Approval::Approved}, {"YES\n", Approval::Approved},
                        {"Yes\n", Approval::Approved},   {"\n", Approval::Denied},     {"", Approval::Denied},
                        {"n\n", Approval::Denied},       {"y y\n", Approval::Denied},  {"yep\n", Approval::Denied},
                        {"\ny\n", Approval::Denied}};
  // The probe makes the prompt treat stdin as a terminal, so the answer is read from the pipe.
  term::setStdinProbe([] { return true; });
  for (const Case& c : cases) {
    ScopedStdin in(c.input);
    testing::internal::CaptureStdout();
    Approval got = promptApproval("stage", "release");
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(got, c.want) << c.input;
    // The prompt shows the stage's name but not its kind, and it is printed even when the answer
    // is refused.
    EXPECT_EQ(out, "\n  Approval: release [y/N]: ") << c.input;
  }
  // Without a terminal the answer is never read: the deploy's warning, naming BRISKO_APPROVE.
  term::setStdinProbe([] { return false; });
  {
    ScopedStdin in("y\n");
    testing::internal::CaptureStdout();
    EXPECT_EQ(promptApproval("stage", "release"), Approval::Unasked);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_THAT(out, HasSubstr("stage \"release\" requires approval but no TTY is attached. Set BRISKO_APPROVE=1"));
    EXPECT_THAT(out, Not(HasSubstr("Approval:")));
  }
  term::setStdinProbe(nullptr);
}

TEST(Engine, TimeoutKillsTheWholeProcessGroupPerAttempt) {
  TempDir dir;
  // Grandchildren that keep the output pipe open must not keep the check alive.
  dir.write("slow.sh", "sleep 30 &\nsleep 30 &\necho started\nsleep 30\n");
  Stage s = stage("slow", {{.Name = "slow", .Run = "sh slow.sh"}, {.Name = "after", .Run = "true"}});
  s.Timeout = "2s";
  // Retry 2 gives two attempts, and each attempt gets its own 2 s deadline.
  s.Retry = 2;
  auto t0 = std::chrono::steady_clock::now();
  ExecuteResult r = run(dir, {.Stages = {s}});
  auto took = std::chrono::steady_clock::now() - t0;
  ASSERT_EQ(r.Stages.size(), 1u);
  const StageResult& st = r.Stages[0];
  EXPECT_FALSE(st.Passed);
  EXPECT_EQ(st.Retries, 1);  // each attempt got a fresh deadline and ran
  ASSERT_EQ(st.Checks.size(), 2u);
  EXPECT_FALSE(st.Checks[0].Passed);
  EXPECT_TRUE(st.Checks[0].TimedOut);
  // Output written before the kill is kept, and TimedOut tells a time-out apart from an ordinary
  // failure.
  EXPECT_EQ(st.Checks[0].Output, "started\n");
  EXPECT_GE(st.Checks[0].Duration, 1900ms);
  // The deadline covers the whole attempt: the check after it fails at once.
  EXPECT_FALSE(st.Checks[1].Passed);
  EXPECT_LT(took, 20s);  // two attempts of about 2 s, nowhere near the 30 s sleeps
}

// A stage without a timeout of its own gets the simple runner's deadline.
TEST(Engine, StagesWithoutATimeoutGetTheDefaultDeadline) {
  TempDir dir;
  // BRISKO_STAGE_TIMEOUT supplies the deadline for a stage that sets none.
  ScopedEnv deadline("BRISKO_STAGE_TIMEOUT", "1s");
  Stage s = stage("slow", {{.Name = "slow", .Run = "sleep 30"}});
  s.Retry = 1;
  ExecuteResult r = run(dir, {.Stages = {s}});
  ASSERT_EQ(r.Stages.size(), 1u);
  EXPECT_FALSE(r.Passed);
  EXPECT_TRUE(r.Stages[0].Checks[0].TimedOut);
}

TEST(Engine, TimeoutsThatDoNotParseOrAreHugeGiveNoDeadline) {
  // An unparsable unit, zero, a negative value or one too large to hold all leave the stage with
  // no deadline, so the 0.1 s check passes.
  for (std::string timeout : {"10x", "0s", "-1m", "2000000h", "9223372036s"}) {
    TempDir dir;
    Stage s = stage("s", {{.Name = "quick", .Run = "sleep 0.1"}});
    s.Timeout = timeout;
    ExecuteResult r = run(dir, {.Stages = {s}});
    EXPECT_TRUE(r.Passed) << timeout;
  }
}

TEST(Engine, ChecksRunInTheStageFolder) {
  TempDir dir;
  dir.write("services/api/marker", "");
  // test -f marker passes only if the check's working folder is services/api.
  Stage s = stage("api", {{.Name = "where", .Run = "pwd"}, {.Name = "marker", .Run = "test -f marker"}});
  s.Dir = "services/api";
  Stage root = stage("root", {{.Name = "where", .Run = "pwd"}});
  // Retries and time-outs do not change where a stage runs.
  s.Retry = 2;
  s.Timeout = "30s";
  ExecuteResult r = run(dir, {.Stages = {s, root}});
  ASSERT_EQ(r.Stages.size(), 2u);
  EXPECT_TRUE(r.Passed);
  char real[4096];
  // pwd is compared against the temp folder's resolved path, so the expectation holds even when
  // that folder sits behind a symbolic link.
  ASSERT_NE(::realpath(dir.path().c_str(), real), nullptr);
  EXPECT_EQ(r.Stages[0].Checks[0].Output, std::string(real) + "/services/api\n");
  EXPECT_EQ(r.Stages[1].Checks[0].Output, std::string(real) + "\n");

  // A stage folder that does not exist fails the check with the system's "no such file or
  // directory" message.
  s.Dir = "missing";
  r = run(dir, {.Stages = {s}});
  EXPECT_FALSE(r.Passed);
  EXPECT_THAT(r.Stages[0].Checks[0].Output, HasSubstr("no such file or directory"));
}

TEST(Engine, StageEnvIsResolvedAndSecretsAreMasked) {
  TempDir dir;
  mask::reset();
  Stage s = stage("deploy", {{.Name = "show", .Run = "printenv TOKEN PLAIN CI"}});
  // The stage env's CI=false overrides the engine's own CI=true, as the "false" line of output
  // shows.
  s.Env = {{"TOKEN", "vault://secret/ci#token"}, {"PLAIN", "visible-value"}, {"CI", "false"}};
  s.Retry = 1;
  std::vector<std::map<std::string, std::string>> seen;
  ExecuteOptions o;
  // The resolver receives the env exactly as written and returns the map the checks will see.
  o.resolveEnv = [&](const ContextPtr&, const std::map<std::string, std::string>& env)
      -> std::optional<std::map<std::string, std::string>> {
    seen.push_back(env);
    auto out = env;
    out["TOKEN"] = "s3cr3t-token-value";
    return out;
  };
  ExecuteResult r = run(dir, {.Stages = {s}}, "main", o);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], s.Env);
  ASSERT_EQ(r.Stages.size(), 1u);
  EXPECT_TRUE(r.Passed);
  // The value the resolver supplied for TOKEN is masked as *** in the output, while the plain
  // value stays readable.
  EXPECT_EQ(r.Stages[0].Checks[0].Output, "***\nvisible-value\nfalse\n");
  mask::reset();

  // Without a resolver the env is used as written.
  r = run(dir, {.Stages = {s}});
  // Without a resolver the reference text reaches the check unchanged and is not masked.
  EXPECT_EQ(r.Stages[0].Checks[0].Output, "vault://secret/ci#token\nvisible-value\nfalse\n");
}

TEST(Engine, EnvResolutionFailureFailsOnlyThatStage) {
  TempDir dir;
  dir.write("ran.sh", "touch ran-$1\n");
  Stage secret = stage("secret", {{.Name = "use", .Run = "sh ran.sh secret"}});
  // The resolver returns nothing for this stage, so the stage fails with no checks run, and its
  // Retry 3 does not call the resolver again. after, which depends on it, is left out, and its
  // on_failure handler cleanup runs. plain is unaffected.
  secret.Env = {{"TOKEN", "keychain://missing"}};
  secret.Retry = 3;
  Stage plain = stage("plain", {{.Name = "use", .Run = "sh ran.sh plain"}});
  Stage after = stage("after", {{.Name = "use", .Run = "true"}});
  after.DependsOn = {"secret"};
  Stage cleanup = stage("cleanup", {{.Name = "use", .Run = "true"}});
  cleanup.OnFailure = {"secret"};
  int calls = 0;
  ExecuteOptions o;
  o.resolveEnv = [&](const ContextPtr&, const std::map<std::string, std::string>&)
      -> std::optional<std::map<std::string, std::string>> {
    ++calls;
    return std::nullopt;
  };
  ExecuteResult r = run(dir, {.Stages = {secret, plain, after, cleanup}}, "main", o);
  EXPECT_EQ(calls, 1);  // plain has no env: nothing to resolve
  EXPECT_THAT(names(r), ElementsAre("secret", "plain", "cleanup"));
  EXPECT_FALSE(r.Stages[0].Passed);
  EXPECT_TRUE(r.Stages[0].Checks.empty());
  EXPECT_NE(access(dir.file("ran-secret").c_str(), F_OK), 0);
  EXPECT_EQ(access(dir.file("ran-plain").c_str(), F_OK), 0);
  EXPECT_FALSE(r.Passed);
}

TEST(Engine, OutputKeepsTheTailAndMasksAcrossPieces) {
  TempDir dir;
  mask::reset();
  // The secret reaches the engine's output in two separate writes, split between SECRET and
  // VALUE123.
  mask::add("SECRETVALUE123");
  // Many pieces, with the secret right where the tail is cut.
  dir.write("big.sh",
            "i=0\nwhile [ $i -lt 2000 ]; do echo line-$i; i=$((i+1)); done\nprintf SECRET\nsleep 0.1\n"
            "printf 'VALUE123\\nend\\n'\n");
  ExecuteOptions o;
  // The limit applies after masking: "8\n" (the end of line-1998), "line-1999\n", "***\n" and
  // "end\n" make exactly 20 bytes. The secret is masked even though it arrived in two pieces.
  o.outputLimit = 20;
  ExecuteResult r = run(dir, {.Stages = {stage("s", {{.Name = "big", .Run = "sh big.sh"}})}}, "main", o);
  ASSERT_EQ(r.Stages.size(), 1u);
  EXPECT_EQ(r.Stages[0].Checks[0].Output, "8\nline-1999\n***\nend\n");
  mask::reset();
}

TEST(Engine, ResultsAndElapsed) {
  TempDir dir;
  ExecuteResult r = run(dir, {.Stages = {stage("a", {{.Name = "s", .Run = "sleep 0.2"}})}});
  ASSERT_EQ(r.Stages.size(), 1u);
  // Both the stage's and the check's durations cover at least the 0.2 s sleep, and the run's
  // Elapsed is at least the stage's.
  EXPECT_GE(r.Stages[0].Duration, 200ms);
  EXPECT_GE(r.Stages[0].Checks[0].Duration, 200ms);
  EXPECT_GE(r.Elapsed, r.Stages[0].Duration);
  // A pipeline with no stages passes, and Execute can be called without options.
  EXPECT_TRUE(Execute(Context::background(), dir.path(), Pipeline{}, "main").Passed);
}

}  // namespace
}  // namespace brisko::pipeline
