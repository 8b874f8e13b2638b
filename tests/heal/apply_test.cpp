// Applying fixes: writes stay inside the checked folder, commands run there without a
// shell, and every failure comes back as an error.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "base/fs.h"
#include "base/strings.h"
#include "heal/heal.h"
#include "support/kit.h"

namespace brisko::heal {
namespace {

using testkit::TempDir;

Fix writeFix(std::vector<std::string> files) {
  return Fix{.Check = "c", .Pattern = "ai-patch", .Action = "write:x", .FilesChanged = std::move(files)};
}

Fix commandFix(std::string action, std::string pattern = "ai-cmd") {
  return Fix{.Check = "c", .Pattern = std::move(pattern), .Action = std::move(action), .FilesChanged = {}};
}

mode_t modeOf(const std::string& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st.st_mode & 07777;
}

TEST(ApplyFix, WritesFilesMakingParents) {
  TempDir d;
  d.write("old.txt", "old");
  ASSERT_TRUE(ApplyFix(d.path(), writeFix({"a/b/c.sql=ALTER TABLE t;", "no-equals-sign", "old.txt=new=content"})));
  EXPECT_EQ(d.read("a/b/c.sql"), "ALTER TABLE t;");
  EXPECT_EQ(modeOf(d.file("a/b/c.sql")), 0644u);
  EXPECT_EQ(modeOf(d.file("a/b")), 0755u);
  EXPECT_EQ(d.read("old.txt"), "new=content");  // split at the first "="
  EXPECT_FALSE(fs::exists(d.file("no-equals-sign")));

  // An entry without "=" is skipped: nothing written, still applied.
  EXPECT_TRUE(ApplyFix(d.path(), writeFix({"nothing"})));
  // The label is not used: "write:" alone writes too.
  EXPECT_TRUE(ApplyFix(d.path(), Fix{.Check = "", .Pattern = "", .Action = "write:", .FilesChanged = {"plain=b"}}));
  EXPECT_EQ(d.read("plain"), "b");
}

TEST(ApplyFix, RefusesWritesOutsideTheFolder) {
  TempDir outer;
  const std::string root = outer.path() + "/repo";
  ASSERT_TRUE(fs::mkdirAll(root));
  outer.write("target.txt", "keep");
  std::filesystem::create_directory_symlink(outer.path(), root + "/linkdir");
  std::filesystem::create_symlink(outer.path() + "/target.txt", root + "/linkfile");

  for (const std::string rel : {"../x", "/abs/y", "sub/../../z", "linkdir/target.txt", "linkdir/new.txt", "linkfile"}) {
    SCOPED_TRACE(rel);
    // A valid entry first: nothing at all is written when any entry is refused.
    auto st = ApplyFix(root, writeFix({"ok.txt=fine", rel + "=pwned"}));
    ASSERT_FALSE(st);
    EXPECT_NE(st.error().message().find(rel), std::string::npos) << st.error().message();
    EXPECT_TRUE(st.error().message().starts_with("write refused: path ")) << st.error().message();
    EXPECT_FALSE(fs::exists(root + "/ok.txt"));
  }
  EXPECT_EQ(outer.read("target.txt"), "keep");
  EXPECT_FALSE(fs::exists(outer.file("x")));
  EXPECT_FALSE(fs::exists(outer.file("new.txt")));
}

TEST(ApplyFix, CommandsRunInTheFolderWithoutAShell) {
  TempDir d;
  ASSERT_TRUE(ApplyFix(d.path(), commandFix("touch made 'quoted'")));
  EXPECT_TRUE(fs::exists(d.file("made")));
  EXPECT_TRUE(fs::exists(d.file("'quoted'")));  // quotes are characters, not shell syntax

  auto st = ApplyFix(d.path(), commandFix("TIMEOUT=60", "timeout-increase"));
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "exec: \"TIMEOUT=60\": executable file not found in $PATH");

  st = ApplyFix(d.path(), commandFix("false"));
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "exit status 1");

  st = ApplyFix(d.path(), commandFix(" \t\n"));
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "empty fix action");
}

TEST(ApplyFix, CommandTimeIsBounded) {
  testkit::ScopedEnv wait("BRISKO_HEAL_FIX_TIMEOUT", "200ms");
  TempDir d;
  auto start = std::chrono::steady_clock::now();
  auto st = ApplyFix(d.path(), commandFix("sleep 30"));
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "sleep: timed out after 200ms");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}

TEST(ApplyFix, PermissionFixOnlyTouchesTheFolder) {
  TempDir outer;
  const std::string root = outer.path() + "/repo";
  ASSERT_TRUE(fs::mkdirAll(root));
  testkit::writeFile(root, "run.sh", "#!/bin/sh\n", 0644);
  const std::string outside = testkit::writeFile(outer.path(), "other.sh", "#!/bin/sh\n", 0644);
  std::filesystem::create_symlink(outside, root + "/alias.sh");

  ASSERT_TRUE(ApplyFix(root, commandFix("chmod +x ./run.sh", "permission-denied")));
  EXPECT_EQ(modeOf(root + "/run.sh") & 0111, 0111u);

  for (const auto& target : std::vector<std::string>{outside, "../other.sh", "alias.sh", "--reference=/etc/passwd"}) {
    auto st = ApplyFix(root, commandFix("chmod +x " + target, "permission-denied"));
    ASSERT_FALSE(st) << target;
    EXPECT_TRUE(st.error().message().starts_with("chmod refused: ")) << st.error().message();
  }
  EXPECT_EQ(modeOf(outside), 0644u);
}

TEST(ApplyFix, AICommandsOnlyReachTheFolder) {
  TempDir outer;
  const std::string root = outer.path() + "/repo";
  ASSERT_TRUE(fs::mkdirAll(root));
  testkit::writeFile(root, "in.txt", "x", 0644);
  const std::string outside = testkit::writeFile(outer.path(), "other.txt", "keep", 0644);
  std::filesystem::create_symlink(outside, root + "/alias.txt");
  std::filesystem::create_directory_symlink(outer.path(), root + "/linkdir");

  const std::vector<std::string> refused = {
      "chmod 777 " + outside, "touch ../made", "touch in.txt sub/../../made", "chmod 777 alias.txt",
      "touch linkdir/made",   "sort -o" + outer.path() + "/made in.txt",
      "cp --target-directory=" + outer.path() + " in.txt", "cp -t .. in.txt", "touch " + root + "/../made",
  };
  for (const char* pattern : {"ai-cmd", "AI deep analysis"}) {
    for (const auto& action : refused) {
      SCOPED_TRACE(std::string(pattern) + ": " + action);
      auto st = ApplyFix(root, commandFix(action, pattern));
      ASSERT_FALSE(st);
      EXPECT_TRUE(st.error().is(kErrFixRefused));
      EXPECT_TRUE(st.error().message().starts_with(fields(action)[0] + " refused: ")) << st.error().message();
    }
  }
  EXPECT_EQ(modeOf(outside), 0644u);
  EXPECT_EQ(outer.read("other.txt"), "keep");
  EXPECT_FALSE(fs::exists(outer.file("made")));

  // Plain words, options without a path, the folder itself and paths inside it run.
  for (const auto& action : std::vector<std::string>{"chmod -v 600 in.txt", "touch ./new.txt", "ls -la .",
                                                     "touch " + root + "/abs.txt", "ls " + root}) {
    SCOPED_TRACE(action);
    EXPECT_TRUE(ApplyFix(root, commandFix(action)));
  }
  EXPECT_EQ(modeOf(root + "/in.txt"), 0600u);
  EXPECT_TRUE(fs::exists(root + "/abs.txt"));

  // Commands of the strategy table keep their own rules.
  EXPECT_TRUE(ApplyFix(root, commandFix("touch ../curated.txt", "flaky-test")));
}

}  // namespace
}  // namespace brisko::heal
