// The agent loop's pieces: splitting an answer into plan and diff, applying a diff with
// the real git in a temporary repository, and the consensus of a result.
#include "agent/loop.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/kit.h"

namespace brisko::agent {
namespace {

using testkit::TempRepo;

// splitPlanAndDiff takes the first ```diff fence and ends it at the next fence line or at the end
// of the text. Everything before it is the plan, other fences included, and both parts come back
// trimmed. A plain ``` fence never counts as a diff.
TEST(SplitPlanAndDiff, Fences) {
  struct Case {
    std::string name;
    std::string answer;
    std::string plan;
    std::string diff;
  };
  const std::vector<Case> cases = {
      {"plan and fenced diff", "- fix it\n\n```diff\n--- a/x\n+++ b/x\n```\n", "- fix it", "--- a/x\n+++ b/x"},
      {"no fence at all", "  just a plan\n", "just a plan", ""},
      {"no closing fence", "plan\n```diff\n--- a/x\n+++ b/x\n", "plan", "--- a/x\n+++ b/x"},
      {"several fences: the first diff fence up to the next fence", "p\n```diff\nA\n```\n```diff\nB\n```", "p", "A"},
      {"another fence before the diff fence stays in the plan", "p\n```sh\nls\n```\n```diff\nD\n```",
       "p\n```sh\nls\n```", "D"},
      {"empty diff fence", "cannot be done\n```diff\n```", "cannot be done", ""},
      {"plain code fence is no diff", "p\n```\n--- a/x\n```", "p\n```\n--- a/x\n```", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PlanAndDiff got = splitPlanAndDiff(c.answer);
    EXPECT_EQ(got.plan, c.plan);
    EXPECT_EQ(got.diff, c.diff);
  }
}

// Only lines that begin with "diff --git " count. A leading space or '+' does not count, nor do
// the ---/+++ headers.
TEST(CountFiles, DiffGitLinesOnly) {
  EXPECT_EQ(countFiles("diff --git a/x b/x\n--- a/x\n+++ b/x\ndiff --git a/y b/y\n"), 2);
  EXPECT_EQ(countFiles("--- a/x\n+++ b/x\n@@ -1 +1 @@\n-a\n+b"), 0);
  EXPECT_EQ(countFiles(" diff --git a/x b/x\n+diff --git a/y b/y"), 0);
}

// Only the length of kAgentSystem is pinned, so any edit to that text must update this number.
TEST(AgentText, SystemTextIsExact) { EXPECT_EQ(kAgentSystem.size(), 468u); }

// A repository holding a.txt = "one\n" at its first commit.
struct Repo : TempRepo {
  // Each Repo is a fresh temporary git repository holding one commit.
  Repo() {
    write("a.txt", "one\n");
    commit("first");
  }
};

// kPatch has no line feed after "+two", yet applying it must still leave a.txt ending in "\n".
const std::string kPatch =
    "diff --git a/a.txt b/a.txt\n"
    "--- a/a.txt\n"
    "+++ b/a.txt\n"
    "@@ -1 +1 @@\n"
    "-one\n"
    "+two";  // trimmed, as it comes out of an AI answer

TEST(ApplyDiff, ATrimmedPatchApplies) {
  Repo repo;
  auto files = applyDiff(repo.path(), kPatch);
  ASSERT_TRUE(files) << files.error().message();
  // The count is the number of "diff --git " lines in the patch, here 1.
  EXPECT_EQ(*files, 1);
  EXPECT_EQ(repo.read("a.txt"), "two\n");

  // Without "diff --git " lines the patch still applies, and names no file.
  auto plain = applyDiff(repo.path(), "--- a/a.txt\n+++ b/a.txt\n@@ -1 +1 @@\n-two\n+three\n");
  ASSERT_TRUE(plain) << plain.error().message();
  EXPECT_EQ(*plain, 0);
  EXPECT_EQ(repo.read("a.txt"), "three\n");
}

// Each refused patch must leave a.txt and the work tree as they were. The errors are checked by
// prefix, starting with "git apply: exit status N: ".
TEST(ApplyDiff, RefusalsLeaveTheTreeAlone) {
  Repo repo;
  testkit::TempDir outside;
  // A relative path from the repository to a file in a separate temporary folder, so it begins
  // with "..".
  const std::string escape = std::filesystem::relative(outside.file("x.txt"), repo.path()).string();
  std::filesystem::create_directory_symlink(outside.path(), repo.file("out"));
  // Committing the link makes it part of the tree, so status --porcelain can be required to stay
  // empty at the end.
  repo.commit("a link out of the tree");
  struct Case {
    std::string name;
    std::string patch;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"context does not match", "--- a/a.txt\n+++ b/a.txt\n@@ -1 +1 @@\n-zzz\n+two",
       "git apply: exit status 1: error: patch failed: a.txt:1\nerror: a.txt: patch does not apply"},
      {"not a patch", "just words", "git apply: exit status 128: error: No valid patches in input"},
      {"a path outside the tree",
       "--- /dev/null\n+++ b/" + escape + "\n@@ -0,0 +1 @@\n+owned",
       "git apply: exit status 128: error: invalid path '" + escape + "'"},
      {"through a symbolic link of the tree", "--- /dev/null\n+++ b/out/x.txt\n@@ -0,0 +1 @@\n+owned",
       "git apply: exit status 1: error: affected file 'out/x.txt' is beyond a symbolic link"},
      {"a hook in the git folder", "--- /dev/null\n+++ b/.git/hooks/pre-push\n@@ -0,0 +1 @@\n+owned",
       "git apply: exit status 128: error: invalid path '.git/hooks/pre-push'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = applyDiff(repo.path(), c.patch);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().message().starts_with(c.error)) << r.error().message();
    EXPECT_EQ(repo.read("a.txt"), "one\n");
  }
  // After every refusal there is no hook, no change in the tree, and nothing in the outside
  // folder.
  EXPECT_FALSE(std::filesystem::exists(repo.file(".git/hooks/pre-push")));
  EXPECT_EQ(repo.git("status", "--porcelain"), "");
  EXPECT_TRUE(std::filesystem::is_empty(outside.path()));
}

// Consensus needs the change applied or a dry run, tests passed or skipped, and an agreeing
// review. A missing review counts as agreement, and a default PanelResult does not.
TEST(ResultConsensus, AllThreeMustHold) {
  ai::PanelResult agreed;
  agreed.Consensus = true;
  ai::PanelResult split;
  struct Case {
    std::string name;
    Result r;
    bool consensus;
  };
  const std::vector<Case> cases = {
      {"applied, agreed, passed", {.Applied = true, .Review = agreed, .TestsPassed = true}, true},
      {"dry run, agreed, passed", {.DryRun = true, .Review = agreed, .TestsPassed = true}, true},
      {"applied, agreed, tests skipped", {.Applied = true, .Review = agreed, .TestsSkipped = true}, true},
      {"no review yet", {.Applied = true, .TestsPassed = true}, true},
      {"review split", {.Applied = true, .Review = split, .TestsPassed = true}, false},
      {"tests failed", {.Applied = true, .Review = agreed}, false},
      {"not applied", {.Review = agreed, .TestsPassed = true}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.r.Consensus(), c.consensus);
  }
}

// With no brisko file in the working folder the bare name comes back. Once an executable brisko
// exists there, its absolute path is returned.
TEST(BriskoBinary, TheWorkingFoldersOwnFirst) {
  testkit::TempDir dir;
  testkit::ScopedChdir cd(dir.path());
  EXPECT_EQ(briskoBinary(), "brisko");
  dir.write("brisko", "#!/bin/sh\n", 0755);
  EXPECT_EQ(briskoBinary(), std::filesystem::current_path().string() + "/brisko");
}

}  // namespace
}  // namespace brisko::agent
