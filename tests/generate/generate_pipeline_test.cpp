/*
 * Tests the pipeline generator from detected projects to finished pipeline: the build, test and
 * lint check tables, the install commands, the shape of the generated stages, the round trip of a
 * whole pipeline through the config writer and reader, and the dependency sort of stages. Most
 * tests write a small file tree into a fresh TempDir, pass a hand-made list of detected projects,
 * and compare the result after the helpers below flatten it to strings. The stage-shape table is
 * shared by the stage test and the round-trip test, so both cover the same layouts. Expected
 * values are ordered lists, so the order of checks, commands and stages is tested too.
 */
#include "generate/generate_pipeline.h"

#include <gtest/gtest.h>

#include "base/strings.h"
#include "generate/deploy_pick.h"
#include "support/kit.h"

namespace brisko::generate {
namespace {

using detect::Project;
using testkit::TempDir;

using Files = std::vector<std::pair<std::string, std::string>>;
using Lines = std::vector<std::string>;

// Writes each path, given relative to the temp directory and possibly with subfolders such as
// web/package.json, with its text; an empty text still creates the file, which is enough for
// presence checks like pytest.ini or gradlew.
void writeAll(const TempDir& dir, const Files& files) {
  for (const auto& [rel, text] : files) dir.write(rel, text);
}

// Flattens checks to "name=run" in their original order, so one vector comparison checks names,
// commands and order together.
Lines checkLines(const std::vector<config::Check>& checks) {
  Lines out;
  for (const auto& c : checks) out.push_back(c.Name + "=" + c.Run);
  return out;
}

// One line per stage: "name dir=D after=a,b parallel | check=run; check=run".
Lines stageLines(const std::vector<config::Stage>& stages) {
  // Builds the format described above, leaving out every part that is empty or false, so a root
  // stage with no dependencies prints as just "name | checks".
  Lines out;
  for (const auto& s : stages) {
    std::string line = s.Name;
    // Root stages have an empty Dir, which is why single-folder root layouts in the shape table
    // show no dir= part.
    if (!s.Dir.empty()) line += " dir=" + s.Dir;
    // Dependencies keep their listed order, joined by commas with no spaces.
    if (!s.DependsOn.empty()) line += " after=" + join(s.DependsOn, ",");
    if (s.Parallel) line += " parallel";
    // The separator is always written, even when the stage has no checks.
    line += " | " + join(checkLines(s.Checks), "; ");
    out.push_back(line);
  }
  return out;
}

// Gives the stack set the builders take alongside the projects, taken from each project's Stack
// field; tests that need a different set pass one explicitly instead.
StackSet stacksOf(const std::vector<Project>& projects) {
  StackSet out;
  for (const auto& p : projects) out.insert(p.Stack);
  return out;
}

// --- check tables ---

// Every stack at once: one project each, all Node scripts, a TypeScript pre-build and
// Leiningen for Clojure. The golden file holds the three lists in order.
TEST(CheckTables, AllStacksGolden) {
  TempDir dir;
  writeAll(dir, {{"web/package.json",
                  R"({"scripts": {"build": "tsc", "test": "vitest", "lint": "eslint .", "typecheck": "tsc",
                      "type-check": "tsc"}})"},
                 {"web/tsconfig.json", R"({"compilerOptions": {"noEmit": true}})"},
                 {"web/src/a.test.ts", "import { a } from \"../dist/a\";\n"},
                 {"go/main_test.go", "package main\n"},
                 {"py/pyproject.toml", "[build-system]\nrequires = []\n"},
                 {"py/pytest.ini", ""},
                 {"clj/project.clj", "(defproject x \"1\")\n"}});
  // One project per stack, each in its own folder; only the node, go, python and clojure folders
  // get files above, so the other stacks are checked with no files present at all.
  std::vector<Project> projects = {
      {"node", "npm", "", "web"},     {"go", "", "", "go"},
      {"python", "pip", "", "py"},    {"rust", "cargo", "", "rs"},
      {"java", "maven", "", "jv"},    {"ruby", "bundler", "", "rb"},
      {"php", "composer", "", "ph"},  {"swift", "", "", "sw"},
      {"dart", "", "", "da"},         {"elixir", "mix", "", "ex"},
      {"cpp", "make", "", "cc"},      {"scala", "sbt", "", "sc"},
      {"csharp", "dotnet", "", "cs"}, {"haskell", "stack", "", "hs"},
      {"zig", "", "", "zg"},          {"deno", "", "", "dn"},
      {"clojure", "lein", "", "clj"}, {"ocaml", "dune", "", "ml"},
      {"nim", "", "", "nm"},          {"crystal", "", "", "cr"},
      {"erlang", "", "", "er"},       {"vlang", "", "", "vl"},
      {"kotlin", "", "", "kt"},       {"lua", "", "", "lu"},
      {"perl", "", "", "pl"},         {"r", "", "", "rr"},
      {"julia", "", "", "jl"},        {"terraform", "", "", "tf"},
      {"helm", "", "", "hm"},         {"solidity", "hardhat", "", "so"},
      {"bun", "bun", "", "bn"},       {"fortran", "fpm", "", "ft"},
      {"docker", "", "", "dk"},       {"bicep", "", "", "bc"},
      {"gleam", "", "", "gl"},
  };
  // Returns the three lists the golden file is compared against: Build, Test and Lint.
  checkLists lists = buildCheckCommands(dir.path(), stacksOf(projects), projects);
  std::string got;
  // Pointers to the lists avoid copying the vectors into the braced initializer list; the titles
  // give the golden file its section headers.
  for (const auto& [title, checks] : {std::pair{"build", &lists.Build}, {"test", &lists.Test}, {"lint", &lists.Lint}}) {
    got += std::string(title) + ":\n";
    // Each check becomes a two-space indented "name: run" line under its section header, and an
    // empty list still writes its header.
    for (const auto& c : *checks) got += "  " + c.Name + ": " + c.Run + "\n";
  }
  // Any change to the tables, their order or their wording shows up as a diff against this file.
  EXPECT_EQ(got, testkit::readFile(testkit::fixturesDir() + "/generate/all_stacks_checks.golden"));
}

// Table-driven test: each row names a behaviour, writes its files, and compares the three check
// lists with the exact lines expected, including empty lists.
TEST(CheckTables, StackAndFrameworkRows) {
  struct Case {
    std::string name;
    Files files;
    std::vector<Project> projects;
    StackSet stacks;  // empty: the projects' stacks
    Lines build, test, lint;
  };
  // Most node rows share this path, so their project folder is web to match it.
  const std::string pkg = "web/package.json";
  // In "typecheck wins over type-check", the test script is npm's placeholder, which is expected
  // to produce no test check at all. In "scripts of all node projects are united", the build from
  // a and the test from b both appear, prefixed with vue, the framework of the second project,
  // since the first has none.
  const Case cases[] = {
      {"t3 without its scripts falls back to the script rule",
       {{pkg, R"({"scripts": {"typecheck": "tsc"}})"}},
       {{"node", "npm", "t3", "web"}},
       {},
       {},
       {},
       {"typecheck=npm run typecheck"}},
      {"t3 with a build script ignores typecheck",
       {{pkg, R"({"scripts": {"build": "next build", "typecheck": "tsc"}})"}},
       {{"node", "npm", "t3", "web"}},
       {},
       {"t3-build=npm run build"},
       {},
       {}},
      {"electron follows its scripts",
       {{pkg, R"({"scripts": {"lint": "eslint"}})"}},
       {{"node", "npm", "electron", "web"}},
       {},
       {},
       {},
       {"electron-lint=npm run lint"}},
      {"expo without scripts",
       {{pkg, "{}"}},
       {{"node", "npm", "expo", "web"}},
       {},
       {"expo-export=npx expo export"},
       {},
       {"expo-doctor=npx expo-doctor"}},
      {"expo with test and lint scripts",
       {{pkg, R"({"scripts": {"test": "jest", "lint": "eslint"}})"}},
       {{"node", "npm", "expo", "web"}},
       {},
       {"expo-export=npx expo export"},
       {"expo-test=npm test"},
       {"expo-lint=npm run lint", "expo-doctor=npx expo-doctor"}},
      {"typecheck wins over type-check; the placeholder test script is no test",
       {{pkg, R"({"scripts": {"typecheck": "a", "type-check": "b",
                              "test": "echo \"Error: no test specified\" && exit 1"}})"}},
       {{"node", "npm", "", "web"}},
       {},
       {},
       {},
       {"typecheck=npm run typecheck"}},
      {"scripts of all node projects are united, the first framework counts",
       {{"a/package.json", R"({"scripts": {"build": "x"}})"}, {"b/package.json", R"({"scripts": {"test": "y"}})"}},
       {{"node", "npm", "", "a"}, {"node", "npm", "vue", "b"}},
       {},
       {"vue-build=npm run build"},
       {"vue-test=npm test"},
       {}},
      {"the node stack without a node project gives nothing", {}, {}, {"node"}, {}, {}, {}},
      {"go test files under vendor do not count",
       {{"vendor/x/a_test.go", ""}, {"node_modules/y/b_test.go", ""}},
       {{"go", "", "", "."}},
       {},
       {"go-build=go build ./..."},
       {},
       {"go-vet=go vet ./..."}},
      {"go test files anywhere in the repository count, also for a project in a subfolder",
       {{"tools/gen/gen_test.go", ""}},
       {{"go", "", "", "api"}},
       {},
       {"go-build=go build ./..."},
       {"go-test=go test ./..."},
       {"go-vet=go vet ./..."}},
      {"python without a python project uses the root",
       {},
       {},
       {"python"},
       {},
       {},
       {"py-lint=python -m compileall -q ."}},
      {"django without test configuration",
       {{"manage.py", ""}},
       {{"python", "pip", "django", "."}},
       {},
       {},
       {"django-test=python manage.py test"},
       {"py-lint=python -m compileall -q ."}},
      {"setup.py build, ruff lint, tests folder",
       {{"svc/setup.py", "from setuptools import setup\nsetup(name='x')\n"},
        {"svc/requirements.txt", "ruff==0.4\n"},
        {"svc/tests/test_a.py", ""}},
       {{"python", "pip", "", "svc"}},
       {},
       {"py-build=python setup.py build"},
       {"pytest=pytest"},
       {"py-lint=ruff check ."}},
      {"pyproject build-system and pytest section",
       {{"pyproject.toml", "[build-system]\n[tool.pytest.ini_options]\n"}},
       {{"python", "poetry", "", "."}},
       {},
       {"py-build=python -m build"},
       {"pytest=pytest"},
       {"py-lint=python -m compileall -q ."}},
      {"a gradle project with a wrapper decides over maven",
       {{"b/gradlew", ""}},
       {{"java", "maven", "", "a"}, {"java", "gradle", "", "b"}},
       {},
       {"gradle-build=./gradlew build -x test"},
       {"gradle-test=./gradlew test"},
       {}},
      {"gradle without a wrapper",
       {},
       {{"java", "gradle", "", "."}},
       {},
       {"gradle-build=gradle build -x test"},
       {"gradle-test=gradle test"},
       {}},
      {"maven", {}, {{"java", "maven", "", "."}}, {}, {"mvn-build=mvn compile -q"}, {"mvn-test=mvn test -q"}, {}},
      {"blazor publishes",
       {},
       {{"csharp", "dotnet", "blazor", "."}},
       {},
       {"dotnet-build=dotnet build", "dotnet-publish=dotnet publish -c Release -o publish"},
       {"dotnet-test=dotnet test"},
       {}},
      {"plain csharp",
       {},
       {{"csharp", "dotnet", "", "."}},
       {},
       {"dotnet-build=dotnet build"},
       {"dotnet-test=dotnet test"},
       {}},
      {"variants chosen by build tool and framework",
       {},
       {{"dart", "", "flutter", "app"},
        {"haskell", "cabal", "", "hs"},
        {"erlang", "rebar3", "", "er"},
        {"solidity", "foundry", "", "sol"},
        {"cpp", "cmake", "", "cc"}},
       {},
       {"cmake-build=cmake --build build", "cabal-build=cabal build", "rebar3-compile=rebar3 compile",
        "forge-build=forge build"},
       {"flutter-test=flutter test", "ctest=ctest --test-dir build", "cabal-test=cabal test",
        "rebar3-eunit=rebar3 eunit", "forge-test=forge test"},
       {"flutter-analyze=flutter analyze", "rebar3-dialyzer=rebar3 dialyzer", "forge-fmt=forge fmt --check"}},
      {"a variant only counts for a project of its own stack",
       {},
       {{"haskell", "", "", "hs"}, {"node", "cabal", "", "web"}},
       {{"haskell"}},
       {"stack-build=stack build"},
       {"stack-test=stack test"},
       {}},
      {"clj with a build alias but no build.clj and no test alias",
       {{"deps.edn", "{:aliases {:build {}}}"}},
       {{"clojure", "clj", "", "."}},
       {},
       {},
       {"clj-test=clojure -X:test"},
       {}},
      {"clj with build.clj and a test alias",
       {{"deps.edn", "{:aliases {:build {} :test {}}}"}, {"build.clj", ""}},
       {{"clojure", "clj", "", "."}},
       {},
       {"clj-build=clojure -T:build"},
       {"clj-test=clojure -M:test"},
       {}},
      {"bb with a test task",
       {{"bb.edn", "{:tasks {test (run)}}"}},
       {{"clojure", "bb", "", "."}},
       {},
       {},
       {"bb-test=bb test"},
       {}},
      {"two leiningen projects repeat their checks",
       {{"a/project.clj", ""}, {"b/project.clj", ""}},
       {{"clojure", "lein", "", "a"}, {"clojure", "lein", "", "b"}},
       {},
       {"lein-build=lein jar", "lein-build=lein jar"},
       {"lein-test=lein test", "lein-test=lein test"},
       {}},
      {"helm only", {}, {{"helm", "", "", "."}}, {}, {"helm-package=helm package ."}, {"helm-lint=helm lint ."}, {}},
  };
  // Each row gets a fresh directory, so files from one row can never change the result of another.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    writeAll(dir, c.files);
    // An explicit stack set lets rows test stacks with no matching project, or hide a project's
    // own stack: in the variant row only haskell is passed, so the node project's cabal tool must
    // not switch haskell to cabal.
    StackSet stacks = c.stacks.empty() ? stacksOf(c.projects) : c.stacks;
    checkLists lists = buildCheckCommands(dir.path(), stacks, c.projects);
    EXPECT_EQ(checkLines(lists.Build), c.build);
    EXPECT_EQ(checkLines(lists.Test), c.test);
    EXPECT_EQ(checkLines(lists.Lint), c.lint);
  }
}

// --- install commands ---

TEST(InstallCommands, PerStackAndProject) {
  // Each row lists the install commands expected, in order, as plain strings.
  struct Case {
    std::string name;
    Files files;
    std::vector<Project> projects;
    Lines want;
  };
  // "java projects give one command per distinct result": projects a and c both resolve to maven,
  // so three projects give two commands. The shadow-cljs row shows that equal commands coming from
  // different stacks are kept twice.
  const Case cases[] = {
      {"java projects give one command per distinct result",
       {{"a/pom.xml", ""}, {"b/build.gradle", ""}, {"b/gradlew", ""}, {"c/pom.xml", ""}, {"c/build.gradle", ""}},
       {{"java", "maven", "", "a"}, {"java", "gradle", "", "b"}, {"java", "maven", "", "c"}},
       {"mvn dependency:resolve -q", "./gradlew dependencies --quiet"}},
      {"gradle without a wrapper",
       {{"build.gradle.kts", ""}},
       {{"java", "gradle", "", "."}},
       {"gradle dependencies --quiet"}},
      {"no build file: the project's tool decides",
       {},
       {{"java", "gradle", "", "x"}, {"java", "", "", "y"}},
       {"./gradlew dependencies --quiet", "mvn dependency:resolve -q"}},
      {"clj with bb.edn also installs bb",
       {{"deps.edn", "{}"}, {"bb.edn", "{}"}},
       {{"clojure", "clj", "", "."}},
       {"clojure -P", "bb --version"}},
      {"node with a shadow-cljs project installs npm twice",
       {{"ui/shadow-cljs.edn", "{}"}},
       {{"node", "npm", "", "."}, {"clojure", "shadow-cljs", "", "ui"}},
       {"npm install", "npm install"}},
      {"an unknown clojure tool", {}, {{"clojure", "", "", "."}}, {"lein deps"}},
      {"table order, not project order",
       {},
       {{"r", "", "", "."}, {"go", "", "", "."}, {"python", "pip", "", "."}, {"bun", "bun", "", "."}},
       {"pip install -r requirements.txt", "go mod download", R"x(Rscript -e "renv::restore()")x", "bun install"}},
      {"stacks without an install command", {}, {{"swift", "", "", "."}, {"docker", "", "", "."}}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    writeAll(dir, c.files);
    // Compares the whole ordered list, so both duplicates and order count.
    EXPECT_EQ(buildInstallCommandsForProjects(dir.path(), stacksOf(c.projects), c.projects), c.want);
  }

  // Turns raw install commands into checks; the expected names show the first word of the command
  // plus "-install", kept as written even for ./gradlew and Rscript.
  Lines names;
  for (const auto& chk :
       installChecksFromCmds({"npm install", "./gradlew dependencies --quiet", R"x(Rscript -e "renv::restore()")x"})) {
    names.push_back(chk.Name + "=" + chk.Run);
  }
  Lines want = {"npm-install=npm install", "./gradlew-install=./gradlew dependencies --quiet",
                R"x(Rscript-install=Rscript -e "renv::restore()")x"};
  EXPECT_EQ(names, want);
}

// --- stage shapes ---

struct ShapeCase {
  std::string name;
  Files files;
  std::vector<Project> projects;
  Lines want;
};

// Shared by GenerateStages.Shapes and the writer round trip, so every layout here is also
// serialized and parsed back.
std::vector<ShapeCase> shapeCases() {
  // A node package with build and test scripts but no lint, which is why the node stages below
  // have no lint stage.
  const std::string buildAndTest = R"({"scripts": {"build": "vite build", "test": "vitest"}})";
  // When every project sits in one folder, stages are named install, build, test and lint; with
  // several folders each stage is prefixed by its folder, or by its stack for a root project. Test
  // and lint run in parallel after install, and stacks without an install command have no
  // dependencies. In the turbo rows, the install stage is deps, lint, test and build come in that
  // order and none is parallel, and the go project gets no stages of its own.
  return {
      {"go at the root",
       {{"main_test.go", ""}},
       {{"go", "", "", "."}},
       {"install | go-install=go mod download", "build after=install | go-build=go build ./...",
        "test after=install parallel | go-test=go test ./...", "lint after=install parallel | go-vet=go vet ./..."}},
      {"swift alone has no install stage and no dependencies",
       {},
       {{"swift", "", "", "."}},
       {"build | swift-build=swift build", "test parallel | swift-test=swift test"}},
      {"rust alone has no lint stage",
       {},
       {{"rust", "cargo", "", "."}},
       {"install | cargo-install=cargo fetch", "build after=install | cargo-build=cargo build",
        "test after=install parallel | cargo-test=cargo test"}},
      {"one node project in a subfolder runs there",
       {{"web/package.json", buildAndTest}},
       {{"node", "npm", "", "web"}},
       {"install dir=web | npm-install=npm install", "build dir=web after=install | build=npm run build",
        "test dir=web after=install parallel | test=npm test"}},
      // The root counts as a folder: the Go commands never run inside web.
      {"a root project and one subfolder project get their own stages",
       {{"x_test.go", ""}, {"web/package.json", buildAndTest}},
       {{"go", "", "", "."}, {"node", "npm", "", "web"}},
       {"go-install | go-install=go mod download", "go-build after=go-install | go-build=go build ./...",
        "go-test after=go-install parallel | go-test=go test ./...",
        "go-lint after=go-install parallel | go-vet=go vet ./...", "web-install dir=web | npm-install=npm install",
        "web-build dir=web after=web-install | build=npm run build",
        "web-test dir=web after=web-install parallel | test=npm test"}},
      {"projects in two folders",
       {{"api/h_test.go", ""}, {"web/package.json", buildAndTest}},
       {{"go", "", "", "api"}, {"node", "npm", "", "web"}},
       {"api-install dir=api | go-install=go mod download",
        "api-build dir=api after=api-install | go-build=go build ./...",
        "api-test dir=api after=api-install parallel | go-test=go test ./...",
        "api-lint dir=api after=api-install parallel | go-vet=go vet ./...",
        "web-install dir=web | npm-install=npm install", "web-build dir=web after=web-install | build=npm run build",
        "web-test dir=web after=web-install parallel | test=npm test"}},
      {"a root project beside two folders is named by its stack",
       {},
       {{"swift", "", "", "."}, {"rust", "cargo", "", "a"}, {"zig", "", "", "b"}},
       {"swift-build | swift-build=swift build", "swift-test parallel | swift-test=swift test",
        "a-install dir=a | cargo-install=cargo fetch", "a-build dir=a after=a-install | cargo-build=cargo build",
        "a-test dir=a after=a-install parallel | cargo-test=cargo test", "b-build dir=b | zig-build=zig build",
        "b-test dir=b parallel | zig-test=zig build test"}},
      {"docker projects contribute no stage",
       {},
       {{"docker", "", "", "."}, {"helm", "", "", "chart"}, {"docker", "", "", "svc"}},
       {"chart-install dir=chart | helm-install=helm dependency update",
        "chart-build dir=chart after=chart-install | helm-package=helm package .",
        "chart-test dir=chart after=chart-install parallel | helm-lint=helm lint ."}},
      {"two stacks in one folder give stages of the same names",
       {},
       {{"rust", "cargo", "", "a"}, {"zig", "", "", "a"}, {"zig", "", "", "b"}},
       {"a-install dir=a | cargo-install=cargo fetch", "a-build dir=a after=a-install | cargo-build=cargo build",
        "a-test dir=a after=a-install parallel | cargo-test=cargo test",
        "a-build dir=a after=a-install | zig-build=zig build",
        "a-test dir=a after=a-install parallel | zig-test=zig build test", "b-build dir=b | zig-build=zig build",
        "b-test dir=b parallel | zig-test=zig build test"}},
      {"a turbo workspace installs with the first node build tool",
       {{"package.json", R"({"workspaces": ["apps/*"]})"}, {"turbo.json", "{}"}, {"apps/a/package.json", "{}"}},
       {{"go", "", "", "."}, {"node", "", "", "."}, {"node", "pnpm", "", "apps/b"}, {"node", "yarn", "", "apps/c"}},
       {"install | deps=pnpm install --frozen-lockfile", "lint after=install | turbo-lint=npx turbo lint",
        "test after=install | turbo-test=npx turbo test", "build after=install | turbo-build=npx turbo build"}},
      {"a turbo workspace without a node build tool uses npm ci",
       {{"package.json", R"({"workspaces": ["apps/*"]})"}, {"turbo.json", "{}"}, {"apps/a/package.json", "{}"}},
       {{"go", "", "", "."}},
       {"install | deps=npm ci", "lint after=install | turbo-lint=npx turbo lint",
        "test after=install | turbo-test=npx turbo test", "build after=install | turbo-build=npx turbo build"}},
      {"turbo.json without a workspace is no turbo pipeline",
       {{"turbo.json", "{}"}},
       {{"helm", "", "", "."}},
       {"install | helm-install=helm dependency update", "build after=install | helm-package=helm package .",
        "test after=install parallel | helm-lint=helm lint ."}},
      {"nothing detected", {}, {}, {}},
  };
}

// Checks the stage shape of each layout and that a second run gives equal stages.
TEST(GenerateStages, Shapes) {
  for (const auto& c : shapeCases()) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    writeAll(dir, c.files);
    // Unlike the check-table tests, only the projects are passed here; the stack set comes from
    // them.
    auto stages = generateStages(dir.path(), c.projects);
    EXPECT_EQ(stageLines(stages), c.want);
    // A second call on the same directory must compare equal field by field, so nothing in
    // generation may depend on unordered iteration.
    EXPECT_EQ(generateStages(dir.path(), c.projects), stages) << "generation must be deterministic";
  }
}

// Every generated pipeline, written by the model's writer, loads back to the same model.
TEST(GeneratePipeline, RoundTripsThroughTheWriter) {
  // Deploy commands with quotes, a colon followed by a space, a leading hash and parentheses, so
  // the writer has to quote or escape them for the text to parse back.
  const std::vector<detect::DeployTarget> detected = {
      {"cloudflare-pages", "cd web && npx wrangler pages deploy 'my out' --project-name='a: b' --branch=main",
       "web/package.json"},
      {"render", "echo 'Render deploys via Git push'", "render.yaml"},
      {"aws-ecs", "# deploy via aws-ecs (migrated from Terraform)", "*.tf (aws_ecs_service)"},
  };
  // Accepts every detected target unchanged, converting each with toDeployTarget, so the pipeline
  // must carry exactly as many deploys as were detected.
  DeployChooser takeAll = [](const std::vector<detect::DeployTarget>& t) {
    std::vector<config::DeployTarget> out;
    for (const auto& d : t) out.push_back(toDeployTarget(d));
    return out;
  };
  // Every stage layout, including the empty one, is combined with the same three deploy targets.
  for (const auto& c : shapeCases()) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    writeAll(dir, c.files);
    config::Pipeline p = generatePipeline(dir.path(), c.projects, detected, takeAll);
    // A generated pipeline runs on push and pull_request in that order, whatever the projects are.
    EXPECT_EQ(p.On, (std::vector<std::string>{"push", "pull_request"}));
    EXPECT_EQ(p.Deploys.size(), detected.size());
    // Writes the model to text and reads it back; the text is kept for the failure messages and
    // the second comparison.
    std::string text = config::Marshal(p);
    auto back = config::Parse(text);
    // On a parse failure this ends the whole test, printing the error and the text, since back
    // would not hold a value to compare.
    ASSERT_TRUE(back.has_value()) << back.error().message() << "\n" << text;
    // The reader parses `on` into events and lists a single trigger in Triggers as well.
    back->Events.clear();
    // The expected model is adjusted only after marshalling, so the text itself still comes from
    // the generated pipeline.
    for (auto& d : p.Deploys) d.Triggers = {d.Trigger};
    EXPECT_EQ(*back, p) << text;
    // Writing the parsed model again must reproduce the text byte for byte, so the writer is
    // stable on its own output.
    EXPECT_EQ(config::Marshal(*back), text);
  }
}

// The chooser receives the detected targets, and what it returns alone becomes the deploys.
TEST(GeneratePipeline, DeployTargetsAreChosenAfterTheStages) {
  TempDir dir;
  std::vector<std::string> seen;
  // A single rust project at the root, with one fly target offered to a chooser that records what
  // it sees and accepts nothing.
  auto p = generatePipeline(dir.path(), {{"rust", "cargo", "", "."}}, {{"fly", "fly deploy", "fly.toml"}},
                            [&](const std::vector<detect::DeployTarget>& t) {
                              for (const auto& d : t) seen.push_back(d.Platform);
                              return std::vector<config::DeployTarget>{};
                            });
  // The chooser saw the detected target by its platform name.
  EXPECT_EQ(seen, (std::vector<std::string>{"fly"}));
  // Returning an empty list drops every detected target.
  EXPECT_TRUE(p.Deploys.empty());
  // The three stages are install, build and test, as in the "rust alone has no lint stage" layout.
  EXPECT_EQ(p.Stages.size(), 3u);
}

// --- dependency order ---

TEST(TopoSort, Orders) {
  // Builds stages that carry only a name and dependencies, which is all the sort reads in these
  // cases.
  auto stagesOf = [](std::vector<std::pair<std::string, Lines>> spec) {
    std::vector<config::Stage> out;
    for (auto& [name, deps] : spec) {
      config::Stage s;
      s.Name = name;
      s.DependsOn = deps;
      out.push_back(s);
    }
    return out;
  };
  // Reduces the sorted stages to their names so order is the only thing compared.
  auto names = [](const std::vector<config::Stage>& stages) {
    Lines out;
    for (const auto& s : stages) out.push_back(s.Name);
    return out;
  };
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, Lines>> stages;
    Lines want;
  };
  // In "independent stages keep their order", a, b waiting on c, c, and d waiting on a give a, c,
  // b, d: only b moves, to after c. In "a longer cycle after sortable stages", z waits on y, so y
  // moves before z, while p and q depend on each other and keep their written order at the end. In
  // "a repeated name", y lands after the second x, not the first.
  const Case cases[] = {
      {"reversed chain",
       {{"deploy", {"test"}}, {"test", {"build"}}, {"build", {"install"}}, {"install", {}}},
       {"install", "build", "test", "deploy"}},
      {"independent stages keep their order", {{"a", {}}, {"b", {"c"}}, {"c", {}}, {"d", {"a"}}}, {"a", "c", "b", "d"}},
      {"a cycle leaves the list as written", {{"a", {"b"}}, {"b", {"a"}}, {"c", {}}}, {"a", "b", "c"}},
      {"a longer cycle after sortable stages",
       {{"z", {"y"}}, {"y", {}}, {"p", {"q"}}, {"q", {"p"}}},
       {"z", "y", "p", "q"}},
      {"an unknown dependency keeps its place", {{"a", {"missing"}}, {"b", {}}}, {"a", "b"}},
      {"a repeated name resolves to its later stage", {{"x", {}}, {"y", {"x"}}, {"x", {}}}, {"x", "x", "y"}},
      {"empty", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The sort is given a fresh list from stagesOf for each row, and only the returned order is
    // checked.
    EXPECT_EQ(names(topoSortStages(stagesOf(c.stages))), c.want);
  }
}

}  // namespace
}  // namespace brisko::generate
