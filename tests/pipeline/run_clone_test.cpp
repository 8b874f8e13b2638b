// A run's clone: paths in it read as the repository's own, its files, temporary folder and
// environment, and this process kept away from the developer's tree while its commands run.
#include "pipeline/run_clone.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/fs.h"
#include "base/paths.h"
#include "base/process.h"
#include "base/strings.h"
#include "pipeline/run_support.h"
#include "support/kit.h"

namespace brisko::pipeline {
namespace {

constexpr std::string_view kTop = "/tmp/brisko-run-1-x/.clone/app";

TEST(ClonePathRewriter, PathsReadRelativeToTheRepository) {
  struct Case {
    std::string in, out;
  };
  const std::string top(kTop);
  const std::vector<Case> cases = {
      {"no path here\n", "no path here\n"},
      {top + "/src/a.c:3: error\n", "src/a.c:3: error\n"},
      {"cd " + top + " && make\n", "cd . && make\n"},
      {"'" + top + "'\n", "'.'\n"},
      {"in " + top, "in ."},
      {top + "/a " + top + "/b/c\n", "a b/c\n"},
      // Another folder whose name begins the same way is left as it is.
      {top + "2/x " + top + "-old\n", top + "2/x " + top + "-old\n"},
      {"/tmp/brisko-run-1-x/.clone/other/x\n", "/tmp/brisko-run-1-x/.clone/other/x\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ClonePathRewriter(top).apply(c.in), c.out) << c.in;
    // The same text in pieces of every size gives the same result.
    for (std::size_t piece = 1; piece <= c.in.size(); ++piece) {
      ClonePathRewriter rw(top);
      std::string out;
      for (std::size_t at = 0; at < c.in.size(); at += piece) out += rw.write(std::string_view(c.in).substr(at, piece));
      out += rw.flush();
      EXPECT_EQ(out, c.out) << c.in << " in pieces of " << piece;
    }
  }
}

// What write lets out at once, piece by piece, and what it holds back for flush: only an
// end that may still begin the top; the next piece completes it or shows it is none.
TEST(ClonePathRewriter, HoldsBackOnlyWhatMayBeginTheTop) {
  struct Case {
    std::string label;
    std::vector<std::string> pieces;
    std::vector<std::string> written;  // what each write returns
    std::string flushed;
  };
  const std::string top(kTop);
  const std::vector<Case> cases = {
      {"no start of the top", {"building app\n", "ok /tmp/bz"}, {"building app\n", "ok /tmp/bz"}, ""},
      {"a start held", {"error in /tmp/brisko-run-1-x/.cl"}, {"error in "}, "/tmp/brisko-run-1-x/.cl"},
      {"a slash may begin it", {"dir /"}, {"dir "}, "/"},
      {"completed by the next piece",
       {"at /tmp/brisko-run-1-x/.cl", "one/app/src/a.c:3\n"},
       {"at ", "src/a.c:3\n"},
       ""},
      {"the top itself, then its end", {"cd " + top, " && make\n"}, {"cd ", ". && make\n"}, ""},
      {"a folder whose name begins the same", {"see " + top, "2/x\n"}, {"see ", top + "2/x\n"}, ""},
      {"a start that goes elsewhere", {"/tmp/brisko-run-1-x/.cl", "ean\n"}, {"", "/tmp/brisko-run-1-x/.clean\n"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ClonePathRewriter rw(top);
    std::vector<std::string> written;
    for (const std::string& piece : c.pieces) written.push_back(rw.write(piece));
    EXPECT_EQ(written, c.written);
    EXPECT_EQ(rw.flush(), c.flushed);
  }
}

// A command run in a clone has its output rewritten before the tail and the log see it.
TEST(RunShellCmd, OutputOfACloneNamesRepositoryPaths) {
  testkit::TempDir dir;
  RunOptions opts;
  opts.cloneTop = dir.path();
  std::string logged;
  ShellResult r = runShellCmd(Context::background(), dir.path(), "echo \"$PWD/x\"; ls \"$PWD/none\"", {}, opts,
                              [&](std::string_view s) { logged += s; });
  EXPECT_FALSE(r.passed);
  EXPECT_TRUE(r.output.starts_with("x\n")) << r.output;
  EXPECT_NE(r.output.find("'none'"), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find(dir.path()), std::string::npos) << r.output;
  EXPECT_EQ(logged, r.output);
}

// A clone's environment travels with the run's options: the command gets PWD as its own
// folder and none of the names taken out, its own entries still win, and this process's
// environment is as it was.
TEST(RunShellCmd, TheEnvironmentOfACloneIsAValue) {
  testkit::TempDir dir;
  ::setenv("OLDPWD", "/the/developers/tree", 1);
  ::setenv("GIT_DIR", "/the/developers/tree/.git", 1);
  RunOptions opts;
  opts.env = {.unset = {"OLDPWD", "GIT_DIR"}, .pwdIsDir = true};
  const std::string show = "echo \"$PWD|${OLDPWD-unset}|${GIT_DIR-unset}|${MINE-unset}\"";
  ShellResult r = runShellCmd(Context::background(), dir.path(), show, {{"MINE", "kept"}}, opts);
  EXPECT_TRUE(r.passed) << r.output;
  EXPECT_EQ(r.output, dir.path() + "|unset|unset|kept\n");
  EXPECT_STREQ(std::getenv("OLDPWD"), "/the/developers/tree");
  EXPECT_STREQ(std::getenv("GIT_DIR"), "/the/developers/tree/.git");
  // In place, the command inherits them.
  r = runShellCmd(Context::background(), dir.path(), show, {}, {});
  EXPECT_EQ(r.output, dir.path() + "|/the/developers/tree|/the/developers/tree/.git|unset\n");
  ::unsetenv("OLDPWD");
  ::unsetenv("GIT_DIR");
}

// The clone of a tree with an untracked sparse file holds it as sparse as the tree does;
// its commands get a temporary folder of their own beside the clone, made again when one
// of them removed it, and both go with the clone.
TEST(WorkClone, KeepsHolesAndGivesItsCommandsATemporaryFolder) {
  constexpr off_t kSize = off_t{2} << 30;
  testkit::TempRepo repo;
  repo.write("a.txt", "a\n");
  repo.commit("first");
  {
    const fs::Fd f(::open(repo.file("big.img").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644));
    ASSERT_GE(f.get(), 0);
    ASSERT_EQ(::ftruncate(f.get(), kSize), 0);
  }
  struct stat st{};
  ASSERT_EQ(::stat(repo.file("big.img").c_str(), &st), 0);
  if (st.st_blocks * 512 >= (1 << 20)) GTEST_SKIP() << "this file system keeps no holes";
  testkit::TempDir parent;
  std::string top, tmp;
  {
    auto clone = WorkClone::make(repo.path(), parent.path());
    ASSERT_TRUE(clone) << clone.error().message();
    top = clone->top();
    tmp = clone->tmpDir();
    ASSERT_EQ(::stat((top + "/big.img").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, kSize);
    EXPECT_LT(st.st_blocks * 512, 1 << 20);

    EXPECT_EQ(fs::dirName(tmp), fs::dirName(top));
    EXPECT_FALSE(top.starts_with(tmp));
    RunOptions opts;
    opts.env = clone->env();
    const std::string show = "echo \"$TMPDIR|$TMP|$TEMP\"; rm -rf \"$TMPDIR\"";
    for (int i = 0; i < 2; ++i) {
      const ShellResult r = runShellCmd(Context::background(), top, show, {}, opts);
      EXPECT_TRUE(r.passed) << r.output;
      EXPECT_EQ(r.output, tmp + "|" + tmp + "|" + tmp + "\n");
      EXPECT_FALSE(fs::exists(tmp));
    }
    EXPECT_TRUE(runShellCmd(Context::background(), top, "touch \"$TMPDIR/left\"", {}, opts).passed);
  }
  EXPECT_FALSE(fs::exists(top));
  EXPECT_FALSE(fs::exists(tmp));
}

// Before each command, the run's folders are its own: whatever the command before left in
// place of the temporary folder (a link to a folder outside, another folder, a file, or
// nothing) is removed or put aside, never followed, and the next command has an empty
// folder of its own; a clone's folder replaced stops every later command, naming what is
// there. Nothing outside is touched, and what was put aside goes with the clone.
TEST(WorkClone, EachCommandGetsTheRunsOwnFoldersOrNone) {
  testkit::TempRepo repo;
  repo.write("a.txt", "a\n");
  repo.commit("first");
  testkit::TempDir parent, outside;
  outside.write("theirs/keep.txt", "keep\n");
  const auto before = testkit::treeFiles(outside.path());
  const std::string emptyIt = "rm -rf \"${TMPDIR:?}\"/* && test -d \"$TMPDIR\" && test ! -L \"$TMPDIR\" && "
                              "ls -A \"$TMPDIR\" | wc -l";
  std::string top;
  {
    auto clone = WorkClone::make(repo.path(), parent.path());
    ASSERT_TRUE(clone) << clone.error().message();
    top = clone->top();
    RunOptions opts;
    opts.env = clone->env();
    const EnvTable env = {{"OUTSIDE", outside.path()}};
    for (const char* left : {
             "rm -rf \"$TMPDIR\" && ln -s \"$OUTSIDE\" \"$TMPDIR\"",
             "rm -rf \"$TMPDIR\" && mkdir \"$TMPDIR\" && ln -s \"$OUTSIDE\" \"$TMPDIR/in\" && touch \"$TMPDIR/mine\"",
             "rm -rf \"$TMPDIR\" && echo file > \"$TMPDIR\"",
             "rm -rf \"$TMPDIR\"",
         }) {
      SCOPED_TRACE(left);
      ASSERT_TRUE(runShellCmd(Context::background(), top, left, env, opts).passed);
      const ShellResult r = runShellCmd(Context::background(), top, emptyIt, env, opts);
      EXPECT_TRUE(r.passed) << r.output;
      EXPECT_EQ(trimSpace(r.output), "0");
      EXPECT_FALSE(opts.env.lost());
    }
    EXPECT_EQ(testkit::treeFiles(outside.path()), before);

    ASSERT_TRUE(runShellCmd(Context::background(), top, "cd / && rm -rf \"$OLDPWD\" && ln -s \"$OUTSIDE\" \"$OLDPWD\"",
                            env, opts).passed);
    for (int i = 0; i < 2; ++i) {
      const ShellResult r = runShellCmd(Context::background(), top, "rm -rf ./*", env, opts);
      EXPECT_FALSE(r.passed);
      EXPECT_EQ(r.output, "workspace: clone: the run's clone is no longer its own: its folder is now a link to " +
                              outside.path() + "; nothing more runs\n");
      EXPECT_TRUE(opts.env.lost());
    }
    EXPECT_EQ(testkit::treeFiles(outside.path()), before);
  }
  EXPECT_EQ(testkit::treeFiles(outside.path()), before);
  EXPECT_FALSE(fs::exists(top));
  EXPECT_TRUE(testkit::treeFiles(parent.path()).empty()) << ::testing::PrintToString(testkit::treeFiles(parent.path()));
}

// What the commands of a clone inherit of a package manager that started brisko (`npm run
// ci`, yarn, pnpm, an activated environment): no variable of one that names the developer's
// tree or a folder it lies in, PATH and node's module paths leading to the clone's same
// folders, and the other variables as they are. The compose project is the clone's own
// over the developer's export; the command's own entries still win.
TEST(WorkClone, TheChecksInheritNoPackageManagersWayBack) {
  testkit::TempRepo repo;
  repo.write("a.txt", "a\n");
  repo.commit("first");
  const std::string tree = *fs::realPath(repo.path());
  testkit::TempDir parent;
  auto clone = WorkClone::make(repo.path(), parent.path());
  ASSERT_TRUE(clone) << clone.error().message();
  const std::string& top = clone->top();
  struct Row {
    std::string name, value;
    std::optional<std::string> seen;  // nullopt: not inherited
  };
  const std::vector<Row> rows = {
      {"INIT_CWD", tree + "/sub", std::nullopt},
      {"PROJECT_CWD", tree, std::nullopt},
      {"PNPM_SCRIPT_SRC_DIR", tree, std::nullopt},
      {"npm_package_json", tree + "/package.json", std::nullopt},
      {"npm_config_local_prefix", fs::dirName(tree), std::nullopt},
      {"npm_config_cache", tree + "/.npm", std::nullopt},
      {"YARN_CACHE_FOLDER", tree + "/.yarn/cache", std::nullopt},
      {"npm_execpath", tree + "/.yarn/releases/yarn.cjs", std::nullopt},
      {"VIRTUAL_ENV", tree + "/.venv", std::nullopt},
      {"CARGO_TARGET_DIR", tree + "/target", std::nullopt},
      {"BUNDLE_GEMFILE", tree + "/Gemfile", std::nullopt},
      // Package managers' settings elsewhere, and the developer's own variables, stay.
      {"npm_config_registry", "http://127.0.0.1:4873/", "http://127.0.0.1:4873/"},
      {"npm_config_prefix", tree + "-global", tree + "-global"},
      {"PNPM_HOME", "/opt/pnpm", "/opt/pnpm"},
      {"MY_DATA", tree + "/data", tree + "/data"},
      {"NODE_PATH", tree + "/node_modules:/usr/lib/node_modules", top + "/node_modules:/usr/lib/node_modules"},
      {"NODE_OPTIONS", "--require " + tree + "/.pnp.cjs --max-old-space-size=512",
       "--require " + top + "/.pnp.cjs --max-old-space-size=512"},
      {"PATH", tree + "/node_modules/.bin:" + tree + ":" + tree + "-tools/bin:/usr/bin:/bin",
       top + "/node_modules/.bin:" + top + ":" + tree + "-tools/bin:/usr/bin:/bin"},
  };
  std::vector<std::pair<std::string, std::optional<std::string>>> saved;
  for (const Row& r : rows) {
    const char* was = std::getenv(r.name.c_str());
    saved.emplace_back(r.name, was ? std::optional<std::string>(was) : std::nullopt);
    ::setenv(r.name.c_str(), r.value.c_str(), 1);
  }
  saved.emplace_back("COMPOSE_PROJECT_NAME", std::nullopt);
  ::setenv("COMPOSE_PROJECT_NAME", "developers-own", 1);
  RunOptions opts;
  opts.env = clone->env();
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const ShellResult seen =
        runShellCmd(Context::background(), top, "printf %s \"${" + r.name + "-unset}\"", {}, opts);
    // A command's PATH ends with this program's folder when it does not find the program.
    std::string shown = seen.output;
    if (r.name == "PATH") {
      const std::string self = ":" + fs::dirName(fs::realPath("/proc/self/exe").value_or(""));
      if (shown.ends_with(self)) shown.resize(shown.size() - self.size());
    }
    EXPECT_EQ(shown, r.seen.value_or("unset"));
  }
  const std::string project = "printf %s \"$COMPOSE_PROJECT_NAME\"";
  const std::string name = clone->composeProject();
  EXPECT_TRUE(name.starts_with(lower(fs::baseName(tree)) + "-") && name.ends_with("-brisko")) << name;
  EXPECT_EQ(runShellCmd(Context::background(), top, project, {}, opts).output, name);
  EXPECT_EQ(runShellCmd(Context::background(), top, project, {{"COMPOSE_PROJECT_NAME", "step"}}, opts).output, "step");
  for (const auto& [n, value] : saved) {
    if (value) {
      ::setenv(n.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(n.c_str());
    }
  }
}

// Every variable through which git finds a repository other than its folder's, as this
// machine's git lists them, is one a clone's checks never inherit.
TEST(CloneVariables, HoldEveryVariableGitFindsAnotherRepositoryBy) {
  testkit::TempDir dir;
  proc::Options o;
  o.argv = {"git", "rev-parse", "--local-env-vars"};
  o.dir = dir.path();
  o.mergeOutput = false;
  const proc::Result r = proc::run(o);
  ASSERT_TRUE(r.ok()) << r.err;
  const std::vector<std::string> never = repositoryVariables();
  for (std::string_view name : splitLines(r.out)) {
    if (name.empty()) continue;
    EXPECT_NE(std::ranges::find(never, name), never.end()) << name;
    const auto row = std::ranges::find(cloneVariables(), name, &CloneVariable::name);
    ASSERT_NE(row, cloneVariables().end()) << name;
    EXPECT_EQ(row->inherit, Inherit::Never) << name;
  }
}

// The compose project of a clone's checks: the folder's name as compose spells it, then
// what tells it from every other repository (one of the same name elsewhere, or one whose
// name compose cannot spell), marked as brisko's; a repository reached through a link
// gets the name of where it lies.
TEST(ComposeProjectName, EachRepositoryHasItsOwn) {
  struct Row {
    std::string top;
    std::string folderPart;  // what the name begins with
  };
  const std::vector<Row> rows = {
      {"/x/same", "same-"}, {"/y/same", "same-"},        {"/r/日本", ""},
      {"/r/___", ""},       {"/r/My App.v2", "myappv2-"}, {"/r/-_a-b_", "a-b_-"},
      {"/r/app", "app-"},   {"/r/App", "app-"},
  };
  std::set<std::string> names;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.top);
    const std::string name = composeProjectName(r.top);
    EXPECT_TRUE(name.starts_with(r.folderPart)) << name;
    EXPECT_TRUE(name.ends_with("-brisko")) << name;
    EXPECT_GT(name.size(), r.folderPart.size() + std::string_view("-brisko").size()) << name;
    EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(name.front()))) << name;
    EXPECT_EQ(name.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_-"), std::string::npos) << name;
    names.insert(name);
  }
  EXPECT_EQ(names.size(), rows.size());

  testkit::TempDir dir;
  ASSERT_TRUE(fs::mkdirAll(dir.file("repo")));
  ASSERT_EQ(::symlink(dir.file("repo").c_str(), dir.file("link").c_str()), 0);
  EXPECT_EQ(composeProjectName(dir.file("link")), composeProjectName(*fs::realPath(dir.file("repo"))));
}

// Away from the tree, this process works in the folder given and cannot be dumped; back, it
// is in the folder it left, whatever that is called now.
TEST(AwayFromTree, LeavesAndComesBack) {
  testkit::TempDir tree, run;
  const testkit::ScopedChdir in(tree.path());
  const int dumpable = ::prctl(PR_GET_DUMPABLE);
  {
    auto away = AwayFromTree::leave(run.path());
    ASSERT_TRUE(away) << away.error().message();
    EXPECT_EQ(fs::currentDir().value_or(""), *fs::realPath(run.path()));
    EXPECT_EQ(::prctl(PR_GET_DUMPABLE), 0);
    ASSERT_EQ(::rename(tree.path().c_str(), (tree.path() + "-moved").c_str()), 0);
    away->back();
    EXPECT_EQ(fs::currentDir().value_or(""), *fs::realPath(tree.path() + "-moved"));
    ASSERT_EQ(::rename((tree.path() + "-moved").c_str(), tree.path().c_str()), 0);
  }
  EXPECT_EQ(fs::currentDir().value_or(""), *fs::realPath(tree.path()));
  EXPECT_FALSE(AwayFromTree::leave(run.file("none")));
  EXPECT_EQ(fs::currentDir().value_or(""), *fs::realPath(tree.path()));
  ::prctl(PR_SET_DUMPABLE, dumpable);
}

}  // namespace
}  // namespace brisko::pipeline
