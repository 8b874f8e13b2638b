// The machine-wide kinds that judge installs and settings: packages installed into the
// system, the user's or a global environment, and configuration written for the user or
// the system (git, npm, bundler), unless they are told a place inside the repository.
#include <algorithm>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/strings.h"
#include "migrate/machine_wide.h"
#include "migrate/machine_wide_kinds.h"

namespace brisko::migrate::machine_wide_kinds {

namespace {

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

// One of the row's flags is given; one ending in "=" is a variable given to the command,
// or set by the script, to 1 or true.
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

// Whether a build's words install: cmake --install or --target install; make's and
// ninja's operand of the row's operations.
bool buildInstalls(const MachineWideRow& row, const CommandWords& words) {
  if (row.program == "cmake") {
    constexpr std::string_view kInstallFlag[] = {"--install"};
    bool installs = hasFlag(words, kInstallFlag) || hasWord(words, "--target=install");
    for (std::size_t i = 1; i + 1 < words.size(); ++i) {
      if (isOneOf(words[i], {"--target", "-t"}) && words[i + 1] == "install") installs = true;
    }
    return installs;
  }
  constexpr std::string_view kValued[] = {"-f", "--file", "-j", "-l", "-I", "-W", "-o", "-k", "-E"};
  auto ops = commandOperands(words, kValued);
  return std::any_of(ops.begin(), ops.end(),
                     [&](std::string_view op) { return startsWithOperation(std::span(&op, 1), row.operations); });
}

}  // namespace

bool pacmanOperation(const MachineWideRow&, const CommandWords& words, const CommandPlace&) {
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

bool gitConfigScope(const MachineWideRow&, const CommandWords& words, const CommandPlace&) {
  auto ops = commandOperands(words);
  return !ops.empty() && ops.front() == "config" &&
         (hasWord(words, "--global") || hasWord(words, "--system") || gitConfigFileOutside(words));
}

bool configSet(const MachineWideRow&, const CommandWords& words, const CommandPlace&) {
  const std::string program = programName(words[0]);
  auto ops = commandOperands(words);
  const bool set = (ops.size() >= 2 && ops[0] == "config" && ops[1] == "set") ||
                   (program == "npm" && !ops.empty() && ops[0] == "set");
  return set && !((program == "npm" || program == "pnpm") && projectLocation(words));
}

bool globalOperation(const MachineWideRow& row, const CommandWords& words, const CommandPlace&) {
  return globalFlag(words) && startsWithOperation(commandOperands(words), row.operations);
}

bool bundleConfig(const MachineWideRow&, const CommandWords& words, const CommandPlace&) {
  auto ops = commandOperands(words);
  if (ops.empty() || ops[0] != "config" || hasWord(words, "--local")) return false;
  if (ops.size() >= 2 && (ops[1] == "set" || ops[1] == "unset")) return true;
  // The older form: bundle config <name> <value>.
  return ops.size() >= 3 && ops[1] != "get" && ops[1] != "list";
}

bool operationWithFlag(const MachineWideRow& row, const CommandWords& words, const CommandPlace& place) {
  return flagOrVariable(row, words, place) && startsWithOperation(commandOperands(words, row.valued), row.operations);
}

bool intoEnvironment(const MachineWideRow& row, const CommandWords& words, const CommandPlace& place) {
  if (!startsWithOperation(commandOperands(words, row.valued), row.operations) || hasFlag(words, kDryRun)) {
    return false;
  }
  if (inOwnEnvironment(place.folder, words[0])) return false;
  if (row.match == MachineWideMatch::PythonEnvironment && place.venv) return false;
  return locationOutside(row, words, place).value_or(true);
}

bool installer(const MachineWideRow& row, const CommandWords& words, const CommandPlace& place) {
  return locationOutside(row, words, place).value_or(true);
}

// Run with sudo, into the system's prefix unless a DESTDIR, prefix or --prefix (--destdir)
// puts the files inside the repository or the temporary folder. A make target whose
// recipe was read is judged by its lines.
bool installIntoSystem(const MachineWideRow& row, const CommandWords& words, const CommandPlace& place) {
  if (!place.sudo || place.runsRead || !buildInstalls(row, words)) return false;
  std::optional<bool> outside;
  auto given = [&](std::string_view value) { outside = outside.value_or(false) || outsideFrom(place, value); };
  for (std::size_t i = 1; i < words.size(); ++i) {
    std::string_view w = words[i];
    for (std::string_view name : {"DESTDIR=", "PREFIX=", "prefix=", "--prefix=", "--destdir=", "--install-prefix="}) {
      if (w.starts_with(name)) given(w.substr(name.size()));
    }
    if (isOneOf(w, {"--prefix", "--destdir"}) && i + 1 < words.size()) given(words[i + 1]);
  }
  return outside.value_or(true);
}

}  // namespace brisko::migrate::machine_wide_kinds
