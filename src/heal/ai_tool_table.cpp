// The project tools an AI-proposed fix command may start, with what each may be asked to
// do. A tool's row allows what repairs a project (install, tidy, format, test, stage a
// file) and leaves out what runs code from outside the repository or writes the user's
// own configuration: global installs, one-off package runners, "go env -w", "git config",
// exec-style build options.
#include <algorithm>
#include <array>
#include <cstddef>
#include <span>
#include <string_view>

#include "heal/ai_tools.h"

namespace brisko::heal {

namespace {

using Words = std::string_view[];

// A tool's own options on top of a list it shares with others.
template <size_t N, size_t M>
constexpr std::array<std::string_view, N + M> joined(const std::string_view (&shared)[N],
                                                     const std::string_view (&own)[M]) {
  std::array<std::string_view, N + M> out{};
  for (size_t i = 0; i < N; ++i) out[i] = shared[i];
  for (size_t i = 0; i < M; ++i) out[N + i] = own[i];
  return out;
}

// Node package managers: no global installs, no settings that name the program that
// runs package scripts or git, or that reach the user's npm configuration; no other
// registry, proxy or certificate, also per registry ("--//host/:cafile") or as pnpm's
// "--config.<key>". A scope's registry ("--@scope:registry") is an address, refused as
// one. The prefix is refused whole: it names the folder whose etc/npmrc npm reads as its
// global configuration (and whose .npmrc as the project's), a file inside the repository
// that a fix may have written, and a fix runs in the checked folder, needing no other.
constexpr Words kNodeRefused = {"-g",         "--global",       "--location",     "--userconfig", "--globalconfig",
                                "--global-dir", "--script-shell", "--node-options", "--git",        "--registry",
                                "--proxy",      "--https-proxy",  "--noproxy",      "--cafile",     "--ca",
                                "--cert",       "--key",          "--strict-ssl",   "--//*",        "--config.*",
                                "--prefix"};
// npm's own short form of the prefix (pnpm's "-C" is its --dir).
constexpr Words kNpmOwnRefused = {"-C"};
constexpr auto kNpmRefused = joined(kNodeRefused, kNpmOwnRefused);
// The sub-commands that fetch what their operands name.
constexpr Words kNpmFetches = {"install", "i", "update", "up"};
constexpr Words kPnpmFetches = {"install", "i", "add", "update", "up"};
constexpr Words kYarnFetches = {"add", "upgrade", "up"};
constexpr Words kBunFetches = {"install", "i", "add", "update"};
constexpr Words kNpm = {"install", "i",   "ci",         "uninstall", "un",   "remove", "rm",
                        "update",  "up",  "dedupe",     "prune",     "rebuild", "audit", "run",
                        "run-script", "test", "t", "ls", "outdated"};
constexpr Words kPnpm = {"install", "i",  "add",    "remove", "rm",   "uninstall", "update", "up", "dedupe",
                         "prune",   "rebuild", "audit", "run", "test", "t", "ls", "list", "outdated"};
constexpr Words kYarn = {"install", "add", "remove", "upgrade", "up", "run", "test", "dedupe", "audit", "outdated",
                         "list", "why"};
constexpr Words kBun = {"install", "i", "add", "remove", "rm", "update", "run", "test"};
// bun's runtime flags evaluate or preload code given on the command line.
constexpr Words kBunRefused = {"-g",        "--global",       "-e",         "--eval",  "-p",   "--print",
                               "-r",        "--preload",      "--registry", "--proxy", "--ca", "--cafile",
                               "--script-shell"};
// What npx may start: only tools installed in the project (npx runs with npm_config_yes
// off, so nothing is downloaded), never a package runner's own flags.
constexpr Words kNpxTools = {"prettier", "eslint", "tsc", "jest", "vitest"};
// vitest's own commands, without "init", which installs packages and writes configuration.
constexpr Words kVitest = {"run", "watch", "dev", "related", "bench", "list"};

constexpr Words kPip = {"install", "uninstall", "download", "freeze", "list", "check", "show"};
// Packages come from the default index only, through no proxy and with the system's
// certificates, and install into the project's environment, never the user's own site
// folder.
constexpr Words kPipRefused = {"--user", "-i",           "--index-url", "--extra-index-url", "--trusted-host",
                               "-f",     "--find-links", "--proxy",     "--cert",            "--client-cert"};
// The requirements files pip reads, which may name an index as its options do.
constexpr Words kPipRequirements = {"-r", "--requirement", "-c", "--constraint"};
constexpr Words kPythonModules = {"pip", "pytest", "black", "ruff", "isort"};
constexpr Words kRuff = {"check", "format", "clean"};
constexpr Words kPoetry = {"install", "add", "remove", "lock", "update", "check", "show"};
constexpr Words kPipenv = {"install", "uninstall", "lock", "sync", "update", "clean"};
constexpr Words kPipenvRefused = {"--pypi-mirror", "-i", "--index", "--extra-index-url"};
constexpr Words kPipenvRequirements = {"-r", "--requirements"};
constexpr Words kUv = {"sync", "lock", "add", "remove"};
constexpr Words kUvRefused = {"--index",           "--default-index", "-i",           "--index-url",
                              "--extra-index-url", "-f",              "--find-links", "--allow-insecure-host"};
constexpr Words kUvRequirements = {"-r", "--requirements", "-c", "--constraints"};

constexpr Words kGo = {"mod", "get", "fmt", "vet", "build", "test", "generate", "clean", "list", "version", "work"};
// Options whose value is a program the go command then starts.
constexpr Words kGoRefused = {"-toolexec", "-exec", "-vettool", "-ldflags"};
// Files the go command reads for the files they name.
constexpr FileOption kGoFiles[] = {{"-modfile", NamedFiles::GoModule}, {"-overlay", NamedFiles::GoOverlay}};
constexpr Words kCargo = {"build",  "check", "test",   "fmt",    "clippy", "update",
                          "fetch",  "generate-lockfile", "add", "remove", "tree", "clean"};
constexpr Words kCargoRefused = {"--config", "-Z", "--registry", "--index", "--git"};

// Lifecycle phases and dependency goals: a plugin named on the command line (exec:exec,
// antrun:run, any group:artifact:goal) would run whatever its parameters say.
constexpr Words kMaven = {"clean",   "validate", "compile", "test",  "package", "verify",
                          "install", "dependency:resolve", "dependency:go-offline", "dependency:tree"};
// The JVM's own proxy and certificate settings, given to maven or gradle as system
// properties; their long forms ("--define", "--system-prop") are refused whole, as "-D"
// serves.
constexpr Words kJvmRefused = {"-Dhttp.proxy*",     "-Dhttps.proxy*",           "-DsocksProxy*",
                               "-Djavax.net.ssl.*", "-Dmaven.wagon.http.ssl.*", "--define",
                               "--system-prop"};
// Maven's settings files name its mirrors, proxies and servers: a settings file given on
// the command line, user, global (Maven 3) or project and installation (Maven 4). Behind
// one dash Commons CLI also reads a long name with its value attached
// ("-global-settingsx.xml"); "-settingsx.xml" is "-s" already.
constexpr Words kMavenSettings = {"-s",  "--settings",        "-gs",
                                  "--global-settings",        "-global-settings*",
                                  "-ps", "--project-settings", "-project-settings*",
                                  "-is", "--install-settings", "-install-settings*"};
constexpr auto kMavenRefused = joined(kJvmRefused, kMavenSettings);
// Maven's single letters that take no value (3 and 4), which may stand before "-s" in one
// word.
constexpr std::string_view kMavenFlags = "BCcehNoqUVvX";
// Gradle tasks that build, check and format: whole names, as gradle would expand a prefix
// or an abbreviation ("pub", "pTML") to the task it names. No publish, upload or release
// task, nor "wrapper", which writes the wrapper's download address.
constexpr Words kGradle = {"clean",         "build",         "assemble",        "check",        "test",
                           "classes",       "testClasses",   "compileJava",     "compileTestJava",
                           "compileKotlin", "compileTestKotlin", "jar",          "dependencies",
                           "spotlessApply", "spotlessCheck", "ktlintFormat",    "ktlintCheck",  "lint"};
constexpr Words kDotnet = {"restore", "build", "test", "format", "clean", "add", "remove", "list"};
// MSBuild properties, restore ones included, can name commands run before or after a
// build (PreBuildEvent); the package source is the configured one.
constexpr Words kDotnetRefused = {"-p", "--property", "-rp", "--restoreproperty", "--source"};
constexpr Words kBundle = {"install", "update", "lock", "add", "remove", "check"};
constexpr Words kBundleRefused = {"--source", "--git", "--github"};
constexpr Words kComposer = {"install", "update", "require", "remove", "dump-autoload", "validate"};
constexpr Words kComposerRefused = {"--repository"};

// Staging, moving, inspecting, and putting back a file heal wrote (heal/git_work.h):
// never configuration, and nothing that removes tracked files, discards uncommitted work
// or moves HEAD or a branch (rm, reset, clean, stash, switch, branch, update-ref, commit).
constexpr Words kGit = {"add", "mv", "restore", "checkout", "status", "diff"};

// Options that make a copy, or a recursive chmod, go through the links below an operand.
constexpr Words kCpFollows = {"-L", "--dereference"};
constexpr Words kChmodFollows = {"-L"};
// Options that change or remove a whole tree.
constexpr Words kChmodRecursive = {"-R", "--recursive"};
constexpr Words kRmRecursive = {"-r", "-R", "--recursive"};
// The options of cp and mv that take the next word as their value, and those that name
// the folder they copy or move into. (touch changes times only, never what a file holds.)
constexpr Words kCpValues = {"-S", "--suffix", "--no-preserve", "--sparse"};
constexpr Words kMvValues = {"-S", "--suffix"};
constexpr Words kIntoFolder = {"-t", "--target-directory"};

// A package argument's source: a path after these...
constexpr Words kPackagePaths = {"file:", "link:", "portal:"};
// ... or an address (any "scheme://" is one for every tool).
constexpr Words kPackageAddresses = {"git+",    "git:",    "git@",       "github:", "gitlab:",
                                     "bitbucket:", "gist:", "http:", "https:",  "ssh:"};

// What package managers and builds make again (see regeneratedFolders): installed
// packages, virtual environments, build output and caches.
constexpr Words kRegenerated = {"node_modules", ".venv",         "venv",         "target",       "build",
                                "dist",         "__pycache__",   ".gradle",      ".pytest_cache", ".mypy_cache",
                                ".ruff_cache",  ".tox",          ".nox",         ".next",        ".nuxt",
                                ".svelte-kit",  ".parcel-cache", ".turbo",       "*.egg-info",   ".eggs",
                                "obj",          ".dart_tool"};

// Tool configuration (see ToolConfiguration): npm/pnpm, yarn, bun, pip, uv, maven (the whole
// .mvn folder: JVM options, command-line options, extensions, the wrapper's download
// address), cargo, gradle.properties (JVM arguments, system properties such as proxies and
// trust stores, the Java home it starts: the whole file, as no key of it repairs a
// failure that the build files cannot), the gradle wrapper's download address, MSBuild's
// directory-wide imports and NuGet's sources.
constexpr Words kConfigFolders = {".mvn", ".cargo"};
constexpr Words kConfigFiles = {".npmrc",   ".yarnrc*", "bunfig.toml",       ".bunfig.toml",
                                "pip.conf", "pip.ini",  ".pypirc",           "uv.toml",
                                "gradle.properties",    "gradle-wrapper.properties",
                                "directory.build.*",    "nuget.config"};

constexpr AITool kTools[] = {
    {.program = "npm",
     .subcommands = kNpm,
     .refusedOptions = kNpmRefused,
     .abbreviates = Abbreviation::AnyDash,
     .packageSpecs = true,
     .shorthandSubcommands = kNpmFetches},
    {.program = "pnpm",
     .subcommands = kPnpm,
     .refusedOptions = kNodeRefused,
     .abbreviates = Abbreviation::AnyDash,
     .packageSpecs = true,
     .shorthandSubcommands = kPnpmFetches},
    {.program = "yarn",
     .subcommands = kYarn,
     .refusedOptions = kNodeRefused,
     .packageSpecs = true,
     .shorthandSubcommands = kYarnFetches},
    {.program = "bun",
     .subcommands = kBun,
     .refusedOptions = kBunRefused,
     .packageSpecs = true,
     .shorthandSubcommands = kBunFetches},
    {.program = "npx", .launches = kNpxTools},
    {.program = "prettier", .anyArguments = true},
    {.program = "eslint", .anyArguments = true},
    {.program = "tsc", .anyArguments = true},
    {.program = "jest", .anyArguments = true},
    {.program = "vitest", .subcommands = kVitest},

    {.program = "pip",
     .subcommands = kPip,
     .refusedOptions = kPipRefused,
     .abbreviates = Abbreviation::Long,
     .packageSpecs = true,
     .requirementFiles = kPipRequirements},
    {.program = "pip3",
     .subcommands = kPip,
     .refusedOptions = kPipRefused,
     .abbreviates = Abbreviation::Long,
     .packageSpecs = true,
     .requirementFiles = kPipRequirements},
    {.program = "python", .launches = kPythonModules, .launchFlag = "-m"},
    {.program = "python3", .launches = kPythonModules, .launchFlag = "-m"},
    {.program = "pytest", .anyArguments = true},
    {.program = "black", .anyArguments = true},
    {.program = "ruff", .subcommands = kRuff},
    {.program = "isort", .anyArguments = true},
    {.program = "poetry", .subcommands = kPoetry, .packageSpecs = true},
    {.program = "pipenv",
     .subcommands = kPipenv,
     .refusedOptions = kPipenvRefused,
     .packageSpecs = true,
     .requirementFiles = kPipenvRequirements},
    {.program = "uv",
     .subcommands = kUv,
     .refusedOptions = kUvRefused,
     .packageSpecs = true,
     .requirementFiles = kUvRequirements},

    {.program = "go", .subcommands = kGo, .refusedOptions = kGoRefused, .fileOptions = kGoFiles},
    {.program = "gofmt", .anyArguments = true},
    {.program = "goimports", .anyArguments = true},
    {.program = "cargo", .subcommands = kCargo, .refusedOptions = kCargoRefused},

    {.program = "mvn",
     .subcommands = kMaven,
     .everyWord = true,
     .refusedOptions = kMavenRefused,
     .abbreviates = Abbreviation::AnyDash,
     .groupedFlags = kMavenFlags},
    {.program = "mvnw",
     .subcommands = kMaven,
     .everyWord = true,
     .refusedOptions = kMavenRefused,
     .abbreviates = Abbreviation::AnyDash,
     .groupedFlags = kMavenFlags},
    // Whether gradle expands a prefix is not documented: read as if it did, which costs
    // only options no one abbreviates.
    {.program = "gradle",
     .subcommands = kGradle,
     .everyWord = true,
     .refusedOptions = kJvmRefused,
     .abbreviates = Abbreviation::Long},
    {.program = "gradlew",
     .subcommands = kGradle,
     .everyWord = true,
     .refusedOptions = kJvmRefused,
     .abbreviates = Abbreviation::Long},
    {.program = "dotnet", .subcommands = kDotnet, .refusedOptions = kDotnetRefused, .optionsIgnoreCase = true},
    {.program = "bundle", .subcommands = kBundle, .refusedOptions = kBundleRefused},
    {.program = "composer", .subcommands = kComposer, .refusedOptions = kComposerRefused},

    {.program = "git", .subcommands = kGit},
    // File commands: their words are the files they act on, held to the folder.
    {.program = "touch", .anyArguments = true},
    {.program = "mkdir", .anyArguments = true},
    {.program = "chmod",
     .anyArguments = true,
     .abbreviates = Abbreviation::Long, .followsLinks = kChmodFollows, .recursive = kChmodRecursive},
    {.program = "cp",
     .anyArguments = true,
     .abbreviates = Abbreviation::Long,
     .followsLinks = kCpFollows,
     .replaces = Replaces::Destination,
     .valueOptions = kCpValues,
     .targetOptions = kIntoFolder},
    {.program = "mv",
     .anyArguments = true,
     .abbreviates = Abbreviation::Long,
     .removes = true,
     .replaces = Replaces::SourcesAndDestination,
     .valueOptions = kMvValues,
     .targetOptions = kIntoFolder},
    {.program = "rm",
     .anyArguments = true,
     .abbreviates = Abbreviation::Long,
     .removes = true,
     .recursive = kRmRecursive,
     .replaces = Replaces::Operands},
    {.program = "ls", .anyArguments = true},
    {.program = "echo", .anyArguments = true},
};

// Each row says what it runs: its sub-commands or tasks, the tools it launches, or, on
// purpose, any argument.
constexpr bool saysWhatItRuns(const AITool& tool) {
  return tool.anyArguments != (!tool.subcommands.empty() || !tool.launches.empty());
}
static_assert(std::ranges::all_of(kTools, saysWhatItRuns), "a tool row must list what it runs or take any argument");

}  // namespace

std::span<const AITool> aiTools() { return kTools; }

const AITool* findAITool(std::string_view program) {
  for (const AITool& tool : kTools) {
    if (tool.program == program) return &tool;
  }
  return nullptr;
}

std::span<const std::string_view> regeneratedFolders() { return kRegenerated; }

const PackageSources& packageSources() {
  static constexpr PackageSources kSources{.paths = kPackagePaths, .addresses = kPackageAddresses};
  return kSources;
}

const ToolConfiguration& toolConfiguration() {
  static constexpr ToolConfiguration kConfiguration{.folders = kConfigFolders, .files = kConfigFiles};
  return kConfiguration;
}

}  // namespace brisko::heal
