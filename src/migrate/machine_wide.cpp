#include "migrate/machine_wide.h"

#include <algorithm>

#include <fmt/format.h>

#include "base/strings.h"

namespace brisko::migrate {

namespace {

bool pacmanChanges(const CommandWords& words) {
  for (std::size_t i = 1; i < words.size(); ++i) {
    std::string_view w = words[i];
    if (w == "--sync" || w == "--remove" || w == "--upgrade") return true;
    if (w.size() < 2 || w[0] != '-' || w[1] == '-') continue;
    std::string_view ops = w.substr(1);
    if (ops[0] == 'R' || ops[0] == 'U') return true;
    if (ops[0] != 'S') continue;
    std::string_view rest = ops.substr(1);
    // -Ss, -Si, -Sl, -Sg only ask; -Sy and -Su refresh or upgrade whatever else is given.
    if (rest.find_first_of("yu") != std::string_view::npos) return true;
    if (rest.find_first_of("silg") == std::string_view::npos) return true;
  }
  return false;
}

// The location given as the project (--location=project, --location project, -L project).
bool projectLocation(const CommandWords& words) {
  for (std::size_t i = 1; i < words.size(); ++i) {
    if (words[i] == "--location=project") return true;
    if ((words[i] == "--location" || words[i] == "-L") && i + 1 < words.size() && words[i + 1] == "project") {
      return true;
    }
  }
  return false;
}

bool globalFlag(const CommandWords& words) {
  for (std::size_t i = 1; i < words.size(); ++i) {
    const std::string& w = words[i];
    if (w == "-g" || w == "--global" || w == "--global=true" || w == "--location=global") return true;
    if ((w == "--location" || w == "-L") && i + 1 < words.size() && words[i + 1] == "global") return true;
  }
  return false;
}

bool bundleConfigChanges(const CommandWords& words) {
  auto ops = commandOperands(words);
  if (ops.empty() || ops[0] != "config" || hasWord(words, "--local")) return false;
  if (ops.size() >= 2 && (ops[1] == "set" || ops[1] == "unset")) return true;
  // The older form: bundle config <name> <value>.
  return ops.size() >= 3 && ops[1] != "get" && ops[1] != "list";
}

// A path that may lie outside the repository: absolute, in the home folder, above the
// working folder, or named by a variable other than the working folder's.
bool mayBeOutside(std::string_view path) {
  if (path.starts_with('/') || path.starts_with('~')) return true;
  if (path.starts_with('$')) return !path.starts_with("$PWD") && !path.starts_with("${PWD}");
  return path == ".." || path.starts_with("../") || path.find("/../") != std::string_view::npos;
}

// git config -f FILE / --file FILE / --file=FILE with a file outside the repository.
bool gitConfigFileOutside(const CommandWords& words) {
  for (std::size_t i = 1; i < words.size(); ++i) {
    std::string_view w = words[i];
    if ((w == "-f" || w == "--file") && i + 1 < words.size()) return mayBeOutside(words[i + 1]);
    if (w.starts_with("--file=")) return mayBeOutside(w.substr(std::string_view("--file=").size()));
  }
  return false;
}

// conda's target environment is the base one: named so, or not named (the active one,
// which is base unless another was activated).
bool condaIntoBase(const CommandWords& words) {
  for (std::size_t i = 1; i < words.size(); ++i) {
    std::string_view w = words[i];
    if (w == "-p" || w == "--prefix" || w.starts_with("--prefix=")) return false;
    if ((w == "-n" || w == "--name") && i + 1 < words.size()) return words[i + 1] == "base";
    if (w.starts_with("--name=")) return w == "--name=base";
  }
  return true;
}

constexpr std::string_view kMachineWide = "changes this machine outside the repository";

Verdict machineWideCommand(const CommandWords& words) {
  const std::string program = programName(words[0]);
  for (const MachineWideRow& row : machineWideRows()) {
    if (row.program != program) continue;
    bool hit = false;
    switch (row.match) {
      case MachineWideMatch::Always:
        hit = true;
        break;
      case MachineWideMatch::Operation:
        hit = startsWithOperation(commandOperands(words), row.operations);
        break;
      case MachineWideMatch::PacmanOperation:
        hit = pacmanChanges(words);
        break;
      case MachineWideMatch::GitConfigScope: {
        auto ops = commandOperands(words);
        hit = !ops.empty() && ops.front() == "config" &&
              (hasWord(words, "--global") || hasWord(words, "--system") || gitConfigFileOutside(words));
        break;
      }
      case MachineWideMatch::ConfigSet: {
        auto ops = commandOperands(words);
        bool set = (ops.size() >= 2 && ops[0] == "config" && ops[1] == "set") ||
                   (program == "npm" && !ops.empty() && ops[0] == "set");
        hit = set && !((program == "npm" || program == "pnpm") && projectLocation(words));
        break;
      }
      case MachineWideMatch::GlobalOperation:
        hit = globalFlag(words) && startsWithOperation(commandOperands(words), row.operations);
        break;
      case MachineWideMatch::BundleConfig:
        hit = bundleConfigChanges(words);
        break;
      case MachineWideMatch::OperationWithFlag:
        hit = hasFlag(words, row.flags) && startsWithOperation(commandOperands(words), row.operations);
        break;
      case MachineWideMatch::CondaBase:
        hit = condaIntoBase(words) && startsWithOperation(commandOperands(words, {{"-n", "--name"}}), row.operations);
        break;
      case MachineWideMatch::Unless:
        hit = !hasFlag(words, row.flags);
        break;
      case MachineWideMatch::SetsValue: {
        auto ops = commandOperands(words);
        hit = hasFlag(words, row.flags) ||
              std::any_of(ops.begin(), ops.end(), [](std::string_view op) { return op.find('=') + 1 > 1; });
        break;
      }
      case MachineWideMatch::AnyOperand:
        hit = hasFlag(words, row.flags) || !commandOperands(words, row.valued).empty();
        break;
      case MachineWideMatch::TargetOutside:
      case MachineWideMatch::OperandOutside:
      case MachineWideMatch::FileOutside:
      case MachineWideMatch::OptionOutside:
      case MachineWideMatch::InPlaceOutside:
      case MachineWideMatch::TarOutside: {
        auto files = writtenFiles(row, words);
        hit = std::any_of(files.begin(), files.end(), writesOutsideRepository);
        break;
      }
    }
    if (hit) return kMachineWide;
  }
  return std::nullopt;
}

constexpr std::string_view kDownloadIntoShell = "runs a downloaded script";

}  // namespace

const CommandJudge& machineWideJudge() {
  static const CommandJudge judge{
      .command = machineWideCommand,
      .writesOutside = writesOutsideRepository,
      .downloadIntoShell = kDownloadIntoShell,
      .wholePipeline = true,
  };
  return judge;
}

bool isMachineWide(std::string_view line) {
  ShellScan scan = scanShell(line);
  Assignments vars;
  collectAssignments(scan, vars);
  WalkResult walked = walkCommands(scan, machineWideJudge(), vars);
  return std::any_of(walked.verdicts.begin(), walked.verdicts.end(), [](const Verdict& x) { return x.has_value(); });
}

std::string machineWideWarning(std::string_view place, const std::vector<std::string>& lines) {
  std::vector<std::string> quoted;
  quoted.reserve(lines.size());
  for (const std::string& line : lines) quoted.push_back("\"" + line + "\"");
  return fmt::format("Stage '{}': {} changes this machine outside the repository; uncomment to run it (marked \"{}\")",
                     place, join(quoted, ", "), trimSpace(kMachineWideMarker));
}

}  // namespace brisko::migrate
