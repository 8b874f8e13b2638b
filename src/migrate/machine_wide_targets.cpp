// The files a command writes, as the machine-wide rows that judge paths find them, and
// which of those lie outside the repository.
#include <algorithm>

#include "base/paths.h"
#include "base/strings.h"
#include "migrate/machine_wide.h"
#include "migrate/machine_wide_kinds.h"

namespace brisko::migrate {

namespace {

bool isOneOfSpan(std::string_view word, std::span<const std::string_view> words) {
  return std::find(words.begin(), words.end(), word) != words.end();
}

// A path in a home folder: ~, ~/..., ~user/..., $HOME, $HOME/..., ${HOME}...
bool inHomeFolder(std::string_view path) {
  if (path.starts_with('~')) return true;
  for (std::string_view home : {std::string_view("$HOME"), std::string_view("${HOME}")}) {
    if (path.starts_with(home) && (path.size() == home.size() || path[home.size()] == '/')) return true;
  }
  return false;
}

// The CI runner's own folders beside the checkout (its temporary and tool folders, the
// folder above the workspace, the artifact staging folder). A local run leaves them unset,
// so a path below one lands at the root; they are not the system's temporary folder.
constexpr std::string_view kRunnerFolders[] = {"RUNNER_TEMP",        "RUNNER_TOOL_CACHE",
                                               "RUNNER_WORKSPACE",   "AGENT_TEMPDIRECTORY",
                                               "AGENT_TOOLSDIRECTORY", "BUILD_ARTIFACTSTAGINGDIRECTORY",
                                               "PIPELINE_WORKSPACE"};

bool inRunnerFolder(std::string_view path) {
  for (std::string_view name : kRunnerFolders) {
    for (const std::string& ref : {"$" + std::string(name), "${" + std::string(name) + "}"}) {
      if (path.starts_with(ref) && (path.size() == ref.size() || path[ref.size()] == '/')) return true;
    }
  }
  return false;
}

// Whether the clean absolute path is folder or lies below it.
bool isUnderFolder(std::string_view path, std::string_view folder) {
  return path == folder || (path.starts_with(folder) && path[folder.size()] == '/');
}

// The operands of a command: the words after the program that are not options (nor the
// values of `valued` options); every word after "--" is one. With modes, a word of mode
// letters ("-x", "-rw") is chmod's mode and counts as one.
std::vector<std::string_view> operandsOf(const CommandWords& words, std::span<const std::string_view> valued,
                                         bool modes = false) {
  std::vector<std::string_view> out;
  for (std::size_t i = 1; i < words.size(); ++i) {
    std::string_view w = words[i];
    if (w == "--") {
      for (++i; i < words.size(); ++i) out.push_back(words[i]);
      break;
    }
    if (w.size() > 1 && w[0] == '-') {
      if (modes && w[1] != '-' && w.find_first_not_of("rwxXst", 1) == std::string_view::npos) {
        out.push_back(w);
      } else if (isOneOfSpan(w, valued)) {
        ++i;
      }
      continue;
    }
    out.push_back(w);
  }
  return out;
}

// The values given to one of the options: "-o X", "-oX", "--output X", "--output=X", and a
// short option inside a cluster ("-fsSLo X", "-qO-"); a name ending in "=" is a word
// prefix ("of=" for of=FILE).
std::vector<std::string_view> optionValues(const CommandWords& words, std::span<const std::string_view> names) {
  std::vector<std::string_view> out;
  for (std::size_t i = 1; i < words.size(); ++i) {
    std::string_view w = words[i];
    if (w == "--") break;
    for (std::string_view name : names) {
      if (name.ends_with('=')) {
        if (w.starts_with(name)) out.push_back(w.substr(name.size()));
      } else if (w == name) {
        if (i + 1 < words.size()) out.push_back(words[i + 1]);
      } else if (name.starts_with("--")) {
        if (w.starts_with(name) && w.size() > name.size() && w[name.size()] == '=') {
          out.push_back(w.substr(name.size() + 1));
        }
      } else if (name.size() == 2 && w.size() > 2 && w[0] == '-' && w[1] != '-') {
        // The letter inside a cluster: the rest of the word is its value, else the next word.
        if (std::size_t at = w.find(name[1], 1); at != std::string_view::npos) {
          if (at + 1 < w.size()) {
            out.push_back(w.substr(at + 1));
          } else if (i + 1 < words.size()) {
            out.push_back(words[i + 1]);
          }
        }
      }
    }
  }
  return out;
}

// rsync's remote locations: host:path, user@host:path, host::module, rsync://host/...
bool isRemoteLocation(std::string_view path) {
  const std::size_t colon = path.find(':');
  return colon != std::string_view::npos && colon < path.find('/');
}

constexpr std::string_view kInstallDirectory[] = {"-d", "--directory"};

// The destination: the folder of `flags` (-t DIR), else the last of two operands or more.
std::vector<std::string_view> destination(const MachineWideRow& row, const CommandWords& words) {
  std::vector<std::string_view> out = optionValues(words, row.flags);
  std::vector<std::string_view> ops = operandsOf(words, row.valued);
  // install -d creates each operand as a folder.
  if (row.program == "install" && std::any_of(words.begin() + 1, words.end(), [](const std::string& w) {
        return isOneOfSpan(w, kInstallDirectory);
      })) {
    out.insert(out.end(), ops.begin(), ops.end());
    return out;
  }
  if (out.empty() && ops.size() >= 2 && !(row.program == "rsync" && isRemoteLocation(ops.back()))) {
    out.push_back(ops.back());
  }
  return out;
}

std::vector<std::string_view> afterOwnerOrMode(const MachineWideRow& row, const CommandWords& words) {
  std::vector<std::string_view> ops = operandsOf(words, row.valued, true);
  const bool reference = std::any_of(words.begin() + 1, words.end(), [](const std::string& w) {
    return w == "--reference" || w.starts_with("--reference=");
  });
  if (!reference && !ops.empty()) ops.erase(ops.begin());
  return ops;
}

// sed's files when it edits them in place (-i, -i.bak, -Ei, --in-place); the first operand
// is the script unless -e or -f gives one.
std::vector<std::string_view> editedInPlace(const CommandWords& words) {
  bool inPlace = false;
  bool scriptGiven = false;
  std::vector<std::string_view> ops;
  for (std::size_t i = 1; i < words.size(); ++i) {
    std::string_view w = words[i];
    if (w == "--") {
      for (++i; i < words.size(); ++i) ops.push_back(words[i]);
      break;
    }
    if (w.starts_with("--")) {
      inPlace = inPlace || w == "--in-place" || w.starts_with("--in-place=");
      if (w == "--expression" || w == "--file") {
        scriptGiven = true;
        ++i;
      }
      scriptGiven = scriptGiven || w.starts_with("--expression=") || w.starts_with("--file=");
      continue;
    }
    if (w.size() > 1 && w[0] == '-') {
      for (std::size_t j = 1; j < w.size(); ++j) {
        if (w[j] == 'i') {
          inPlace = true;  // the rest of the word is the backup suffix
          break;
        }
        if (w[j] == 'e' || w[j] == 'f' || w[j] == 'l') {
          scriptGiven = scriptGiven || w[j] != 'l';
          if (j + 1 == w.size()) ++i;  // the value is the next word
          break;
        }
      }
      continue;
    }
    ops.push_back(w);
  }
  if (!inPlace) return {};
  if (!scriptGiven && !ops.empty()) ops.erase(ops.begin());
  return ops;
}

// tar's option letters that take a value, in a cluster (the rest of it) or as the next word.
constexpr std::string_view kTarValued = "fCTXbKNVgLH";

// The folder tar extracts into (-C, --directory) or the archive it creates (-f, --file).
std::vector<std::string_view> tarWrites(const CommandWords& words) {
  bool extract = false;
  bool create = false;
  std::vector<std::string_view> folders;
  std::vector<std::string_view> archives;
  std::size_t next = 1;  // the word the next value comes from
  auto take = [&](char letter, std::string_view value) {
    if (letter == 'C') folders.push_back(value);
    if (letter == 'f') archives.push_back(value);
  };
  for (std::size_t i = 1; i < words.size(); ++i) {
    if (i < next) continue;
    std::string_view w = words[i];
    next = i + 1;
    if (w.starts_with("--")) {
      extract = extract || w == "--extract" || w == "--get";
      create = create || w == "--create" || w == "--append" || w == "--update";
      for (auto [name, letter] : {std::pair{std::string_view("--directory"), 'C'},
                                  std::pair{std::string_view("--file"), 'f'}}) {
        if (w == name && i + 1 < words.size()) {
          take(letter, words[i + 1]);
          next = i + 2;
        } else if (w.starts_with(name) && w.size() > name.size() && w[name.size()] == '=') {
          take(letter, w.substr(name.size() + 1));
        }
      }
      continue;
    }
    // The first word is a cluster of letters with or without its dash ("xzf", "-czf").
    const bool oldStyle = i == 1 && !w.starts_with('-');
    if (!oldStyle && !(w.size() > 1 && w[0] == '-')) continue;
    for (std::size_t j = oldStyle ? 0 : 1; j < w.size(); ++j) {
      const char letter = w[j];
      extract = extract || letter == 'x';
      create = create || letter == 'c' || letter == 'r' || letter == 'u' || letter == 'A';
      if (kTarValued.find(letter) == std::string_view::npos) continue;
      if (!oldStyle && j + 1 < w.size()) {
        take(letter, w.substr(j + 1));
        break;
      }
      if (next < words.size()) take(letter, words[next++]);
    }
  }
  if (extract) return folders;
  if (create) return archives;
  return {};
}

}  // namespace

bool writesOutsideRepository(std::string_view path) {
  if (inHomeFolder(path) || inRunnerFolder(path)) return true;
  if (!path.starts_with('/')) return false;
  const std::string clean = fs::cleanPath(path);
  for (std::string_view stream : {"/dev/null", "/dev/stdout", "/dev/stderr", "/dev/stdin", "/dev/tty"}) {
    if (clean == stream) return false;
  }
  for (std::string_view folder : {"/tmp", "/var/tmp", "/dev/fd", "/proc/self/fd"}) {
    if (isUnderFolder(clean, folder)) return false;
  }
  return true;
}

bool namesSharedTemporary(std::string_view path, bool below) {
  if (!path.starts_with('/')) return false;
  std::string clean = fs::cleanPath(path);
  if (below) {
    return isUnderFolder(clean, "/tmp") || isUnderFolder(clean, "/var/tmp") || isUnderFolder(clean, "/dev/shm");
  }
  // A last part of pattern characters only stands for whatever the folder holds.
  const std::size_t slash = clean.rfind('/');
  const std::string_view last = std::string_view(clean).substr(slash + 1);
  if (slash > 0 && last.find_first_of("*?") != std::string_view::npos &&
      last.find_first_not_of("*?.[]!^{},") == std::string_view::npos) {
    clean.resize(slash);
  }
  return isOneOf(clean, {"/tmp", "/var/tmp", "/dev/shm"});
}

std::optional<std::string> cloneFolder(const CommandWords& clone) {
  constexpr std::string_view kValued[] = {"-b", "--branch", "-u", "--upload-pack", "--reference",
                                          "--reference-if-able", "--separate-git-dir", "--depth", "--shallow-since",
                                          "--shallow-exclude", "--config", "--template", "-j", "--jobs", "--filter",
                                          "--server-option", "--origin", "--bundle-uri", "-o"};
  std::vector<std::string_view> ops = commandOperands(clone, kValued);
  if (ops.empty()) return std::nullopt;
  if (ops.size() >= 2) return std::string(ops[1]);
  // The URL's last part: "https://host/o/repo.git/" and "host:o/repo" clone into repo.
  std::string_view url = ops[0];
  while (url.ends_with('/')) url.remove_suffix(1);
  if (url.ends_with(".git")) url.remove_suffix(4);
  const std::size_t cut = url.find_last_of("/:");
  std::string name(cut == std::string_view::npos ? url : url.substr(cut + 1));
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  return name;
}

std::vector<std::string_view> writtenFiles(const MachineWideRow& row, const CommandWords& words) {
  switch (row.match) {
    case MachineWideMatch::TargetOutside:
      return destination(row, words);
    case MachineWideMatch::OperandOutside:
    case MachineWideMatch::SharedTemporary:
      return operandsOf(words, row.valued);
    case MachineWideMatch::FileOutside:
      return afterOwnerOrMode(row, words);
    case MachineWideMatch::OptionOutside:
      return optionValues(words, row.flags);
    case MachineWideMatch::InPlaceOutside:
      return editedInPlace(words);
    case MachineWideMatch::TarOutside:
      return tarWrites(words);
    default:
      return {};
  }
}

namespace machine_wide_kinds {

// A file the command writes lies outside the repository and the temporary folder.
bool fileOutside(const MachineWideRow& row, const CommandWords& words, const CommandPlace& place) {
  auto files = writtenFiles(row, words);
  return std::any_of(files.begin(), files.end(),
                     [&](std::string_view file) { return writesOutsideRepository(inFolder(place.folder, file)); });
}

// An operand names the machine's shared temporary folder as a whole; with sudo, anything
// in it.
bool sharedTemporary(const MachineWideRow& row, const CommandWords& words, const CommandPlace& place) {
  auto files = writtenFiles(row, words);
  return std::any_of(files.begin(), files.end(), [&](std::string_view file) {
    const std::string path = inFolder(place.folder, file);
    return namesSharedTemporary(path) || (place.sudo && namesSharedTemporary(path, true));
  });
}

// git clone into a folder outside the repository and the temporary folder, from where it
// runs (git's -C moves that).
bool cloneOutside(const MachineWideRow&, const CommandWords& words, const CommandPlace& place) {
  std::string folder(place.folder);
  const std::size_t i = pastGitOptions(words, [&](std::string_view option, std::string_view value) {
    if (option == "-C") folder = inFolder(folder, value);
  });
  if (i >= words.size() || words[i] != "clone") return false;
  const CommandWords clone(words.begin() + static_cast<std::ptrdiff_t>(i), words.end());
  std::optional<std::string> into = cloneFolder(clone);
  return into && writesOutsideRepository(inFolder(folder, *into));
}

}  // namespace machine_wide_kinds

}  // namespace brisko::migrate
