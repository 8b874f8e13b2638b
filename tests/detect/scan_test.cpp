/*
 * Tests how projects are found in directory trees. Each fixture is written into a fresh temporary
 * folder, sometimes with symlinks, and Scan's whole result list is compared, order included. Other
 * tests cover empty and missing roots, FIFOs and device links named like marker files, the fixed
 * shape of the marker table and skip-folder list, the depth-limited finders findFiles and
 * findGlob, and relPath. The PrintTo overload lets gtest print Project values readably when two
 * lists differ.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "base/fs.h"
#include "detect/detect.h"
#include "detect/internal.h"
#include "support/kit.h"

namespace brisko::detect {

// Printed by gtest when a list differs.
static void PrintTo(const Project& p, std::ostream* os) {
  *os << "{" << p.Stack << ", " << p.BuildTool << ", " << p.Framework << ", " << p.Dir << "}";
}

namespace {

using testkit::TempDir;

// One fixture tree: files and symlinks go under a fresh temporary folder, Scan runs on root below
// it, and want is the exact ordered list expected.
struct ScanCase {
  std::string name;
  std::vector<std::pair<std::string, std::string>> files;  // relative to the outer folder
  std::string root;                                        // scan root below the outer folder ("" = itself)
  // Compared with the vector's operator==, so count and order both matter; an empty list means no
  // project was found.
  std::vector<Project> want;
  // Defaulted so most cases can leave it out; the target is stored as written, so a relative
  // target such as ../real resolves from the link's own folder.
  std::vector<std::pair<std::string, std::string>> symlinks = {};  // link -> target, below the outer folder
};

// A POM that lists modules, so it reads as an aggregator: beside build.gradle it yields no java
// project, but with src/main/java present it counts as maven.
const char* kAggregatorPom = R"(<project><modules>
  <module>core</module>
</modules></project>)";

// Expected projects read as stack, build tool, framework and folder, with the folder relative to
// the scan root and "." for the root itself.
std::vector<ScanCase> scanCases() {
  // Rules these cases pin: a marker three folders deep counts and four deep does not; a lockfile
  // at the root counts but one above it does not; package.json with bun.lockb gives both a node
  // and a bun project; results come by marker row, then walk order.
  return {
      {"go.mod and go.work make one go project", {{"go.mod", "module x\n"}, {"go.work", "go 1.22\n"}}, "",
       {{"go", "", "", "."}}},
      {"Dockerfile, compose and Justfile make one docker project",
       {{"Dockerfile", "FROM x\n"}, {"docker-compose.yml", "services: {}\n"}, {"Justfile", "x:\n"}}, "",
       {{"docker", "", "", "."}}},
      {"workspace packages are no node projects, a bun package is",
       {{"package.json", R"({"workspaces": ["apps/*", "packages/*"]})"},
        {"apps/web/package.json", "{}"},
        {"packages/ui/package.json", "{}"},
        {"packages/ui/bun.lockb", ""}},
       "",
       {{"node", "npm", "", "."}, {"bun", "bun", "", "packages/ui"}}},
      {"depth 3 is found, depth 4 is not",
       {{"a/b/c/go.mod", "module x\n"}, {"a/b/c/d/Cargo.toml", "[package]\n"}}, "",
       {{"go", "", "", "a/b/c"}}},
      {"an aggregator POM beside build.gradle gives no java project",
       {{"pom.xml", kAggregatorPom}, {"build.gradle", "plugins {}\n"}}, "", {}},
      {"a POM with sources beside build.gradle is maven",
       {{"pom.xml", kAggregatorPom}, {"build.gradle", "plugins {}\n"}, {"src/main/java/A.java", "class A {}\n"}}, "",
       {{"java", "maven", "", "."}}},
      {"gradle only", {{"settings.gradle.kts", ""}, {"gradlew", ""}}, "", {{"java", "gradle", "", "."}}},
      {"a Makefile beside deps.edn is clojure, not cpp",
       {{"Makefile", "all:\n"}, {"deps.edn", "{}"}, {"project.clj", "(defproject x)"}}, "",
       {{"clojure", "clj", "", "."}}},
      {"project.clj alone is lein", {{"project.clj", "(defproject x)"}}, "", {{"clojure", "lein", "", "."}}},
      {"a lockfile above the root is ignored",
       {{"pnpm-lock.yaml", ""}, {"repo/apps/web/package.json", "{}"}}, "repo", {{"node", "npm", "", "apps/web"}}},
      {"a lockfile at the root is found from a nested project",
       {{"pnpm-lock.yaml", ""}, {"apps/web/package.json", "{}"}}, "", {{"node", "pnpm", "", "apps/web"}}},
      {"bun.lockb wins over package-lock.json",
       {{"package.json", "{}"}, {"bun.lockb", ""}, {"package-lock.json", "{}"}}, "",
       {{"node", "bun", "", "."}, {"bun", "bun", "", "."}}},
      {"a root named build is still scanned, skip folders below it are not",
       {{"build/go.mod", "module x\n"},
        {"build/build/Cargo.toml", "[package]\n"},
        {"build/node_modules/x/package.json", "{}"},
        {"build/out/Gemfile", ""}},
       "build", {{"go", "", "", "."}}},
      {"projects come by marker row, then walk order",
       {{"Makefile", "all:\n"},
        {"web/package.json", "{}"},
        {"web/next.config.js", ""},
        {"services/api/requirements.txt", "flask==3.0\n"},
        {"services/api/pyproject.toml", "[tool.poetry]\n"},
        {"go.mod", "module x\n"},
        {"api/go.mod", "module y\n"}},
       "",
       {{"go", "", "", "api"},  // "api" sorts before "go.mod"
        {"go", "", "", "."},
        {"node", "npm", "nextjs", "web"},
        {"python", "pip", "flask", "services/api"},
        {"cpp", "make", "", "."}}},
      {"patterns match base names, .Rproj only exactly",
       {{"App.csproj", "<Project Sdk=\"Microsoft.NET.Sdk.Web\"></Project>"},
        {"infra/main.tf", ""},
        {"analysis/x.Rproj", ""},
        {"stats/.Rproj", ""},
        {"lib/x.opam", ""}},
       "",
       {{"csharp", "dotnet", "aspnetcore", "."},
        {"r", "", "", "stats"},
        {"ocaml", "dune", "", "lib"},
        {"terraform", "", "", "infra"}}},
      {"a directory named like a marker is no marker file", {{"go.mod/x", ""}}, "", {}},
      {"linked folders are not followed",
       {{"real/go.mod", "module x\n"}}, "repo", {},
       {{"repo/linked", "../real"}}},
  };
}

TEST(Scan, FixtureTrees) {
  for (const auto& c : scanCases()) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    for (const auto& [rel, content] : c.files) dir.write(rel, content);
    // An empty root scans the temporary folder itself; otherwise the named subfolder is scanned.
    std::string root = c.root.empty() ? dir.path() : dir.file(c.root);
    // Needed where nothing is written under the root: in the symlink case repo holds no file, so
    // without this the link could not be created.
    ASSERT_TRUE(fs::mkdirAll(root).has_value());
    // The links are made after the files, so a target like ../real already exists beside repo when
    // the link is created.
    for (const auto& [link, target] : c.symlinks) ASSERT_EQ(::symlink(target.c_str(), dir.file(link).c_str()), 0);
    EXPECT_EQ(Scan(root), c.want);
  }
}

// Scan returns a plain list, so a missing root gives the same empty result as an empty folder
// rather than an error.
TEST(Scan, EmptyAndMissingRoots) {
  TempDir dir;
  EXPECT_TRUE(Scan(dir.path()).empty());
  EXPECT_TRUE(Scan(dir.file("missing")).empty());
}

// A FIFO or a device named like a marker (directly or through a link) is no project and no
// probe reads it; detection finishes and finds the real ones.
TEST(Scan, SpecialFilesCountAsAbsent) {
  TempDir dir;
  dir.write("go.mod", "module x\n");
  dir.write("web/index.js", "");
  // Opening a FIFO for reading blocks until a writer appears, so any probe that opened it would
  // hang this test.
  ASSERT_EQ(::mkfifo(dir.file("package.json").c_str(), 0644), 0);
  // Reading /dev/zero never reaches end of file, so a probe that read this link in full would not
  // finish.
  ASSERT_EQ(::symlink("/dev/zero", dir.file("web/package.json").c_str()), 0);
  ASSERT_EQ(::mkfifo(dir.file("pom.xml").c_str(), 0644), 0);
  ASSERT_EQ(::mkfifo(dir.file("build.xml").c_str(), 0644), 0);
  EXPECT_EQ(Scan(dir.path()), (std::vector<Project>{{"go", "", "", "."}}));
  // The lower helpers agree: both special files count as absent, the real folder web exists,
  // NodeScripts finds nothing, and neither the Maven check nor findFiles reads its FIFO.
  EXPECT_FALSE(FileExistsPublic(dir.file("package.json")));
  EXPECT_FALSE(FileExistsPublic(dir.file("web/package.json")));
  EXPECT_TRUE(FileExistsPublic(dir.file("web")));
  EXPECT_FALSE(NodeScripts(dir.file("web")).has_value());
  EXPECT_FALSE(IsMavenAggregator(dir.path()));
  EXPECT_TRUE(findFiles(dir.path(), "build.xml", 3).empty());
}

// The table's row order sets the order of Scan's results, so its size and a few fixed positions
// are pinned here along with the skip-name count.
TEST(Scan, MarkerTableShape) {
  auto rows = markerFiles();
  ASSERT_EQ(rows.size(), 87u);
  EXPECT_EQ(rows[0].file, "go.mod");
  EXPECT_EQ(rows[27].file, "deps.edn");  // the Clojure rows follow the first 27
  EXPECT_EQ(rows[86].file, "fpm.toml");
  EXPECT_EQ(SkipDirNames().size(), 21u);
  EXPECT_TRUE(IsSkipDir("node_modules"));
  // Skip names are compared case-sensitively.
  EXPECT_FALSE(IsSkipDir("Node_modules"));
}

TEST(Scan, FindersPruneBelowTheRootOnly) {
  TempDir dir;
  dir.write("target/Makefile", "");
  dir.write("target/a/Makefile", "");
  dir.write("target/a/target/Makefile", "");
  dir.write("target/a/b/c/Makefile", "");
  dir.write("target/a/b/c/d/Makefile", "");
  dir.write("target/x.tf", "");
  const std::string root = dir.file("target");
  // Depth 3 reaches a/b/c/Makefile but not a/b/c/d/Makefile; a/target is pruned, while the root,
  // also named target, is still walked.
  EXPECT_EQ(findFiles(root, "Makefile", 3),
            (std::vector<std::string>{root + "/Makefile", root + "/a/Makefile", root + "/a/b/c/Makefile"}));
  EXPECT_EQ(findGlob(root, "*.tf", 3), (std::vector<std::string>{root + "/x.tf"}));
  // A malformed pattern gives no match rather than an error.
  EXPECT_TRUE(findGlob(root, "[", 3).empty());
}

// Paths are cleaned first, as "/a/b/" shows, and the result is nullopt when one path is absolute
// and the other relative, or when a relative base climbs above the target's start.
TEST(RelPath, MatchesGoRel) {
  struct {
    std::string base, targ;
    std::optional<std::string> want;
  } cases[] = {
      {"/a/b", "/a/b", "."},
      {"/a/b", "/a/b/c/d", "c/d"},
      {"/a/b", "/a/c", "../c"},
      {"/a/b/", "/a", ".."},
      {"/a/b", "/x/y", "../../x/y"},
      {"/", "/a", "a"},
      {"a", "/a", std::nullopt},
      {".", "a/b", "a/b"},
      {"../a", "b", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.base + " -> " + c.targ);
    EXPECT_EQ(relPath(c.base, c.targ), c.want);
  }
}

}  // namespace
}  // namespace brisko::detect
