#include "migrate/machine_wide.h"

#include <fnmatch.h>

#include <algorithm>
#include <optional>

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

// Whether a one-letter flag ("-i") is given alone or in a cluster ("-ivh"), or a longer one
// alone or with "=<value>".
bool flagInCluster(const CommandWords& words, std::span<const std::string_view> flags) {
  if (hasFlag(words, flags)) return true;
  return std::any_of(words.begin() + 1, words.end(), [&](const std::string& w) {
    if (w.size() < 3 || w[0] != '-' || w[1] == '-') return false;
    return std::any_of(flags.begin(), flags.end(), [&](std::string_view f) {
      return f.size() == 2 && f[0] == '-' && w.find(f[1], 1) != std::string::npos;
    });
  });
}

// Whether a value names a folder outside the repository and the temporary folder.
bool outsideFrom(const CommandPlace& place, std::string_view path) {
  return writesOutsideRepository(inFolder(place.folder, path));
}

// Where an install goes, as the row's location options and variables give it: outside
// when one given names a folder outside the repository and the temporary folder, inside
// when all of them name folders inside; nothing when none is given.
std::optional<bool> locationOutside(const MachineWideRow& row, const CommandWords& words, const CommandPlace& place) {
  std::optional<bool> outside;
  auto given = [&](std::string_view value) { outside = outside.value_or(false) || outsideFrom(place, value); };
  for (std::string_view flag : row.flags) {
    if (flag.ends_with('=')) {
      const std::string_view name = flag.substr(0, flag.size() - 1);
      for (const std::string& g : place.given) {
        if (g.starts_with(flag)) given(std::string_view(g).substr(flag.size()));
      }
      for (const Assignments* layer : place.vars) {
        if (auto it = layer->find(name); it != layer->end()) {
          for (const std::string& value : it->second) given(value);
        }
      }
      continue;
    }
    for (std::size_t i = 1; i < words.size(); ++i) {
      std::string_view w = words[i];
      if (w == flag && i + 1 < words.size()) given(words[i + 1]);
      if (w.starts_with(flag) && w.size() > flag.size() && w[flag.size()] == '=') given(w.substr(flag.size() + 1));
    }
  }
  return outside;
}


// An install into an environment outside the repository (MachineWideMatch::IntoEnvironment,
// PythonEnvironment).
bool installsIntoEnvironment(const MachineWideRow& row, const CommandWords& words, const CommandPlace& place) {
  if (!startsWithOperation(commandOperands(words, row.valued), row.operations) || hasFlag(words, kDryRun)) {
    return false;
  }
  if (inOwnEnvironment(place.folder, words[0])) return false;
  if (row.match == MachineWideMatch::PythonEnvironment && place.venv) return false;
  return locationOutside(row, words, place).value_or(true);
}

// One of the row's flags is given; one ending in "=" is a variable given to the command,
// or set by the script, to 1 or true (MachineWideMatch::OperationWithFlag).
bool flagOrVariable(const MachineWideRow& row, const CommandWords& words, const CommandPlace& place) {
  auto on = [](std::string_view value) { return value == "1" || lower(value) == "true"; };
  for (std::string_view flag : row.flags) {
    if (!flag.ends_with('=')) {
      if (hasFlag(words, std::span(&flag, 1))) return true;
      continue;
    }
    for (const std::string& g : place.given) {
      if (g.starts_with(flag) && on(std::string_view(g).substr(flag.size()))) return true;
    }
    for (const Assignments* layer : place.vars) {
      auto it = layer->find(flag.substr(0, flag.size() - 1));
      if (it != layer->end() && std::any_of(it->second.begin(), it->second.end(), on)) return true;
    }
  }
  return false;
}

// A row's program: its name, or a pattern of names.
bool programMatches(std::string_view pattern, const std::string& program) {
  if (pattern.find('*') == std::string_view::npos) return pattern == program;
  return fnmatch(std::string(pattern).c_str(), program.c_str(), FNM_CASEFOLD) == 0;
}

// A build's install step into the system's prefix (MachineWideMatch::Install).
bool installsIntoSystem(const MachineWideRow& row, const CommandWords& words, const CommandPlace& place) {
  // Where a DESTDIR, prefix or --prefix (--destdir) puts the files, when one is given.
  std::optional<bool> outside;
  auto given = [&](std::string_view value) { outside = outside.value_or(false) || outsideFrom(place, value); };
  for (std::size_t i = 1; i < words.size(); ++i) {
    std::string_view w = words[i];
    for (std::string_view name : {"DESTDIR=", "PREFIX=", "prefix=", "--prefix=", "--destdir=", "--install-prefix="}) {
      if (w.starts_with(name)) given(w.substr(name.size()));
    }
    if (isOneOf(w, {"--prefix", "--destdir"}) && i + 1 < words.size()) given(words[i + 1]);
  }
  bool installs = false;
  if (row.program == "cmake") {
    constexpr std::string_view kInstallFlag[] = {"--install"};
    installs = hasFlag(words, kInstallFlag);
    for (std::size_t i = 1; i + 1 < words.size(); ++i) {
      if (isOneOf(words[i], {"--target", "-t"}) && words[i + 1] == "install") installs = true;
    }
    installs = installs || hasWord(words, "--target=install");
  } else {
    constexpr std::string_view kValued[] = {"-f", "--file", "-j", "-l", "-I", "-W", "-o", "-k", "-E"};
    auto ops = commandOperands(words, kValued);
    installs = std::any_of(ops.begin(), ops.end(), [&](std::string_view op) {
      return startsWithOperation(std::span(&op, 1), row.operations);
    });
  }
  return installs && outside.value_or(true);
}

constexpr std::string_view kMachineWide = "changes this machine outside the repository";

// git clone into a folder outside the repository and the temporary folder, from where it
// runs (git's -C moves that).
bool clonesOutside(const CommandWords& words, const CommandPlace& place) {
  std::string folder(place.folder);
  const std::size_t i = pastGitOptions(words, [&](std::string_view option, std::string_view value) {
    if (option == "-C") folder = inFolder(folder, value);
  });
  if (i >= words.size() || words[i] != "clone") return false;
  const CommandWords clone(words.begin() + static_cast<std::ptrdiff_t>(i), words.end());
  std::optional<std::string> into = cloneFolder(clone);
  return into && writesOutsideRepository(inFolder(folder, *into));
}

// The script a shell runs by its path, and its arguments (bash ~/miniconda.sh -b gives
// ~/miniconda.sh -b); nothing for a shell that runs -c or its input.
std::optional<CommandWords> scriptByShell(const CommandWords& words) {
  const std::optional<ShellInvocation> shell = shellInvocation(words);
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
    if (!programMatches(row.program, program)) {
      const bool installer = row.match == MachineWideMatch::Installer && script &&
                             programMatches(row.program, programName(script->front()));
      if (!installer) continue;
      run = &*script;
    }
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
        hit = flagOrVariable(row, words, place) && startsWithOperation(commandOperands(words), row.operations);
        break;
      case MachineWideMatch::IntoEnvironment:
      case MachineWideMatch::PythonEnvironment:
        hit = installsIntoEnvironment(row, words, place);
        break;
      case MachineWideMatch::Installer:
        hit = locationOutside(row, *run, place).value_or(true);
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
      case MachineWideMatch::WithFlag:
        hit = flagInCluster(words, row.flags);
        break;
      case MachineWideMatch::Install:
        // A make target whose recipe was read is judged by its lines.
        hit = place.sudo && !place.runsRead && installsIntoSystem(row, words, place);
        break;
      case MachineWideMatch::CloneOutside:
        hit = clonesOutside(words, place);
        break;
      case MachineWideMatch::SharedTemporary: {
        auto files = writtenFiles(row, words);
        hit = std::any_of(files.begin(), files.end(), [&](std::string_view file) {
          const std::string path = inFolder(place.folder, file);
          return namesSharedTemporary(path) || (place.sudo && namesSharedTemporary(path, true));
        });
        break;
      }
      case MachineWideMatch::DropsDatabase:
        hit = dropsDatabase(words, place);
        break;
      case MachineWideMatch::TargetOutside:
      case MachineWideMatch::OperandOutside:
      case MachineWideMatch::FileOutside:
      case MachineWideMatch::OptionOutside:
      case MachineWideMatch::InPlaceOutside:
      case MachineWideMatch::TarOutside: {
        auto files = writtenFiles(row, words);
        hit = std::any_of(files.begin(), files.end(),
                          [&](std::string_view file) { return writesOutsideRepository(inFolder(place.folder, file)); });
        break;
      }
    }
    if (hit) return kMachineWide;
  }
  return std::nullopt;
}

}  // namespace

const CommandJudge& machineWideJudge() {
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
