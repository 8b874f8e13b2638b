// How a converted script keeps the way its source system ran it, and which of its lines
// would change the developer's machine.
//
// Hosted CI systems stop a multi-line script at its first failing command and some run it
// under bash; `brisko run` runs every check with `sh -c`, and sh may be dash. So a
// multi-line script is written as one command that `sh -c` runs with the source's rule:
//   bash sources:  bash <flags> -c '<script>'   (the script POSIX-quoted, read back exactly)
//   sh sources:    set -e, a line feed, then the script
// A one-line script is written as it stands unless sh would run it differently: under a
// bash source, a line that only bash reads, or a pipe whose source runs with pipefail (sh
// would let a failing left side pass), is written as a multi-line one is. Python and
// PowerShell steps always run under their own interpreter.
//
// The script is passed with -c rather than on standard input so that commands in it which
// read standard input cannot eat the rest. A script too long for one argument is read by
// the interpreter from a here-document on descriptor 3 instead.
//
// Steps written for a throw-away CI machine may install packages or rewrite the user's
// configuration; such commands are written as no-op commands followed by a comment that
// begins with kMachineWideMarker, so the shell around them stays valid.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/yaml.h"

namespace brisko::migrate {

// Which interpreter a source system runs a step's script with, and the flags it passes.
enum class ScriptShell { Bash, Sh, Python, Pwsh };

struct ShellRule {
  ScriptShell shell = ScriptShell::Sh;
  std::string flags;  // as the source passes them, e.g. "-eo pipefail"; empty for none

  bool operator==(const ShellRule&) const = default;
};

// The documented defaults of every source system, one row each.
enum class ScriptSource {
  GitHubDefault,  // run: without shell (Linux and macOS runners): bash -e
  GitHubBash,     // shell: bash: bash --noprofile --norc -eo pipefail
  GitHubSh,       // shell: sh: sh -e
  CircleCI,       // bash -eo pipefail
  GitLabBash,     // job image with bash (the default): bash -eo pipefail
  GitLabSh,       // job image without bash (alpine, busybox): sh -e
  BitbucketBash,  // as GitLab
  BitbucketSh,
  CodeBuildSh,    // the default shell; the phase stops at the first failing command
  CodeBuildBash,  // env.shell: bash
  JenkinsSh,      // sh steps run sh -xe; the trace is left out
  Azure,          // script: and bash: run bash without -e; only the last command decides
};
// How many sources there are; keep it naming the last one. Each has exactly one row.
inline constexpr std::size_t kScriptSources = static_cast<std::size_t>(ScriptSource::Azure) + 1;

struct ShellRuleRow {
  ScriptSource source;
  ScriptShell shell;
  std::string_view flags;
};
std::span<const ShellRuleRow> shellRuleRows();

// The rule of the source's row. A source without a row is a fault of the table, never a
// silent default: it throws std::logic_error (and the table's test fails first).
ShellRule shellRule(ScriptSource source);

// Whether the rule's shell stops a pipeline at a failing command anywhere in it.
bool runsWithPipefail(const ShellRule& rule);

// The rule of a GitHub Actions step: the step's `shell` (else the job's, else the
// workflow's defaults.run.shell, as given in `shell`) on a runner whose runs-on names
// Windows or not. "python" runs under python3 and "pwsh" or "powershell" under pwsh, on
// any runner. None for other shells (cmd, the Windows default, ...), whose steps stay as
// they are. A custom "bash <flags> {0}" template keeps its flags.
std::optional<ShellRule> gitHubShellRule(std::string_view shell, bool windowsRunner);

// GitLab CI and Bitbucket Pipelines run a script with bash when the image has it, which
// every common image but the alpine and busybox based ones does (their default images
// too); an image name that mentions alpine or busybox gets sh.
bool imageHasBash(std::string_view image);

inline constexpr std::string_view kMachineWideMarker = "# brisko: machine-wide: ";
// What a commented line begins with: a no-op, so that a branch or loop whose only command
// it was stays valid shell, then the marker and the line as it was.
inline constexpr std::string_view kMachineWideLine = ": # brisko: machine-wide: ";

// Programs whose use changes the machine outside the repository; a simple command matches
// when its program is the row's and the row's test holds. A program may have several rows.
//
// Commands are looked through as the shell would run them (see judgedCommands): the
// program is found past reserved words, variable assignments and the wrappers that run
// the command after them (env, env -S, timeout, nice, xargs, find -exec, stdbuf, setsid,
// command, time, nohup, exec, python -m); the script of `sh -c`, `eval`, or a shell fed by
// a here-document or by echo, printf or cat through a pipe is read as a script of its own;
// a variable in the program's place is read as each value the script assigns it.
// Besides the rows: a download piped into a shell, and output redirected into the home
// folder, are machine-wide; a pipeline with a machine-wide member is machine-wide whole.
enum class MachineWideMatch {
  Always,             // sudo, su, doas
  Operation,          // the operands begin with one of `operations` (see startsWithOperation)
  PacmanOperation,    // an option word beginning with -S, -R or -U (pacman -Syu, -S pkg, -R pkg)
  GitConfigScope,     // git config with --global or --system, or -f/--file outside the repository
  ConfigSet,          // "config set" (npm also "set"), unless the location is the project
  GlobalOperation,    // one of `operations` with -g, --global or --location=global
  BundleConfig,       // bundle config set/unset (or the older "bundle config <name> <value>") without --local
  OperationWithFlag,  // one of `operations` with one of `flags` (pip install --user)
  CondaBase,          // one of `operations` into the base environment (no -n/-p names another)
  HomeOperand,        // an operand in the home folder (tee -a ~/.bashrc)
};
struct MachineWideRow {
  std::string_view program;
  MachineWideMatch match;
  std::span<const std::string_view> operations;
  std::span<const std::string_view> flags = {};
};
std::span<const MachineWideRow> machineWideRows();

// Whether one line of shell (continuation lines joined) runs a machine-wide command in
// any of its simple commands.
bool isMachineWide(std::string_view line);

// ---- reading commands for a table ----

// The words of one command from its program on (the program as written, path and all).
using CommandWords = std::vector<std::string>;
// Why a table holds the command, or nothing when it does not.
using CommandJudge = std::function<std::optional<std::string_view>(const CommandWords& command)>;

struct JudgedCommand {
  std::string command;  // as written in the script, on one line
  std::string_view why;
};

// Every command of the script that the judge holds, looked through as the machine-wide
// table's commands are, in the script's order; a command run by another (`sh -c`, a
// wrapper, a here-document fed to a shell) is named by the one that runs it.
std::vector<JudgedCommand> judgedCommands(std::string_view script, const CommandJudge& judge);

// The name a program is known by: its path's last part; python3.12 is python.
std::string programName(std::string_view word);
// The words after the program (command[0]) that are not options; an option of the few
// common ones that take a separate value (-o, -c, -t, -C, -X, -p, -d), or of `valued`,
// takes the next word with it.
std::vector<std::string_view> commandOperands(const CommandWords& command,
                                              std::span<const std::string_view> valued = {});
// Whether the operands begin with one of the operations: words separated by blanks,
// where "*" stands for any word, a word ending in "*" for any word that begins with the
// rest ("lambda update-*", "default *") and "*x*" for any word that holds x ("install *@*").
bool startsWithOperation(std::span<const std::string_view> operands, std::span<const std::string_view> operations);
// Whether a word after the program is one of the flags, alone or as "<flag>=<value>".
bool hasFlag(const CommandWords& command, std::span<const std::string_view> flags);

// Whether a one-line script must run under its rule's shell rather than sh: Python and
// PowerShell always; under bash, when it holds a pipe and the rule has pipefail, or syntax
// that dash does not read as bash does.
bool needsOwnShell(std::string_view line, const ShellRule& rule);

// A script as it is to be written after "run:".
struct ConvertedScript {
  std::string run;
  std::vector<std::string> machineWide;  // the commented commands, each on one line and trimmed
  // Commands whose program is a variable with no value the script sets, so that whether
  // they are machine-wide could not be checked.
  std::vector<std::string> unchecked;
};

// Comments out machine-wide commands (here-document bodies are data and stay as they
// are), then applies the rule to a script of several lines and to a one-line script that
// needs its own shell. Without a rule (another shell) the script is returned unchanged;
// Python and PowerShell scripts are never commented.
//
// A line whose every command is machine-wide (with the separators and comments between
// them) is commented whole: its indentation, kMachineWideLine, then the line as it was;
// the lines it continues over, and the bodies of its here-documents, likewise. In a line
// that holds more, each machine-wide command (a pipeline, whole) is replaced by ":" and
// the line ends in kMachineWideMarker and the commands taken out, joined by "; ":
//   a) sudo apt-get install -y lcov;;   becomes   a) :;; # brisko: machine-wide: sudo apt-get install -y lcov
// so that a `case` branch keeps its ";;" and a one-line `if` its "fi". Bodies of
// here-documents that a replaced command opened are commented as the whole form's are.
ConvertedScript convertScript(std::string_view script, const std::optional<ShellRule>& rule);

// The script written to run under the rule's interpreter:
//   sh:     "set <flags>", a line feed, the script
//   bash:   "bash <flags> -c '<script>'"
//   python: "python3 /dev/fd/3 3<<'BRISKO_SCRIPT'" and the script as a here-document, so
//           that python reads it as a file, as its source hands it one
//   pwsh:   "pwsh -command '<script>'", the script between "$ErrorActionPreference =
//           'stop'" and an exit with the last program's status, as its source wraps it
// A bash or pwsh script longer than one argument may be (proc::kMaxArgumentLength) is read
// from descriptor 3 as python's is.
std::string underShell(std::string_view script, const ShellRule& rule);

// The warning for a step whose lines were commented out, naming where it is.
std::string machineWideWarning(std::string_view place, const std::vector<std::string>& lines);
// The warning for a step with commands whose program is a variable it does not set.
std::string uncheckedWarning(std::string_view place, const std::vector<std::string>& commands);

// convertScript, with its warnings (if any) appended to warnings.
std::string convertScript(std::string_view script, const std::optional<ShellRule>& rule, std::string_view place,
                          std::vector<std::string>& warnings);

// ---- what a step carries besides its script ----

// Whether the name can be exported by a POSIX shell: a letter or "_", then letters, digits
// or "_". Variables with other names cannot reach a shell command; callers warn and skip them.
bool isShellName(std::string_view name);
// The warning for a variable that no shell can export, set at place ("Step 'build-2'").
std::string unexportableWarning(std::string_view place, std::string_view name);

// A step's own variables and working folder carried into its check's command, which is
// where the pipeline model can hold them for one check: an "export" line of the variables,
// a "cd <dir> || exit 1" line, then the command. Each value is a shell word as the caller
// formed it (shellQuote for a literal, "$NAME" for a secret the user provides); the folder
// is quoted here. With neither, the command is returned unchanged.
std::string withStepContext(std::string_view run, const std::vector<std::pair<std::string, std::string>>& env,
                            std::string_view dir);

// The warning for an expression of the source system left in a command or variable, which
// reaches the shell as written: place names where it stands ("Step 'build-2'").
std::string expressionWarning(std::string_view place, std::string_view expression);

}  // namespace brisko::migrate
