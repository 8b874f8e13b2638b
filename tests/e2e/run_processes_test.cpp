// `brisko run` and the processes its checks start, end to end: an interrupt (a signal
// sent with kill, or Ctrl-C on its terminal) ends every check and what it started, on
// every road, and brisko then dies by that signal; a check that leaves a background
// process holding its output is done when the check itself is; a check that is one
// program runs as the shell's own process.
#include <gtest/gtest.h>

#include <re2/re2.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/fs.h"
#include "base/glob.h"
#include "base/process.h"
#include "launch.h"
#include "run_fixture.h"
#include "support/fake_http.h"
#include "support/imported_pipeline.h"
#include "support/kit.h"

namespace brisko::testkit {
namespace {

using namespace std::chrono_literals;

// A check that prints, records the signal it gets and starts a background sleep, which it
// ends as it cleans up (as a background job of a script the sleep ignores SIGINT), so the
// run ends as soon as the check has handled the signal. The sleep records its own pid
// once it runs: a signal that reached the script's fork before it started the program
// would be caught by the script's trap there and lost.
constexpr std::string_view kCheckScript = R"(
stop() { echo "$1" >> "$SIGNALS"; echo "cleaning up after $1"; kill $! 2>/dev/null; wait; exit 7; }
trap 'stop INT' INT
trap 'stop TERM' TERM
trap 'stop HUP' HUP
echo "waiting for the test database"
sh -c 'echo $$ >> "$PIDS"; exec sleep 300' &
echo $$ >> "$PIDS"
wait
)";

// A check that ignores the signals an interrupt passes on, and so does the background
// sleep it starts: only the kill after the grace ends them.
constexpr std::string_view kDeafCheckScript = R"(trap '' INT TERM HUP
echo "waiting for the test database"
sleep 300 &
echo $! >> "$PIDS"
echo $$ >> "$PIDS"
wait
)";

// The ways `brisko run` starts checks.
enum class Road { Simple, Engine, Detected, Deploy };

const char* roadName(Road r) {
  switch (r) {
    case Road::Simple: return "simple runner";
    case Road::Engine: return "engine";
    case Road::Detected: return "no pipeline file";
    case Road::Deploy: return "deploy";
  }
  return "";
}

const char* signalWord(int sig) { return sig == SIGINT ? "INT" : sig == SIGTERM ? "TERM" : "HUP"; }

// The check logs of the run in repo, each path with its text.
std::vector<std::pair<std::string, std::string>> checkLogs(TempRepo& repo) {
  std::vector<std::pair<std::string, std::string>> logs;
  for (const auto& path : fs::glob(repo.file(".brisko/logs/*/*")).value_or(std::vector<std::string>{})) {
    logs.emplace_back(path, readFile(path));
  }
  return logs;
}

// The log of a check that sig stopped: marked so, with what the check printed before and
// after the signal.
void expectStoppedCheckLog(const std::string& path, const std::string& text, int sig) {
  SCOPED_TRACE(path);
  EXPECT_TRUE(RE2::PartialMatch(text, R"(\n# time:    [^\n]+\n# result:  interrupted \()" + std::string("SIG") +
                                          signalWord(sig) + R"(\)\n\n)"))
      << text;
  EXPECT_TRUE(text.ends_with("\n\nwaiting for the test database\ncleaning up after " + std::string(signalWord(sig)) +
                             "\n"))
      << text;
}

// One repository whose checks run kCheckScript, with a private HOME and fake programs.
struct Scene {
  // Sets up the repository for a road; the number of checks that start at once.
  size_t prepare(Road road, std::string_view checkScript = kCheckScript) {
    repo.write("check.sh", checkScript);
    switch (road) {
      case Road::Simple:
        repo.write("brisko.yml", R"(stages:
  - name: test
    checks:
      - name: long
        run: sh check.sh
      - name: after
        run: touch after-ran
  - name: later
    checks: [touch later-ran]
)");
        repo.commit("init");
        return 1;
      case Road::Engine:
        // A time-out sends the pipeline to the engine; the checks run in parallel, and
        // the stage's retries must not start them again.
        repo.write("brisko.yml", R"(stages:
  - name: test
    parallel: true
    timeout: 10m
    retry: 3
    checks: [sh check.sh, sh check.sh]
  - name: later
    checks: [touch later-ran]
)");
        repo.commit("init");
        return 2;
      case Road::Detected:
        // Four Go projects on the four workers of a parallel run; the fifth project waits.
        repo.copyFixture("run_auto/monorepo");
        repo.commit("init");
        bin.add("go", {.script = "sh " + repo.file("check.sh")});
        bin.add("npx", {.script = "touch " + repo.file("later-ran")});
        return 4;
      case Road::Deploy:
        repo.write("brisko.yml", R"(stages:
  - name: build
    checks: [true]
deploy:
  - name: prod
    run: sh check.sh
  - name: second
    run: touch later-ran
)");
        repo.commit("init");
        return 1;
    }
    return 0;
  }

  LaunchSpec spec(Road road, Env env = {}) {
    env.emplace_back("PIDS", repo.file("pids"));
    env.emplace_back("SIGNALS", repo.file("signals"));
    std::vector<std::string> args{"run"};
    if (road == Road::Detected) args = {"run", "--parallel", "--all"};
    return {.args = args, .dir = repo.path(), .env = std::move(env), .path = bin.pathWith(true), .home = home.path()};
  }

  // Waits until `checks` checks have written their two pids each.
  bool waitForChecks(Launched& b, size_t checks) {
    return b.waitUntil([&] { return fileLines(repo.file("pids")).size() >= 2 * checks; }, 30s);
  }

  std::vector<std::string> signals() { return fileLines(repo.file("signals")); }

  // Every process the checks recorded is gone; the ones that are not are killed (by
  // pid) so that a failing test leaves nothing behind.
  void expectNoCheckProcessLeft() {
    for (const auto& line : fileLines(repo.file("pids"))) {
      pid_t pid = std::stoi(line);
      EXPECT_TRUE(processGone(pid)) << "process " << pid << " of a check is still running";
      ::kill(pid, SIGKILL);
    }
  }

  TempRepo repo;
  TempDir home{"brisko-home-"};
  FakeBin bin;
};

// A signal sent to brisko on one road.
struct InterruptCase {
  Road road;
  int sig;
};

void PrintTo(const InterruptCase& c, std::ostream* os) { *os << roadName(c.road) << ", " << signalWord(c.sig); }

class RunInterruptBySignal : public ::testing::TestWithParam<InterruptCase> {};

TEST_P(RunInterruptBySignal, EndsEveryCheckAndBrisko) {
  const InterruptCase& c = GetParam();
  Scene scene;
  const size_t checks = scene.prepare(c.road);
  LaunchSpec s = scene.spec(c.road, {{"BRISKO_INTERRUPT_GRACE", "5s"}});  // time to record the signal
  s.outFile = scene.repo.file("out.txt");
  Launched b(s);
  ASSERT_TRUE(scene.waitForChecks(b, checks)) << readFile(scene.repo.file("out.txt"));

  ASSERT_EQ(::kill(b.pid(), c.sig), 0);
  auto end = b.wait(20s);
  ASSERT_TRUE(end.ended) << "brisko still runs after the signal";
  EXPECT_TRUE(WIFSIGNALED(end.status) && WTERMSIG(end.status) == c.sig)
      << "status " << end.status << "\n" << readFile(scene.repo.file("out.txt"));
  scene.expectNoCheckProcessLeft();
  // Each check got the signal brisko got, and no new work started after it.
  EXPECT_EQ(scene.signals(), std::vector<std::string>(checks, signalWord(c.sig)));
  EXPECT_EQ(fileLines(scene.repo.file("pids")).size(), 2 * checks) << "a check started again after the interrupt";
  EXPECT_FALSE(fs::exists(scene.repo.file("after-ran")));
  EXPECT_FALSE(fs::exists(scene.repo.file("later-ran")));
  // Every road ends the same way: each stopped check named with why it stopped and where
  // its output is kept, in the run's log folder, which the run names as it ends. Deploys
  // keep no logs.
  const auto logs = checkLogs(scene.repo);
  const std::string out = stripAnsi(readFile(scene.repo.file("out.txt")));
  if (c.road == Road::Deploy) {
    EXPECT_TRUE(logs.empty());
    EXPECT_TRUE(out.ends_with("  ● Run interrupted\n")) << out;
    return;
  }
  ASSERT_EQ(logs.size(), checks) << out;
  for (const auto& [path, text] : logs) {
    expectStoppedCheckLog(path, text, c.sig);
    EXPECT_TRUE(contains(out, "      Full log: " + path.substr(scene.repo.path().size() + 1) + "\n")) << out;
  }
  const std::string why = "      Interrupted: stopped by " + proc::signalConstant(c.sig) + "\n";
  size_t named = 0;
  for (size_t at = out.find(why); at != std::string::npos; at = out.find(why, at + 1)) ++named;
  EXPECT_EQ(named, checks) << out;
  const std::string folder = std::filesystem::path(logs[0].first).parent_path().string();
  const std::string shownFolder = folder.substr(scene.repo.path().size() + 1);
  EXPECT_TRUE(out.ends_with("  ● Run interrupted — check logs kept in " + shownFolder + "\n")) << out;
}

INSTANTIATE_TEST_SUITE_P(RunInterrupt, RunInterruptBySignal,
                         ::testing::Values(InterruptCase{Road::Simple, SIGINT}, InterruptCase{Road::Simple, SIGTERM},
                                           InterruptCase{Road::Simple, SIGHUP}, InterruptCase{Road::Engine, SIGINT},
                                           InterruptCase{Road::Engine, SIGTERM},
                                           InterruptCase{Road::Detected, SIGINT},
                                           InterruptCase{Road::Detected, SIGTERM},
                                           InterruptCase{Road::Detected, SIGHUP},
                                           InterruptCase{Road::Deploy, SIGTERM}),
                         [](const ::testing::TestParamInfo<InterruptCase>& info) {
                           std::string road = roadName(info.param.road);
                           std::erase(road, ' ');
                           return road + "_" + signalWord(info.param.sig);
                         });

// A check that ignores the signal is killed, with what it started, once the grace is
// over, on every road; brisko still dies by the signal and starts nothing more.
class RunInterruptDeafCheck : public ::testing::TestWithParam<Road> {};

TEST_P(RunInterruptDeafCheck, IsKilledAfterTheGrace) {
  Scene scene;
  const size_t checks = scene.prepare(GetParam(), kDeafCheckScript);
  LaunchSpec s = scene.spec(GetParam(), {{"BRISKO_INTERRUPT_GRACE", "100ms"}});
  s.outFile = scene.repo.file("out.txt");
  Launched b(s);
  ASSERT_TRUE(scene.waitForChecks(b, checks)) << readFile(scene.repo.file("out.txt"));

  ASSERT_EQ(::kill(b.pid(), SIGTERM), 0);
  auto end = b.wait(20s);
  ASSERT_TRUE(end.ended) << "brisko still runs after the signal";
  EXPECT_TRUE(WIFSIGNALED(end.status) && WTERMSIG(end.status) == SIGTERM)
      << "status " << end.status << "\n" << readFile(scene.repo.file("out.txt"));
  scene.expectNoCheckProcessLeft();
  EXPECT_FALSE(fs::exists(scene.repo.file("after-ran")));
  EXPECT_FALSE(fs::exists(scene.repo.file("later-ran")));
}

INSTANTIATE_TEST_SUITE_P(RunInterrupt, RunInterruptDeafCheck,
                         ::testing::Values(Road::Simple, Road::Engine, Road::Detected, Road::Deploy),
                         [](const ::testing::TestParamInfo<Road>& info) {
                           std::string road = roadName(info.param);
                           std::erase(road, ' ');
                           return road;
                         });

// Ctrl-C on the terminal reaches only the terminal's foreground group, which the checks
// are not in: brisko passes it on. Through the pre-push hook as well.
TEST(RunInterrupt, CtrlCOnTheTerminal) {
  {
    // `brisko run` itself, with the default grace.
    Scene scene;
    scene.prepare(Road::Simple);
    LaunchSpec s = scene.spec(Road::Simple);
    s.terminal = true;
    Launched b(s);
    ASSERT_TRUE(scene.waitForChecks(b, 1)) << b.output();
    b.type("\x03");
    auto end = b.wait(20s);
    ASSERT_TRUE(end.ended) << b.output();
    EXPECT_TRUE(WIFSIGNALED(end.status) && WTERMSIG(end.status) == SIGINT) << "status " << end.status;
    scene.expectNoCheckProcessLeft();
    EXPECT_EQ(scene.signals(), std::vector<std::string>{"INT"});
    // What the check printed is in its log, which the terminal shows the way to.
    const auto logs = checkLogs(scene.repo);
    ASSERT_EQ(logs.size(), 1u) << b.output();
    expectStoppedCheckLog(logs[0].first, logs[0].second, SIGINT);
    const std::string shown = stripAnsi(b.output());
    const std::string path = logs[0].first.substr(scene.repo.path().size() + 1);
    EXPECT_TRUE(contains(shown, "Interrupted: stopped by SIGINT")) << shown;
    EXPECT_TRUE(contains(shown, "Full log: " + path)) << shown;
    const std::string folder = std::filesystem::path(path).parent_path().string();
    EXPECT_TRUE(contains(shown, "Run interrupted — check logs kept in " + folder)) << shown;
  }

  // `git push` running the pre-push hook, which runs `brisko run`.
  Scene scene;
  TempDir remote, onPath;
  ASSERT_TRUE(proc::output({"git", "init", "-q", "--bare", remote.path()}).ok());
  scene.prepare(Road::Simple);
  scene.repo.git("remote", "add", "origin", remote.path());
  ASSERT_EQ(::symlink(BRISKO_BINARY, onPath.file("brisko").c_str()), 0);
  ASSERT_EQ(runBrisko({.args = {"install-hooks"}, .dir = scene.repo.path()}).exitCode, 0);
  LaunchSpec s = scene.spec(Road::Simple);
  s.program = proc::lookPath("git").value_or("/usr/bin/git");
  s.args = {"push", "-q", "origin", "main"};
  s.path = onPath.path() + ":" + scene.bin.pathWith(true);
  s.terminal = true;
  Launched push(s);
  ASSERT_TRUE(scene.waitForChecks(push, 1)) << push.output();
  push.type("\x03");
  auto end = push.wait(20s);
  ASSERT_TRUE(end.ended) << push.output();
  EXPECT_FALSE(WIFEXITED(end.status) && WEXITSTATUS(end.status) == 0) << push.output();
  scene.expectNoCheckProcessLeft();
  // Ctrl-C reaches git, the hook and brisko together. When git, the terminal's session
  // leader, dies first, the kernel hangs up the foreground group, and a SIGHUP pending
  // beside the SIGINT is delivered first (lower number): brisko then passes on HUP.
  // Either way the check gets exactly one signal from brisko.
  const auto got = scene.signals();
  EXPECT_TRUE(got == std::vector<std::string>{"INT"} || got == std::vector<std::string>{"HUP"})
      << ::testing::PrintToString(got);
  EXPECT_FALSE(
      proc::output({"git", "--git-dir", remote.path(), "rev-parse", "--verify", "-q", "refs/heads/main"}).ok());
}

// The private folders of runs under tmp.
std::vector<std::string> runFolders(const TempDir& tmp) {
  return fs::glob(tmp.file("brisko-run-*")).value_or(std::vector<std::string>{});
}

// A Ctrl-C between two checks, while the run waits with no check running, ends the run as
// one during a check does: no further check starts, the logs kept are named, the run's
// private folder goes, and brisko ends by the signal. Here the run waits for Vault to
// resolve the next stage's environment when the signal comes.
TEST(RunInterrupt, BetweenTwoChecksTheRunStopsAndCleansUp) {
  TempRepo repo;
  TempDir home{"brisko-home-"}, tmp;
  repo.write("brisko.yml", R"(stages:
  - name: first
    checks:
      - name: broken
        run: echo "why it broke"; exit 3
  - name: second
    env:
      PW: vault://secret/app#password
    checks: [touch second-ran]
)");
  repo.commit("init");
  FakeHttpServer vault;
  std::atomic<bool> asked{false}, answer{false};
  vault.on("POST", "/v1/auth/approle/login", [&](const RecordedRequest&) {
    asked = true;
    for (int i = 0; i < 3000 && !answer; ++i) std::this_thread::sleep_for(10ms);
    return FakeResponse{.status = 200,
                        .body = R"({"auth":{"client_token":"t","lease_duration":0}})",
                        .headers = {},
                        .contentType = "application/json"};
  });
  vault.respond("GET", "/v1/secret/data/app", 200, R"({"data":{"data":{"password":"pw"}}})");
  vault.respond("POST", "/v1/auth/token/revoke-self", 204, "");
  Launched b({.args = {"run"},
              .dir = repo.path(),
              .env = {{"VAULT_ADDR", vault.url()},
                      {"VAULT_ROLE_ID", "role"},
                      {"VAULT_SECRET_ID", "sid"},
                      {"TMPDIR", tmp.path()}},
              .home = home.path(),
              .outFile = repo.file("out.txt")});
  ASSERT_TRUE(b.waitUntil([&] { return asked.load(); }, 30s)) << readFile(repo.file("out.txt"));
  EXPECT_EQ(runFolders(tmp).size(), 1u);

  ASSERT_EQ(::kill(b.pid(), SIGINT), 0);
  auto end = b.wait(20s);
  answer = true;
  const std::string out = stripAnsi(readFile(repo.file("out.txt")));
  ASSERT_TRUE(end.ended) << "brisko still waits after the signal\n" << out;
  EXPECT_TRUE(WIFSIGNALED(end.status) && WTERMSIG(end.status) == SIGINT) << "status " << end.status << "\n" << out;
  EXPECT_FALSE(fs::exists(repo.file("second-ran")));
  EXPECT_TRUE(runFolders(tmp).empty()) << "the run's private folder is left";
  const auto logs = checkLogs(repo);
  ASSERT_EQ(logs.size(), 1u) << out;
  EXPECT_TRUE(logs[0].second.ends_with("\n\nwhy it broke\n")) << logs[0].second;
  const std::string folder = std::filesystem::path(logs[0].first).parent_path().string();
  EXPECT_TRUE(contains(out, "Run interrupted — check logs kept in " + folder.substr(repo.path().size() + 1) + "\n"))
      << out;
}

// The same for a Ctrl-C typed at the approval a stage or a deploy asks for on the
// terminal: the answer ends there, as a no, and so does the run.
TEST(RunInterrupt, AtAnApprovalTheRunStopsAndCleansUp) {
  struct Case {
    std::string name;
    std::string pipeline;
    std::string prompt;
  } cases[] = {
      {"stage", "stages:\n  - name: first\n    checks: [touch first-ran]\n  - name: later\n    approve: true\n"
                "    checks: [touch later-ran]\n",
       "Approval: later [y/N]: "},
      {"deploy", "stages:\n  - name: first\n    checks: [touch first-ran]\ndeploy:\n  - name: gated\n"
                 "    approve: true\n    run: touch later-ran\n",
       "requires approval. Continue? [y/N]: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempRepo repo;
    TempDir home{"brisko-home-"}, tmp;
    repo.write("brisko.yml", c.pipeline);
    repo.commit("init");
    Launched b({.args = {"run"}, .dir = repo.path(), .env = {{"TMPDIR", tmp.path()}}, .home = home.path(),
                .terminal = true});
    ASSERT_TRUE(b.waitUntil([&] { return contains(stripAnsi(b.output()), c.prompt); }, 30s)) << b.output();
    EXPECT_EQ(runFolders(tmp).size(), 1u);
    b.type("\x03");
    auto end = b.wait(20s);
    ASSERT_TRUE(end.ended) << "brisko still waits for an answer\n" << b.output();
    EXPECT_TRUE(WIFSIGNALED(end.status) && WTERMSIG(end.status) == SIGINT) << "status " << end.status;
    EXPECT_TRUE(fs::exists(repo.file("first-ran")));
    EXPECT_FALSE(fs::exists(repo.file("later-ran")));
    EXPECT_TRUE(runFolders(tmp).empty()) << "the run's private folder is left";
  }
}

class RunBackground : public RunRepoTest {};

// `sleep 8 &` holds the check's output pipe long after the check is done: the check
// passes about when it ends, on both roads, and the background process does not outlive
// the drain.
TEST_F(RunBackground, CheckIsDoneWhenItsOwnProcessIs) {
  repo.write("bg.sh", "sleep 60 &\necho $! > bg.pid\necho started\n");
  struct Case {
    std::string name;
    std::string pipeline;
  } cases[] = {
      // The stage deadline (20s here) used to end such a check as timed out.
      {"simple runner", "stages:\n  - name: s\n    checks:\n      - name: bg\n        run: sh bg.sh\n"},
      // The engine used to wait for the background process, however long it ran.
      {"engine", "stages:\n  - name: s\n    timeout: 1m\n    checks:\n      - name: bg\n        run: sh bg.sh\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    repo.write("brisko.yml", c.pipeline);
    RunResult r = run({}, {{"BRISKO_STAGE_TIMEOUT", "20s"}});
    std::string out = stripAnsi(r.out);
    EXPECT_EQ(r.exitCode, 0) << out;
    EXPECT_TRUE(RE2::PartialMatch(out, R"(\n    ✓ bg [0-9.]+m?s\n)")) << out;
    EXPECT_EQ(out.find("Timed out"), std::string::npos) << out;
    EXPECT_LT(r.elapsed, 40s);  // not the background's minute
    EXPECT_TRUE(processGone(std::stoi(repo.read("bg.pid")))) << "the background sleep outlived the check";
  }
}

// A check that is one program is the process brisko started: the shell hands over to it
// (exec) instead of waiting for it, and so does a converted job's shell to its bash, run
// in place. The program's parent is brisko itself. A program that is not found is still
// reported in the shell's usual words.
class OneProgramCheck : public ImportedPipelineTest {};

TEST_F(OneProgramCheck, RunsAsTheShellsOwnProcess) {
  struct Case {
    std::string label, file, content;
  } cases[] = {
      {"brisko.yml", "brisko.yml",
       "stages:\n  - name: s\n    checks:\n      - name: parent\n"
       "        run: sh -c 'cat /proc/$PPID/comm > parent.txt' # who started it\n"},
      {"gitlab job", ".gitlab-ci.yml", "test:\n  script:\n    - echo start\n    - cat /proc/$PPID/comm > parent.txt\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempRepo repo;
    const bool converted = c.file != "brisko.yml";
    if (converted) {
      convert(repo, c.file, c.content);
    } else {
      repo.write(c.file, c.content);
      repo.commit("init");
    }
    RunResult r = converted ? runPipeline(repo) : brisko(repo, {"run"});
    EXPECT_EQ(r.exitCode, 0) << r.out << repo.read("brisko.yml");
    EXPECT_EQ(repo.read("parent.txt"), "brisko\n") << repo.read("brisko.yml");
  }

  TempRepo repo;
  repo.write("brisko.yml", "stages:\n  - name: s\n    checks: [no-such-tool --version]\n");
  repo.commit("init");
  const std::string out = stripAnsi(brisko(repo, {"run"}).out);
  EXPECT_TRUE(RE2::PartialMatch(out, R"(\n      [^\n]*no-such-tool: not found\n)")) << out;
  EXPECT_FALSE(contains(out, "exec")) << out;
}

}  // namespace
}  // namespace brisko::testkit
