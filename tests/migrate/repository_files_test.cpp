// The read-only view of a repository's files that the converters read targets, package
// scripts and shell scripts through.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "migrate/repository_files.h"
#include "support/kit.h"

namespace brisko::migrate::testing {
namespace {

TEST(RepositoryFiles, PathsAreTheRepositorysOwn) {
  EXPECT_EQ(repositoryPath("Makefile"), "Makefile");
  EXPECT_EQ(repositoryPath("./scripts/../ci/x.sh"), "ci/x.sh");
  EXPECT_EQ(repositoryPath("/etc/passwd"), "");
  EXPECT_EQ(repositoryPath("../x"), "");
  EXPECT_EQ(repositoryPath("a/../../x"), "");
  EXPECT_EQ(repositoryPath(""), "");
}

// A folder's files are read below it only: never through a path or a link that leads out,
// nor a file too large or no regular file.
TEST(RepositoryFiles, AFolderIsReadBelowItsTopOnly) {
  testkit::TempDir outside;
  outside.write("secret", "s\n");
  testkit::TempDir top;
  top.write("Makefile", "all:\n\ttrue\n");
  top.write("scripts/ci.sh", "make\n");
  top.write("big", std::string(RepositoryFiles::kMaxFileSize + 1, 'x'));
  std::filesystem::create_symlink(outside.file("secret"), top.file("link"));
  std::filesystem::create_symlink("scripts/ci.sh", top.file("inner"));
  FolderFiles files(top.path());
  EXPECT_EQ(files.read("Makefile"), "all:\n\ttrue\n");
  EXPECT_EQ(files.read("./scripts/ci.sh"), "make\n");
  EXPECT_EQ(files.read("inner"), "make\n");
  EXPECT_EQ(files.read("link"), std::nullopt);
  EXPECT_EQ(files.read("../" + std::filesystem::path(outside.path()).filename().string() + "/secret"), std::nullopt);
  EXPECT_EQ(files.read(outside.file("secret")), std::nullopt);
  EXPECT_EQ(files.read("big"), std::nullopt);
  EXPECT_EQ(files.read("scripts"), std::nullopt);
  EXPECT_EQ(files.read("missing"), std::nullopt);
  EXPECT_EQ(FolderFiles("").read("Makefile"), std::nullopt);
}

TEST(RepositoryFiles, RemotesComeFromTheGitConfiguration) {
  testkit::TempDir top;
  top.write(".git/config",
            "[core]\n\tbare = false\n[remote \"origin\"]\n\turl = git@github.com:o/r.git\n\tfetch = +refs/heads/*\n"
            "[remote \"up\"]\n\turl = \"https://example.invalid/o/r\"\n\tpushurl = ssh://example.invalid/o/r\n"
            "[branch \"main\"]\n\tremote = origin\n");
  EXPECT_EQ(FolderFiles(top.path()).remoteURLs(),
            (std::vector<std::string>{"git@github.com:o/r.git", "https://example.invalid/o/r",
                                      "ssh://example.invalid/o/r"}));
  // A worktree's .git file names its git folder, whose common folder holds the configuration.
  testkit::TempDir tree;
  tree.write(".git", "gitdir: " + top.file(".git/worktrees/t") + "\n");
  top.write(".git/worktrees/t/commondir", "../..\n");
  EXPECT_EQ(FolderFiles(tree.path()).remoteURLs().size(), 3u);
  EXPECT_TRUE(FolderFiles(top.file("none")).remoteURLs().empty());
}

TEST(RepositoryFiles, TextsStandForFiles) {
  TextFiles files({{"Makefile", "all:\n"}}, {"https://example.invalid/o/r"});
  EXPECT_EQ(files.read("./Makefile"), "all:\n");
  EXPECT_EQ(files.read("x"), std::nullopt);
  EXPECT_EQ(files.remoteURLs(), std::vector<std::string>{"https://example.invalid/o/r"});
}

}  // namespace
}  // namespace brisko::migrate::testing
