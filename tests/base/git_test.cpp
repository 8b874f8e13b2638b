#include "base/git.h"

#include <gtest/gtest.h>

#include <filesystem>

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

TEST(GitUtil, RemoteOfTheCurrentFolder) {
  testkit::TempRepo repo;
  auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(repo.path());
  EXPECT_EQ(gitRemoteRepo(), "");  // no origin
  repo.git("remote", "add", "origin", "ssh://git@git.example.com:2222/team/app.git");
  EXPECT_EQ(gitRemoteRepo(), "team/app");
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

TEST(GitUtil, QueriesOutsideARepository) {
  testkit::TempDir dir;
  ScopedChdir cd(dir.path());
  ScopedEnv ceiling("GIT_CEILING_DIRECTORIES", std::filesystem::path(dir.path()).parent_path().string());
  EXPECT_EQ(gitHead(), "");
  EXPECT_EQ(gitCommitMessage(), "");
}

}  // namespace
}  // namespace brisko::git
