// The options of the runners whose runs are read from the repository's files
// (repository_runs.h): those that take a value, and those that take none. An option in
// neither list makes the command one whose run cannot be told, so a list names every
// option a CI script is likely to give and nothing the runner would read differently.
#include <string_view>

#include "migrate/repository_runs.h"

namespace brisko::migrate {

namespace {

// Shorthand for the role every row of the valued tables below takes: the option reads a value,
// from the next word, after "=", or, where grouped, from the rest of its word.
constexpr OptionRole kValue = OptionRole::Value;

// GNU make. -j and -l take a count only when one follows, and -O its type only in its own
// word: the runner gives back a next word that is none.
constexpr WrapperOption kMakeValued[] = {
    {"-C", kValue}, {"--directory", kValue}, {"-f", kValue},          {"--file", kValue},     {"--makefile", kValue},
    {"-I", kValue}, {"--include-dir", kValue}, {"-o", kValue},        {"--old-file", kValue}, {"--assume-old", kValue},
    {"-W", kValue}, {"--what-if", kValue},   {"--new-file", kValue},  {"--assume-new", kValue}, {"-E", kValue},
    {"--eval", kValue}, {"-j", kValue},      {"--jobs", kValue},      {"-l", kValue},         {"--load-average", kValue},
    {"--max-load", kValue}, {"-O", kValue}};
// Make's options that take no value. A name in neither list makes readRunnerLine return nothing
// for the whole line, so an option that does take a value must not be put among the flags, or its
// value would be read as a target.
constexpr std::string_view kMakeFlags[] = {
    "-b", "-m", "-B", "--always-make", "-d", "--debug", "-e", "--environment-overrides", "-h", "--help", "-i",
    "--ignore-errors", "-k", "--keep-going", "-L", "--check-symlink-times", "-n", "--just-print", "--dry-run",
    "--recon", "-p", "--print-data-base", "-q", "--question", "-r", "--no-builtin-rules", "-R",
    "--no-builtin-variables", "-s", "--silent", "--quiet", "--no-silent", "-S", "--no-keep-going", "--stop", "-t",
    "--touch", "--trace", "-v", "--version", "-w", "--print-directory", "--no-print-directory",
    "--warn-undefined-variables", "--output-sync", "--shuffle", "--jobserver-style", "--jobserver-auth"};

// just. -g reads another justfile and -c runs a command of its own: neither is listed.
constexpr WrapperOption kJustValued[] = {
    {"-f", kValue},          {"--justfile", kValue},        {"-d", kValue},
    {"--working-directory", kValue}, {"--set", kValue},     {"-s", kValue},
    {"--show", kValue},      {"--completions", kValue},     {"--chooser", kValue},
    {"--color", kValue},     {"--command-color", kValue},   {"--dotenv-filename", kValue},
    {"-E", kValue},          {"--dotenv-path", kValue},     {"--list-heading", kValue},
    {"--list-prefix", kValue}, {"--shell", kValue},         {"--shell-arg", kValue},
    {"--timestamp-format", kValue}, {"--ceiling", kValue},  {"--dump-format", kValue},
    {"--tempdir", kValue}};
// Just's options that take no value; its rows are read grouped, so short ones such as -l, -n, -e
// and -V may be joined in one word.
constexpr std::string_view kJustFlags[] = {
    "-l", "--list", "--summary", "--dump", "--evaluate", "--fmt", "--init", "-e", "--edit", "--variables",
    "--choose", "--changelog", "--man", "--groups", "-n", "--dry-run", "-h", "--help", "-V", "--version", "-q",
    "--quiet", "-v", "--verbose", "--yes", "-u", "--unsorted", "--unstable", "--no-deps", "--no-dotenv",
    "--highlight", "--no-highlight", "--clear-shell-args", "--timestamp", "--check", "--explain", "--no-aliases",
    "--allow-missing", "--one", "--list-submodules", "--shell-command", "--no-timestamp"};

// go-task. --color is a switch (--color=false), never followed by a value; -g reads the
// home folder's Taskfile: not listed.
constexpr WrapperOption kTaskValued[] = {
    {"-d", kValue},         {"--dir", kValue},      {"-t", kValue},        {"--taskfile", kValue},
    {"-o", kValue},         {"--output", kValue},   {"--output-group-begin", kValue},
    {"--output-group-end", kValue}, {"-C", kValue}, {"--concurrency", kValue},
    {"-I", kValue},         {"--interval", kValue}, {"--sort", kValue},    {"--remote-cache-dir", kValue},
    {"--timeout", kValue},  {"--cacert", kValue},   {"--cert", kValue},    {"--cert-key", kValue}};
// Task's options that take no value. In task's rows -C is --concurrency, not a folder as in make:
// each row is read only with its own runner's table, so the same letter may mean different things.
constexpr std::string_view kTaskFlags[] = {
    "-l", "--list", "-a", "--list-all", "-n", "--dry", "--summary", "-i", "--init", "-h", "--help", "--version",
    "--status", "--experiments", "-j", "--json", "-c", "--color", "-f", "--force", "--force-all", "-p",
    "--parallel", "-s", "--silent", "-v", "--verbose", "-w", "--watch", "-x", "--exit-code", "-y", "--yes",
    "--insecure", "--no-status", "--nested", "--output-group-error-only", "--download", "--offline",
    "--clear-cache", "--disable-fuzzy"};

// The package managers. The workspace options make the run one the reader does not tell
// (packageScriptRun), so they are listed as what they are.
constexpr WrapperOption kNpmValued[] = {
    {"--prefix", kValue},    {"-C", kValue},          {"-w", kValue},         {"--workspace", kValue},
    {"--loglevel", kValue},  {"--registry", kValue},  {"--cache", kValue},    {"--userconfig", kValue},
    {"--globalconfig", kValue}, {"--node-options", kValue}, {"--script-shell", kValue}, {"--tag", kValue},
    {"--otp", kValue},       {"--include", kValue},   {"--omit", kValue}};
// npm's flags are read without groups, so -dd, -ddd and -ws are listed as whole words as written;
// -w, by contrast, is among npm's valued options, while yarn, pnpm and bun list -w as a flag.
constexpr std::string_view kNpmFlags[] = {
    "-s", "--silent", "-q", "--quiet", "-d", "-dd", "-ddd", "--verbose", "-ws", "--workspaces", "--no-workspaces",
    "--include-workspace-root", "--if-present", "--ignore-scripts", "--foreground-scripts", "--json", "--color",
    "--no-color", "--no-audit", "--no-fund", "--no-progress", "--progress", "--offline", "--prefer-offline",
    "--prefer-online", "--no-update-notifier", "--production", "--yes", "-y", "--no", "--legacy-peer-deps",
    "--strict-peer-deps", "-r", "--recursive", "--filter", "-F"};
// yarn's valued options; --cwd names the folder the package.json is read from, as --prefix and -C
// do for npm.
constexpr WrapperOption kYarnValued[] = {
    {"--cwd", kValue},           {"--mutex", kValue},          {"--network-timeout", kValue},
    {"--cache-folder", kValue},  {"--modules-folder", kValue}, {"--registry", kValue},
    {"--global-folder", kValue}, {"--link-folder", kValue},    {"--preferred-cache-folder", kValue},
    {"--network-concurrency", kValue}, {"--use-yarnrc", kValue}, {"--reporter", kValue},
    {"--loglevel", kValue},      {"--otp", kValue}};
// yarn's flags, its workspace, recursive and filter spellings among them; since these take no
// value here, a word written after one is read as the next word on its own.
constexpr std::string_view kYarnFlags[] = {
    "-s", "--silent", "--verbose", "--offline", "--prefer-offline", "--non-interactive", "--frozen-lockfile",
    "--pure-lockfile", "--ignore-engines", "--no-progress", "--no-default-rc", "--json", "--no-lockfile",
    "--production", "--prod", "--ignore-scripts", "--ignore-optional", "--ignore-platform", "--check-files",
    "--skip-integrity-check", "--no-node-version-check", "--no-bin-links", "--emoji", "--no-emoji",
    "--immutable", "-w", "--workspace", "--workspaces", "-ws", "--filter", "-F", "-r", "--recursive",
    "--include-workspace-root"};
// pnpm's valued options: here --filter and -F take a selector, and -C and --dir name the folder.
constexpr WrapperOption kPnpmValued[] = {
    {"-C", kValue},          {"--dir", kValue},          {"--filter", kValue},
    {"-F", kValue},          {"--filter-prod", kValue},  {"--reporter", kValue},
    {"--loglevel", kValue},  {"--workspace-concurrency", kValue}, {"--resume-from", kValue},
    {"--test-pattern", kValue}, {"--changed-files-ignore-pattern", kValue}, {"--registry", kValue}};
// pnpm's flags, read without groups like every package manager's row.
constexpr std::string_view kPnpmFlags[] = {
    "-w", "--workspace-root", "-r", "--recursive", "--include-workspace-root", "-s", "--silent", "--if-present",
    "--parallel", "--stream", "--aggregate-output", "--no-bail", "--bail", "--sequential", "--shell-mode",
    "--use-stderr", "--color", "--no-color", "--reporter-hide-prefix", "--report-summary", "--frozen-lockfile",
    "--offline", "--prefer-offline", "--workspace", "--workspaces", "-ws"};
// bun's valued options: -r is --preload and -c is --config, both taking a value, unlike the -r
// (--recursive) flag of the npm, yarn and pnpm rows.
constexpr WrapperOption kBunValued[] = {
    {"--cwd", kValue},   {"--filter", kValue},      {"-F", kValue},       {"--elide-lines", kValue},
    {"--env-file", kValue}, {"-r", kValue},         {"--preload", kValue}, {"-c", kValue},
    {"--config", kValue}, {"--shell", kValue}};
// bun's flags, with -b beside --bun and -h beside --help, plus its workspace and recursive
// spellings.
constexpr std::string_view kBunFlags[] = {"--silent", "--bun", "-b", "--if-present", "--watch", "--hot",
                                          "--no-clear-screen", "--smol", "--no-install", "--prefer-offline",
                                          "--prefer-latest", "--no-env-file", "-h", "--help",
                                          "--workspaces", "--workspace", "-w", "-ws", "--recursive",
                                          "--include-workspace-root"};
// run-s, run-p and npm-run-all.
constexpr WrapperOption kRunAllValued[] = {{"--npm-path", kValue}, {"--max-parallel", kValue}};
// Flags shared by run-s, run-p and npm-run-all; -s and -p sit with --sequential and --parallel,
// and -c with --continue-on-error, unlike bun's valued -c.
constexpr std::string_view kRunAllFlags[] = {
    "-s", "--sequential", "--serial", "-p", "--parallel", "-c", "--continue-on-error", "-l", "--print-label",
    "-n", "--print-name", "-r", "--race", "--silent", "--aggregate-output"};

}  // namespace

// Make, just and task read short options in groups (the third member true), so make -sC dir reads
// -s, then -C with dir as its value.
const RunnerOptions& makeOptions() {
  // A static built at compile time over the namespace's arrays, so the returned reference stays
  // valid for every call.
  static constexpr RunnerOptions kOptions{kMakeValued, kMakeFlags, true};
  return kOptions;
}

const RunnerOptions& justOptions() {
  static constexpr RunnerOptions kOptions{kJustValued, kJustFlags, true};
  return kOptions;
}

const RunnerOptions& taskOptions() {
  static constexpr RunnerOptions kOptions{kTaskValued, kTaskFlags, true};
  return kOptions;
}

// Picks a row by exact program name; every other name, run-s, run-p and npm-run-all among them,
// gets the run-all row, so a new package manager needs its own check here or it is read with
// run-all's options.
const RunnerOptions& packageOptions(std::string_view program) {
  // The package managers' rows are read without groups (false), unlike make's, just's and task's.
  static constexpr RunnerOptions kNpm{kNpmValued, kNpmFlags, false};
  static constexpr RunnerOptions kYarn{kYarnValued, kYarnFlags, false};
  static constexpr RunnerOptions kPnpm{kPnpmValued, kPnpmFlags, false};
  static constexpr RunnerOptions kBun{kBunValued, kBunFlags, false};
  static constexpr RunnerOptions kRunAll{kRunAllValued, kRunAllFlags, false};
  if (program == "yarn") return kYarn;
  if (program == "pnpm") return kPnpm;
  if (program == "bun") return kBun;
  if (program == "npm") return kNpm;
  return kRunAll;
}

}  // namespace brisko::migrate
