#include "base/git.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/strings.h"
#include "support/kit.h"

namespace brisko::git {
namespace {

using testkit::ScopedChdir;
using testkit::ScopedEnv;

TEST(GitUtil, RepoSlugFromRemote) {
  struct Case {
    const char* remote;
    const char* want;
  } cases[] = {
      {"https://github.com/team/app.git", "team/app"},
      {"https://github.com/team/app/", "team/app"},
      {"https://github.com/team/app\n", "team/app"},
      {"git@github.com:team/app.git", "team/app"},
      {"ssh://git@github.com:2222/team/app.git", "team/app"},
      {"ssh://git@github.com/team/app.git", "team/app"},
      {"ssh://git@github.com:2222/team/app/", "team/app"},
      {"ssh://git@github.com:2222/team/app", "team/app"},
      {"ssh://github.com/team/app.git", "team/app"},
      {"git@gitlab.com:team/app", "team/app"},
      {"https://github.com/team/app.git/", "team/app"},
      {"http://127.0.0.1:3000/team/app.git", "team/app"},
      {"/srv/git/app.git", "git/app"},
      // scp-like forms with another user or none: the host never ends up in the slug.
      {"org-1@github.com:team/app.git", "team/app"},
      {"deploy@git.example.com:team/app/", "team/app"},
      {"git.example.com:team/app.git", "team/app"},
      {"host:app", ""},
      {"app", ""},
      {"https://github.com", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(repoSlugFromRemote(c.remote), c.want) << c.remote;
}

TEST(GitUtil, GitHubRemotes) {
  struct Case {
    const char* remote;
    const char* want;  // "owner/repo", "" when not a GitHub repository
  } cases[] = {
      {"git@github.com:acme/app.git", "acme/app"},
      {"git@github.com:acme/my.repo.git", "acme/my.repo"},
      {"https://github.com/acme/my.repo", "acme/my.repo"},
      {"https://github.com/acme/app/", "acme/app"},
      {"https://github.com/acme/app.git/", "acme/app"},
      {"https://user:pw@github.com/acme/app", "acme/app"},
      {"ssh://git@github.com/acme/app.git", "acme/app"},
      {"github.com:acme/app", "acme/app"},
      {"https://gitlab.com/acme/app.git", ""},
      {"https://notgithub.com/acme/app", ""},
      {"https://github.com.evil.example/acme/app", ""},
      {"https://github.com/acme", ""},
      {"https://github.com/acme/app/tree/main", ""},
      {"", ""},
      // The host is the one git connects to, not a "github.com" further along.
      {"https://evil.example/github.com/o/r.git", ""},
      {"ssh://git@evil.example:22/github.com/o/r", ""},
      {"git@evil.example:github.com/o/r.git", ""},
      {"https://github.com@evil.example/o/r", ""},
      {"https://sub.github.com/o/r", ""},
      {"ssh://git@GitHub.com:22/acme/app.git", "acme/app"},
      {"git@github.com:/acme/app.git", "acme/app"},
      // Names that would climb out of an API path.
      {"https://github.com/o/..", ""},
      {"https://github.com/../r", ""},
      {"git@github.com:o/..git", ""},
      {"https://github.com/o/.", ""},
      {"https://github.com/o/...", "o/..."},
  };
  for (const auto& c : cases) {
    auto r = parseGitHubRemote(c.remote);
    EXPECT_EQ(r ? r->owner + "/" + r->repo : "", c.want) << c.remote;
  }
}

TEST(GitUtil, OutputTellsFailureFromEmpty) {
  testkit::TempRepo repo;
  auto empty = gitOutput({"status", "--porcelain"}, repo.path());
  ASSERT_TRUE(empty) << empty.error().message();
  EXPECT_EQ(*empty, "");
  repo.write("new.txt", "x");
  EXPECT_EQ(gitOutput({"status", "--porcelain"}, repo.path()).value_or(""), "?? new.txt\n");
  auto failed = gitOutput({"remote", "get-url", "origin"}, repo.path());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "exit status 2");
}

// Listed names read back as the files are named, whatever git had to quote in them.
TEST(GitUtil, PathsAsTheFilesAreNamed) {
  testkit::TempRepo repo;
  const std::vector<std::string> names = {"caf\u00e9.go", "plain.go", "say \"hi\".go", "back\\slash.go",
                                          "tab\there.go", "line\nbreak.go", "\u65e5\u672c/\u8a9e.go"};
  for (const std::string& name : names) repo.write(name, "x\n");
  repo.commit("names");
  auto listed = gitOutput(gitPathArgs({"ls-files"}), repo.path());
  ASSERT_TRUE(listed) << listed.error().message();
  std::vector<std::string> read;
  for (std::string_view line : splitLines(trimSpace(*listed))) read.push_back(gitPath(line));
  std::vector<std::string> want = names;
  std::sort(want.begin(), want.end());
  std::sort(read.begin(), read.end());
  EXPECT_EQ(read, want);
  // What git never writes is taken as it stands.
  EXPECT_EQ(gitPath("\""), "\"");
  EXPECT_EQ(gitPath("a\\b"), "a\\b");
}

TEST(GitUtil, RemoteOfTheCurrentFolder) {
  testkit::TempRepo repo;
  auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(repo.path());
  EXPECT_EQ(gitRemoteRepo(), "");  // no origin
  EXPECT_EQ(githubRepoSlug(), "");
  repo.git("remote", "add", "origin", "ssh://git@git.example.com:2222/team/app.git");
  EXPECT_EQ(gitRemoteRepo(), "team/app");
  EXPECT_EQ(githubRepoSlug(), "");  // not on GitHub
  repo.git("remote", "set-url", "origin", "git@github.com:team/my.app.git");
  EXPECT_EQ(githubRepoSlug(), "team/my.app");
  std::filesystem::current_path(cwd);
}

TEST(GitUtil, BranchQueries) {
  testkit::TempRepo repo;
  EXPECT_EQ(gitBranch(repo.path()), "unknown");  // no commit yet
  repo.write("a.txt", "a");
  repo.commit("first");
  EXPECT_EQ(gitBranch(repo.path()), "main");
  repo.git("checkout", "-q", "-b", "feature/x");
  EXPECT_EQ(gitBranch(repo.path()), "feature/x");
  testkit::TempDir plain;
  EXPECT_EQ(gitBranch(plain.path()), "unknown");
}

// The branch read from the files must be what `git rev-parse --abbrev-ref HEAD` prints
// (nothing where git fails); where the files cannot tell, git answers.
TEST(GitUtil, BranchFromTheFilesIsGitsAnswer) {
  ScopedEnv sudo("SUDO_UID", std::nullopt);
  ScopedEnv ceiling("GIT_CEILING_DIRECTORIES", std::nullopt);
  testkit::TempDir outside;
  struct Case {
    const char* name;
    std::function<std::string(testkit::TempRepo&)> setUp;  // the folder asked about
    std::optional<std::string> fromFiles;
    const char* branch;  // gitBranch's answer
  } cases[] = {
      {"branch", [](auto& r) { return r.path(); }, "main", "main"},
      {"branch with a slash", [](auto& r) { r.git("checkout", "-q", "-b", "feature/x"); return r.path(); },
       "feature/x", "feature/x"},
      {"subfolder", [](auto& r) { r.write("sub/a.txt", "a"); return r.file("sub"); }, "main", "main"},
      {"detached", [](auto& r) { r.git("checkout", "-q", "--detach"); return r.path(); }, "HEAD", "HEAD"},
      {"packed branch", [](auto& r) { r.git("pack-refs", "--all"); return r.path(); }, "main", "main"},
      {"unborn branch", [](auto& r) { r.git("checkout", "-q", "--orphan", "fresh"); return r.path(); }, "",
       "unknown"},
      {"unborn branch beside a file named HEAD",
       [](auto& r) { r.git("checkout", "-q", "--orphan", "fresh"); r.write("HEAD", ""); return r.path(); },
       std::nullopt, "HEAD"},
      {"linked worktree",
       [&](auto& r) { r.git("worktree", "add", "-q", "-b", "wt", outside.file("wt")); return outside.file("wt"); },
       "wt", "wt"},
      {"git folder elsewhere, named relative",
       [](auto& r) {
         std::filesystem::rename(r.file(".git"), r.file("store.git"));
         r.write(".git", "gitdir: store.git\n");
         return r.path();
       },
       "main", "main"},
      {"tag of the same name", [](auto& r) { r.git("tag", "main"); return r.path(); }, std::nullopt, "heads/main"},
      {"remote of the same name",
       [](auto& r) {
         r.git("checkout", "-q", "-b", "origin");
         r.git("update-ref", "refs/remotes/origin/HEAD", "HEAD");
         return r.path();
       },
       std::nullopt, "heads/origin"},
      {"repository extensions",
       [](auto& r) { r.git("config", "extensions.worktreeConfig", "true"); return r.path(); }, std::nullopt, "main"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testkit::TempRepo repo;
    repo.commit("first");
    const std::string dir = c.setUp(repo);
    EXPECT_EQ(headBranchFromFiles(dir), c.fromFiles);
    EXPECT_EQ(gitBranch(dir), c.branch);
    if (c.fromFiles) {
      auto git = gitOutput({"rev-parse", "--abbrev-ref", "HEAD"}, dir);
      EXPECT_EQ(git ? std::string(trimSpace(*git)) : "", *c.fromFiles);
    }
  }

  // Outside any repository git fails; a git variable or a ceiling above leaves it to git.
  testkit::TempDir plain;
  EXPECT_EQ(headBranchFromFiles(plain.path()), "");
  testkit::TempRepo repo;
  repo.commit("first");
  repo.write("sub/a.txt", "a");
  {
    ScopedEnv gitDir("GIT_DIR", repo.file(".git"));
    EXPECT_EQ(headBranchFromFiles(plain.path()), std::nullopt);
  }
  ScopedEnv above("GIT_CEILING_DIRECTORIES", repo.path());
  EXPECT_EQ(headBranchFromFiles(repo.path()), "main");
  EXPECT_EQ(headBranchFromFiles(repo.file("sub")), std::nullopt);
  EXPECT_EQ(gitBranch(repo.file("sub")), "unknown");
}

TEST(GitUtil, HooksDirIsToldOnlyAtTheTopOfATree) {
  testkit::TempRepo repo;
  repo.write("sub/a.txt", "a");
  EXPECT_EQ(gitHooksDir(repo.path()), ".git/hooks");
  repo.git("config", "core.hooksPath", "tools/hooks");
  EXPECT_EQ(gitHooksDir(repo.path()), "tools/hooks");
  // Below the top, or in the git folder, a relative answer would be read against the wrong folder.
  EXPECT_EQ(gitHooksDir(repo.file("sub")), "");
  EXPECT_EQ(gitHooksDir(repo.file(".git")), "");
  testkit::TempDir plain;
  EXPECT_EQ(gitHooksDir(plain.path()), "");
}

TEST(GitUtil, DiffOfARange) {
  testkit::TempRepo repo;
  repo.write("a.txt", "one\n");
  repo.commit("first");
  repo.write("a.txt", "two\n");
  repo.commit("second");
  // Colour forced on in the repository's configuration must not reach the patch text.
  repo.git("config", "color.ui", "always");

  auto diff = gitDiff("HEAD~1..HEAD", repo.path());
  ASSERT_TRUE(diff) << diff.error().message();
  EXPECT_NE(diff->find("diff --git a/a.txt b/a.txt\n"), std::string::npos);
  EXPECT_NE(diff->find("\n-one\n+two\n"), std::string::npos);
  EXPECT_EQ(diff->find('\x1b'), std::string::npos);

  auto same = gitDiff("HEAD..HEAD", repo.path());
  ASSERT_TRUE(same);
  EXPECT_EQ(*same, "");

  // A range is always revisions: not a path of the tree, not an option of git.
  struct Case {
    std::string range;
    std::string error;
  };
  for (const Case& c : {Case{"nosuch", "exit status 128: fatal: bad revision 'nosuch'"},
                        Case{"a.txt", "exit status 128: fatal: bad revision 'a.txt'"},
                        Case{"--output=" + repo.file("out"), "exit status 128: fatal: bad revision '--output="}}) {
    auto r = gitDiff(c.range, repo.path());
    ASSERT_FALSE(r) << c.range;
    EXPECT_TRUE(r.error().message().starts_with(c.error)) << r.error().message();
  }
  EXPECT_FALSE(std::filesystem::exists(repo.file("out")));
}

// The agent's road to an event's commit: fetched from origin when absent, checked out in
// a detached worktree of its own, removed again however much was changed there.
TEST(GitUtil, WorktreeOfAFetchedCommit) {
  testkit::TempRepo upstream;
  upstream.write("a.txt", "one\n");
  const std::string first = upstream.commit("first");
  testkit::TempDir parent;
  const std::string clone = parent.file("clone");
  upstream.git("clone", "--quiet", upstream.path(), clone);
  upstream.write("a.txt", "two\n");
  const std::string second = upstream.commit("second");

  EXPECT_TRUE(gitHasCommit(clone, first));
  EXPECT_FALSE(gitHasCommit(clone, second));
  EXPECT_FALSE(gitHasCommit(clone, "--all"));
  ASSERT_TRUE(gitFetchCommit(clone, "origin", second));
  EXPECT_TRUE(gitHasCommit(clone, second));
  // Abbreviated ids, as some hosts send them, name their full commit; nothing else does.
  EXPECT_EQ(gitResolveCommit(clone, second.substr(0, 12)).value_or(""), second);
  EXPECT_EQ(gitResolveCommit(clone, first).value_or(""), first);
  for (std::string name : {std::string(12, 'f'), std::string("--all"), std::string("HEAD^{tree}")}) {
    EXPECT_FALSE(gitResolveCommit(clone, name)) << name;
  }

  const std::string wt = parent.file("wt");
  auto added = gitWorktreeAdd(clone, wt, second);
  ASSERT_TRUE(added) << added.error().message();
  EXPECT_EQ(testkit::readFile(wt + "/a.txt"), "two\n");
  EXPECT_EQ(gitQuery({"rev-parse", "HEAD"}, wt), second);
  EXPECT_EQ(gitQuery({"rev-parse", "--abbrev-ref", "HEAD"}, wt), "HEAD");  // detached
  testkit::writeFile(wt, "junk.txt", "left by a check");
  ASSERT_TRUE(gitWorktreeRemove(clone, wt));
  EXPECT_FALSE(std::filesystem::exists(wt));

  // A worktree whose folder vanished is forgotten by prune.
  ASSERT_TRUE(gitWorktreeAdd(clone, wt, first));
  std::filesystem::remove_all(wt);
  ASSERT_TRUE(gitWorktreePrune(clone));
  EXPECT_EQ(gitQuery({"worktree", "list", "--porcelain"}, clone).find(wt), std::string::npos);

  // A locked one only once it is unlocked; the list tells the lock and its reason.
  ASSERT_TRUE(gitWorktreeAdd(clone, wt, first, nullptr, "held by\nsomeone"));
  auto listed = gitWorktreeList(clone);
  ASSERT_TRUE(listed) << listed.error().message();
  ASSERT_EQ(listed->size(), 2u);
  EXPECT_EQ((*listed)[0].lockReason, std::nullopt);
  EXPECT_EQ((*listed)[1].path, wt);
  EXPECT_EQ((*listed)[1].lockReason, "held by\nsomeone");
  std::filesystem::remove_all(wt);
  ASSERT_TRUE(gitWorktreePrune(clone));
  EXPECT_EQ(gitWorktreeList(clone)->size(), 2u);
  ASSERT_TRUE(gitWorktreeUnlock(clone, wt));
  ASSERT_TRUE(gitWorktreePrune(clone));
  EXPECT_EQ(gitWorktreeList(clone)->size(), 1u);

  auto missing = gitFetchCommit(clone, "origin", std::string(40, 'e'));
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().message().starts_with("git fetch: exit status")) << missing.error().message();
  auto noRemote = gitFetchCommit(upstream.path(), "origin", std::string(40, 'e'));
  ASSERT_FALSE(noRemote);
  EXPECT_NE(noRemote.error().message().find("'origin' does not appear to be a git repository"), std::string::npos);
  auto badCommit = gitWorktreeAdd(clone, parent.file("wt2"), std::string(40, 'e'));
  ASSERT_FALSE(badCommit);
  EXPECT_TRUE(badCommit.error().message().starts_with("git worktree add: exit status")) << badCommit.error().message();
  EXPECT_FALSE(std::filesystem::exists(parent.file("wt2")));
}

// A filter the shared git folder names only for linked worktrees, through an include whose
// condition the main repository does not meet: the worktree's checkout reads it, and still
// runs no program of it.
TEST(GitUtil, WorktreeCheckoutRunsNoFilterOfAnIncludeOnlyWorktreesMeet) {
  testkit::TempRepo repo;
  repo.write("a.txt", "one\n");
  repo.write("sub/b.txt", "two\n");
  const std::string sha = repo.commit("first");
  testkit::TempDir scratch;
  const std::string marker = scratch.file("ran");
  const std::string filter =
      scratch.write("filter", "#!/bin/sh\necho \"$0 $*\" >> " + marker + "\necho SMUDGED\n", 0755);
  const std::string included = scratch.write(
      "included", "[filter \"pl\"]\n\tsmudge = " + filter + " %f\n\tprocess = " + filter + "\n\trequired = true\n");
  repo.git("config", "includeIf.gitdir:**/worktrees/**.path", included);
  repo.write(".git/info/attributes", "* filter=pl\n");
  // The include is one a worktree meets and the main repository does not.
  EXPECT_EQ(gitQuery({"config", "--includes", "--get", "filter.pl.smudge"}, repo.path()), "");

  const std::string wt = scratch.file("wt");
  auto added = gitWorktreeAdd(repo.path(), wt, sha, nullptr, "held");
  EXPECT_FALSE(std::filesystem::exists(marker)) << testkit::readFile(marker);
  ASSERT_TRUE(added) << added.error().message();
  EXPECT_EQ(testkit::readFile(wt + "/a.txt"), "one\n");
  EXPECT_EQ(testkit::readFile(wt + "/sub/b.txt"), "two\n");
  EXPECT_EQ(gitWorktreeHead(wt), sha);
  // Checked out whole: git sees no change in the worktree (asked without the filter).
  EXPECT_EQ(gitQuery({"-c", "filter.pl.process=", "-c", "filter.pl.smudge=", "-c", "filter.pl.clean=", "-c",
                      "filter.pl.required=false", "status", "--porcelain"},
                     wt),
            "");
  EXPECT_TRUE(gitWorktreeRemove(repo.path(), wt));
  EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST(GitUtil, QueriesOutsideARepository) {
  testkit::TempDir dir;
  ScopedChdir cd(dir.path());
  ScopedEnv ceiling("GIT_CEILING_DIRECTORIES", std::filesystem::path(dir.path()).parent_path().string());
  EXPECT_EQ(gitHead(), "");
  EXPECT_EQ(gitCommitMessage(), "");
}

}  // namespace
}  // namespace brisko::git
