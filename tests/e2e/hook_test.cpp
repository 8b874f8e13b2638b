// The pre-push hook: its installation, its exact text, and what it does when run by
// sh and by a real `git push`.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "base/fs.h"
#include "base/process.h"
#include "support/kit.h"

namespace brisko::testkit {
namespace {

// The hook as users have it on disk; changing it changes every installed hook.
const std::string kHook =
    "#!/bin/sh\n"
    "# Brisko generated pre-push hook — runs CI checks before push.\n"
    "# Skip once: git push --no-verify    Disable: export BRISKO_SKIP_HOOK=1\n"
    "[ \"${BRISKO_SKIP_HOOK:-}\" = \"1\" ] && exit 0\n"
    "# No-op push detection: stdin gets \"<local-ref> <local-sha> <remote-ref> <remote-sha>\"\n"
    "# per ref. If every local sha already matches its remote sha, skip the pipeline.\n"
    "HAVE_NEW=0\n"
    "while read -r _LR LSHA _RR RSHA; do\n"
    "  [ -z \"$LSHA\" ] && continue\n"
    "  [ \"$LSHA\" = \"0000000000000000000000000000000000000000\" ] && { HAVE_NEW=1; break; }\n"
    "  [ \"$LSHA\" != \"$RSHA\" ] && { HAVE_NEW=1; break; }\n"
    "done\n"
    "[ \"$HAVE_NEW\" = \"0\" ] && { echo \"Brisko: no new commits to push, skipping checks.\"; exit 0; }\n"
    "if [ -x \"./brisko\" ]; then BRISKO=\"./brisko\"\n"
    "elif command -v brisko >/dev/null 2>&1; then BRISKO=brisko\n"
    "else echo \"Brisko: brisko not found, skipping checks. Install: npm i -g brisko\"; exit 0; fi\n"
    "echo \"Brisko: running checks before push...\"\n"
    "$BRISKO run\n"
    "EXIT_CODE=$?\n"
    "[ $EXIT_CODE -eq 127 ] && { echo \"Brisko: binary disappeared mid-run, skipping checks.\"; exit 0; }\n"
    "if [ $EXIT_CODE -ne 0 ]; then\n"
    "  echo \"\"\n"
    "  echo \"Brisko: checks failed. Push aborted.\"\n"
    "  echo \"  Skip once: git push --no-verify    Disable: export BRISKO_SKIP_HOOK=1\"\n"
    "  echo \"  Diagnose:  brisko troubleshoot      AI heal: brisko diagnose\"\n"
    "  exit 1\n"
    "fi\n"
    "echo \"Brisko: all checks passed.\"\n";

// Forty zeros, the sha git sends for a ref that does not exist on one side; as a local sha the
// hook counts it as new, so deletions still run the checks.
const std::string kZero(40, '0');
// Two distinct fake shas that the hook only compares as strings; no repository ever holds them.
const std::string kShaA(40, 'a');
const std::string kShaB(40, 'b');

// Reads the process umask, which can only be done by setting it, so it sets 0 and then restores
// the old value at once.
mode_t currentUmask() {
  mode_t m = ::umask(0);
  ::umask(m);
  return m;
}

// One repository goes through a fresh install, a refresh of a stale generated hook, and a refresh
// of an already current one.
TEST(HookInstall, InstallThenRefresh) {
  TempRepo repo;
  RunResult r = runBrisko({.args = {"install-hooks"}, .dir = repo.path()});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(stripAnsi(r.out),
            "════════════════════════════════════════\n"
            "          Brisko Install Hooks\n"
            "════════════════════════════════════════\n"
            "  ✓ Installed Brisko pre-push hook at .git/hooks/pre-push\n");
  std::string text = repo.read(".git/hooks/pre-push");
  // The length is in bytes, so the em dash in the header line counts at its UTF-8 size.
  EXPECT_EQ(text.size(), 1320u);
  EXPECT_EQ(text, kHook);
  struct stat st {};
  ASSERT_EQ(::stat(repo.file(".git/hooks/pre-push").c_str(), &st), 0);
  // The installer asks for 0755 and the umask clears bits, e.g. umask 022 leaves 0755 and umask
  // 077 leaves 0700.
  EXPECT_EQ(st.st_mode & 0777, 0755u & ~currentUmask());

  // An older hook of ours is brought up to date.
  repo.write(".git/hooks/pre-push", "#!/bin/sh\n# Brisko generated pre-push hook (old)\nbrisko run\n", 0755);
  // This stale file keeps the generated-hook header line, unlike the custom hook in
  // CustomHookIsLeftAlone, so it is replaced instead of left alone.
  r = runBrisko({.args = {"install-hooks"}, .dir = repo.path()});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_NE(stripAnsi(r.out).find("  ✓ Refreshed Brisko pre-push hook\n"), std::string::npos);
  EXPECT_EQ(repo.read(".git/hooks/pre-push"), kHook);

  // A hook that already matches is still reported as refreshed and keeps the same text, so
  // repeated installs are idempotent.
  r = runBrisko({.args = {"install-hooks"}, .dir = repo.path()});
  EXPECT_NE(stripAnsi(r.out).find("  ✓ Refreshed Brisko pre-push hook\n"), std::string::npos);
  EXPECT_EQ(repo.read(".git/hooks/pre-push"), kHook);
}

TEST(HookInstall, HooksDirIsCreated) {
  TempRepo repo;
  // With the hooks folder gone, the install has to create it before writing the hook.
  ASSERT_TRUE(fs::removeAll(repo.file(".git/hooks")));
  RunResult r = runBrisko({.args = {"install-hooks"}, .dir = repo.path()});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(repo.read(".git/hooks/pre-push"), kHook);
}

TEST(HookInstall, CustomHookIsLeftAlone) {
  TempRepo repo;
  const std::string custom = "#!/bin/sh\nmake lint\n";
  repo.write(".git/hooks/pre-push", custom, 0755);
  RunResult r = runBrisko({.args = {"install-hooks"}, .dir = repo.path()});
  EXPECT_EQ(r.exitCode, 0);
  std::string out = stripAnsi(r.out);
  EXPECT_NE(out.find("  ● Custom pre-push hook already exists at .git/hooks/pre-push — leaving it alone\n"
                     "  i Merge the Brisko check into it manually, or move it aside and re-run `brisko install-hooks`\n"),
            std::string::npos)
      << out;
  // The user's hook keeps its exact bytes.
  EXPECT_EQ(repo.read(".git/hooks/pre-push"), custom);
}

TEST(HookInstall, UnreadableHookIsNotOverwritten) {
  TempRepo repo;
  // A hook that cannot be read as a file (here a folder) may be the user's: leave it.
  ASSERT_TRUE(fs::mkdirAll(repo.file(".git/hooks/pre-push")));
  RunResult r = runBrisko({.args = {"install-hooks"}, .dir = repo.path()});
  EXPECT_EQ(r.exitCode, 0);
  // Only the prefix is checked; the text after the colon is the system's error and differs by
  // platform.
  EXPECT_NE(stripAnsi(r.out).find("  ● Could not read .git/hooks/pre-push: "), std::string::npos) << r.out;
  EXPECT_TRUE(fs::isDir(repo.file(".git/hooks/pre-push")));
}

// Without a repository the command still exits 0 and must not create a .git folder.
TEST(HookInstall, OutsideARepositoryAndHelp) {
  TempDir dir;
  RunResult r = runBrisko({.args = {"install-hooks"}, .dir = dir.path()});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_NE(stripAnsi(r.out).find("  i Not a git repo — skipped pre-push hook install\n"), std::string::npos);
  EXPECT_FALSE(fs::exists(dir.file(".git")));

  // The help word is matched in upper case here, and help also exits 0.
  r = runBrisko({.args = {"install-hooks", "HELP"}, .dir = dir.path()});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(stripAnsi(r.out),
            "brisko install-hooks — Install (or refresh) the Brisko pre-push hook in the current git repo. "
            "Idempotent. Custom user hooks are never overwritten.\n\n"
            "Usage:  brisko install-hooks\n\n"
            "Examples:\n"
            "  brisko install-hooks     # one-time opt-in after `brisko init`\n\n");
}

// The exit code starts at -1 so that a result that was never filled in cannot pass as success.
struct HookRun {
  int exitCode = -1;
  std::string out;
};

// Runs the installed hook with sh as git would: in the repository root, ref lines on
// standard input.
HookRun runHook(const TempRepo& repo, const std::string& stdinText, const std::string& path,
                Env extraEnv = {}) {
  // The argv matches git's hook call: the remote name and URL are passed as arguments, which the
  // hook ignores, and the ref lines arrive on standard input.
  proc::Options o;
  o.argv = {"/bin/sh", ".git/hooks/pre-push", "origin", "file:///remote.git"};
  o.dir = repo.path();
  // Exact mode passes only PATH, HOME and the extras, so a BRISKO_SKIP_HOOK set in the test
  // runner's environment cannot leak into the cases.
  o.envMode = proc::EnvMode::Exact;
  o.env = {{"PATH", path}, {"HOME", repo.path()}};
  // extraEnv is taken by value, so its pairs can be moved in.
  for (auto& kv : extraEnv) o.env.push_back(std::move(kv));
  o.stdinData = stdinText;
  o.timeout = std::chrono::seconds(30);
  auto r = proc::run(o);
  return {r.exitCode, r.out};
}

// Each case feeds ref lines to the installed hook with a fake brisko that prints a line and exits
// with checkExit. The case then checks the hook's exit code, its output, and whether brisko was
// called.
TEST(HookScript, DecidesWhetherToRunTheChecks) {
  TempRepo repo;
  ASSERT_EQ(runBrisko({.args = {"install-hooks"}, .dir = repo.path()}).exitCode, 0);

  const std::string ran = "Brisko: running checks before push...\nchecks ran\nBrisko: all checks passed.\n";
  const std::string skipped = "Brisko: no new commits to push, skipping checks.\n";
  struct Case {
    const char* name;
    std::string input;
    Env env;
    int checkExit;
    int wantExit;
    std::string wantOut;
    bool wantRun;
  };
  // "new commits on one of two refs" passes its first line because the shas match, then breaks on
  // the second; "blank lines only" reads empty shas and continues past both. "skip variable yes"
  // runs, because only the exact value 1 skips; a check exit of 2 turns into a hook exit of 1, and
  // 127 lets the push through.
  const std::vector<Case> cases = {
      {"new branch", "refs/heads/feat " + kShaA + " refs/heads/feat " + kZero + "\n", {}, 0, 0, ran, true},
      {"branch deletion", "(delete) " + kZero + " refs/heads/old " + kShaB + "\n", {}, 0, 0, ran, true},
      {"new commits on one of two refs",
       "refs/heads/a " + kShaA + " refs/heads/a " + kShaA + "\nrefs/heads/b " + kShaA + " refs/heads/b " + kShaB +
           "\n",
       {}, 0, 0, ran, true},
      {"every ref up to date",
       "refs/heads/a " + kShaA + " refs/heads/a " + kShaA + "\nrefs/heads/b " + kShaB + " refs/heads/b " + kShaB +
           "\n",
       {}, 0, 0, skipped, false},
      {"no ref lines", "", {}, 0, 0, skipped, false},
      {"blank lines only", "\n\n", {}, 0, 0, skipped, false},
      {"skip variable 1", "refs/heads/feat " + kShaA + " refs/heads/feat " + kZero + "\n",
       {{"BRISKO_SKIP_HOOK", "1"}}, 0, 0, "", false},
      {"skip variable yes does not skip", "refs/heads/feat " + kShaA + " refs/heads/feat " + kZero + "\n",
       {{"BRISKO_SKIP_HOOK", "yes"}}, 0, 0, ran, true},
      {"failing checks block the push", "refs/heads/feat " + kShaA + " refs/heads/feat " + kShaB + "\n", {}, 2, 1,
       "Brisko: running checks before push...\nchecks ran\n"
       "\n"
       "Brisko: checks failed. Push aborted.\n"
       "  Skip once: git push --no-verify    Disable: export BRISKO_SKIP_HOOK=1\n"
       "  Diagnose:  brisko troubleshoot      AI heal: brisko diagnose\n",
       true},
      {"vanished binary lets the push through", "refs/heads/feat " + kShaA + " refs/heads/feat " + kShaB + "\n",
       {}, 127, 0,
       "Brisko: running checks before push...\nchecks ran\nBrisko: binary disappeared mid-run, skipping checks.\n",
       true},
  };
  for (const auto& c : cases) {
    // A new FakeBin for each case keeps the recorded calls from piling up across cases.
    FakeBin bin;
    bin.add("brisko", {.stdoutText = "checks ran\n", .exitCode = c.checkExit});
    HookRun h = runHook(repo, c.input, bin.pathWith(false), c.env);
    EXPECT_EQ(h.exitCode, c.wantExit) << c.name;
    EXPECT_EQ(h.out, c.wantOut) << c.name;
    auto calls = bin.calls("brisko");
    EXPECT_EQ(calls.size(), c.wantRun ? 1u : 0u) << c.name;
    if (!calls.empty()) {
      // The hook always calls brisko with the single argument run.
      EXPECT_EQ(calls[0].args, std::vector<std::string>{"run"}) << c.name;
    }
  }
}

TEST(HookScript, FindsTheProgram) {
  TempRepo repo;
  ASSERT_EQ(runBrisko({.args = {"install-hooks"}, .dir = repo.path()}).exitCode, 0);
  const std::string input = "refs/heads/feat " + kShaA + " refs/heads/feat " + kZero + "\n";

  // Nowhere to be found: the push goes through with a hint.
  FakeBin none;
  // With no brisko on PATH and no ./brisko, the hook exits 0 so the push is never blocked by a
  // missing tool.
  HookRun h = runHook(repo, input, none.pathWith(false));
  EXPECT_EQ(h.exitCode, 0);
  EXPECT_EQ(h.out, "Brisko: brisko not found, skipping checks. Install: npm i -g brisko\n");

  // An executable ./brisko in the repository root is preferred over the search path.
  FakeBin onPath;
  onPath.add("brisko", {.stdoutText = "from PATH\n"});
  // The local script echoes its arguments, so "local run" in the output proves both that it was
  // chosen and that it got run.
  repo.write("brisko", "#!/bin/sh\necho \"local $*\"\n", 0755);
  h = runHook(repo, input, onPath.pathWith(false));
  EXPECT_EQ(h.exitCode, 0);
  EXPECT_EQ(h.out, "Brisko: running checks before push...\nlocal run\nBrisko: all checks passed.\n");
  // The PATH copy must not be called once the local one exists.
  EXPECT_TRUE(onPath.calls("brisko").empty());
}

// `git push -q origin <branch>` from dir as a user would, hook included, with PATH and
// further variables on top of a clean git environment.
proc::Result gitPush(const std::string& dir, const std::string& branch, const std::string& path,
                     const Env& extra = {}) {
  // Quiet mode keeps git's own progress out of the output, so the hook's lines are easy to find.
  proc::Options o;
  o.argv = {"git", "push", "-q", "origin", branch};
  o.dir = dir;
  o.envMode = proc::EnvMode::Exact;
  // The environment is built from gitEnv alone plus PATH, HOME and the extras; HOME points at the
  // push folder.
  o.env = gitEnv();
  o.env.emplace_back("PATH", path);
  o.env.emplace_back("HOME", dir);
  for (const auto& kv : extra) o.env.push_back(kv);
  o.timeout = std::chrono::seconds(60);
  return proc::run(o);
}

// The commit a bare repository holds for a branch; not ok when it has none.
proc::Result remoteHead(const TempDir& remote, const std::string& branch) {
  // --verify -q makes rev-parse fail quietly when the branch is missing, so a failed result means
  // the push did not land.
  return proc::output({"git", "--git-dir", remote.path(), "rev-parse", "--verify", "-q", "refs/heads/" + branch});
}

// A repository with one commit and a bare remote as origin.
struct PushableRepo {
  // Members are built before this body runs, so the remote folder already exists when git init
  // --bare fills it.
  PushableRepo() {
    EXPECT_TRUE(proc::output({"git", "init", "-q", "--bare", remote.path()}).ok());
    repo.write("README", "hello\n");
    repo.commit("first");
    repo.git("remote", "add", "origin", remote.path());
  }
  TempRepo repo;
  TempDir remote{"brisko-remote-"};
};

TEST(HookScript, GatesARealPush) {
  PushableRepo p;
  TempRepo& repo = p.repo;
  ASSERT_EQ(runBrisko({.args = {"install-hooks"}, .dir = repo.path()}).exitCode, 0);

  // Each push gets its own fake brisko, so the count returned is the number of calls for that one
  // push.
  auto push = [&](int checkExit) {
    FakeBin bin;
    bin.add("brisko", {.stdoutText = "checks ran\n", .exitCode = checkExit});
    auto r = gitPush(repo.path(), "main", bin.pathWith());
    return std::make_pair(r, bin.calls("brisko").size());
  };

  auto [blocked, blockedCalls] = push(1);
  EXPECT_FALSE(blocked.ok());
  EXPECT_NE(blocked.out.find("Brisko: checks failed. Push aborted."), std::string::npos) << blocked.out;
  EXPECT_EQ(blockedCalls, 1u);
  // The rejected push leaves the bare remote without a main branch.
  EXPECT_FALSE(remoteHead(p.remote, "main").ok());

  auto [passed, passedCalls] = push(0);
  EXPECT_TRUE(passed.ok()) << passed.out;
  EXPECT_EQ(passedCalls, 1u);
  // After the passing push the remote's main matches the local HEAD.
  EXPECT_EQ(remoteHead(p.remote, "main").out, repo.git("rev-parse", "HEAD"));

  // Nothing new: the hook skips the checks.
  auto [again, againCalls] = push(1);
  EXPECT_TRUE(again.ok()) << again.out;
  EXPECT_EQ(againCalls, 0u);
}

// With core.hooksPath set, git runs hooks from that folder only: the hook goes there, and
// troubleshoot and uninstall look there too.
TEST(HookInstall, FollowsCoreHooksPath) {
  TempDir outside{"brisko-hooks-"};
  struct Case {
    const char* name;
    std::string hooksPath;  // the core.hooksPath value
    std::string shown;      // the hook's path as printed: relative to the repository or absolute
  };
  const std::vector<Case> cases = {
      {"inside the tree", ".githooks", ".githooks/pre-push"},
      {"outside the tree", outside.path() + "/shared", outside.path() + "/shared/pre-push"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PushableRepo p;
    // An absolute shown path is used as it is; a relative one is joined to the repository root.
    const std::filesystem::path file = c.shown.front() == '/' ? c.shown : p.repo.file(c.shown);
    p.repo.git("config", "core.hooksPath", c.hooksPath);

    RunResult r = runBrisko({.args = {"install-hooks"}, .dir = p.repo.path()});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_NE(stripAnsi(r.out).find("  ✓ Installed Brisko pre-push hook at " + c.shown + "\n"), std::string::npos)
        << r.out;
    EXPECT_EQ(readFile(file), kHook);
    // The default hooks folder must stay empty once core.hooksPath points elsewhere.
    EXPECT_FALSE(fs::exists(p.repo.file(".git/hooks/pre-push")));

    // A real push runs it: a failing check blocks the push.
    FakeBin bin;
    bin.add("brisko", {.stdoutText = "checks ran\n", .exitCode = 1});
    auto push = gitPush(p.repo.path(), "main", bin.pathWith());
    EXPECT_FALSE(push.ok());
    EXPECT_NE(push.out.find("Brisko: checks failed. Push aborted."), std::string::npos) << push.out;
    EXPECT_EQ(bin.calls("brisko").size(), 1u);
    EXPECT_FALSE(remoteHead(p.remote, "main").ok());

    // ts must find the hook through core.hooksPath as well.
    r = runBrisko({.args = {"ts"}, .dir = p.repo.path()});
    EXPECT_NE(stripAnsi(r.out).find("  ✓   pre-push hook installed\n"), std::string::npos) << r.out;

    r = runBrisko({.args = {"uninstall"}, .dir = p.repo.path()});
    EXPECT_NE(stripAnsi(r.out).find("  ✓ Removed pre-push hook\n"), std::string::npos) << r.out;
    EXPECT_FALSE(fs::exists(file));
    // A hook of the user's own there is named by its real path.
    writeFile(file.parent_path(), file.filename(), "#!/bin/sh\nmake lint\n", 0755);
    r = runBrisko({.args = {"install-hooks"}, .dir = p.repo.path()});
    EXPECT_NE(stripAnsi(r.out).find("  ● Custom pre-push hook already exists at " + c.shown + " — leaving it alone\n"),
              std::string::npos)
        << r.out;
  }
}

// A linked worktree has a .git file, not a folder; git runs the hooks of the shared git
// folder for every worktree. Installed from the worktree, the hook gates the real
// `brisko run` of a push from it.
TEST(HookInstall, LinkedWorktree) {
  PushableRepo p;
  TempDir trees{"brisko-trees-"};
  const std::string tree = trees.path() + "/feature";
  p.repo.git("worktree", "add", "-q", "-b", "feature", tree);
  // The path is made canonical to match the absolute form printed for a hook that lives outside
  // the worktree.
  const std::string hook = std::filesystem::canonical(p.repo.path()).string() + "/.git/hooks/pre-push";

  // The install runs from the worktree, yet the hook goes into the main repository's shared hooks
  // folder.
  RunResult r = runBrisko({.args = {"install-hooks"}, .dir = tree});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(stripAnsi(r.out),
            "════════════════════════════════════════\n"
            "          Brisko Install Hooks\n"
            "════════════════════════════════════════\n"
            "  ✓ Installed Brisko pre-push hook at " +
                hook + "\n");
  EXPECT_EQ(readFile(hook), kHook);

  // The hook finds this build's brisko on PATH; the pipeline's check leaves a mark.
  const std::string path = std::filesystem::path(BRISKO_BINARY).parent_path().string() + ":/usr/bin:/bin";
  TempDir home{"brisko-home-"};
  Env env = hermeticEnv();
  env.emplace_back("HOME", home.path());
  // The check leaves ran-in-hook in its working folder and then fails until allow exists, so the
  // mark shows the pipeline ran inside the worktree.
  writeFile(tree, "brisko.yml", "checks:\n  - name: gate\n    run: touch ran-in-hook && test -f allow\n");
  // feature does not exist on the remote yet, so its remote sha is all zeros and the hook runs the
  // checks.
  auto blocked = gitPush(tree, "feature", path, env);
  EXPECT_FALSE(blocked.ok()) << blocked.out;
  EXPECT_NE(blocked.out.find("Brisko: checks failed. Push aborted."), std::string::npos) << blocked.out;
  EXPECT_TRUE(fs::exists(tree + "/ran-in-hook"));
  EXPECT_FALSE(remoteHead(p.remote, "feature").ok());

  // Creating allow makes the same check pass on the next push.
  writeFile(tree, "allow", "");
  auto passed = gitPush(tree, "feature", path, env);
  EXPECT_TRUE(passed.ok()) << passed.out;
  EXPECT_NE(passed.out.find("Brisko: all checks passed."), std::string::npos) << passed.out;
  EXPECT_TRUE(remoteHead(p.remote, "feature").ok());

  r = runBrisko({.args = {"ts"}, .dir = tree});
  EXPECT_NE(stripAnsi(r.out).find("  ✓   pre-push hook installed\n"), std::string::npos) << r.out;
  // Uninstall run from the worktree removes the hook from the shared folder.
  r = runBrisko({.args = {"uninstall"}, .dir = tree});
  EXPECT_NE(stripAnsi(r.out).find("  ✓ Removed pre-push hook\n"), std::string::npos) << r.out;
  EXPECT_FALSE(fs::exists(hook));
}

}  // namespace
}  // namespace brisko::testkit
