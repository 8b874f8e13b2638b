// Finding workflow files, finding act and reading its version.
#include <gtest/gtest.h>

#include "actions/actions.h"
#include "base/context.h"
#include "support/fake_act.h"
#include "support/kit.h"

namespace brisko::actions {
namespace {

using testkit::FakeBin;
using testkit::ScopedEnv;
using testkit::TempDir;

// Only .yml and .yaml files directly inside .github/workflows count, with the extension matched in
// any case. Name is the file name without its extension. Backups, other files, a folder named like
// a workflow and files in subfolders are skipped. The expected CI.YML-before-b.yaml order matches
// byte order, where uppercase comes first.
TEST(DetectWorkflows, ListsOnlyWorkflowFiles) {
  TempDir repo;
  repo.write(".github/workflows/CI.YML", "on: push\n");
  repo.write(".github/workflows/b.yaml", "on: push\n");
  repo.write(".github/workflows/a.yml.bak", "old\n");
  repo.write(".github/workflows/notes.md", "text\n");
  repo.write(".github/workflows/x.yml/inner.yml", "nested\n");
  repo.write(".github/workflows/sub/deep.yml", "nested\n");

  auto found = DetectWorkflows(repo.path());
  ASSERT_TRUE(found) << found.error().message();
  ASSERT_EQ(found->size(), 2u);
  EXPECT_EQ((*found)[0].RelPath, ".github/workflows/CI.YML");
  EXPECT_EQ((*found)[0].Name, "CI");
  EXPECT_EQ((*found)[0].Path, repo.file(".github/workflows/CI.YML"));
  EXPECT_EQ((*found)[1].RelPath, ".github/workflows/b.yaml");
  EXPECT_EQ((*found)[1].Name, "b");
  EXPECT_TRUE(HasWorkflows(repo.path()));
}

TEST(DetectWorkflows, NoWorkflows) {
  TempDir none, empty, file, wrongKind;
  empty.write(".github/workflows/readme.md", "");
  file.write(".github/workflows", "not a folder");
  wrongKind.write(".github", "a file where the folder should be");
  // Missing folders, a folder without workflow files, and plain files in place of either folder
  // all give kErrNoWorkflows rather than a filesystem error.
  for (const auto* dir : {&none, &empty, &file, &wrongKind}) {
    auto found = DetectWorkflows(dir->path());
    ASSERT_FALSE(found);
    EXPECT_TRUE(found.error().is(kErrNoWorkflows));
    EXPECT_EQ(found.error().message(), "no .github/workflows/*.yml files found");
    EXPECT_FALSE(HasWorkflows(dir->path()));
  }
  // An empty root is rejected with its own error before any lookup.
  auto noRoot = DetectWorkflows("");
  ASSERT_FALSE(noRoot);
  EXPECT_EQ(noRoot.error().message(), "repoRoot is required");
}

TEST(ActVersion, Parse) {
  auto v = parseVersion("act version 0.2.61\n");
  ASSERT_TRUE(v);
  EXPECT_EQ((std::tuple{v->major, v->minor, v->patch}), (std::tuple{0, 2, 61}));
  // Other lines of output are skipped, and a suffix after the patch number is ignored.
  auto noisy = parseVersion("WARN something\nact version 10.20.30-dev\n");
  ASSERT_TRUE(noisy);
  EXPECT_EQ(noisy->patch, 30);
  // A missing prefix, a missing patch number and a number too large for its field all fail, and
  // the message quotes the whole input.
  for (const char* bad : {"v0.2.61\n", "act version 1.2", "act version 99999999999.0.0"}) {
    auto e = parseVersion(bad);
    ASSERT_FALSE(e) << bad;
    EXPECT_EQ(e.error().message(), std::string("could not parse act version from ") + gotext::quote(bad));
  }
}

TEST(ActVersion, FromTheBinary) {
  FakeBin bin;
  // With no act in the fake folder, both the version call and the binary lookup fail.
  ScopedEnv path("PATH", bin.pathWith(true));
  auto missing = Version(Context::background());
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().is(kErrActNotFound));
  EXPECT_EQ(missing.error().message(), "act binary not found on PATH");
  EXPECT_FALSE(ActBinary());

  testkit::addFakeAct(bin, {.version = "act version 0.2.61"});
  EXPECT_EQ(ActBinary().value_or(""), bin.dir() + "/act");
  auto v = Version(Context::background());
  ASSERT_TRUE(v) << v.error().message();
  EXPECT_EQ(v->minor, 2);
  // Version runs act with --version as its only argument.
  EXPECT_EQ(testkit::actCalls(bin).back().call.args, std::vector<std::string>{"--version"});

  // A non-zero exit is reported with its status, whatever act printed.
  testkit::addFakeAct(bin, {.version = "oops", .versionExit = 1});
  auto failed = Version(Context::background());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "act --version failed: exit status 1");

  // A hanging act is given up on after the setting's wait.
  ScopedEnv wait("BRISKO_ACT_VERSION_TIMEOUT", "200ms");
  // This act sleeps far past the 200 ms wait, so the context deadline ends the call.
  bin.add("act", {.sleepSeconds = 30, .readStdin = false});
  auto hung = Version(Context::background());
  ASSERT_FALSE(hung);
  EXPECT_EQ(hung.error().message(), "act --version failed: context deadline exceeded");
}

TEST(InstallHint, SixLines) {
  EXPECT_EQ(InstallHint(),
            "Brisko workflow execution requires the `act` runtime.\n"
            "Install it with one of:\n"
            "  brew install act                       # macOS\n"
            "  gh extension install nektos/gh-act     # GitHub CLI\n"
            "  curl -fsSL https://raw.githubusercontent.com/nektos/act/master/install.sh | sudo bash\n"
            "Then re-run your command.");
}

}  // namespace
}  // namespace brisko::actions
