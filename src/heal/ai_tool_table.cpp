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
// runs package scripts or that reach the user's npm configuration.
constexpr Words kNodeRefused = {"-g",           "--global",        "--location",     "--userconfig",
                                "--globalconfig", "--script-shell", "--node-options", "--global-dir"};
constexpr Words kNpm = {"install", "i",   "ci",         "uninstall", "un",   "remove", "rm",
                        "update",  "up",  "dedupe",     "prune",     "rebuild", "audit", "run",
                        "run-script", "test", "t", "ls", "outdated"};
constexpr Words kPnpm = {"install", "i",  "add",    "remove", "rm",   "uninstall", "update", "up", "dedupe",
                         "prune",   "rebuild", "audit", "run", "test", "t", "ls", "list", "outdated"};
constexpr Words kYarn = {"install", "add", "remove", "upgrade", "up", "run", "test", "dedupe", "audit", "outdated",
                         "list", "why"};
constexpr Words kBun = {"install", "i", "add", "remove", "rm", "update", "run", "test"};
// bun's runtime flags evaluate or preload code given on the command line.
constexpr Words kBunRefused = {"-g",     "--global", "-e",        "--eval", "-p",
                               "--print", "-r",      "--preload", "--script-shell"};
// What npx may start: only tools installed in the project (npx runs with npm_config_yes
// off, so nothing is downloaded), never a package runner's own flags.
constexpr Words kNpxTools = {"prettier", "eslint", "tsc", "jest", "vitest"};

constexpr Words kPip = {"install", "uninstall", "download", "freeze", "list", "check", "show"};
constexpr Words kPythonModules = {"pip", "pytest", "black", "ruff", "isort"};
constexpr Words kPoetry = {"install", "add", "remove", "lock", "update", "check", "show"};
constexpr Words kPipenv = {"install", "uninstall", "lock", "sync", "update", "clean"};
constexpr Words kUv = {"sync", "lock", "add", "remove"};

constexpr Words kGo = {"mod", "get", "fmt", "vet", "build", "test", "generate", "clean", "list", "version", "work"};
// Options whose value is a program the go command then starts.
constexpr Words kGoRefused = {"-toolexec", "-exec", "-vettool", "-ldflags"};
constexpr Words kCargo = {"build",  "check", "test",   "fmt",    "clippy", "update",
                          "fetch",  "generate-lockfile", "add", "remove", "tree", "clean"};
constexpr Words kCargoRefused = {"--config", "-Z"};

// Lifecycle phases and dependency goals: a plugin named on the command line (exec:exec,
// antrun:run, any group:artifact:goal) would run whatever its parameters say.
constexpr Words kMaven = {"clean",   "validate", "compile", "test",  "package", "verify",
                          "install", "dependency:resolve", "dependency:go-offline", "dependency:tree"};
constexpr Words kDotnet = {"restore", "build", "test", "format", "clean", "add", "remove", "list"};
// MSBuild properties can name commands run before or after a build (PreBuildEvent).
constexpr Words kDotnetRefused = {"-p", "--property", "-property"};
constexpr Words kBundle = {"install", "update", "lock", "add", "remove", "check"};
constexpr Words kComposer = {"install", "update", "require", "remove", "dump-autoload", "validate"};

// Staging, restoring and inspecting files; never configuration.
constexpr Words kGit = {"add", "rm", "mv", "restore", "checkout", "status", "diff"};

constexpr AITool kTools[] = {
    {.program = "npm", .subcommands = kNpm, .refusedOptions = kNodeRefused},
    {.program = "pnpm", .subcommands = kPnpm, .refusedOptions = kNodeRefused},
    {.program = "yarn", .subcommands = kYarn, .refusedOptions = kNodeRefused},
    {.program = "bun", .subcommands = kBun, .refusedOptions = kBunRefused},
    {.program = "npx", .launches = kNpxTools},
    {.program = "prettier"},
    {.program = "eslint"},
    {.program = "tsc"},
    {.program = "jest"},
    {.program = "vitest"},

    {.program = "pip", .subcommands = kPip},
    {.program = "pip3", .subcommands = kPip},
    {.program = "python", .launches = kPythonModules, .launchFlag = "-m"},
    {.program = "python3", .launches = kPythonModules, .launchFlag = "-m"},
    {.program = "pytest"},
    {.program = "black"},
    {.program = "ruff"},
    {.program = "isort"},
    {.program = "poetry", .subcommands = kPoetry},
    {.program = "pipenv", .subcommands = kPipenv},
    {.program = "uv", .subcommands = kUv},

    {.program = "go", .subcommands = kGo, .refusedOptions = kGoRefused},
    {.program = "gofmt"},
    {.program = "goimports"},
    {.program = "cargo", .subcommands = kCargo, .refusedOptions = kCargoRefused},

    {.program = "mvn", .subcommands = kMaven, .everyWord = true},
    {.program = "mvnw", .subcommands = kMaven, .everyWord = true},
    {.program = "gradle"},
    {.program = "gradlew"},
    {.program = "dotnet", .subcommands = kDotnet, .refusedOptions = kDotnetRefused},
    {.program = "bundle", .subcommands = kBundle},
    {.program = "composer", .subcommands = kComposer},

    {.program = "git", .subcommands = kGit},
    {.program = "touch"},
    {.program = "mkdir"},
    {.program = "chmod"},
    {.program = "cp"},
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

}  // namespace brisko::heal
