// The project tools an AI-proposed fix command may start, with what each may be asked to
// do. A tool's row allows what repairs a project (install, tidy, format, test, stage a
// file) and leaves out what runs code from outside the repository or writes the user's
// own configuration: global installs, one-off package runners, "go env -w", "git config",
// exec-style build options.
#include <string_view>

#include "heal/ai_tools.h"

namespace brisko::heal {

namespace {

using Words = std::string_view[];

// Node package managers: no global installs, no settings that name the program that
// runs package scripts or that reach the user's npm configuration, no other registry.
constexpr Words kNodeRefused = {"-g",           "--global",        "--location",     "--userconfig",
                                "--globalconfig", "--script-shell", "--node-options", "--global-dir",
                                "--registry"};
constexpr Words kNpm = {"install", "i",   "ci",         "uninstall", "un",   "remove", "rm",
                        "update",  "up",  "dedupe",     "prune",     "rebuild", "audit", "run",
                        "run-script", "test", "t", "ls", "outdated"};
constexpr Words kPnpm = {"install", "i",  "add",    "remove", "rm",   "uninstall", "update", "up", "dedupe",
                         "prune",   "rebuild", "audit", "run", "test", "t", "ls", "list", "outdated"};
constexpr Words kYarn = {"install", "add", "remove", "upgrade", "up", "run", "test", "dedupe", "audit", "outdated",
                         "list", "why"};
constexpr Words kBun = {"install", "i", "add", "remove", "rm", "update", "run", "test"};
// bun's runtime flags evaluate or preload code given on the command line.
constexpr Words kBunRefused = {"-g",     "--global", "-e",        "--eval",         "-p",
                               "--print", "-r",      "--preload", "--script-shell", "--registry"};
// What npx may start: only tools installed in the project (npx runs with npm_config_yes
// off, so nothing is downloaded), never a package runner's own flags.
constexpr Words kNpxTools = {"prettier", "eslint", "tsc", "jest", "vitest"};

constexpr Words kPip = {"install", "uninstall", "download", "freeze", "list", "check", "show"};
// Packages come from the default index only, and install into the project's environment,
// never the user's own site folder.
constexpr Words kPipRefused = {"--user",     "-i", "--index-url", "--extra-index-url",
                               "--trusted-host", "-f", "--find-links"};
constexpr Words kPythonModules = {"pip", "pytest", "black", "ruff", "isort"};
constexpr Words kPoetry = {"install", "add", "remove", "lock", "update", "check", "show"};
constexpr Words kPipenv = {"install", "uninstall", "lock", "sync", "update", "clean"};
constexpr Words kPipenvRefused = {"--pypi-mirror", "-i", "--index", "--extra-index-url"};
constexpr Words kUv = {"sync", "lock", "add", "remove"};
constexpr Words kUvRefused = {"--index",           "--default-index", "-i", "--index-url",
                              "--extra-index-url", "-f",              "--find-links"};

constexpr Words kGo = {"mod", "get", "fmt", "vet", "build", "test", "generate", "clean", "list", "version", "work"};
// Options whose value is a program the go command then starts.
constexpr Words kGoRefused = {"-toolexec", "-exec", "-vettool", "-ldflags"};
constexpr Words kCargo = {"build",  "check", "test",   "fmt",    "clippy", "update",
                          "fetch",  "generate-lockfile", "add", "remove", "tree", "clean"};
constexpr Words kCargoRefused = {"--config", "-Z", "--registry", "--index", "--git"};

// Lifecycle phases and dependency goals: a plugin named on the command line (exec:exec,
// antrun:run, any group:artifact:goal) would run whatever its parameters say.
constexpr Words kMaven = {"clean",   "validate", "compile", "test",  "package", "verify",
                          "install", "dependency:resolve", "dependency:go-offline", "dependency:tree"};
constexpr Words kDotnet = {"restore", "build", "test", "format", "clean", "add", "remove", "list"};
// MSBuild properties can name commands run before or after a build (PreBuildEvent).
constexpr Words kDotnetRefused = {"-p", "--property", "-property", "--source"};
constexpr Words kBundle = {"install", "update", "lock", "add", "remove", "check"};
constexpr Words kBundleRefused = {"--source", "--git", "--github"};
constexpr Words kComposer = {"install", "update", "require", "remove", "dump-autoload", "validate"};

// Staging, restoring and inspecting files; never configuration.
constexpr Words kGit = {"add", "rm", "mv", "restore", "checkout", "status", "diff"};

// Options that make a copy, or a recursive chmod, go through the links below an operand.
constexpr Words kCpFollows = {"-L", "--dereference"};
constexpr Words kChmodFollows = {"-L"};

// A package spec's source: a path after these...
constexpr Words kPackagePaths = {"file:", "link:", "portal:"};
// ... or an address (any "scheme://" is one for every tool).
constexpr Words kPackageAddresses = {"git+",    "git:",    "git@",       "github:", "gitlab:",
                                     "bitbucket:", "gist:", "http:", "https:",  "ssh:"};

constexpr AITool kTools[] = {
    {.program = "npm", .subcommands = kNpm, .refusedOptions = kNodeRefused, .packageSpecs = true},
    {.program = "pnpm", .subcommands = kPnpm, .refusedOptions = kNodeRefused, .packageSpecs = true},
    {.program = "yarn", .subcommands = kYarn, .refusedOptions = kNodeRefused, .packageSpecs = true},
    {.program = "bun", .subcommands = kBun, .refusedOptions = kBunRefused, .packageSpecs = true},
    {.program = "npx", .launches = kNpxTools},
    {.program = "prettier"},
    {.program = "eslint"},
    {.program = "tsc"},
    {.program = "jest"},
    {.program = "vitest"},

    {.program = "pip", .subcommands = kPip, .refusedOptions = kPipRefused, .packageSpecs = true},
    {.program = "pip3", .subcommands = kPip, .refusedOptions = kPipRefused, .packageSpecs = true},
    {.program = "python", .launches = kPythonModules, .launchFlag = "-m"},
    {.program = "python3", .launches = kPythonModules, .launchFlag = "-m"},
    {.program = "pytest"},
    {.program = "black"},
    {.program = "ruff"},
    {.program = "isort"},
    {.program = "poetry", .subcommands = kPoetry, .packageSpecs = true},
    {.program = "pipenv", .subcommands = kPipenv, .refusedOptions = kPipenvRefused, .packageSpecs = true},
    {.program = "uv", .subcommands = kUv, .refusedOptions = kUvRefused, .packageSpecs = true},

    {.program = "go", .subcommands = kGo, .refusedOptions = kGoRefused},
    {.program = "gofmt"},
    {.program = "goimports"},
    {.program = "cargo", .subcommands = kCargo, .refusedOptions = kCargoRefused},

    {.program = "mvn", .subcommands = kMaven, .everyWord = true},
    {.program = "mvnw", .subcommands = kMaven, .everyWord = true},
    {.program = "gradle"},
    {.program = "gradlew"},
    {.program = "dotnet", .subcommands = kDotnet, .refusedOptions = kDotnetRefused},
    {.program = "bundle", .subcommands = kBundle, .refusedOptions = kBundleRefused},
    {.program = "composer", .subcommands = kComposer},

    {.program = "git", .subcommands = kGit},
    {.program = "touch"},
    {.program = "mkdir"},
    {.program = "chmod", .followsLinks = kChmodFollows},
    {.program = "cp", .followsLinks = kCpFollows},
    {.program = "mv", .removes = true},
    {.program = "rm", .removes = true},
    {.program = "ls"},
    {.program = "echo"},
};

}  // namespace

const AITool* findAITool(std::string_view program) {
  for (const AITool& tool : kTools) {
    if (tool.program == program) return &tool;
  }
  return nullptr;
}

const PackageSources& packageSources() {
  static constexpr PackageSources kSources{.paths = kPackagePaths, .addresses = kPackageAddresses};
  return kSources;
}

}  // namespace brisko::heal
