// What lies around a run's clone on the machine: the temporary folder its checks get, brisko
// itself as its checks can find it in /proc, and the cost of the developer's sparse files.
// Each run starts from a developer's checkout (a remote, a second branch, a stash entry, an
// uncommitted edit, staged, untracked and ignored files) with a private HOME and a real
// global git configuration, and must leave it as it was.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "agent_launch.h"
#include "base/fs.h"
#include "base/paths.h"
#include "base/strings.h"
#include "base/yaml.h"
#include "launch.h"
#include "support/developer_work.h"
#include "support/imported_pipeline.h"
#include "support/kit.h"

namespace brisko::testkit {
namespace {

using namespace std::chrono_literals;

// A hand-written pipeline that runs in a clone: one stage, a check for each line.
std::string clonePipeline(const std::vector<std::string>& checks) {
  std::string text = "workspace: clone\nstages:\n  - name: machine\n    checks:\n";
  for (const std::string& c : checks) text += "      - " + yaml::scalar(c) + "\n";
  return text;
}

// What follows `label` up to the end of its line in text; nullopt when it is not there.
std::optional<std::string> valueAfter(const std::string& text, const std::string& label) {
  const std::size_t at = text.find(label);
  if (at == std::string::npos) return std::nullopt;
  const std::size_t from = at + label.size();
  return text.substr(from, text.find('\n', from) - from);
}

class RunCloneMachine : public ImportedPipelineTest {
 protected:
  // The developer's checkout with brisko.yml committed in it.
  void checkout(const std::vector<std::string>& checks) {
    repo.write("brisko.yml", clonePipeline(checks));
    work.emplace(repo);
  }

  // `brisko run --verbose`, its checks' output on standard error, the caller's TMPDIR tmp.
  RunResult run() { return brisko(repo, {"run", "--verbose"}, {{"TMPDIR", tmp.path()}}); }

  static void expectPassedQuietly(const RunResult& r) {
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_TRUE(contains(stripAnsi(r.out), "✓ Pipeline passed")) << r.out << r.err;
    EXPECT_FALSE(contains(r.out + r.err, "run's folder")) << r.out << r.err;
  }

  TempRepo repo;
  std::optional<DeveloperCheckout> work;
  TempDir tmp{"brisko-tmp-"};  // the caller's temporary folder
};

// A check that empties its temporary folder, dot files too, empties its own: the caller's
// temporary folder, which the run's folder lies in, keeps another program's files, and the
// clone is whole for the next check. A check that removes the folder itself, and files of
// the run's own, leaves the run to end as its checks decide, its folder gone without a word;
// the next check has its temporary folder again.
TEST_F(RunCloneMachine, EmptyingTheChecksTemporaryFolderSparesTheCallers) {
  tmp.write("other-program/state.db", "theirs\n");
  tmp.write(".X0-lock", "0\n");
  tmp.write(".cache/dot.txt", "theirs too\n");
  const auto callers = treeFiles(tmp.path());
  checkout({
      "echo \"tmpdir: $TMPDIR\"; echo \"tmp: $TMP\"; echo \"temp: $TEMP\"",
      "touch \"$TMPDIR/mine\" \"$TMPDIR/.mine\" && rm -rf \"$TMPDIR\"/* \"$TMPDIR\"/.[!.]* && rm -rf "
      "\"${TMPDIR:-/tmp}\"/* && ls -A \"$TMPDIR\" | wc -l | sed 's/^ */left: /'",
      "rm -rf \"$TMPDIR\" \"$BRISKO_RUN_TMP/.processes\" \"$BRISKO_RUN_TMP/.lock\"",
      "f=$(mktemp) && cat README.md notes.txt && echo \"made in: ${f%/*}\"",
  });
  const auto before = work->state();

  const RunResult r = run();
  expectPassedQuietly(r);
  const auto tmpdir = valueAfter(r.err, "tmpdir: ");
  ASSERT_TRUE(tmpdir) << r.err;
  EXPECT_EQ(valueAfter(r.err, "tmp: "), tmpdir) << r.err;
  EXPECT_EQ(valueAfter(r.err, "temp: "), tmpdir) << r.err;
  EXPECT_NE(*tmpdir, tmp.path());
  EXPECT_TRUE(tmpdir->starts_with(tmp.path() + "/brisko-run-")) << *tmpdir;
  EXPECT_TRUE(contains(r.err, "left: 0\n")) << r.err;
  EXPECT_EQ(valueAfter(r.err, "made in: "), tmpdir) << r.err;
  EXPECT_TRUE(contains(r.err, "edited, not committed\nuntracked\n")) << r.err;

  EXPECT_EQ(treeFiles(tmp.path()), callers);
  EXPECT_EQ(work->state(), before);
}

// The road a clone run's checks take: the simple runner (through the shell) or the engine
// (each check started directly), which a stage's time-out calls for.
struct CheckRoad {
  std::string label;
  std::string stageSetting;  // a line of the stage's
};

void PrintTo(const CheckRoad& r, std::ostream* os) { *os << r.label; }

class RunCloneHandover : public RunCloneMachine, public ::testing::WithParamInterface<CheckRoad> {
 protected:
  // The checks, each a program and its arguments, with the scripts they run outside the
  // clone, so that each still finds its own wherever the one before left it; each may be
  // let fail.
  void checkoutRunning(const std::vector<std::string>& checks, bool allowFailure = false) {
    std::string text = "workspace: clone\nstages:\n  - name: machine\n" + GetParam().stageSetting + "    checks:\n";
    for (const std::string& c : checks) {
      text += allowFailure ? "      - run: " + yaml::scalar(c) + "\n        allow_failure: true\n"
                           : "      - " + yaml::scalar(c) + "\n";
    }
    repo.write("brisko.yml", text);
    work.emplace(repo);
  }

  std::string script(const std::string& name, const std::string& body) {
    return "sh " + scripts.write(name, body);
  }

  // The developer's folder outside the checkout that the first check hands on a link to.
  RunResult runHandingOn() {
    return brisko(repo, {"run", "--verbose"}, {{"TMPDIR", tmp.path()}, {"OUTSIDE", outside.path()}});
  }

  TempDir scripts, outside;
};

// A link a check leaves in place of its temporary folder is never followed by the next
// check: emptying "$TMPDIR" there empties a folder of the run's own, and the run goes on.
TEST_P(RunCloneHandover, ALinkInPlaceOfTheTemporaryFolderIsNeverFollowed) {
  outside.write("theirs/keep.txt", "keep\n");
  const auto theirs = treeFiles(outside.path());
  checkoutRunning({
      script("swap.sh", "rm -rf \"$TMPDIR\" && ln -s \"$OUTSIDE\" \"$TMPDIR\""),
      script("empty.sh", "rm -rf \"${TMPDIR:?}\"/* && test -d \"$TMPDIR\" && test ! -L \"$TMPDIR\""),
      script("again.sh", "rm -rf \"$TMPDIR\" && mkdir \"$TMPDIR\" && ln -s \"$OUTSIDE\" \"$TMPDIR/in\""),
      script("empty-again.sh", "rm -rf \"${TMPDIR:?}\"/* && test -z \"$(ls -A \"$TMPDIR\")\""),
  });
  const auto before = work->state();

  const RunResult r = runHandingOn();
  expectPassedQuietly(r);
  EXPECT_EQ(treeFiles(outside.path()), theirs);
  EXPECT_EQ(work->state(), before);
  EXPECT_TRUE(treeFiles(tmp.path()).empty()) << ::testing::PrintToString(treeFiles(tmp.path()));
}

// A check that leaves a link in place of the clone's folder stops the run: the next check,
// which would empty its folder, never starts, nor does any after it; the run fails, saying
// what it found there, and the clean-up removes the link, never what it leads to.
TEST_P(RunCloneHandover, ALinkInPlaceOfTheClonesFolderStopsTheRun) {
  outside.write("theirs/keep.txt", "keep\n");
  outside.write("notes.txt", "theirs\n");
  const auto theirs = treeFiles(outside.path());
  checkoutRunning({
      script("swap.sh", "top=$PWD && cd / && rm -rf \"$top\" && ln -s \"$OUTSIDE\" \"$top\""),
      "find . -mindepth 1 -delete",
      script("later.sh", "touch \"$OUTSIDE/later\""),
  });
  const auto before = work->state();

  const RunResult r = runHandingOn();
  const std::string out = stripAnsi(r.out + r.err);
  EXPECT_NE(r.exitCode, 0) << out;
  EXPECT_TRUE(contains(out, "workspace: clone: the run's clone is no longer its own: its folder is now a link to " +
                                outside.path() + "; nothing more runs"))
      << out;
  EXPECT_FALSE(contains(out, "Pipeline passed")) << out;
  EXPECT_EQ(treeFiles(outside.path()), theirs);
  EXPECT_EQ(work->state(), before);
  EXPECT_TRUE(treeFiles(tmp.path()).empty()) << ::testing::PrintToString(treeFiles(tmp.path()));
}

// A script that removes the folder dir names (a shell word) and makes it again until it
// has its old inode number (as many tries as a file system that gives freed numbers back
// needs), the last one made staying, then runs `then` in it.
std::string madeAgainOnItsInode(const std::string& dir, const std::string& then) {
  return "dir=" + dir + " && old=$(stat -c %i \"$dir\") && cd / && rm -rf \"$dir\" && n=0 && "
         "while mkdir \"$dir\" && [ \"$(stat -c %i \"$dir\")\" != \"$old\" ] && [ $n -lt 30 ]; do "
         "rmdir \"$dir\"; n=$((n + 1)); done && echo \"made again after $n tries\" && cd \"$dir\" && " + then;
}

// A check that makes the clone's folder again, on its inode number if it can, with `.git`
// linked to the developer's, stops the run: the next check, which would delete a branch
// and the stash, never starts; the run fails, saying what it found there, though every
// check may fail.
TEST_P(RunCloneHandover, TheClonesFolderMadeAgainStopsTheRun) {
  checkoutRunning({script("again.sh", madeAgainOnItsInode("$PWD", "ln -s \"$DEVELOPERS/.git\" .git")),
                   script("harm.sh", "git branch -D second; git stash clear"),
                   script("later.sh", "touch \"$DEVELOPERS/later\"")},
                  true);
  const auto before = work->state();

  const RunResult r = brisko(repo, {"run", "--verbose"}, {{"TMPDIR", tmp.path()}, {"DEVELOPERS", repo.path()}});
  const std::string out = stripAnsi(r.out + r.err);
  EXPECT_NE(r.exitCode, 0) << out;
  EXPECT_TRUE(contains(out, "workspace: clone: the run's clone is no longer its own: its folder is now another "
                            "folder; nothing more runs"))
      << out;
  EXPECT_FALSE(contains(out, "Pipeline passed")) << out;
  EXPECT_EQ(work->state(), before);
  EXPECT_FALSE(fs::exists(repo.file("later")));
  EXPECT_TRUE(treeFiles(tmp.path()).empty()) << ::testing::PrintToString(treeFiles(tmp.path()));
}

// The temporary folder made again by a check, on its inode number if it can, with a file
// of its own in it, is put aside: the next check has an empty folder of the run's own. No
// check holds a descriptor of the run's folders.
TEST_P(RunCloneHandover, TheTemporaryFolderMadeAgainIsNotHandedOn) {
  checkoutRunning({
      script("fds.sh", "for f in /proc/$$/fd/*; do t=$(readlink \"$f\"); "
                       "if [ \"$t\" = \"$PWD\" ] || [ \"$t\" = \"$TMPDIR\" ]; then echo \"inherited: $f\"; exit 1; fi; "
                       "done"),
      script("again.sh", madeAgainOnItsInode("$TMPDIR", "touch planted")),
      script("empty.sh", "test -d \"$TMPDIR\" && test ! -L \"$TMPDIR\" && test -z \"$(ls -A \"$TMPDIR\")\""),
  });
  const auto before = work->state();

  const RunResult r = brisko(repo, {"run", "--verbose"}, {{"TMPDIR", tmp.path()}});
  expectPassedQuietly(r);
  EXPECT_EQ(work->state(), before);
  EXPECT_TRUE(treeFiles(tmp.path()).empty()) << ::testing::PrintToString(treeFiles(tmp.path()));
}

INSTANTIATE_TEST_SUITE_P(Roads, RunCloneHandover,
                         ::testing::Values(CheckRoad{"simple runner", ""}, CheckRoad{"engine", "    timeout: 10m\n"}),
                         [](const auto& info) { return paramName(info.param.label); });

// A clone run's checks have a compose project of their own, over the one the developer
// exported for their services (which is also compose's default in their checkout): named
// after the repository, marked as brisko's, the same from run to run, so that what a job
// leaves running is found again, never piled up. A step's own value wins.
TEST_F(RunCloneMachine, ChecksGetAComposeProjectOfTheirOwn) {
  repo.write("brisko.yml", clonePipeline({"echo \"compose: ${COMPOSE_PROJECT_NAME-unset}\""}) +
                               "  - name: own\n    env:\n      COMPOSE_PROJECT_NAME: mine\n    checks:\n      - " +
                               yaml::scalar("echo \"own: $COMPOSE_PROJECT_NAME\"") + "\n");
  work.emplace(repo);
  const std::string developers = fs::baseName(repo.path());
  std::vector<std::string> seen;
  for (int i = 0; i < 2; ++i) {
    const RunResult r = brisko(repo, {"run", "--verbose"}, {{"TMPDIR", tmp.path()}, {"COMPOSE_PROJECT_NAME", developers}});
    expectPassedQuietly(r);
    EXPECT_TRUE(contains(r.err, "own: mine\n")) << r.err;
    const auto project = valueAfter(r.err, "compose: ");
    ASSERT_TRUE(project) << r.err;
    seen.push_back(*project);
  }
  EXPECT_FALSE(seen[0].empty());
  EXPECT_NE(seen[0], "unset");
  EXPECT_NE(seen[0], developers);
  EXPECT_NE(seen[0], lower(developers));
  EXPECT_EQ(seen[1], seen[0]);
}

struct ProcWalker {
  std::string label;
  std::optional<uid_t> uid;  // brisko runs as this user; else as the test (root)
};

void PrintTo(const ProcWalker& w, std::ostream* os) { *os << w.label; }

class RunCloneProcWalk : public RunCloneMachine, public ::testing::WithParamInterface<ProcWalker> {};

// A check that walks up /proc to brisko finds it outside the developer's checkout: its
// working folder is the run's folder (unreadable to an ordinary user, as is its environment
// with the PWD it was started with), and emptying what is there, through /proc/<brisko>/cwd
// or /proc/$PPID/cwd, changes nothing of the developer's. The run's end (its history, its
// last line) is as ever.
TEST_P(RunCloneProcWalk, FindsBriskoOutsideTheCheckout) {
  const ProcWalker& w = GetParam();
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run brisko as another user";
  checkout({
      "p=$$; while [ \"$p\" -gt 1 ] && [ \"$(cat /proc/$p/comm)\" != brisko ]; do "
      "p=$(awk '/^PPid:/ {print $2}' /proc/$p/status); done; "
      // Nothing is removed anywhere else.
      "[ \"$p\" -gt 1 ] && [ \"$p\" = \"$PPID\" ] || { echo brisko not found; exit 1; }; "
      "echo \"brisko cwd: $(readlink /proc/$p/cwd || echo unreadable)\"; "
      "echo \"brisko PWD: $(tr '\\0' '\\n' </proc/$p/environ | grep '^PWD=' || echo unreadable)\"; "
      "(cd /proc/$p/cwd && rm -rf ./* ./.[!.]*); (cd /proc/$PPID/cwd && rm -rf ./*); true",
  });
  const auto before = work->state();
  TempDir marks;
  if (w.uid) {
    for (const std::string& dir : {repo.path(), work->origin(), home.path(), tmp.path()}) chownTree(dir, *w.uid);
  }
  Launched b({.args = {"run", "--verbose"},
              .dir = repo.path(),
              .env = {{"TMPDIR", tmp.path()}, {"GIT_CONFIG_GLOBAL", home.file(".gitconfig")}},
              .path = "/usr/bin:/bin",
              .home = home.path(),
              .outFile = marks.file("out.txt"),
              .uid = w.uid});
  const Launched::Ended end = b.wait(60s);
  for (const std::string& dir : {repo.path(), work->origin(), home.path()}) chownTree(dir, 0);
  const std::string out = stripAnsi(readFile(marks.file("out.txt")));
  EXPECT_TRUE(end.ended && WIFEXITED(end.status) && WEXITSTATUS(end.status) == 0) << out;
  EXPECT_TRUE(contains(out, "✓ Pipeline passed")) << out;
  const auto cwd = valueAfter(out, "brisko cwd: ");
  ASSERT_TRUE(cwd) << out;
  if (w.uid) {
    EXPECT_EQ(*cwd, "unreadable");
    EXPECT_EQ(valueAfter(out, "brisko PWD: "), "unreadable") << out;
  } else {
    EXPECT_TRUE(cwd->starts_with(*fs::realPath(tmp.path()) + "/brisko-run-")) << *cwd;
  }
  EXPECT_FALSE(contains(out, "run's folder")) << out;
  EXPECT_TRUE(fs::isFile(home.file(".brisko/runs.json")));
  EXPECT_EQ(work->state(), before);
}

INSTANTIATE_TEST_SUITE_P(Users, RunCloneProcWalk,
                         ::testing::Values(ProcWalker{"as root", std::nullopt}, ProcWalker{"as another user", 54321}),
                         [](const auto& info) { return paramName(info.param.label); });

// An untracked sparse file costs the clone what it costs the tree, its size and bytes kept.
TEST_F(RunCloneMachine, ASparseFileStaysSparseInTheClone) {
  constexpr off_t kSize = off_t{2} << 30;
  checkout({"echo \"size: $(stat -c %s big.img) bytes: $(( $(stat -c %b big.img) * $(stat -c %B big.img) ))\"",
            "test \"$(tail -c 4 big.img)\" = tail"});
  {
    const fs::Fd f(::open(repo.file("big.img").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644));
    ASSERT_GE(f.get(), 0);
    ASSERT_EQ(::ftruncate(f.get(), kSize), 0);
    ASSERT_EQ(::pwrite(f.get(), "tail", 4, kSize - 4), 4);
  }
  struct stat st{};
  ASSERT_EQ(::stat(repo.file("big.img").c_str(), &st), 0);
  if (st.st_blocks * 512 >= (1 << 20)) GTEST_SKIP() << "this file system keeps no holes";
  const auto before = work->state();

  const RunResult r = run();
  expectPassedQuietly(r);
  const auto seen = valueAfter(r.err, "size: ");
  ASSERT_TRUE(seen) << r.err;
  const std::size_t space = seen->find(" bytes: ");
  ASSERT_NE(space, std::string::npos) << *seen;
  EXPECT_EQ(seen->substr(0, space), std::to_string(kSize));
  EXPECT_LT(std::stoll(seen->substr(space + 8)), 1 << 20) << *seen;
  EXPECT_EQ(work->state(), before);
}

}  // namespace
}  // namespace brisko::testkit
