/*
 * Tests workspace detection for JavaScript monorepos and which packages a git change affects.
 * Table cases write package.json, pnpm-workspace.yaml, lockfiles and turbo.json into a temporary
 * folder, then compare DetectWorkspace's full result and IsMonorepo's answer. Further tests cover
 * pattern characters in the checkout's own folder name, turbo task names and expandGlobs. The
 * Affected fixture builds a real git repository with TempRepo, and its cases ask AffectedPackages
 * which workspace packages a change touches.
 */
#include <gtest/gtest.h>

#include "base/fs.h"
#include "detect/detect.h"
#include "detect/internal.h"
#include "support/kit.h"

namespace brisko::detect {

// Prints all four fields, so a failing comparison shows which part of the Workspace differs.
static void PrintTo(const Workspace& w, std::ostream* os) {
  *os << "{IsWorkspace=" << w.IsWorkspace << " Manager=" << w.Manager << " HasTurbo=" << w.HasTurbo << " Packages=[";
  for (const auto& p : w.Packages) *os << p << " ";
  *os << "]}";
}

namespace {

using testkit::TempDir;
using testkit::TempRepo;
using Strings = std::vector<std::string>;

// want holds IsWorkspace, Manager, HasTurbo and Packages in that order; monorepo is the separate
// IsMonorepo expectation, which need not match IsWorkspace.
struct WorkspaceCase {
  std::string name;
  std::vector<std::pair<std::string, std::string>> files;
  Workspace want;
  bool monorepo;
};

std::vector<WorkspaceCase> workspaceCases() {
  // Packages keep pattern order and are sorted within each pattern; the plain file apps/b still
  // counts as a package, a negated pnpm line excludes nothing, and broken or wrong-typed JSON
  // gives a default Workspace.
  return {
      {"object form is a workspace but no monorepo",
       {{"package.json", R"({"workspaces": {"packages": ["apps/*"]}})"}, {"apps/web/x", ""}, {"apps/api/x", ""}},
       {true, "npm", false, {"apps/api", "apps/web"}},
       false},
      {"array form with yarn.lock, patterns in declaration order",
       {{"package.json", R"({"workspaces": ["packages/*", "apps/*"]})"},
        {"yarn.lock", ""},
        {"apps/web/x", ""},
        {"packages/ui/x", ""},
        {"packages/core/x", ""}},
       {true, "yarn", false, {"packages/core", "packages/ui", "apps/web"}},
       true},
      {"a pnpm lockfile alone leaves a package.json workspace on npm",
       {{"package.json", R"({"workspaces": ["apps/*"]})"}, {"pnpm-lock.yaml", ""}, {"apps/web/x", ""}},
       {true, "npm", false, {"apps/web"}},
       true},
      {"patterns matching nothing are no workspace",
       {{"package.json", R"({"workspaces": ["apps/*"]})"}, {"turbo.json", "{}"}}, {false, "", true, {}}, true},
      {"pnpm quotes and negated lines",
       {{"pnpm-workspace.yaml", "packages:\n  - 'apps/*'\n  - \"!**/test/**\"\n"},
        {"apps/a/x", ""},
        {"apps/b", ""},
        {"apps/test/x", ""}},
       {true, "pnpm", false, {"apps/a", "apps/b", "apps/test"}},
       true},
      {"pnpm file without list lines", {{"pnpm-workspace.yaml", "packages: []\n"}}, {true, "pnpm", false, {}}, true},
      {"invalid package.json", {{"package.json", "{"}}, {}, false},
      {"workspaces of the wrong type", {{"package.json", R"({"workspaces": [1]})"}, {"1/x", ""}}, {}, false},
  };
}

TEST(Workspace, DetectAndMonorepo) {
  for (const auto& c : workspaceCases()) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    for (const auto& [rel, content] : c.files) dir.write(rel, content);
    EXPECT_EQ(DetectWorkspace(dir.path()), c.want);
    // IsMonorepo is checked on its own: in the turbo case it is true while IsWorkspace is false.
    EXPECT_EQ(IsMonorepo(dir.path()), c.monorepo);
  }
}

TEST(Workspace, RootFolderNameIsNoPattern) {
  // Checkouts in folders whose names hold pattern characters keep their workspace.
  for (const std::string folder : {"app[1]", "star*", "what?", "back\\slash"}) {
    SCOPED_TRACE(folder);
    TempDir dir;
    // Everything is expected to match a plain folder name: two packages, a monorepo, and one node
    // project at the root, since workspace members are not counted as projects.
    dir.write(folder + "/package.json", R"({"workspaces": ["apps/*"]})");
    dir.write(folder + "/apps/web/package.json", "{}");
    dir.write(folder + "/apps/api/package.json", "{}");
    const std::string root = dir.file(folder);
    Workspace want{true, "npm", false, {"apps/api", "apps/web"}};
    EXPECT_EQ(DetectWorkspace(root), want);
    EXPECT_TRUE(IsMonorepo(root));
    EXPECT_EQ(Scan(root), (std::vector<Project>{{"node", "npm", "", "."}}));
  }
}

// A non-empty tasks object wins over pipeline, names come back sorted, and bad JSON or a
// non-object gives an empty list.
TEST(Workspace, TurboTasks) {
  struct {
    std::string name;
    std::optional<std::string> turbo;
    Strings want;
  } cases[] = {
      {"tasks over pipeline", R"({"pipeline": {"old": {}}, "tasks": {"test": {}, "build": {}}})", {"build", "test"}},
      {"empty tasks fall back to pipeline", R"({"pipeline": {"lint": {}}, "tasks": {}})", {"lint"}},
      {"invalid JSON", "{", {}},
      {"tasks not an object", R"({"tasks": ["build"]})", {}},
      {"no file", std::nullopt, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    if (c.turbo) dir.write("turbo.json", *c.turbo);
    EXPECT_EQ(TurboTasks(dir.path()), c.want);
    // IsTurboRepo only looks for the file, so it holds even when the JSON is invalid.
    EXPECT_EQ(IsTurboRepo(dir.path()), c.turbo.has_value());
  }
}

TEST(Workspace, ExpandGlobs) {
  TempDir dir;
  dir.write("a/x", "");
  dir.write("b/y", "");
  EXPECT_EQ(expandGlobs(dir.path(), {"*/x", "a", "missing", "[", "a/x"}), (Strings{"a/x", "a", "a/x"}));
}

// A workspace repository with two commits; the second changes `changed`.
class Affected : public ::testing::Test {
 protected:
  // ui and ui-kit share a name prefix, and docs lies outside every pattern; each case hangs on one
  // of these.
  void SetUp() override {
    repo.write("package.json", R"({"workspaces": ["packages/*", "apps/*"]})");
    for (const char* p : {"packages/ui/index.ts", "packages/ui-kit/index.ts", "apps/web/index.ts", "docs/guide.md"}) {
      repo.write(p, "v1\n");
    }
    repo.commit("first");
  }
  // An empty base makes AffectedPackages compare the new commit with the one before it.
  Strings affectedBy(const Strings& changed) {
    for (const auto& f : changed) repo.write(f, "v2\n");
    repo.commit("second");
    auto r = AffectedPackages(repo.path(), "");
    // gtest builds the streamed message only when the check fails, so error() is read only when
    // there is an error.
    EXPECT_TRUE(r.has_value()) << r.error().message();
    // Yields an empty list on error, so the caller's comparison still runs after the failure is
    // reported.
    return r.value_or(Strings{});
  }
  TempRepo repo;
};

TEST_F(Affected, PrefixIsAFolderNotAString) {
  // A change under ui-kit must not also mark ui, even though the string "packages/ui" is a prefix
  // of it.
  EXPECT_EQ(affectedBy({"packages/ui-kit/index.ts"}), Strings{"packages/ui-kit"});
}

TEST_F(Affected, TwoPackagesChanged) {
  EXPECT_EQ(affectedBy({"packages/ui/index.ts", "apps/web/index.ts"}), (Strings{"apps/web", "packages/ui"}));
}

TEST_F(Affected, DocsOnlyChangeAffectsNothing) { EXPECT_EQ(affectedBy({"docs/guide.md"}), Strings{}); }

TEST_F(Affected, RootFileAffectsEveryPackage) {
  // A changed file at the repository root marks every package, while a change in a non-package
  // folder such as docs marks none.
  EXPECT_EQ(affectedBy({"README.md"}), (Strings{"apps/web", "packages/ui", "packages/ui-kit"}));
}

TEST_F(Affected, PathsGitWouldQuoteMarkTheirPackages) {
  // Git quotes non-ASCII and quote characters in its path output by default, so such names must
  // still map to their package folders.
  EXPECT_EQ(affectedBy({"apps/caf\u00e9/index.ts", "packages/ui/say \"hi\".ts"}),
            (Strings{"apps/caf\u00e9", "packages/ui"}));
}

TEST_F(Affected, ExplicitBaseAndErrors) {
  std::string first = repo.git("rev-parse", "HEAD");
  repo.write("apps/web/index.ts", "v2\n");  // working tree against the base
  auto r = AffectedPackages(repo.path(), first);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, Strings{"apps/web"});

  // A single commit has no HEAD~1.
  auto single = AffectedPackages(repo.path(), "");
  EXPECT_FALSE(single.has_value());

  // A revision that git would take for an option is refused before git runs.
  auto opt = AffectedPackages(repo.path(), "--output=" + repo.file("written"));
  ASSERT_FALSE(opt.has_value());
  // The missing file shows that git never received the option.
  EXPECT_FALSE(fs::exists(repo.file("written")));
}

TEST(AffectedPath, ChangedPathEqualToThePackage) {
  TempRepo repo;
  repo.write("package.json", R"({"workspaces": ["packages/*"]})");
  // The package pattern matches this file itself, so an exact match of the changed path must
  // count, not only paths below it.
  repo.write("packages/ui", "v1\n");  // a package path that is itself a file
  repo.write("packages/core/x", "v1\n");
  repo.commit("first");
  repo.write("packages/ui", "v2\n");
  repo.commit("second");
  auto r = AffectedPackages(repo.path(), "");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, Strings{"packages/ui"});
}

TEST(AffectedNoRepo, GitFailureIsReturned) {
  TempDir dir;
  dir.write("package.json", R"({"workspaces": ["apps/*"]})");
  // Outside a git repository the git failure comes back as an error instead of an empty list.
  EXPECT_FALSE(AffectedPackages(dir.path(), "").has_value());
}

}  // namespace
}  // namespace brisko::detect
