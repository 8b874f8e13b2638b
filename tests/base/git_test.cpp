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

TEST(GitUtil, QueriesOutsideARepository) {
  testkit::TempDir dir;
  ScopedChdir cd(dir.path());
  ScopedEnv ceiling("GIT_CEILING_DIRECTORIES", std::filesystem::path(dir.path()).parent_path().string());
  EXPECT_EQ(gitHead(), "");
  EXPECT_EQ(gitCommitMessage(), "");
}

}  // namespace
}  // namespace brisko::git
