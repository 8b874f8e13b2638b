// What a run leaves in its private folder and its clone that cannot simply be removed: a
// mount a check made and never took down (an image build that failed or was killed before
// its unmount), an immutable file, a folder of another user. The mounted folder stays
// whole, the run's folder stays with it, and the run says so; so does every later run
// while it stays, and the first run after it can go removes it.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "agent_launch.h"
#include "base/paths.h"
#include "base/procfs.h"
#include "launch.h"
#include "support/kit.h"
#include "support/mounts.h"

namespace brisko::testkit {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kRunPrefix = "brisko-run-";

class RunFolderRemoval : public ::testing::Test {
 protected:
  RunFolderRemoval() {
    precious.write("a.txt", "kept\n");
    precious.write("cache/b.bin", "also kept\n");
    whole = treeFiles(precious.path());
  }

  // `brisko run` in dir with the run's folders in tmp.
  RunResult run(const std::string& dir, const Env& env = {}) const {
    Env all = {{"TMPDIR", tmpPath}, {"PRECIOUS", precious.path()}};
    all.insert(all.end(), env.begin(), env.end());
    return runBrisko({.args = {"run"}, .dir = dir, .env = std::move(all), .home = home.path()});
  }

  // A repository whose pipeline is one check.
  static TempRepo pipeline(std::string_view check, bool clone) {
    TempRepo repo;
    repo.write("brisko.yml", std::string(clone ? "workspace: clone\n" : "") +
                                 "stages:\n  - name: image\n    checks:\n      - name: rootfs\n        run: " +
                                 std::string(check) + "\n");
    repo.commit("pipeline");
    return repo;
  }

  // The names of the runs' folders left in tmp.
  std::vector<std::string> runFolders() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(tmpPath)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  // The run's folder that holds path.
  std::string runFolderOf(const std::string& path) const {
    const std::string rest = path.substr(tmpPath.size() + 1);
    return tmpPath + "/" + rest.substr(0, rest.find('/'));
  }

  // The record of a run's folder names a process its check started.
  bool runRecorded() const {
    for (const auto& e : std::filesystem::directory_iterator(tmpPath)) {
      for (const std::string& line : fileLines(e.path() / ".processes")) {
        if (!line.starts_with("ns ")) return true;
      }
    }
    return false;
  }

  TempDir home{"brisko-home-"};
  TempDir precious{"brisko-precious-"};
  std::map<std::string, std::string> whole;  // what precious holds
  TempDir tmp{"brisko-tmp-"};
  // The mount table names folders with their links resolved.
  std::string tmpPath = *fs::realPath(tmp.path());
  // Gone before the folders above, whatever the test did.
  MountGuard mounts{tmpPath};
  ImmutableGuard flags{tmpPath};
  TempRepo next = pipeline("true", false);  // the next run, of another repository
};

struct LeftMount {
  std::string label;
  bool clone;         // workspace: clone; else the mount is under $BRISKO_RUN_TMP
  std::string mount;  // the check's lines that mount $PRECIOUS
  bool killed;        // the run is killed (SIGKILL) while the mount is there
};

void PrintTo(const LeftMount& m, std::ostream* os) { *os << m.label; }

class RunFolderMount : public RunFolderRemoval, public ::testing::WithParamInterface<LeftMount> {};

// A bind mount of the same file system, left in the run's clone or its private folder, by a
// run that ends or one killed outright: neither that run nor the next enters it.
TEST_P(RunFolderMount, StaysWholeAndIsNamedUntilUnmounted) {
  if (!canMount()) GTEST_SKIP() << "needs root for mount";
  const LeftMount& c = GetParam();
  TempDir marks;
  TempRepo repo = pipeline(c.mount + (c.killed ? " && touch \"$STARTED\" && sleep 60" : ""), c.clone);
  RunResult first;
  if (c.killed) {
    Launched b({.args = {"run"},
                .dir = repo.path(),
                .env = {{"TMPDIR", tmpPath}, {"PRECIOUS", precious.path()}, {"STARTED", marks.file("started")}},
                .home = home.path(),
                .outFile = marks.file("out.txt")});
    ASSERT_TRUE(b.waitUntil([&] { return std::filesystem::exists(marks.file("started")) && runRecorded(); }, 30s))
        << readFile(marks.file("out.txt"));
    ASSERT_EQ(::kill(b.pid(), SIGKILL), 0);
    ASSERT_TRUE(b.wait(30s).ended);
  } else {
    first = run(repo.path());
    EXPECT_EQ(first.exitCode, 0) << first.out << first.err;
    EXPECT_TRUE(contains(stripAnsi(first.out), "✓ Pipeline passed")) << first.out;
  }

  const std::vector<std::string> left = mountsUnder(tmpPath);
  ASSERT_EQ(left.size(), 1u) << ::testing::PrintToString(left);
  const std::string mount = left.front();
  EXPECT_TRUE(mount.ends_with(c.clone ? "/.clone/" + fs::baseName(repo.path()) + "/m" : "/m")) << mount;
  const std::string folder = runFolderOf(mount);
  const std::string said = "  ● Kept the run's folder " + folder + ": " + mount +
                           " still mounted there (unmount it and the next run removes the folder)\n";
  if (!c.killed) {
    EXPECT_EQ(countOf(stripAnsi(first.out), said), 1u) << first.out;
  }
  EXPECT_EQ(treeFiles(precious.path()), whole);
  EXPECT_EQ(treeFiles(mount), whole);

  // The next run, of another repository, tries again and says the same; its own folder goes.
  RunResult again = run(next.path());
  EXPECT_EQ(again.exitCode, 0) << again.out << again.err;
  EXPECT_EQ(countOf(stripAnsi(again.out), said), 1u) << again.out;
  EXPECT_EQ(treeFiles(precious.path()), whole);
  EXPECT_EQ(runFolders(), std::vector<std::string>{fs::baseName(folder)});

  // Unmounted, the folder goes with the next run, without a word.
  unmountAllUnder(tmpPath);
  RunResult after = run(next.path());
  EXPECT_EQ(after.exitCode, 0) << after.out << after.err;
  EXPECT_FALSE(contains(after.out, "Kept the run's folder")) << after.out;
  EXPECT_EQ(runFolders(), std::vector<std::string>{});
  EXPECT_EQ(treeFiles(precious.path()), whole);
}

const std::string kMountInClone = "mkdir m && mount --bind \"$PRECIOUS\" m";
const std::string kMountInRunTmp = "mkdir \"$BRISKO_RUN_TMP/m\" && mount --bind \"$PRECIOUS\" \"$BRISKO_RUN_TMP/m\"";

INSTANTIATE_TEST_SUITE_P(Runs, RunFolderMount,
                         ::testing::Values(LeftMount{"in the clone", true, kMountInClone, false},
                                           LeftMount{"under BRISKO_RUN_TMP", false, kMountInRunTmp, false},
                                           LeftMount{"in the clone of a killed run", true, kMountInClone, true},
                                           LeftMount{"under BRISKO_RUN_TMP of a killed run", false, kMountInRunTmp,
                                                     true}),
                         [](const auto& info) { return paramName(info.param.label); });

// A process of this user for as long as it lives.
class Sleeper {
 public:
  Sleeper() : pid_(::fork()) {
    if (pid_ == 0) {
      ::execl("/bin/sleep", "sleep", "600", static_cast<char*>(nullptr));
      ::_exit(127);
    }
  }
  ~Sleeper() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  Sleeper(const Sleeper&) = delete;
  Sleeper& operator=(const Sleeper&) = delete;
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_;
};

struct MountOver {
  std::string label;
  bool byCheck;  // the run's check mounts over its own $BRISKO_RUN_TMP; else a killed run's folder is mounted over
};

void PrintTo(const MountOver& m, std::ostream* os) { *os << m.label; }

class RunFolderMountOver : public RunFolderRemoval, public ::testing::WithParamInterface<MountOver> {};

// A mount over a run's folder itself is no run's: each later run names it, and neither
// makes a lock file there nor ends the processes a record there lists. Once it is
// unmounted, the folder goes with the next run.
TEST_P(RunFolderMountOver, IsNeitherWrittenNorRead) {
  if (!canMount()) GTEST_SKIP() << "needs root for mount";
  const MountOver& c = GetParam();
  const Sleeper sleeper;
  ASSERT_GT(sleeper.pid(), 0);
  const std::optional<procfs::Stat> st = procfs::stat(sleeper.pid());
  ASSERT_TRUE(st);
  // What is mounted lists the sleeper as a process of the run whose folder it covers.
  precious.write(".processes", fmt::format("ns {}\n{} {}\n", procfs::pidNamespace(), sleeper.pid(), st->startTicks));
  whole = treeFiles(precious.path());

  std::string folder;
  if (c.byCheck) {
    TempRepo repo = pipeline("mount --bind \"$PRECIOUS\" \"$BRISKO_RUN_TMP\"", false);
    const RunResult first = run(repo.path());
    EXPECT_EQ(first.exitCode, 0) << first.out << first.err;
    const std::vector<std::string> folders = runFolders();
    ASSERT_EQ(folders.size(), 1u);
    folder = tmpPath + "/" + folders.front();
  } else {
    const pid_t gone = ::fork();
    if (gone == 0) ::_exit(0);
    ASSERT_EQ(::waitpid(gone, nullptr, 0), gone);
    folder = tmpPath + "/" + std::string(kRunPrefix) + std::to_string(gone) + "-1";
    writeFile(folder, ".lock", "");
    writeFile(folder, ".processes", "ns " + procfs::pidNamespace() + "\n");
    ASSERT_TRUE(bindMount(precious.path(), folder));
  }
  ASSERT_EQ(mountsUnder(tmpPath), std::vector<std::string>{folder});
  const std::string said = "  ● Kept the run's folder " + folder + ": " + folder +
                           " still mounted there (unmount it and the next run removes the folder)\n";

  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    const RunResult again = run(next.path());
    EXPECT_EQ(again.exitCode, 0) << again.out << again.err;
    EXPECT_EQ(countOf(stripAnsi(again.out), said), 1u) << again.out;
    EXPECT_EQ(treeFiles(precious.path()), whole);
    EXPECT_FALSE(processEnded(sleeper.pid()));
  }
  EXPECT_EQ(runFolders(), std::vector<std::string>{fs::baseName(folder)});

  unmountAllUnder(tmpPath);
  const RunResult after = run(next.path());
  EXPECT_EQ(after.exitCode, 0) << after.out << after.err;
  EXPECT_FALSE(contains(after.out, "Kept the run's folder")) << after.out;
  EXPECT_EQ(runFolders(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Runs, RunFolderMountOver,
                         ::testing::Values(MountOver{"over BRISKO_RUN_TMP by its check", true},
                                           MountOver{"over a killed run's folder", false}),
                         [](const auto& info) { return paramName(info.param.label); });

// An immutable file keeps the run's folder: the run names it, and so does every later run
// until it can go.
TEST_F(RunFolderRemoval, AnImmutableFileIsNamedByEveryRun) {
  if (!canMakeImmutable(tmpPath)) GTEST_SKIP() << "needs root and a file system with immutable files";
  TempRepo repo = pipeline("touch \"$BRISKO_RUN_TMP/stuck\" && chattr +i \"$BRISKO_RUN_TMP/stuck\"", false);
  RunResult first = run(repo.path());
  EXPECT_EQ(first.exitCode, 0) << first.out << first.err;
  const std::vector<std::string> folders = runFolders();
  ASSERT_EQ(folders.size(), 1u);
  const std::string folder = tmpPath + "/" + folders.front();
  ASSERT_TRUE(folders.front().starts_with(kRunPrefix)) << folders.front();
  const std::string said = "  ● Could not remove the run's folder " + folder + ": unlinkat " + folder +
                           "/stuck: operation not permitted\n";
  EXPECT_EQ(countOf(stripAnsi(first.out), said), 1u) << first.out;

  RunResult again = run(next.path());
  EXPECT_EQ(again.exitCode, 0) << again.out << again.err;
  EXPECT_EQ(countOf(stripAnsi(again.out), said), 1u) << again.out;
  EXPECT_EQ(runFolders(), folders);

  clearImmutableUnder(tmpPath);
  RunResult after = run(next.path());
  EXPECT_FALSE(contains(after.out, "Could not remove")) << after.out;
  EXPECT_EQ(runFolders(), std::vector<std::string>{});
}

// An ordinary user's run gets back the rights a check took from its own folders, so those
// go; a folder another user made in a killed run's folder (a check that ran sudo) cannot,
// and each run names what stays until it can go.
TEST_F(RunFolderRemoval, AnotherUsersFolderIsNamedByEveryRun) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run brisko as another user";
  constexpr uid_t kUser = 54321;
  TempRepo repo = pipeline(
      "mkdir -p \"$BRISKO_RUN_TMP/ro/sub\" && touch \"$BRISKO_RUN_TMP/ro/sub/f\" && chmod -R a-w \"$BRISKO_RUN_TMP/ro\"",
      false);
  // A pid no process has now, for the killed run's folder.
  const pid_t gone = ::fork();
  if (gone == 0) ::_exit(0);
  ASSERT_EQ(::waitpid(gone, nullptr, 0), gone);
  const std::string left = tmpPath + "/" + std::string(kRunPrefix) + std::to_string(gone) + "-1";
  writeFile(left, ".lock", "");
  writeFile(left, "cache/f", "root's\n");
  home.write(".gitconfig", "");
  for (const std::string& dir : {repo.path(), home.path(), tmpPath}) chownTree(dir, kUser);
  ASSERT_EQ(::chown((left + "/cache").c_str(), 0, 0), 0);
  ASSERT_EQ(::chown((left + "/cache/f").c_str(), 0, 0), 0);

  TempDir marks;
  auto runAsUser = [&](const TempRepo& in) {
    const std::string out = marks.file("out.txt");
    Launched b({.args = {"run"},
                .dir = in.path(),
                .env = {{"TMPDIR", tmpPath}, {"GIT_CONFIG_GLOBAL", home.file(".gitconfig")}},
                .home = home.path(),
                .outFile = out,
                .uid = kUser});
    const Launched::Ended end = b.wait(60s);
    EXPECT_TRUE(end.ended && WIFEXITED(end.status) && WEXITSTATUS(end.status) == 0) << readFile(out);
    return stripAnsi(readFile(out));
  };
  const std::string said = "  ● Could not remove the run's folder " + left + ": unlinkat " + left +
                           "/cache/f: permission denied\n";
  const std::string first = runAsUser(repo);
  EXPECT_EQ(countOf(first, said), 1u) << first;
  EXPECT_EQ(countOf(first, "  ● "), 1u) << first;  // its own read-only folder went
  EXPECT_EQ(runFolders(), std::vector<std::string>{fs::baseName(left)});
  chownTree(next.path(), kUser);
  EXPECT_EQ(countOf(runAsUser(next), said), 1u);

  chownTree(left, kUser);
  const std::string after = runAsUser(next);
  EXPECT_FALSE(contains(after, "Could not remove")) << after;
  EXPECT_EQ(runFolders(), std::vector<std::string>{});
}

// A run's folder that a run was removing when it was killed goes with the next run once
// its remover is gone; one whose remover lives is left to it.
TEST_F(RunFolderRemoval, AFolderWhoseRemovalWasCutShortGoesOnceItsRemoverIsGone) {
  // A pid no process has now: the child's, once reaped.
  const pid_t dead = ::fork();
  if (dead == 0) ::_exit(0);
  ASSERT_GT(dead, 0);
  ::waitpid(dead, nullptr, 0);
  const std::string cut = fmt::format("{}/brisko-gone-{}-brisko-run-{}-1", tmpPath, dead, dead);
  const std::string busy = fmt::format("{}/brisko-gone-{}-brisko-run-{}-2", tmpPath, ::getpid(), dead);
  for (const std::string& dir : {cut, busy}) writeFile(dir, "clone/left.txt", "left\n");

  const RunResult r = run(next.path());
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_FALSE(contains(r.out + r.err, "run's folder")) << r.out << r.err;
  EXPECT_EQ(runFolders(), std::vector<std::string>{fs::baseName(busy)});
}

}  // namespace
}  // namespace brisko::testkit
