// What a check or a deploy starts ends with it, even what left its process group and
// session (`setsid`): when brisko is stopped (a signal, Ctrl-C on its terminal) and when
// the check ends by itself; after a SIGKILL of brisko, the next run ends it. A long
// command reaches the shell without a file that a kill of brisko could leave behind. A
// run in another PID namespace keeps its private folder while a run here starts.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "base/process.h"
#include "launch.h"
#include "support/kit.h"

namespace brisko::testkit {
namespace {

using namespace std::chrono_literals;

// Starts a daemon in a session of its own, records its pid and the check's, and waits.
constexpr std::string_view kDaemonScript = R"(setsid sh -c 'echo $$ >> "$PIDS"; exec sleep 300' </dev/null >/dev/null 2>&1 &
echo $$ >> "$PIDS"
wait
)";

// The ways brisko starts the script.
enum class StopRoad { Simple, Engine, Detected, DeployStep, DeployCommand };

struct StopScene {
  explicit StopScene(StopRoad road) {
    repo.write("check.sh", kDaemonScript);
    switch (road) {
      case StopRoad::Simple:
        repo.write("brisko.yml", "stages:\n  - name: test\n    checks: [sh check.sh]\n");
        break;
      case StopRoad::Engine:
        repo.write("brisko.yml", "stages:\n  - name: test\n    timeout: 10m\n    checks: [sh check.sh]\n");
        break;
      case StopRoad::Detected:
        repo.write("go.mod", "module example.com/app\n\ngo 1.22\n");
        bin.add("go", {.script = "sh " + repo.file("check.sh")});
        break;
      case StopRoad::DeployStep:
        repo.write("brisko.yml",
                   "stages:\n  - name: build\n    checks: [true]\ndeploy:\n  - name: prod\n    run: sh check.sh\n");
        break;
      case StopRoad::DeployCommand:
        bin.add("railway", {.script = "sh " + repo.file("check.sh")});
        break;
    }
    repo.commit("init");
    args = road == StopRoad::DeployCommand ? std::vector<std::string>{"deploy", "railway"} : std::vector<std::string>{"run"};
  }

  LaunchSpec spec(bool terminal = false) {
    LaunchSpec s{.args = args,
                 .dir = repo.path(),
                 .env = {{"PIDS", repo.file("pids")}, {"BRISKO_INTERRUPT_GRACE", "1s"}, {"BRISKO_OUTPUT_DRAIN", "1s"}},
                 .path = bin.pathWith(true),
                 .home = home.path(),
                 .terminal = terminal};
    if (!terminal) s.outFile = repo.file("out.txt");
    return s;
  }

  bool waitForScript(Launched& b) {
    return b.waitUntil([&] { return fileLines(repo.file("pids")).size() >= 2; }, 30s);
  }

  // The daemon and the check (and the script's other processes) are gone; what is not is
  // killed (by pid) so that a failing test leaves nothing behind.
  void expectNothingLeft(size_t count = 2) {
    const auto pids = fileLines(repo.file("pids"));
    EXPECT_EQ(pids.size(), count);
    for (const auto& line : pids) {
      const pid_t pid = std::stoi(line);
      EXPECT_TRUE(processGone(pid)) << "process " << pid << " outlived brisko";
      ::kill(pid, SIGKILL);
    }
  }

  TempRepo repo;
  TempDir home{"brisko-home-"};
  FakeBin bin;
  std::vector<std::string> args;
};

const char* stopRoadName(StopRoad r) {
  switch (r) {
    case StopRoad::Simple: return "simple runner";
    case StopRoad::Engine: return "engine";
    case StopRoad::Detected: return "no pipeline file";
    case StopRoad::DeployStep: return "deploy step";
    case StopRoad::DeployCommand: return "deploy command";
  }
  return "";
}

TEST(StopReap, SetsidDaemonEndsWithASignal) {
  const std::pair<StopRoad, int> cases[] = {{StopRoad::Simple, SIGTERM},   {StopRoad::Engine, SIGINT},
                                            {StopRoad::Detected, SIGTERM}, {StopRoad::DeployStep, SIGTERM},
                                            {StopRoad::DeployCommand, SIGINT}};
  for (const auto& [road, sig] : cases) {
    SCOPED_TRACE(std::string(stopRoadName(road)) + ", " + proc::signalConstant(sig));
    StopScene scene(road);
    Launched b(scene.spec());
    ASSERT_TRUE(scene.waitForScript(b)) << readFile(scene.repo.file("out.txt"));
    ASSERT_EQ(::kill(b.pid(), sig), 0);
    auto end = b.wait(30s);
    ASSERT_TRUE(end.ended) << "brisko still runs after the signal";
    EXPECT_TRUE(WIFSIGNALED(end.status) && WTERMSIG(end.status) == sig) << readFile(scene.repo.file("out.txt"));
    scene.expectNothingLeft();
  }
}

// Ctrl-C reaches only the terminal's foreground group; the daemon is in none of brisko's.
TEST(StopReap, SetsidDaemonEndsWithCtrlC) {
  for (StopRoad road : {StopRoad::Simple, StopRoad::DeployStep}) {
    SCOPED_TRACE(stopRoadName(road));
    StopScene scene(road);
    Launched b(scene.spec(true));
    ASSERT_TRUE(scene.waitForScript(b)) << b.output();
    b.type("\x03");
    auto end = b.wait(30s);
    ASSERT_TRUE(end.ended) << b.output();
    EXPECT_TRUE(WIFSIGNALED(end.status) && WTERMSIG(end.status) == SIGINT) << b.output();
    scene.expectNothingLeft();
  }
}

// A check that starts a daemon and ends: the daemon ends with it, and the run goes on.
TEST(StopReap, SetsidDaemonEndsWithTheCheck) {
  for (StopRoad road : {StopRoad::Simple, StopRoad::Engine, StopRoad::DeployStep, StopRoad::DeployCommand}) {
    SCOPED_TRACE(stopRoadName(road));
    StopScene scene(road);
    // The script ends once the daemon has written its pid.
    scene.repo.write("check.sh", std::string(kDaemonScript.substr(0, kDaemonScript.find("wait"))) +
                                     "while [ \"$(wc -l < \"$PIDS\")\" -lt 2 ]; do sleep 0.02; done\n");
    scene.repo.commit("end");
    Launched b(scene.spec());
    auto end = b.wait(60s);
    ASSERT_TRUE(end.ended);
    EXPECT_TRUE(WIFEXITED(end.status) && WEXITSTATUS(end.status) == 0) << readFile(scene.repo.file("out.txt"));
    scene.expectNothingLeft();
  }
}

// SIGKILL gives brisko no chance to clean up: a command too long for one argument must
// reach sh without a file in $TMPDIR (it may hold what the command holds).
TEST(StopReap, LongCommandLeavesNoFileAfterSigkill) {
  StopScene scene(StopRoad::Simple);
  const std::string filler = "# " + std::string(200 * 1024, 'x') + "\n";
  scene.repo.write("brisko.yml", "stages:\n  - name: test\n    checks:\n      - name: long\n        run: |\n          " +
                                     filler + "          echo $$ >> \"$PIDS\"\n          echo $$ >> \"$PIDS\"\n"
                                              "          exec sleep 300\n");
  scene.repo.commit("long");
  TempDir tmp;
  LaunchSpec s = scene.spec();
  s.env.emplace_back("TMPDIR", tmp.path());
  Launched b(s);
  ASSERT_TRUE(scene.waitForScript(b)) << readFile(scene.repo.file("out.txt"));
  ASSERT_EQ(::kill(b.pid(), SIGKILL), 0);
  ASSERT_TRUE(b.wait(30s).ended);
  auto leftFiles = [&] {
    std::vector<std::string> left;
    for (const auto& e : std::filesystem::directory_iterator(tmp.path())) left.push_back(e.path().filename());
    return left;
  };
  // The run's own private folder is the one thing a SIGKILL leaves; no command file.
  for (const std::string& name : leftFiles()) EXPECT_TRUE(name.starts_with("brisko-run-")) << name;
  // The files are what this test is about: it ends the check's sleep itself.
  for (const auto& line : fileLines(scene.repo.file("pids"))) ::kill(std::stoi(line), SIGKILL);
  // The next run removes what the killed one left.
  scene.repo.write("brisko.yml", "stages:\n  - name: test\n    checks: [true]\n");
  Launched next(s);
  auto end = next.wait(60s);
  ASSERT_TRUE(end.ended);
  EXPECT_TRUE(leftFiles().empty()) << ::testing::PrintToString(leftFiles());
}

// True when the record of the one run folder under tmpDir lists every pid ("<pid> <start>" lines).
bool recordNames(const std::string& tmpDir, const std::vector<std::string>& pids) {
  for (const auto& e : std::filesystem::directory_iterator(tmpDir)) {
    std::vector<std::string> recorded;
    for (const std::string& line : fileLines(e.path() / ".processes")) recorded.push_back(line.substr(0, line.find(' ')));
    return std::ranges::all_of(pids, [&](const std::string& pid) { return std::ranges::count(recorded, pid) > 0; });
  }
  return false;
}

// A trivial pipeline in a repository of its own, run with the given temporary folder;
// true when it passed.
bool runTrivialPipeline(const StopScene& scene, const std::string& tmpDir) {
  TempRepo repo;
  repo.write("brisko.yml", "stages:\n  - name: test\n    checks: [true]\n");
  repo.commit("init");
  Launched b({.args = {"run"},
              .dir = repo.path(),
              .env = {{"TMPDIR", tmpDir}},
              .path = scene.bin.pathWith(true),
              .home = scene.home.path(),
              .outFile = repo.file("out.txt")});
  auto end = b.wait(60s);
  EXPECT_TRUE(end.ended);
  EXPECT_TRUE(WIFEXITED(end.status) && WEXITSTATUS(end.status) == 0) << readFile(repo.file("out.txt"));
  return end.ended && WIFEXITED(end.status) && WEXITSTATUS(end.status) == 0;
}

// SIGKILL gives brisko no chance to end anything: the next run ends what the killed run
// started (the check, its child and a daemon in a session of its own) and removes its
// private folder.
TEST(StopReap, NextRunEndsWhatASigkilledRunStarted) {
  for (StopRoad road : {StopRoad::Simple, StopRoad::Engine, StopRoad::Detected}) {
    SCOPED_TRACE(stopRoadName(road));
    StopScene scene(road);
    scene.repo.write("check.sh", "sleep 300 &\necho $! >> \"$PIDS\"\n" + std::string(kDaemonScript));
    scene.repo.commit("child");
    TempDir tmp;
    LaunchSpec s = scene.spec();
    s.env.emplace_back("TMPDIR", tmp.path());
    Launched b(s);
    ASSERT_TRUE(b.waitUntil([&] { return fileLines(scene.repo.file("pids")).size() >= 3; }, 30s))
        << readFile(scene.repo.file("out.txt"));
    // A run records a check, and what the check starts, only once it has run a moment; a
    // kill before that is the documented gap, so the kill waits until the record names all three.
    ASSERT_TRUE(b.waitUntil([&] { return recordNames(tmp.path(), fileLines(scene.repo.file("pids"))); }, 30s))
        << readFile(scene.repo.file("out.txt"));
    ASSERT_EQ(::kill(b.pid(), SIGKILL), 0);
    ASSERT_TRUE(b.wait(30s).ended);
    EXPECT_TRUE(runTrivialPipeline(scene, tmp.path()));
    scene.expectNothingLeft(3);
    std::vector<std::string> left;
    for (const auto& e : std::filesystem::directory_iterator(tmp.path())) left.push_back(e.path().filename());
    EXPECT_TRUE(left.empty()) << ::testing::PrintToString(left);
  }
}

// A run inside a PID namespace of its own that shares the temporary folder (a container,
// `unshare`): the pid in its folder's name names no process here (or another one), yet
// the folder stays while that run lives and a run here starts and ends.
TEST(StopReap, RunInAnotherPidNamespaceKeepsItsFolder) {
  auto unshare = proc::lookPath("unshare");
  const std::vector<std::string> flags = {"-r", "-p", "-f", "--mount-proc"};
  std::vector<std::string> probe = {unshare.value_or("unshare")};
  probe.insert(probe.end(), flags.begin(), flags.end());
  probe.emplace_back("true");
  if (!unshare || !proc::output(probe).ok()) GTEST_SKIP() << "this system lets no process make a PID namespace";
  StopScene scene(StopRoad::Simple);
  scene.repo.write("brisko.yml", R"(stages:
  - name: test
    checks:
      - name: wait
        run: |
          touch "$PIDS.started"
          while [ ! -e "$PIDS.go" ]; do sleep 0.05; done
          test -d "$BRISKO_RUN_TMP" && echo kept > "$PIDS.result"
)");
  scene.repo.commit("wait");
  TempDir tmp;
  // Inside, brisko gets the pid that a process here just had and gave up.
  pid_t gone = ::fork();
  if (gone == 0) ::_exit(0);
  ::waitpid(gone, nullptr, 0);
  LaunchSpec s = scene.spec();
  s.program = *unshare;
  s.args = flags;
  for (std::string a : {"sh", "-c", "echo \"$1\" > /proc/sys/kernel/ns_last_pid 2>/dev/null; \"$0\" run",
                        BRISKO_BINARY}) {
    s.args.push_back(a);
  }
  s.args.push_back(std::to_string(gone - 1));
  s.env.emplace_back("TMPDIR", tmp.path());
  Launched inner(s);
  ASSERT_TRUE(inner.waitUntil([&] { return std::filesystem::exists(scene.repo.file("pids.started")); }, 30s))
      << readFile(scene.repo.file("out.txt"));
  EXPECT_TRUE(runTrivialPipeline(scene, tmp.path()));
  writeFile(scene.repo.path(), "pids.go", "");
  auto end = inner.wait(60s);
  ASSERT_TRUE(end.ended);
  EXPECT_TRUE(WIFEXITED(end.status) && WEXITSTATUS(end.status) == 0) << readFile(scene.repo.file("out.txt"));
  EXPECT_EQ(readFile(scene.repo.file("pids.result")), "kept\n");
}

}  // namespace
}  // namespace brisko::testkit
