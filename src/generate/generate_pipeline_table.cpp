// The tables of pipeline generation: install commands, the extension check tables and the
// per-tool commands and checks of turbo workspaces and Clojure projects.
#include "generate/generate_pipeline.h"

namespace brisko::generate {

namespace {

// clang-format off
constexpr ExtCheckRow kExtCheckRows[] = {
    // php to clojure
    {"php", "", {}, {}, {{"php-test", "vendor/bin/phpunit"}}, {{"php-lint", "php -l src/"}}},
    {"swift", "", {}, {{"swift-build", "swift build"}}, {{"swift-test", "swift test"}}, {}},
    {"dart", "framework", {"flutter"}, {}, {{"flutter-test", "flutter test"}},
     {{"flutter-analyze", "flutter analyze"}}},
    {"dart", "", {}, {}, {{"dart-test", "dart test"}}, {{"dart-lint", "dart analyze"}}},
    {"elixir", "", {}, {{"mix-build", "mix compile"}}, {{"mix-test", "mix test"}},
     {{"mix-format", "mix format --check-formatted"}}},
    {"cpp", "tool", {"cmake"}, {{"cmake-build", "cmake --build build"}}, {{"ctest", "ctest --test-dir build"}}, {}},
    {"cpp", "", {}, {{"make-build", "make"}}, {{"make-test", "make test"}}, {}},
    {"scala", "", {}, {{"sbt-build", "sbt compile"}}, {{"sbt-test", "sbt test"}}, {}},
    {"csharp", "framework", {"aspnetcore", "blazor"},
     {{"dotnet-build", "dotnet build"}, {"dotnet-publish", "dotnet publish -c Release -o publish"}},
     {{"dotnet-test", "dotnet test"}}, {}},
    {"csharp", "", {}, {{"dotnet-build", "dotnet build"}}, {{"dotnet-test", "dotnet test"}}, {}},
    {"haskell", "tool", {"cabal"}, {{"cabal-build", "cabal build"}}, {{"cabal-test", "cabal test"}}, {}},
    {"haskell", "", {}, {{"stack-build", "stack build"}}, {{"stack-test", "stack test"}}, {}},
    {"zig", "", {}, {{"zig-build", "zig build"}}, {{"zig-test", "zig build test"}}, {}},
    {"deno", "", {}, {}, {{"deno-test", "deno test"}}, {{"deno-lint", "deno lint"}}},
    {"clojure", "clojure", {}, {}, {}, {}},
    // ocaml to vlang
    {"ocaml", "", {}, {{"dune-build", "dune build"}}, {{"dune-test", "dune runtest"}}, {}},
    {"nim", "", {}, {{"nimble-build", "nimble build"}}, {{"nimble-test", "nimble test"}}, {}},
    {"crystal", "", {}, {{"crystal-build", "shards build"}}, {{"crystal-test", "crystal spec"}},
     {{"crystal-format", "crystal tool format --check"}}},
    {"erlang", "tool", {"rebar3"}, {{"rebar3-compile", "rebar3 compile"}}, {{"rebar3-eunit", "rebar3 eunit"}},
     {{"rebar3-dialyzer", "rebar3 dialyzer"}}},
    {"erlang", "", {}, {{"erlang-build", "make"}}, {{"erlang-test", "make test"}}, {}},
    {"vlang", "", {}, {{"v-build", "v ."}}, {{"v-test", "v test ."}}, {{"v-fmt", "v fmt -verify ."}}},
    // kotlin to julia
    {"kotlin", "", {}, {{"kotlin-build", "kotlinc src/*.kt -include-runtime -d app.jar"}},
     {{"kotlin-test", "kotlin -cp app.jar MainKt"}}, {}},
    {"lua", "", {}, {}, {{"lua-test", "busted"}}, {{"lua-lint", "luacheck ."}}},
    {"perl", "", {}, {}, {{"perl-test", "prove -l t/"}}, {}},
    {"r", "", {}, {{"r-build", "R CMD build ."}}, {{"r-test", R"x(Rscript -e "testthat::test_dir('tests')")x"}}, {}},
    {"julia", "", {}, {}, {{"julia-test", R"x(julia -e "using Pkg; Pkg.test()")x"}}, {}},
    // terraform to fortran
    {"terraform", "", {}, {{"tf-plan", "terraform plan"}}, {{"tf-validate", "terraform validate"}},
     {{"tf-fmt", "terraform fmt -check"}}},
    {"helm", "", {}, {{"helm-package", "helm package ."}}, {{"helm-lint", "helm lint ."}}, {}},
    {"solidity", "tool", {"foundry"}, {{"forge-build", "forge build"}}, {{"forge-test", "forge test"}},
     {{"forge-fmt", "forge fmt --check"}}},
    {"solidity", "", {}, {{"hardhat-compile", "npx hardhat compile"}}, {{"hardhat-test", "npx hardhat test"}}, {}},
    {"bun", "", {}, {{"bun-build", "bun run build"}}, {{"bun-test", "bun test"}}, {{"bun-lint", "bun run lint"}}},
    {"fortran", "", {}, {{"fpm-build", "fpm build"}}, {{"fpm-test", "fpm test"}}, {}},
};
// clang-format on

constexpr InstallRow kInstallTable[] = {
    {"python", "pip install -r requirements.txt"},
    {"go", "go mod download"},
    {"rust", "cargo fetch"},
    {"ruby", "bundle install"},
    {"php", "composer install"},
    {"dart", "dart pub get"},
    {"elixir", "mix deps.get"},
    {"csharp", "dotnet restore"},
    {"lua", "luarocks install --only-deps"},
    {"perl", "cpanm --installdeps ."},
    {"r", R"x(Rscript -e "renv::restore()")x"},
    {"julia", R"x(julia -e "using Pkg; Pkg.instantiate()")x"},
    {"ocaml", "opam install . --deps-only"},
    {"nim", "nimble install -d"},
    {"crystal", "shards install"},
    {"erlang", "rebar3 get-deps"},
    {"terraform", "terraform init"},
    {"helm", "helm dependency update"},
    {"solidity", "forge install"},
    {"bun", "bun install"},
};

// Unlike the other tables, these entries hold no command: a listed framework's check names and
// runs come from its name and from the scripts the projects define.
constexpr std::string_view kScriptFrameworks[] = {"t3", "cra", "vue", "angular", "electron"};

// The key is the workspace's package manager; each listed command installs with a frozen lockfile,
// so a lockfile that no longer matches fails the install instead of being rewritten. A workspace
// on npm has no row and gets "npm ci".
constexpr ToolCommandRow kTurboInstallCommands[] = {
    {"bun", "bun install --frozen-lockfile"},
    {"pnpm", "pnpm install --frozen-lockfile"},
    {"yarn", "yarn install --frozen-lockfile"},
};

// The key is the project's Clojure tool word; a tool with no row falls back to "lein deps", the
// same command lein itself gets. The shadow-cljs row installs through npm.
constexpr ToolCommandRow kClojureInstallCommands[] = {
    {"bb", "bb --version"}, {"clj", "clojure -P"},          {"boot", "boot show -d"},
    {"lein", "lein deps"},  {"shadow-cljs", "npm install"},
};

constexpr ClojureCheckRow kClojureCheckRows[] = {
    {"boot", {"boot-build", "boot build"}, {"boot-test", "boot test"}},
    {"lein", {"lein-build", "lein jar"}, {"lein-test", "lein test"}},
    {"shadow-cljs",
     {"shadow-build", "shadow-cljs release app"},
     {"shadow-test", "shadow-cljs compile test && node out/test.js"}},
};

}  // namespace

// Each accessor returns a span over a constant array that lives for the whole program, so callers
// may keep the span; rows come back in the order they are written here.
std::span<const ClojureCheckRow> clojureCheckRows() { return kClojureCheckRows; }
// Order decides the variant: a cpp project whose tool is "cmake" matches the "tool" row first and
// gets cmake-build and ctest, while any other cpp project falls through to the unconditional make
// row. Slots left out of a row have an empty name, which ends that list; php therefore yields no
// build check, one test check and one lint check.
std::span<const ExtCheckRow> extCheckRows() { return kExtCheckRows; }
// Only stacks with a row here get a command from this table; swift, cpp, scala, haskell, zig,
// deno, kotlin, vlang and fortran have none, so they contribute no install command through it.
std::span<const InstallRow> installTable() { return kInstallTable; }
std::span<const std::string_view> scriptFrameworks() { return kScriptFrameworks; }
std::span<const ToolCommandRow> turboInstallCommands() { return kTurboInstallCommands; }
std::span<const ToolCommandRow> clojureInstallCommands() { return kClojureInstallCommands; }

}  // namespace brisko::generate
