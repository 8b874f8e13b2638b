/*
 * Decides whether a shell command changes the machine outside the repository. machineWideCommand
 * goes through machineWideRows in order and, for each row whose program pattern matches the
 * command, or the installer script a shell runs by path, applies the test machineWideTest picks
 * for the row's match kind; the first test that holds returns the kMachineWide verdict.
 * machineWideJudge bundles this with writesOutsideRepository for walkCommands, and isMachineWide
 * runs a whole line through scanShell, collectAssignments and walkCommands.
 */
#include "migrate/machine_wide.h"

#include <fnmatch.h>

#include <algorithm>
#include <optional>

#include <fmt/format.h>

#include "base/strings.h"
#include "migrate/machine_wide_kinds.h"

namespace brisko::migrate {

namespace machine_wide_kinds {

bool always(const MachineWideRow&, const CommandWords&, const CommandPlace&) { return true; }

// Unless one of the row's flags is given, which only read (crontab -l).
bool unlessReading(const MachineWideRow& row, const CommandWords& words, const CommandPlace&) {
  return !hasFlag(words, row.flags);
}

bool operation(const MachineWideRow& row, const CommandWords& words, const CommandPlace&) {
  return startsWithOperation(commandOperands(words, row.valued), row.operations);
}

bool setsValue(const MachineWideRow& row, const CommandWords& words, const CommandPlace&) {
  auto ops = commandOperands(words);
  return hasFlag(words, row.flags) ||
         std::any_of(ops.begin(), ops.end(), [](std::string_view op) { return op.find('=') + 1 > 1; });
}

bool anyOperand(const MachineWideRow& row, const CommandWords& words, const CommandPlace&) {
  return hasFlag(words, row.flags) || !commandOperands(words, row.valued).empty();
}

// A one-letter flag ("-i") given alone or in a cluster ("-ivh"), or a longer one alone or
// with "=<value>".
bool withFlag(const MachineWideRow& row, const CommandWords& words, const CommandPlace&) {
  if (hasFlag(words, row.flags)) return true;
  // A word of three or more characters starting with one "-" is a cluster; a two-character row
  // flag matches when its letter appears anywhere after the dash, so "-ivh" matches "-i".
  // words[0], the program, is skipped.
  return std::any_of(words.begin() + 1, words.end(), [&](const std::string& w) {
    if (w.size() < 3 || w[0] != '-' || w[1] == '-') return false;
    return std::any_of(row.flags.begin(), row.flags.end(), [&](std::string_view f) {
      return f.size() == 2 && f[0] == '-' && w.find(f[1], 1) != std::string::npos;
    });
  });
}

KindTest machineWideTest(MachineWideMatch kind) {
  using enum MachineWideMatch;
  switch (kind) {
    case Always: return always;
    case Unless: return unlessReading;
    case Operation: return operation;
    case SetsValue: return setsValue;
    case AnyOperand: return anyOperand;
    case WithFlag: return withFlag;
    case PacmanOperation: return pacmanOperation;
    case GitConfigScope: return gitConfigScope;
    case ConfigSet: return configSet;
    case GlobalOperation: return globalOperation;
    case BundleConfig: return bundleConfig;
    case OperationWithFlag: return operationWithFlag;
    case IntoEnvironment:
    case PythonEnvironment: return intoEnvironment;
    case Installer: return installer;
    case Install: return installIntoSystem;
    case CloneOutside: return cloneOutside;
    case SharedTemporary: return sharedTemporary;
    case DropsDatabase: return databaseDropped;
    case RemovesEvery: return removesEvery;
    case DatabaseInContainer: return databaseInContainer;
    case TargetOutside:
    case OperandOutside:
    case FileOutside:
    case OptionOutside:
    case InPlaceOutside:
    case TarOutside: return fileOutside;
  }
  // Every match kind returns above, several sharing one test; this is reached only for a value
  // outside the enumerators.
  return always;
}

}  // namespace machine_wide_kinds

namespace {

// A row's program: its name, or a pattern of names.
bool programMatches(std::string_view pattern, const std::string& program) {
  // Without "*" the name must match exactly, case included; with "*" fnmatch compares it
  // case-insensitively.
  if (pattern.find('*') == std::string_view::npos) return pattern == program;
  return fnmatch(std::string(pattern).c_str(), program.c_str(), FNM_CASEFOLD) == 0;
}

constexpr std::string_view kMachineWide = "changes this machine outside the repository";

// The script a shell runs by its path, and its arguments (bash ~/miniconda.sh -b gives
// ~/miniconda.sh -b); nothing for a shell that runs -c or its input.
std::optional<CommandWords> scriptByShell(const CommandWords& words) {
  const std::optional<ShellInvocation> shell = shellInvocation(words);
  // Only a shell that runs a file gives a script; the words from its position on are copied, the
  // script first.
  if (!shell || shell->runs != ShellInvocation::Runs::File) return std::nullopt;
  return CommandWords(words.begin() + static_cast<std::ptrdiff_t>(shell->at), words.end());
}

Verdict machineWideCommand(const CommandWords& words, const CommandPlace& place) {
  const std::string program = programName(words[0]);
  const std::optional<CommandWords> script = scriptByShell(words);
  for (const MachineWideRow& row : machineWideRows()) {
    // An installer is known by its name also where a shell runs it from a path the walker
    // does not read (bash ~/miniconda.sh -b).
    const CommandWords* run = &words;
    // An Installer row whose program differs still applies when the shell-run script's name
    // matches it; its test then sees the script and its arguments instead of the shell's words.
    if (!programMatches(row.program, program)) {
      const bool installer = row.match == MachineWideMatch::Installer && script &&
                             programMatches(row.program, programName(script->front()));
      if (!installer) continue;
      run = &*script;
    }
    if (machine_wide_kinds::machineWideTest(row.match)(row, *run, place)) return kMachineWide;
  }
  return std::nullopt;
}

}  // namespace

const CommandJudge& machineWideJudge() {
  // Built once, on the first call, and shared by every caller.
  static const CommandJudge judge{
      .command = machineWideCommand,
      .writesOutside = writesOutsideRepository,
      .wholePipeline = true,
      .followsFiles = true,
  };
  return judge;
}

bool isMachineWide(std::string_view line) {
  ShellScan scan = scanShell(line);
  Assignments vars;
  collectAssignments(scan, vars);
  WalkResult walked = walkCommands(scan, machineWideJudge(), vars);
  // The line is machine-wide when any walked command got a verdict.
  return std::any_of(walked.verdicts.begin(), walked.verdicts.end(), [](const Verdict& x) { return x.has_value(); });
}

std::string machineWideWarning(std::string_view place, const std::vector<std::string>& lines) {
  std::vector<std::string> quoted;
  quoted.reserve(lines.size());
  // Each line is shown in double quotes, joined by ", ", with the marker's blanks trimmed.
  for (const std::string& line : lines) quoted.push_back("\"" + line + "\"");
  return fmt::format("Stage '{}': {} changes this machine outside the repository; uncomment to run it (marked \"{}\")",
                     place, join(quoted, ", "), trimSpace(kMachineWideMarker));
}

}  // namespace brisko::migrate
