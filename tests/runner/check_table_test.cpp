/*
 * Pins the table that maps a detected project (stack, build tool, framework, folder) to the
 * ordered checks run for it. Each check is rendered as one line of quoted command and arguments,
 * so a whole row compares as a list of strings. Most rows use an empty folder; the Node rows write
 * a package.json whose scripts change which commands are chosen.
 */
#include <gtest/gtest.h>

#include "runner/checks.h"
#include "support/kit.h"

namespace brisko::runner {
namespace {

using testkit::TempDir;
using Strings = std::vector<std::string>;

// `name: "cmd" "arg" ...`, the way the table is written.
Strings render(const std::vector<check>& checks) {
  // Quotes each part without escaping; the output is used only to compare against the expected
  // rows.
  Strings out;
  for (const auto& c : checks) {
    std::string s = c.name + ":";
    s += " \"" + c.cmd + "\"";
    for (const auto& a : c.args) s += " \"" + a + "\"";
    out.push_back(s);
  }
  return out;
}

struct TableCase {
  detect::Project project;
  Strings want;
};

// Stack names are case-sensitive, so "Go" gets no checks, and java without a build tool, docker
// and bicep get none either. Build tool and framework pick variants: Django tests through
// manage.py, and haskell without cabal falls back to stack.
std::vector<TableCase> tableCases() {
  return {
      {{"go", "", "", "."}, {R"(build: "go" "build" "./...")", R"(test: "go" "test" "./...")"}},
      {{"python", "poetry", "django", "."}, {R"(install: "poetry" "install")", R"(test: "python" "manage.py" "test")"}},
      {{"python", "pip", "", "."}, {R"(install: "pip" "install" "-r" "requirements.txt")", R"(test: "pytest")"}},
      {{"python", "", "flask", "."}, {R"(install: "pip" "install" "-r" "requirements.txt")", R"(test: "pytest")"}},
      {{"bun", "bun", "", "."},
       {R"(install: "bun" "install")", R"(build: "bun" "run" "build")", R"(test: "bun" "test")"}},
      {{"rust", "cargo", "", "."}, {R"(build: "cargo" "build")", R"(test: "cargo" "test")"}},
      {{"java", "maven", "", "."}, {R"(build: "mvn" "compile" "-q")", R"(test: "mvn" "test" "-q")"}},
      {{"java", "gradle", "", "."}, {R"(build: "./gradlew" "build" "-x" "test")", R"(test: "./gradlew" "test")"}},
      {{"java", "", "", "."}, {}},
      {{"ruby", "bundler", "rails", "."}, {R"(install: "bundle" "install")", R"(test: "bundle" "exec" "rspec")"}},
      {{"php", "composer", "", "."},
       {R"(install: "composer" "install" "--no-interaction")", R"(test: "vendor/bin/phpunit")"}},
      {{"csharp", "dotnet", "", "."}, {R"(build: "dotnet" "build")", R"(test: "dotnet" "test")"}},
      {{"swift", "", "", "."}, {R"(build: "swift" "build")", R"(test: "swift" "test")"}},
      {{"elixir", "mix", "phoenix", "."}, {R"(deps: "mix" "deps.get")", R"(test: "mix" "test")"}},
      {{"dart", "", "flutter", "."}, {R"(analyze: "flutter" "analyze")", R"(test: "flutter" "test")"}},
      {{"dart", "", "", "."}, {R"(analyze: "dart" "analyze")", R"(test: "dart" "test")"}},
      {{"cpp", "cmake", "", "."}, {R"(build: "cmake" "--build" ".")", R"(test: "ctest")"}},
      {{"cpp", "make", "", "."}, {R"(build: "make")", R"(test: "make" "test")"}},
      {{"scala", "sbt", "play", "."}, {R"(build: "sbt" "compile")", R"(test: "sbt" "test")"}},
      {{"haskell", "cabal", "", "."}, {R"(build: "cabal" "build")", R"(test: "cabal" "test")"}},
      {{"haskell", "", "", "."}, {R"(build: "stack" "build")", R"(test: "stack" "test")"}},
      {{"deno", "", "", "."}, {R"(check: "deno" "check" ".")", R"(test: "deno" "test")"}},
      {{"zig", "", "", "."}, {R"(build: "zig" "build")", R"(test: "zig" "build" "test")"}},
      {{"gleam", "", "", "."}, {R"(build: "gleam" "build")", R"(test: "gleam" "test")"}},
      {{"clojure", "clj", "", "."}, {R"(install: "lein" "deps")", R"(test: "lein" "test")"}},
      {{"ocaml", "dune", "", "."}, {R"(build: "dune" "build")", R"(test: "dune" "runtest")"}},
      {{"nim", "nimble", "", "."}, {R"(build: "nimble" "build")", R"(test: "nimble" "test")"}},
      {{"crystal", "shards", "", "."},
       {R"(build: "shards" "build")", R"(test: "crystal" "spec")", R"(lint: "crystal" "tool" "format" "--check")"}},
      {{"erlang", "rebar3", "", "."},
       {R"(build: "rebar3" "compile")", R"(test: "rebar3" "eunit")", R"(lint: "rebar3" "dialyzer")"}},
      {{"erlang", "make", "", "."}, {R"(build: "make")", R"(test: "make" "test")"}},
      {{"vlang", "", "", "."},
       {R"(build: "v" ".")", R"(test: "v" "test" ".")", R"(lint: "v" "fmt" "-verify" ".")"}},
      {{"kotlin", "", "", "."},
       {R"(build: "kotlinc" "src/*.kt" "-include-runtime" "-d" "app.jar")",
        R"(test: "kotlin" "-cp" "app.jar" "MainKt")"}},
      {{"lua", "luarocks", "", "."}, {R"(test: "busted")", R"(lint: "luacheck" ".")"}},
      {{"perl", "cpanm", "", "."}, {R"(install: "cpanm" "--installdeps" ".")", R"(test: "prove" "-l" "t/")"}},
      {{"r", "", "", "."},
       {R"(build: "R" "CMD" "build" ".")", R"x(test: "Rscript" "-e" "testthat::test_dir('tests')")x"}},
      {{"julia", "", "", "."},
       {R"x(install: "julia" "-e" "using Pkg; Pkg.instantiate()")x", R"x(test: "julia" "-e" "using Pkg; Pkg.test()")x"}},
      {{"terraform", "", "", "."},
       {R"(init: "terraform" "init")", R"(validate: "terraform" "validate")", R"(plan: "terraform" "plan")",
        R"(fmt: "terraform" "fmt" "-check")"}},
      {{"helm", "helm", "", "."},
       {R"(deps: "helm" "dependency" "update")", R"(lint: "helm" "lint" ".")", R"(package: "helm" "package" ".")"}},
      {{"solidity", "foundry", "", "."},
       {R"(build: "forge" "build")", R"(test: "forge" "test")", R"(fmt: "forge" "fmt" "--check")"}},
      {{"solidity", "hardhat", "", "."},
       {R"(build: "npx" "hardhat" "compile")", R"(test: "npx" "hardhat" "test")"}},
      {{"fortran", "fpm", "", "."}, {R"(build: "fpm" "build")", R"(test: "fpm" "test")"}},
      {{"docker", "", "", "."}, {}},
      {{"bicep", "", "", "."}, {}},
      {{"Go", "", "", "."}, {}},
  };
}

TEST(CheckTable, EveryStackRow) {
  // An empty folder, so no project file can change the checks chosen for the non-Node rows.
  TempDir empty;
  for (const auto& c : tableCases()) {
    SCOPED_TRACE(c.project.Stack + "/" + c.project.BuildTool + "/" + c.project.Framework);
    EXPECT_EQ(render(checksForProject(c.project, empty.path())), c.want);
  }
}

TEST(CheckTable, OnlyKotlinExpandsPatterns) {
  TempDir empty;
  for (const auto& c : tableCases()) {
    for (const auto& ch : checksForProject(c.project, empty.path())) {
      EXPECT_EQ(ch.expandArgs, c.project.Stack == "kotlin" && ch.name == "build") << c.project.Stack << " " << ch.name;
    }
  }
}

// The tsc check always comes first. A string test or build script runs through the package
// manager, even when empty; otherwise test falls back to jest for nextjs and expo and to vitest
// for the rest, and build falls back to nodeBuildCheck.
TEST(CheckTable, NodeRules) {
  struct {
    std::string name;
    std::optional<std::string> pkg;
    std::string tool, framework;
    Strings want;
  } cases[] = {
      {"scripts with yarn", R"({"scripts": {"test": "jest", "build": "tsc"}})", "yarn", "",
       {R"(tsc: "npx" "tsc" "--noEmit")", R"(test: "yarn" "run" "test")", R"(build: "yarn" "run" "build")"}},
      {"no manifest", std::nullopt, "npm", "",
       {R"(tsc: "npx" "tsc" "--noEmit")", R"(test: "npx" "vitest" "run")", R"(build: "npx" "vite" "build")"}},
      {"no manifest, nextjs", std::nullopt, "npm", "nextjs",
       {R"(tsc: "npx" "tsc" "--noEmit")", R"(test: "npx" "jest" "--passWithNoTests")",
        R"(build: "npx" "next" "build")"}},
      {"expo", R"({"scripts": {"build": "x"}})", "pnpm", "expo",
       {R"(tsc: "npx" "tsc" "--noEmit")", R"(test: "npx" "jest" "--passWithNoTests")",
        R"(build: "pnpm" "run" "build")"}},
      {"empty test command still counts; bun", R"({"scripts": {"test": ""}})", "bun", "cra",
       {R"(tsc: "npx" "tsc" "--noEmit")", R"(test: "bun" "run" "test")", R"(build: "npx" "react-scripts" "build")"}},
      {"scripts of the wrong type are none", R"({"scripts": {"test": 1}})", "", "sveltekit",
       {R"(tsc: "npx" "tsc" "--noEmit")", R"(test: "npx" "vitest" "run")", R"(build: "npx" "svelte-kit" "build")"}},
      {"invalid JSON", "{", "npm", "turborepo",
       {R"(tsc: "npx" "tsc" "--noEmit")", R"(test: "npx" "vitest" "run")", R"(build: "npx" "vite" "build")"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    // package.json is written only when the row gives one, so a nullopt row tests a folder with no
    // manifest.
    if (c.pkg) dir.write("package.json", *c.pkg);
    detect::Project p{"node", c.tool, c.framework, "."};
    EXPECT_EQ(render(checksForProject(p, dir.path())), c.want);
  }
}

// nodeBuildCheck always runs npx with the framework's tool and "build"; vue and an unknown or
// empty framework both use vite.
TEST(CheckTable, NodeBuildToolTable) {
  struct {
    std::string framework, tool;
  } cases[] = {
      {"cra", "react-scripts"}, {"nuxt", "nuxt"}, {"vite", "vite"}, {"astro", "astro"},
      {"gatsby", "gatsby"}, {"nextjs", "next"}, {"angular", "ng"}, {"storybook", "storybook"},
      {"sveltekit", "svelte-kit"}, {"docusaurus", "docusaurus"}, {"vue", "vite"}, {"", "vite"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(nodeBuildCheck(c.framework), (check{"build", "npx", {c.tool, "build"}})) << c.framework;
  }
  // pkgmgrBin keeps pnpm and maps npm, an empty name and an unrelated tool such as poetry to npm.
  EXPECT_EQ(pkgmgrBin("pnpm"), "pnpm");
  EXPECT_EQ(pkgmgrBin("npm"), "npm");
  EXPECT_EQ(pkgmgrBin(""), "npm");
  EXPECT_EQ(pkgmgrBin("poetry"), "npm");
}

}  // namespace
}  // namespace brisko::runner
