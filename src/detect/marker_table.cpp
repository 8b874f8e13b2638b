// The marker table and the other name tables of detection.
#include <array>

#include "detect/internal.h"

namespace brisko::detect {

namespace {

// Scan visits rows in this order, and for each stack and folder the first row that matches claims
// it, so its tool is kept: a folder with requirements.txt and pyproject.toml becomes a python
// project with tool pip. newProject replaces the java, node and clojure tools, so for those stacks
// the row tool is only a fallback. A name with * is a base-name pattern; main.bicep matches both
// bicep rows yet yields one project.
constexpr MarkerRow kMarkerFiles[] = {
    {"go.mod", "go", ""},
    {"go.work", "go", ""},
    {"package.json", "node", "npm"},
    {"requirements.txt", "python", "pip"},
    {"pyproject.toml", "python", "poetry"},
    {"Pipfile", "python", "pip"},
    {"setup.py", "python", "pip"},
    {"pytest.ini", "python", "pip"},
    {"tox.ini", "python", "pip"},
    {"conftest.py", "python", "pip"},
    {"Cargo.toml", "rust", "cargo"},
    {"pom.xml", "java", "maven"},
    {"build.gradle", "java", "gradle"},
    {"build.gradle.kts", "java", "gradle"},
    {"settings.gradle", "java", "gradle"},
    {"settings.gradle.kts", "java", "gradle"},
    {"*.csproj", "csharp", "dotnet"},
    {"*.sln", "csharp", "dotnet"},
    {"Gemfile", "ruby", "bundler"},
    {"composer.json", "php", "composer"},
    {"Package.swift", "swift", ""},
    {"pubspec.yaml", "dart", ""},
    {"mix.exs", "elixir", "mix"},
    {"Dockerfile", "docker", ""},
    {"docker-compose.yml", "docker", ""},
    {"main.bicep", "bicep", ""},
    {"*.bicep", "bicep", ""},
    // Clojure
    {"deps.edn", "clojure", "clj"},
    {"shadow-cljs.edn", "clojure", "shadow-cljs"},
    {"build.boot", "clojure", "boot"},
    {"bb.edn", "clojure", "bb"},
    // further stacks
    {"CMakeLists.txt", "cpp", "cmake"},
    {"Makefile", "cpp", "make"},
    {"build.sbt", "scala", "sbt"},
    {"project.clj", "clojure", ""},
    {"build.zig", "zig", ""},
    {"deno.json", "deno", ""},
    {"deno.jsonc", "deno", ""},
    {"stack.yaml", "haskell", "stack"},
    {"cabal.project", "haskell", "cabal"},
    {"gleam.toml", "gleam", ""},
    {"turbo.json", "node", "npm"},
    {"nx.json", "node", "npm"},
    {"Justfile", "docker", ""},
    {"Taskfile.yml", "docker", ""},
    {"Earthfile", "docker", ""},
    {"Tiltfile", "docker", ""},
    {"Procfile", "docker", ""},
    {"fly.toml", "docker", ""},
    {"render.yaml", "docker", ""},
    {"railway.json", "docker", ""},
    {"vercel.json", "docker", ""},
    {"spago.dhall", "haskell", ""},
    {"*.kt", "kotlin", ""},
    {"*.lua", "lua", ""},
    {".busted", "lua", "luarocks"},
    {"Makefile.PL", "perl", "cpanm"},
    {"Build.PL", "perl", "cpanm"},
    {"cpanfile", "perl", "cpanm"},
    {"dist.ini", "perl", "cpanm"},
    {".Rproj", "r", ""},
    {"renv.lock", "r", ""},
    {"Project.toml", "julia", ""},
    {"dune-project", "ocaml", "dune"},
    {"*.opam", "ocaml", "dune"},
    {"_oasis", "ocaml", ""},
    {"*.nimble", "nim", "nimble"},
    {"shard.yml", "crystal", "shards"},
    {"rebar.config", "erlang", "rebar3"},
    {"rebar.lock", "erlang", "rebar3"},
    {"erlang.mk", "erlang", "make"},
    {"v.mod", "vlang", ""},
    {"Pulumi.yaml", "docker", ""},
    {"template.yaml", "docker", ""},
    {"template.yml", "docker", ""},
    {"ansible.cfg", "docker", ""},
    {"*.tf", "terraform", ""},
    {"terraform.tfvars", "terraform", ""},
    {".terraform.lock.hcl", "terraform", ""},
    {"Chart.yaml", "helm", "helm"},
    {"foundry.toml", "solidity", "foundry"},
    {"hardhat.config.js", "solidity", "hardhat"},
    {"hardhat.config.ts", "solidity", "hardhat"},
    {"truffle-config.js", "solidity", "hardhat"},
    {"bun.lockb", "bun", "bun"},
    {"bunfig.toml", "bun", "bun"},
    {"fpm.toml", "fortran", "fpm"},
};
// Breaks the build when a row is added or removed without updating the count.
static_assert(std::size(kMarkerFiles) == 87);

// Any one of these in a folder makes DetectJavaBuildTool see Gradle, including the wrapper script
// or gradle.properties alone.
constexpr std::string_view kGradleMarkers[] = {
    "build.gradle", "build.gradle.kts", "settings.gradle", "settings.gradle.kts", "gradlew", "gradle.properties",
};

// Any one of these makes HasClojureSignal true, which also drops the cpp rows (CMakeLists.txt,
// Makefile) of that folder.
constexpr std::string_view kClojureMarkers[] = {
    "deps.edn", "project.clj", "shadow-cljs.edn", "build.boot", "bb.edn",
};

constexpr LockfileRow kNodeLockfiles[] = {
    {"bun.lockb", "bun"},
    {"pnpm-lock.yaml", "pnpm"},
    {"yarn.lock", "yarn"},
    {"package-lock.json", "npm"},
};

}  // namespace

std::span<const MarkerRow> markerFiles() { return kMarkerFiles; }
std::span<const std::string_view> gradleMarkers() { return kGradleMarkers; }
std::span<const std::string_view> clojureMarkers() { return kClojureMarkers; }
std::span<const LockfileRow> nodeLockfiles() { return kNodeLockfiles; }

// Built once; scanWalkOptions hands this list to the walker, and IsSkipDir tests a base name
// against it.
const std::vector<std::string>& SkipDirNames() {
  static const std::vector<std::string> names = {
      "node_modules", "vendor", ".git",     "target",        "dist",     "build",      "__pycache__",
      ".venv",        ".claude", ".next",   ".turbo",        ".cache",   ".svelte-kit", ".nuxt",
      ".output",      ".angular", ".expo",  ".parcel-cache", ".docusaurus", "coverage", "out",
  };
  return names;
}

bool IsSkipDir(std::string_view name) {
  // Linear search over the 21 names with exact, case-sensitive comparison.
  for (const auto& n : SkipDirNames()) {
    if (n == name) return true;
  }
  return false;
}

}  // namespace brisko::detect
