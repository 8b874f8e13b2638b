// The per-stack check table: a short, fixed list of checks per stack, in running order.
#include "base/fs.h"
#include "base/json.h"
#include "base/paths.h"
#include "runner/checks.h"

namespace brisko::runner {

namespace {

using Checks = std::vector<check>;

// Builds a check with expandArgs off, which only the Kotlin build turns on afterwards; args
// default to none, e.g. c("test", "pytest") runs bare pytest.
check c(std::string name, std::string cmd, std::vector<std::string> args = {}) {
  return check{std::move(name), std::move(cmd), std::move(args), false};
}

Checks goChecks() { return {c("build", "go", {"build", "./..."}), c("test", "go", {"test", "./..."})}; }

// The install step follows the build tool (poetry, otherwise pip with requirements.txt) and the
// test step the framework (Django's manage.py, otherwise pytest), so exactly two checks come back.
Checks pythonChecks(const detect::Project& p) {
  Checks out;
  if (p.BuildTool == "poetry") {
    out.push_back(c("install", "poetry", {"install"}));
  } else {
    out.push_back(c("install", "pip", {"install", "-r", "requirements.txt"}));
  }
  if (p.Framework == "django") {
    out.push_back(c("test", "python", {"manage.py", "test"}));
  } else {
    out.push_back(c("test", "pytest"));
  }
  return out;
}

Checks bunChecks() {
  return {c("install", "bun", {"install"}), c("build", "bun", {"run", "build"}), c("test", "bun", {"test"})};
}

Checks rustChecks() { return {c("build", "cargo", {"build"}), c("test", "cargo", {"test"})}; }

// Only maven and gradle are known; any other build tool yields no checks, which checksForProject
// passes on as an empty list. Gradle's build excludes its test task with -x test, so tests run
// once, in the next check.
Checks javaChecks(const detect::Project& p) {
  if (p.BuildTool == "maven") return {c("build", "mvn", {"compile", "-q"}), c("test", "mvn", {"test", "-q"})};
  if (p.BuildTool == "gradle") {
    return {c("build", "./gradlew", {"build", "-x", "test"}), c("test", "./gradlew", {"test"})};
  }
  return {};
}

Checks rubyChecks() { return {c("install", "bundle", {"install"}), c("test", "bundle", {"exec", "rspec"})}; }

Checks phpChecks() {
  return {c("install", "composer", {"install", "--no-interaction"}), c("test", "vendor/bin/phpunit")};
}

Checks csharpChecks() { return {c("build", "dotnet", {"build"}), c("test", "dotnet", {"test"})}; }

Checks swiftChecks() { return {c("build", "swift", {"build"}), c("test", "swift", {"test"})}; }

Checks elixirChecks() { return {c("deps", "mix", {"deps.get"}), c("test", "mix", {"test"})}; }

Checks dartChecks(const detect::Project& p) {
  // Flutter projects use the flutter tool for both steps; every other framework value uses dart.
  const std::string tool = p.Framework == "flutter" ? "flutter" : "dart";
  return {c("analyze", tool, {"analyze"}), c("test", tool, {"test"})};
}

Checks cppChecks(const detect::Project& p) {
  // cmake builds the current folder as an existing build tree, with no configure step; any other
  // build tool falls back to make and make test.
  if (p.BuildTool == "cmake") return {c("build", "cmake", {"--build", "."}), c("test", "ctest")};
  return {c("build", "make"), c("test", "make", {"test"})};
}

Checks scalaChecks() { return {c("build", "sbt", {"compile"}), c("test", "sbt", {"test"})}; }

Checks haskellChecks(const detect::Project& p) {
  // Only "cabal" picks cabal; anything else, empty included, uses stack.
  const std::string tool = p.BuildTool == "cabal" ? "cabal" : "stack";
  return {c("build", tool, {"build"}), c("test", tool, {"test"})};
}

Checks denoChecks() { return {c("check", "deno", {"check", "."}), c("test", "deno", {"test"})}; }

Checks zigChecks() { return {c("build", "zig", {"build"}), c("test", "zig", {"build", "test"})}; }

Checks gleamChecks() { return {c("build", "gleam", {"build"}), c("test", "gleam", {"test"})}; }

Checks clojureChecks() { return {c("install", "lein", {"deps"}), c("test", "lein", {"test"})}; }

Checks ocamlChecks() { return {c("build", "dune", {"build"}), c("test", "dune", {"runtest"})}; }

Checks nimChecks() { return {c("build", "nimble", {"build"}), c("test", "nimble", {"test"})}; }

Checks crystalChecks() {
  return {c("build", "shards", {"build"}), c("test", "crystal", {"spec"}),
          c("lint", "crystal", {"tool", "format", "--check"})};
}

// rebar3 gets three checks, with dialyzer as lint; any other build tool falls back to make.
Checks erlangChecks(const detect::Project& p) {
  if (p.BuildTool == "rebar3") {
    return {c("build", "rebar3", {"compile"}), c("test", "rebar3", {"eunit"}), c("lint", "rebar3", {"dialyzer"})};
  }
  return {c("build", "make"), c("test", "make", {"test"})};
}

Checks vlangChecks() {
  return {c("build", "v", {"."}), c("test", "v", {"test", "."}), c("lint", "v", {"fmt", "-verify", "."})};
}

Checks kotlinChecks() {
  // The source glob is expanded by commandLine because no shell runs; the check is held in a
  // variable so expandArgs can be set before it is returned.
  check build = c("build", "kotlinc", {"src/*.kt", "-include-runtime", "-d", "app.jar"});
  build.expandArgs = true;
  // The test runs the jar the build check writes, so build must come first.
  return {build, c("test", "kotlin", {"-cp", "app.jar", "MainKt"})};
}

Checks luaChecks() { return {c("test", "busted"), c("lint", "luacheck", {"."})}; }

Checks perlChecks() { return {c("install", "cpanm", {"--installdeps", "."}), c("test", "prove", {"-l", "t/"})}; }

Checks rChecks() {
  return {c("build", "R", {"CMD", "build", "."}), c("test", "Rscript", {"-e", "testthat::test_dir('tests')"})};
}

Checks juliaChecks() {
  return {c("install", "julia", {"-e", "using Pkg; Pkg.instantiate()"}),
          c("test", "julia", {"-e", "using Pkg; Pkg.test()"})};
}

Checks terraformChecks() {
  return {c("init", "terraform", {"init"}), c("validate", "terraform", {"validate"}),
          c("plan", "terraform", {"plan"}), c("fmt", "terraform", {"fmt", "-check"})};
}

Checks helmChecks() {
  return {c("deps", "helm", {"dependency", "update"}), c("lint", "helm", {"lint", "."}),
          c("package", "helm", {"package", "."})};
}

Checks solidityChecks(const detect::Project& p) {
  if (p.BuildTool == "foundry") {
    return {c("build", "forge", {"build"}), c("test", "forge", {"test"}), c("fmt", "forge", {"fmt", "--check"})};
  }
  // Any build tool other than foundry, empty included, is treated as Hardhat through npx.
  return {c("build", "npx", {"hardhat", "compile"}), c("test", "npx", {"hardhat", "test"})};
}

Checks fortranChecks() { return {c("build", "fpm", {"build"}), c("test", "fpm", {"test"})}; }

}  // namespace

// An empty set comes back when package.json is missing, cannot be parsed, is not an object, or has
// no scripts object.
std::set<std::string> readPackageScripts(const std::string& folder) {
  std::set<std::string> out;
  auto text = fs::readFile(fs::joinPath(folder, "package.json"));
  if (!text) return out;
  auto doc = json::parse(*text);
  if (!doc || !doc->is_object()) return out;
  auto scripts = doc->find("scripts");
  if (scripts == doc->end() || !scripts->is_object()) return out;
  // All or nothing: one script value that is neither a string nor null empties the whole set, e.g.
  // {"test": "jest", "build": 1} yields no scripts, so neither is used.
  for (const auto& [name, cmd] : scripts->items()) {
    if (!cmd.is_string() && !cmd.is_null()) return {};
  }
  for (const auto& [name, cmd] : scripts->items()) out.insert(name);
  return out;
}

std::string pkgmgrBin(const std::string& buildTool) {
  // Only bun, pnpm and yarn are run under their own name; any other build tool, empty included,
  // runs scripts through npm.
  if (buildTool == "bun" || buildTool == "pnpm" || buildTool == "yarn") return buildTool;
  return "npm";
}

check nodeTestCheck(const std::string& framework) {
  // Expo and Next.js get jest with --passWithNoTests, so a project without tests passes; every
  // other framework gets vitest run.
  if (framework == "expo" || framework == "nextjs") return c("test", "npx", {"jest", "--passWithNoTests"});
  return c("test", "npx", {"vitest", "run"});
}

check nodeBuildCheck(const std::string& framework) {
  // Maps a framework to the npx binary whose build subcommand runs, e.g. "angular" gives npx ng
  // build; the first match wins and an unknown framework falls back to vite build.
  static constexpr std::pair<std::string_view, std::string_view> tools[] = {
      {"cra", "react-scripts"}, {"nuxt", "nuxt"},         {"vite", "vite"},
      {"astro", "astro"},       {"gatsby", "gatsby"},     {"nextjs", "next"},
      {"angular", "ng"},        {"storybook", "storybook"}, {"sveltekit", "svelte-kit"},
      {"docusaurus", "docusaurus"},
  };
  for (const auto& [fw, tool] : tools) {
    if (framework == fw) return c("build", "npx", {std::string(tool), "build"});
  }
  return c("build", "npx", {"vite", "build"});
}

// Always three checks, in the order tsc, test, build. A package.json script of the same name wins
// and runs through the package manager, e.g. yarn run build with yarn and a build script;
// otherwise the framework's default is used.
std::vector<check> nodeChecks(const detect::Project& project, const std::string& folder) {
  const auto scripts = readPackageScripts(folder);
  const std::string pm = pkgmgrBin(project.BuildTool);
  Checks out;
  // Type checking runs for every Node project, whatever its framework.
  out.push_back(c("tsc", "npx", {"tsc", "--noEmit"}));
  out.push_back(scripts.count("test") ? c("test", pm, {"run", "test"}) : nodeTestCheck(project.Framework));
  out.push_back(scripts.count("build") ? c("build", pm, {"run", "build"}) : nodeBuildCheck(project.Framework));
  return out;
}

std::vector<check> checksForProject(const detect::Project& p, const std::string& folder) {
  // Compares the exact stack name; a stack not listed gets no checks.
  const std::string& s = p.Stack;
  if (s == "node") return nodeChecks(p, folder);
  if (s == "go") return goChecks();
  if (s == "python") return pythonChecks(p);
  if (s == "bun") return bunChecks();
  if (s == "rust") return rustChecks();
  if (s == "java") return javaChecks(p);
  if (s == "ruby") return rubyChecks();
  if (s == "php") return phpChecks();
  if (s == "csharp") return csharpChecks();
  if (s == "swift") return swiftChecks();
  if (s == "elixir") return elixirChecks();
  if (s == "dart") return dartChecks(p);
  if (s == "cpp") return cppChecks(p);
  if (s == "scala") return scalaChecks();
  if (s == "haskell") return haskellChecks(p);
  if (s == "deno") return denoChecks();
  if (s == "zig") return zigChecks();
  if (s == "gleam") return gleamChecks();
  if (s == "clojure") return clojureChecks();
  if (s == "ocaml") return ocamlChecks();
  if (s == "nim") return nimChecks();
  if (s == "crystal") return crystalChecks();
  if (s == "erlang") return erlangChecks(p);
  if (s == "vlang") return vlangChecks();
  if (s == "kotlin") return kotlinChecks();
  if (s == "lua") return luaChecks();
  if (s == "perl") return perlChecks();
  if (s == "r") return rChecks();
  if (s == "julia") return juliaChecks();
  if (s == "terraform") return terraformChecks();
  if (s == "helm") return helmChecks();
  if (s == "solidity") return solidityChecks(p);
  if (s == "fortran") return fortranChecks();
  return {};
}

}  // namespace brisko::runner
