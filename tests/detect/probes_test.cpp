/*
 * Tests for detect's filesystem probes. Each probe reads marker files or file contents in a folder
 * and answers one question: which Node package manager or Java build tool applies, whether a POM
 * only aggregates modules, whether Clojure aliases or tasks exist, which package.json scripts are
 * usable, whether tests import build output, and whether a file exists or contains text. Each test
 * lays out files in a TempDir and checks the probe's answer.
 */
#include <gtest/gtest.h>

#include "detect/detect.h"
#include "support/kit.h"

namespace brisko::detect {
namespace {

using testkit::TempDir;

// The search starts in the given folder and climbs toward the root. apps/api stops at its own
// package-lock.json (npm), while apps/web has none and reaches the root's pnpm lock. A path with
// .. resolves the same way.
TEST(Probes, NodeBuildToolWalksUpToTheRootOnly) {
  TempDir dir;
  dir.write("yarn.lock", "");                        // above the root: never consulted
  dir.write("repo/pnpm-lock.yaml", "");
  dir.write("repo/apps/web/package.json", "{}");
  dir.write("repo/apps/api/package-lock.json", "{}");
  const std::string root = dir.file("repo");
  EXPECT_EQ(DetectNodeBuildTool(root + "/apps/web", root), "pnpm");
  EXPECT_EQ(DetectNodeBuildTool(root + "/apps/api", root), "npm");
  EXPECT_EQ(DetectNodeBuildTool(root + "/apps/web/../web", root), "pnpm");
  EXPECT_EQ(DetectNodeBuildToolAtRoot(root), "pnpm");
  // With apps itself as the root, the climb ends before repo/pnpm-lock.yaml, so the npm default
  // applies.
  EXPECT_EQ(DetectNodeBuildTool(dir.file("repo/apps"), dir.file("repo/apps")), "npm");
}

// A pom.xml next to gradle.properties reports mixed, which maps to maven. With no marker the
// answer is unknown, which maps to an empty tool.
TEST(Probes, JavaBuildTool) {
  struct {
    std::vector<std::string> files;
    std::string java, tool;
  } cases[] = {
      {{"pom.xml"}, "maven", "maven"},
      {{"pom.xml", "gradle.properties"}, "mixed", "maven"},
      {{"gradlew"}, "gradle", "gradle"},
      {{"README"}, "unknown", ""},
  };
  for (const auto& c : cases) {
    TempDir dir;
    for (const auto& f : c.files) dir.write(f, "");
    EXPECT_EQ(DetectJavaBuildTool(dir.path()), c.java);
    EXPECT_EQ(JavaBuildToolToBuildTool(c.java), c.tool);
  }
}

// A POM counts as an aggregator only when it lists at least one module and the folder has no src
// tree. A missing folder gives false.
TEST(Probes, MavenAggregator) {
  const std::string modules = "<project>\n<modules>\n  <module>a</module>\n</modules>\n</project>";
  TempDir agg, withSrc, noModules;
  agg.write("pom.xml", modules);
  withSrc.write("pom.xml", modules);
  withSrc.write("src/test/A.java", "");
  noModules.write("pom.xml", "<project><modules></modules></project>");
  EXPECT_TRUE(IsMavenAggregator(agg.path()));
  EXPECT_FALSE(IsMavenAggregator(withSrc.path()));
  EXPECT_FALSE(IsMavenAggregator(noModules.path()));
  EXPECT_FALSE(IsMavenAggregator(agg.file("missing")));
}

// Aliases count only as whole keywords inside the :aliases map, so tes and the earlier :deps key
// miss. Tasks count only inside the :tasks map: test is found through test:unit, and fmt, which
// sits in a later map, is not.
TEST(Probes, Clojure) {
  TempDir dir;
  dir.write("deps.edn", "{:deps {}\n :aliases {:test {:extra-paths [\"test\"]}\n           :build-uber {}}}");
  dir.write("bb.edn", "{:tasks {lint (shell \"clj-kondo\")\n         test:unit (run)}}\n{other-map {fmt 1}}");
  EXPECT_EQ(DetectClojure(dir.path()), "clj");
  EXPECT_TRUE(HasClojureSignal(dir.path()));
  EXPECT_TRUE(DepsEdnHasAlias(dir.path(), "test"));
  EXPECT_TRUE(DepsEdnHasAlias(dir.path(), "build-uber"));
  EXPECT_FALSE(DepsEdnHasAlias(dir.path(), "tes"));    // a whole word only
  EXPECT_FALSE(DepsEdnHasAlias(dir.path(), "deps"));   // before :aliases
  EXPECT_TRUE(BbEdnHasTask(dir.path(), "lint"));
  EXPECT_TRUE(BbEdnHasTask(dir.path(), "test"));
  EXPECT_FALSE(BbEdnHasTask(dir.path(), "fmt"));  // after the tasks map closes
  TempDir none;
  EXPECT_EQ(DetectClojure(none.path()), "");
  EXPECT_FALSE(HasClojureSignal(none.path()));
  EXPECT_FALSE(BbEdnHasTask(none.path(), "lint"));
}

// The npm placeholder test and an empty test are dropped, but an empty build stays. No scripts key
// gives an empty set, while wrongly typed scripts, invalid JSON or a missing file give nullopt, so
// callers can tell the two apart.
TEST(Probes, NodeScripts) {
  struct {
    std::string name;
    std::optional<std::string> pkg;
    std::optional<std::set<std::string>> want;
  } cases[] = {
      {"placeholder test is dropped, empty build kept",
       R"({"scripts": {"test": "echo \"Error: no test specified\" && exit 1", "build": "", "lint": "eslint"}})",
       std::set<std::string>{"build", "lint"}},
      {"empty test is dropped", R"({"scripts": {"test": ""}})", std::set<std::string>{}},
      {"real test kept", R"({"scripts": {"test": "vitest"}})", std::set<std::string>{"test"}},
      {"no scripts", R"({"name": "x"})", std::set<std::string>{}},
      {"scripts not strings", R"({"scripts": {"test": 1}})", std::nullopt},
      {"scripts not an object", R"({"scripts": ["a"]})", std::nullopt},
      {"invalid JSON", "{", std::nullopt},
      {"missing file", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    if (c.pkg) dir.write("package.json", *c.pkg);
    EXPECT_EQ(NodeScripts(dir.path()), c.want);
  }
}

// Only a tsconfig.json that parses and sets noEmit true lets the search run. It then finds the
// first source in walk order whose import or require points into dist, lib, out or build. A
// package path like my-dist, files inside dist, and Markdown files do not count.
TEST(Probes, NeedsBuildBeforeTest) {
  const std::string noEmit = R"({"compilerOptions": {"noEmit": true}})";
  struct {
    std::string name;
    std::vector<std::pair<std::string, std::string>> files;
    std::pair<bool, std::string> want;
  } cases[] = {
      {"import from dist", {{"tsconfig.json", noEmit}, {"test/a.test.ts", "import { x } from '../dist/index.js'\n"}},
       {true, "dist"}},
      {"require of lib", {{"tsconfig.json", noEmit}, {"test/a.cjs", "const x = require( \"./lib/x\")\n"}},
       {true, "lib"}},
      {"first hit in walk order", {{"tsconfig.json", noEmit}, {"a.ts", "import y from 'out/x'"},
                                   {"b.ts", "import y from 'build/x'"}},
       {true, "out"}},
      {"a package path is no build output", {{"tsconfig.json", noEmit}, {"a.ts", "import x from 'my-dist/x'"}},
       {false, ""}},
      {"sources inside dist are not read",
       {{"tsconfig.json", noEmit}, {"dist/a.ts", "import x from './build/y'"}, {"a.md", "from './dist/x'"}},
       {false, ""}},
      {"tsconfig with comments never asks",
       {{"tsconfig.json", "// c\n" + noEmit}, {"a.ts", "import x from './dist/x'"}}, {false, ""}},
      {"noEmit false", {{"tsconfig.json", R"({"compilerOptions": {"noEmit": false}})"},
                        {"a.ts", "import x from './dist/x'"}},
       {false, ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    for (const auto& [rel, content] : c.files) dir.write(rel, content);
    EXPECT_EQ(NeedsBuildBeforeTest(dir.path()), c.want);
  }
}

// A folder counts as existing, but never as containing text, even the empty string. The content
// check is case-sensitive, and the Gradle wrapper probe looks for a gradlew file at the root.
TEST(Probes, FileProbes) {
  TempDir dir;
  dir.write("a.txt", "hello world");
  dir.write("sub/x", "");
  EXPECT_TRUE(FileExistsPublic(dir.file("a.txt")));
  EXPECT_TRUE(FileExistsPublic(dir.file("sub")));
  EXPECT_FALSE(FileExistsPublic(dir.file("nope")));
  EXPECT_TRUE(FileContainsPublic(dir.file("a.txt"), "o w"));
  EXPECT_FALSE(FileContainsPublic(dir.file("a.txt"), "Hello"));
  EXPECT_FALSE(FileContainsPublic(dir.file("sub"), ""));
  EXPECT_FALSE(HasGradleWrapper(dir.path()));
  dir.write("gradlew", "");
  EXPECT_TRUE(HasGradleWrapper(dir.path()));
}

}  // namespace
}  // namespace brisko::detect
