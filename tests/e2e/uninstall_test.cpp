// `brisko uninstall`: removes what the tool put into the project, and nothing else.
#include <gtest/gtest.h>
#include <unistd.h>

#include "base/fs.h"
#include "support/kit.h"
#include "support/mounts.h"

namespace brisko::testkit {
namespace {

const char* kUninstallHeader =
    "════════════════════════════════════════\n"
    "            Brisko Uninstall\n"
    "════════════════════════════════════════\n";

TEST(UninstallCommand, RemovesHookPipelineAndProjectFolder) {
  TempRepo repo;
  TempDir home;
  RunResult r = runBrisko({.args = {"install-hooks"}, .dir = repo.path(), .home = home.path()});
  ASSERT_EQ(r.exitCode, 0);
  repo.write("brisko.yml", "checks: [make]\n");
  repo.write(".brisko/traces/local-1.json", "[]\n");
  home.write(".brisko/config.json", "{\"token\":\"t\"}");

  r = runBrisko({.args = {"uninstall"}, .dir = repo.path(), .home = home.path()});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(stripAnsi(r.out), std::string(kUninstallHeader) +
                                  "  ✓ Removed pre-push hook\n"
                                  "  ✓ Removed brisko.yml\n"
                                  "  ✓ Removed .brisko/ directory\n"
                                  "\n"
                                  "  ✓ Removed 3 item(s). Brisko is uninstalled from this project.\n"
                                  "  i To uninstall globally: npm uninstall -g brisko\n");
  EXPECT_FALSE(fs::exists(repo.file(".git/hooks/pre-push")));
  EXPECT_FALSE(fs::exists(repo.file("brisko.yml")));
  EXPECT_FALSE(fs::exists(repo.file(".brisko")));
  EXPECT_TRUE(fs::exists(home.file(".brisko/config.json")));  // the user folder is not touched
}

TEST(UninstallCommand, LeavesHooksItDidNotWrite) {
  struct Case {
    const char* name;
    const char* hook;
    const char* lines;
  };
  const Case cases[] = {
      {"foreign hook", "#!/bin/sh\nmake lint\n", "  i Pre-push hook exists but isn't Brisko — skipped\n"},
      {"user hook that calls the tool", "#!/bin/sh\nmake lint && brisko run\n",
       "  ● Pre-push hook mentions Brisko but was not installed by it — left in place\n"
       "  i Remove the Brisko lines from .git/hooks/pre-push by hand if you no longer want them\n"},
  };
  for (const auto& c : cases) {
    TempRepo repo;
    repo.write(".git/hooks/pre-push", c.hook, 0755);
    RunResult r = runBrisko({.args = {"uninstall"}, .dir = repo.path()});
    EXPECT_EQ(r.exitCode, 0) << c.name;
    EXPECT_EQ(stripAnsi(r.out), std::string(kUninstallHeader) + c.lines +
                                    "\n"
                                    "  i Nothing to remove — Brisko wasn't installed in this project.\n"
                                    "  i To uninstall globally: npm uninstall -g brisko\n")
        << c.name;
    EXPECT_EQ(repo.read(".git/hooks/pre-push"), c.hook) << c.name;
  }
}

// Run where the project's .brisko is the user's own ~/.brisko, however it is reached, the
// folder stays: it holds the run history, the configuration and the keychain fallback.
TEST(UninstallCommand, KeepsTheUserFolder) {
  struct Case {
    const char* name;
    bool homeByLink;      // HOME names the home folder through a symbolic link
    bool projectLinksIn;  // the project is another folder whose .brisko links to ~/.brisko
  };
  const Case cases[] = {
      {"run from the home folder", false, false},
      {"home named through a link", true, false},
      {"project folder linked to the user folder", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir home, links, project;
    home.write(".brisko/runs.json", "[]\n");
    home.write(".brisko/config.json", "{\"token\":\"t\"}");
    std::string dir = home.path();
    if (c.projectLinksIn) {
      dir = project.path();
      ASSERT_EQ(::symlink(home.file(".brisko").c_str(), project.file(".brisko").c_str()), 0);
    }
    (c.projectLinksIn ? project : home).write("brisko.yml", "checks: [make]\n");
    std::string homeVar = home.path();
    if (c.homeByLink) {
      homeVar = links.file("home");
      ASSERT_EQ(::symlink(home.path().c_str(), homeVar.c_str()), 0);
    }
    RunResult r = runBrisko({.args = {"uninstall"}, .dir = dir, .home = homeVar});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(stripAnsi(r.out), std::string(kUninstallHeader) +
                                    "  i No pre-push hook found\n"
                                    "  ✓ Removed brisko.yml\n"
                                    "  i Kept .brisko/ — it is the user folder ~/.brisko, which uninstall never removes\n"
                                    "\n"
                                    "  ✓ Removed 1 item(s). Brisko is uninstalled from this project.\n"
                                    "  i To uninstall globally: npm uninstall -g brisko\n");
    EXPECT_EQ(home.read(".brisko/runs.json"), "[]\n");
    EXPECT_EQ(home.read(".brisko/config.json"), "{\"token\":\"t\"}");
  }
}

// A project folder that cannot go is named in a warning, not counted as removed.
TEST(UninstallCommand, NamesAProjectFolderItCannotRemove) {
  TempRepo repo;
  if (!canMakeImmutable(repo.path())) GTEST_SKIP() << "needs root and a file system with immutable files";
  const ImmutableGuard guard(repo.path());
  repo.write("brisko.yml", "checks: [make]\n");
  ASSERT_TRUE(setImmutable(repo.write(".brisko/traces/stuck.json", "[]\n"), true));
  RunResult r = runBrisko({.args = {"uninstall"}, .dir = repo.path()});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(stripAnsi(r.out), std::string(kUninstallHeader) +
                                  "  i No pre-push hook found\n"
                                  "  ✓ Removed brisko.yml\n"
                                  "  ● Could not remove .brisko/: unlinkat .brisko/traces/stuck.json: operation not "
                                  "permitted\n"
                                  "\n"
                                  "  ✓ Removed 1 item(s). Brisko is uninstalled from this project.\n"
                                  "  i To uninstall globally: npm uninstall -g brisko\n");
  EXPECT_EQ(repo.read(".brisko/traces/stuck.json"), "[]\n");
}

// A request for help shows the page and deletes nothing.
TEST(UninstallCommand, HelpRemovesNothing) {
  for (const char* word : {"--help", "-h", "HELP"}) {
    TempRepo repo;
    ASSERT_EQ(runBrisko({.args = {"install-hooks"}, .dir = repo.path()}).exitCode, 0);
    repo.write("brisko.yml", "checks: [make]\n");
    repo.write(".brisko/secrets.enc", "x");
    RunResult r = runBrisko({.args = {"uninstall", word}, .dir = repo.path()});
    EXPECT_EQ(r.exitCode, 0) << word;
    std::string out = stripAnsi(r.out);
    EXPECT_EQ(out.rfind("brisko uninstall \xe2\x80\x94 Remove hooks, config, and .brisko from project.", 0), 0u)
        << word << ": " << out;
    EXPECT_NE(out.find("Usage:  brisko uninstall\n"), std::string::npos) << word;
    EXPECT_EQ(out.find("Removed"), std::string::npos) << word;
    EXPECT_TRUE(fs::exists(repo.file(".git/hooks/pre-push"))) << word;
    EXPECT_TRUE(fs::exists(repo.file("brisko.yml"))) << word;
    EXPECT_TRUE(fs::exists(repo.file(".brisko/secrets.enc"))) << word;
  }
}

TEST(UninstallCommand, NothingInstalled) {
  TempDir dir;
  RunResult r = runBrisko({.args = {"uninstall"}, .dir = dir.path()});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(stripAnsi(r.out), std::string(kUninstallHeader) +
                                  "  i No pre-push hook found\n"
                                  "\n"
                                  "  i Nothing to remove — Brisko wasn't installed in this project.\n"
                                  "  i To uninstall globally: npm uninstall -g brisko\n");
}

}  // namespace
}  // namespace brisko::testkit
