// Carrying a fix out: writing its files, or running its command without a shell.
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/fs.h"
#include "base/glob.h"
#include "base/walk.h"
#include "base/gotext.h"
#include "base/log.h"
#include "base/paths.h"
#include "base/process.h"
#include "base/settings.h"
#include "base/strings.h"
#include "heal/ai_tools.h"
#include "heal/file_work.h"
#include "heal/git_work.h"
#include "heal/heal.h"
#include "heal/manifests.h"
#include "heal/options.h"
#include "heal/places.h"

namespace brisko::heal {

namespace {

std::string parentOf(const std::string& path) {
  auto slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

// Whether a fix's command was proposed by an AI reply rather than the strategy table.
bool aiProposed(const Fix& fix) { return fix.Pattern == "ai-cmd" || fix.Pattern == "AI deep analysis"; }

Status refused(const std::string& program, const std::string& why) {
  return fail(program + " refused: " + why, std::string(kErrFixRefused));
}

// Whether an option word is one of options (see AITool::refusedOptions) as the tool reads
// it: its name compared without case when it reads them so, a prefix of a long one when it
// expands them, and a single-letter one also inside a group of letters ("-gD"; with
// AITool::groupedFlags, after those only: "-Bsx").
bool refusedOption(std::string_view word, std::span<const std::string_view> options, const AITool& tool) {
  const std::string folded = tool.optionsIgnoreCase ? lower(word) : std::string(word);
  word = folded;
  for (std::string_view option : options) {
    if (optionStandsFor(word, option, tool.abbreviates)) return true;
    if (!shortOption(option) || word.size() < 2 || word[0] != '-' || word[1] == '-') continue;
    if (!tool.groupedFlags.empty()) {
      const size_t after = word.find_first_not_of(tool.groupedFlags, 1);
      if (after > 1 && after < word.size() && word[after] == option[1]) return true;  // "-Bs"
      continue;
    }
    std::string_view letters = word.substr(1, word.find('=') - 1);
    const bool group = std::all_of(letters.begin(), letters.end(), [](char c) { return std::isalpha(uint8_t(c)); });
    if (group && letters.find(option[1]) != std::string_view::npos) return true;  // "-Dg"
  }
  return false;
}

// Whether a word names a path: absolute, or with a "/" or ".." in it.
bool namesPath(std::string_view word) {
  return word.find('/') != std::string_view::npos || word.find("..") != std::string_view::npos;
}

// Whether a word holds an address ("https://host/x", "git+ssh://..."): never a path in the
// folder, whatever fs::pathInside would make of it as a relative name.
bool namesAddress(std::string_view word) { return word.find("://") != std::string_view::npos; }

// Why a path from outside input may not be used, or nothing when it stays in folder: the
// folder itself, or a path fs::pathInside accepts (an absolute path counts when it lies
// below folder; symbolic links are followed to where they lead), never in a reserved place
// (heal/places.h). A command that removes (rm, mv) may not name the folder itself either.
std::optional<std::string> leavesFolder(const std::string& folder, const std::string& path, bool removes) {
  std::string_view rel = path;
  if (rel.starts_with(folder + "/")) rel.remove_prefix(folder.size() + 1);
  if (rel == folder || fs::cleanPath(rel) == ".") {
    if (removes) return "is the folder itself";
    return std::nullopt;
  }
  if (auto inside = fs::pathInside(folder, rel); !inside) return "is outside " + folder;
  return reservedPlace(folder, rel);
}

// The parts of a word between the characters that join a name to its value or a value to
// its neighbours ("=", ":", ",", ";", "@", quotes, the brackets of JSON and lists), when it
// has any: the places a word may name inside itself. "-DargLine=-javaagent:/x/a.jar"
// names "/x/a.jar"; '{"setupFiles":["/x/s.js"]}' names "/x/s.js".
std::vector<std::string_view> innerParts(std::string_view word) {
  constexpr std::string_view kJoins = "=:,;@\"'[]{}()";
  std::vector<std::string_view> parts;
  if (word.find_first_of(kJoins) == std::string_view::npos) return parts;
  size_t start = 0;
  for (size_t i = 0; i <= word.size(); ++i) {
    if (i < word.size() && kJoins.find(word[i]) == std::string_view::npos) continue;
    if (i > start) parts.push_back(word.substr(start, i - start));
    start = i + 1;
  }
  return parts;
}

// Every place inside a word (see innerParts) is held to folder like a path, and may not
// start at the home folder ("~/x", which the tools that read such values expand). The
// refusal names the word as `noun` ("option", "argument") and the place.
Status innerPlacesInside(const std::string& folder, const std::string& program, std::string_view noun,
                         std::string_view word) {
  for (std::string_view part : innerParts(word)) {
    std::optional<std::string> why;
    if (part == "~" || part.starts_with("~/")) {
      why = "is outside " + folder;
    } else {
      why = leavesFolder(folder, std::string(part), /*removes=*/false);
    }
    if (why) {
      return refused(program,
                     fmt::format("{} {} names {}, which {}", noun, gotext::quote(word), gotext::quote(part), *why));
    }
  }
  return ok();
}

Status pathInsideFolder(const std::string& folder, const std::string& program, const std::string& path,
                        bool removes = false, std::string_view noun = "path") {
  if (auto why = leavesFolder(folder, path, removes)) {
    return refused(program, std::string(noun) + " " + gotext::quote(path) + " " + *why);
  }
  return ok();
}

// A package argument that names its source (heal/manifests.h: declaredSource) must not lead
// outside folder: its path is held to the folder like any path, an address is refused, and
// so is a path from the home folder ("~/pkg"), which package managers expand themselves.
// With shorthand, "owner/repo" is refused as the git repository it reads as.
Status confinePackage(const std::string& folder, const std::string& program, const std::string& package,
                      bool shorthand) {
  auto outside = [&](const std::string& why) {
    return refused(program, "package " + gotext::quote(package) + " " + why);
  };
  const std::optional<DeclaredSource> source = declaredSource(package, shorthand);
  if (!source) return ok();
  switch (source->kind) {
    case DeclaredSource::Kind::Home:
      return outside("is outside " + folder);
    case DeclaredSource::Kind::Shorthand:
      return outside("reads as a git repository outside " + folder);
    case DeclaredSource::Kind::Address:
      return outside("names an address outside " + folder);
    case DeclaredSource::Kind::Path:
      if (auto why = leavesFolder(folder, source->path, /*removes=*/false)) return outside(*why);
      return ok();
  }
  return ok();
}

// A tool that follows the links below its operands (cp -L) copies or changes what they
// lead to: every link met on the way, through folders and links to folders, must lead
// inside folder.
Status noLinkLeadsOut(const std::string& folder, const std::string& program, const std::string& operand) {
  std::string_view rel = operand;
  if (rel.starts_with(folder + "/")) rel.remove_prefix(folder.size() + 1);
  const std::string base = rel == folder ? "" : fs::joinPath("", rel);  // "" for the folder itself
  std::optional<std::string> out;
  (void)fs::walk(fs::joinPath(folder, base), {.followDirSymlinks = true}, [&](const std::string& entry, bool, int) {
    const std::string inFolder = fs::joinPath(base, entry);
    struct stat st {};
    if (::lstat(fs::joinPath(folder, inFolder).c_str(), &st) != 0 || !S_ISLNK(st.st_mode) ||
        fs::pathInside(folder, inFolder)) {
      return fs::WalkAction::Continue;
    }
    out = inFolder;
    return fs::WalkAction::Stop;
  });
  if (out) return refused(program, "link " + gotext::quote(*out) + " leads outside " + folder);
  return ok();
}

// The text of a file inside folder (rel relative to it), nothing when it cannot be read.
std::optional<std::string> readInside(const std::string& folder, std::string_view rel) {
  auto path = fs::pathInside(folder, rel);
  if (!path) return std::nullopt;
  auto text = fs::readFile(*path);
  if (!text) return std::nullopt;
  return std::move(*text);
}

// The requirements files pip may be given in folder once the writes are done: those named
// so at its top and in a requirements folder, those the writes add, and every file they
// include (-r, -c), transitively. `read` sees the writes.
std::set<std::string> requirementFilesAfter(const std::string& folder, const std::vector<std::string>& written,
                                            const PlaceCheck& place, const ReadFile& read) {
  std::vector<std::string> roots;
  for (const std::string& rel : written) {
    if (requirementsFile(rel)) roots.push_back(rel);
  }
  for (std::string_view dir : {"", "requirements"}) {
    for (const fs::DirEntry& e : fs::readDir(fs::joinPath(folder, dir)).value_or(std::vector<fs::DirEntry>{})) {
      const std::string rel = dir.empty() ? e.name : fs::joinPath(dir, e.name);
      if (!e.isDir && requirementsFile(rel)) roots.push_back(rel);
    }
  }
  std::set<std::string> files(roots.begin(), roots.end());
  const ReadFile noting = [&](const std::string& rel) {
    files.insert(rel);
    return read(rel);
  };
  for (const std::string& rel : roots) {
    if (auto text = read(rel)) (void)requirementSources(folder, rel, *text, place, noting);
  }
  return files;
}

// Every path is checked before anything is written, so a refused entry leaves the folder
// as it was. A manifest or requirements file may not gain a package source outside the
// folder (heal/manifests.h), Maven's settings are its own configuration, and an ignored file
// no tool makes again (.env, a key) is the developer's own, with no copy in git
// (heal/file_work.h). Each file written is noted in `written`, when given.
Status applyFileFix(const std::string& folder, const Fix& fix, WrittenFiles* written) {
  struct Write {
    std::string rel;       // as the fix names it
    std::string path;      // inside folder
    std::string_view content;
  };
  std::vector<Write> writes;
  for (const auto& entry : fix.FilesChanged) {
    const size_t eq = entry.find('=');
    if (eq == std::string::npos) continue;
    const std::string rel = entry.substr(0, eq);
    auto path = fixPlace(folder, rel);
    if (!path) return std::unexpected(Error::wrap("write refused", path.error()));
    writes.push_back({rel, std::move(*path), std::string_view(entry).substr(eq + 1)});
  }
  const PlaceCheck place = [&](const std::string& p) { return leavesFolder(folder, p, /*removes=*/false); };
  // What pip would read once the fix is written: the fix's own files first.
  const ReadFile read = [&](const std::string& rel) -> std::optional<std::string> {
    for (const Write& w : writes) {
      if (fs::cleanPath(w.rel) == fs::cleanPath(rel)) return std::string(w.content);
    }
    return readInside(folder, rel);
  };
  std::vector<std::string> toWrite;
  for (const Write& w : writes) toWrite.push_back(fs::cleanPath(w.rel));
  const std::set<std::string> requirements = requirementFilesAfter(folder, toWrite, place, read);
  const DeveloperWork work = readDeveloperWork(folder);
  static const WrittenFiles kNoneWritten;
  for (const Write& w : writes) {
    auto refuse = [&](const std::string& why) { return fail("write refused: path " + gotext::quote(w.rel) + " " + why); };
    if (auto found = workAt(folder, work, w.rel, written ? *written : kNoneWritten, Work::Ignored)) {
      if (*found == fs::cleanPath(w.rel)) return refuse("is ignored by git, and no tool makes it again");
      return refuse("reaches " + gotext::quote(*found) + ", which git ignores and no tool makes again");
    }
    if (mavenSettings(w.rel, w.content)) return refuse("is a tool's own configuration");
    const std::string old = fs::readFile(w.path).value_or("");
    const bool asRequirements = requirements.contains(fs::cleanPath(w.rel));
    if (auto added = addedSource(folder, w.rel, old, w.content, asRequirements, place)) {
      return refuse("names " + gotext::quote(added->text) + ", which " + added->why);
    }
  }
  for (const Write& w : writes) {
    const std::string dir = parentOf(w.path);
    if (auto st = fs::mkdirAll(dir, 0755); !st) return std::unexpected(Error::wrap("mkdir " + dir, st.error()));
    if (auto st = fs::writeFileAtomic(w.path, w.content, 0644); !st) {
      return std::unexpected(Error::wrap("write " + w.path, st.error()));
    }
    if (written) written->insert(fs::cleanPath(w.rel));
  }
  return ok();
}

// A requirements file the tool reads (pip install -r x.txt, its "-r" options among
// tool.requirementFiles) may not name a package source outside folder either: pip fetches
// from what it names as from its own options. A file outside folder is refused with the
// tool's other paths.
Status confineRequirementFiles(const std::string& folder, const std::string& program, const AITool& tool,
                               const std::vector<std::string>& argv, size_t first) {
  const PlaceCheck place = [&](const std::string& p) { return leavesFolder(folder, p, /*removes=*/false); };
  const ReadFile read = [&](const std::string& rel) { return readInside(folder, rel); };
  for (size_t i = first; i < argv.size(); ++i) {
    const std::string& word = argv[i];
    if (!word.starts_with("-")) continue;
    // Each word the tool may take for the file: the value in the option word, what
    // follows the option's letter in a group ("-Ur x.txt" is "-U -r x.txt", "-qUrx.txt"
    // "-q -U -r x.txt"), the next word. A word read too widely here only costs a read.
    std::vector<std::string> files;
    if (refusedOption(word, tool.requirementFiles, tool)) files.emplace_back(optionValue(word));
    if (!word.starts_with("--")) {
      for (std::string_view option : tool.requirementFiles) {
        if (const size_t at = shortOption(option) ? word.find(option[1], 1) : std::string::npos; at != std::string::npos) {
          files.push_back(word.substr(at + 1));
        }
      }
    }
    if (files.empty()) continue;
    if (i + 1 < argv.size()) files.push_back(argv[i + 1]);
    for (std::string& file : files) {
      if (file.starts_with(folder + "/")) file.erase(0, folder.size() + 1);
      if (file.empty() || place(file)) continue;
      const auto text = read(file);
      if (!text) continue;
      const std::vector<PackageSource> sources = requirementSources(folder, file, *text, place, read);
      if (!sources.empty()) {
        return refused(program, "requirements file " + gotext::quote(file) + " names " +
                                    gotext::quote(sources.front().text) + ", which " + sources.front().why);
      }
    }
  }
  return ok();
}

// A file the tool reads for other files (AITool::fileOptions: go -overlay=x, -modfile x,
// one dash or two) may name none outside folder, since the build then reads what it names
// as its own. A file outside folder is refused with the tool's other paths.
Status confineNamedFiles(const std::string& folder, const std::string& program, const AITool& tool,
                         const std::vector<std::string>& argv, size_t first) {
  const PlaceCheck place = [&](const std::string& p) { return leavesFolder(folder, p, /*removes=*/false); };
  for (size_t i = first; i < argv.size(); ++i) {
    const std::string& word = argv[i];
    if (!word.starts_with("-")) continue;
    for (const FileOption& named : tool.fileOptions) {
      if (!optionStandsFor(word, named.option, tool.abbreviates)) continue;
      const size_t eq = word.find('=');
      std::string file = eq != std::string::npos ? word.substr(eq + 1) : i + 1 < argv.size() ? argv[i + 1] : "";
      if (file.starts_with(folder + "/")) file.erase(0, folder.size() + 1);
      if (file.empty() || place(file)) continue;
      const auto text = readInside(folder, file);
      if (!text) continue;
      const std::vector<PackageSource> sources = namedFileSources(folder, named.holds, *text, place);
      if (sources.empty()) continue;
      const std::string_view noun = named.holds == NamedFiles::GoOverlay ? "overlay" : "module file";
      return refused(program, fmt::format("{} {} names {}, which {}", noun, gotext::quote(file),
                                          gotext::quote(sources.front().text), sources.front().why));
    }
  }
  return ok();
}

// The reserved folder (.git, .brisko) a path a recursive command names reaches: the folder
// itself, or a folder with one below it (a nested repository, a submodule, a project's own
// brisko state); nothing when it reaches none.
std::optional<std::string> heldReservedFolder(const std::string& folder, const std::string& operand) {
  std::string_view rel = operand;
  if (rel.starts_with(folder + "/")) rel.remove_prefix(folder.size() + 1);
  if (rel == folder) return ".git";
  const std::string reached = reachedPath(folder, fs::cleanPath(rel));
  if (reached == ".") return ".git";
  std::optional<std::string> found;
  (void)fs::walk(fs::joinPath(folder, reached), {}, [&](const std::string& entry, bool, int) {
    const std::string name = fs::baseName(entry);
    if (!reservedFolderName(name)) return fs::WalkAction::Continue;
    found = lower(name);
    return fs::WalkAction::Stop;
  });
  return found;
}

bool oneOf(std::span<const std::string_view> words, std::string_view word) {
  return std::find(words.begin(), words.end(), word) != words.end();
}

// The confinement of the paths in a command built from outside input (an AI reply, a file
// name taken from a failure text), from argv[first] on: a word that is not an option must
// resolve inside folder (no absolute path elsewhere, no "..", no symbolic link leading
// out, no address), and so must the value of a "key=value" word that names a path
// ("of=/x"), the value an option carries ("--target-directory=x", "-tx") and every place
// inside a word (innerParts); an option may not name .git. With fileNamesOnly no option is
// accepted at all.
Status confineArguments(const std::string& folder, const std::vector<std::string>& argv, size_t first,
                        bool fileNamesOnly, const AITool* tool = nullptr) {
  const std::string& program = argv[0];
  const bool removes = tool && tool->removes;
  const bool shorthand = tool && first < argv.size() && oneOf(tool->shorthandSubcommands, argv[first]);
  bool followsLinks = false, recursive = false;
  std::vector<std::string> operands;
  for (size_t i = first; i < argv.size(); ++i) {
    const std::string& arg = argv[i];
    if (arg.starts_with("-")) {
      if (fileNamesOnly) return refused(program, gotext::quote(arg) + " is not a file name");
      if (lower(arg).ends_with(".git")) return refused(program, "option " + gotext::quote(arg) + " names .git");
      const std::string value(optionValue(arg));
      if (namesAddress(value)) return refused(program, "option " + gotext::quote(arg) + " names an address");
      if (!value.empty()) {
        if (auto why = leavesFolder(folder, value, /*removes=*/false)) {
          return refused(program, "option " + gotext::quote(arg) + " " + *why);
        }
      }
      if (auto st = innerPlacesInside(folder, program, "option", arg); !st) return st;
      followsLinks = followsLinks || (tool && refusedOption(arg, tool->followsLinks, *tool));
      recursive = recursive || (tool && refusedOption(arg, tool->recursive, *tool));
      continue;
    }
    if (tool && tool->packageSpecs) {
      if (auto st = confinePackage(folder, program, arg, shorthand); !st) return st;
      if (arg.starts_with("file://")) continue;  // a file URL inside the folder, held above
    }
    if (namesAddress(arg)) return refused(program, "address " + gotext::quote(arg) + " is outside " + folder);
    std::string path = arg;
    if (const size_t eq = arg.find('='); eq != std::string::npos && namesPath(arg.substr(eq + 1))) {
      path = arg.substr(eq + 1);
    }
    if (auto st = pathInsideFolder(folder, program, path, removes); !st) return st;
    if (auto st = innerPlacesInside(folder, program, "argument", arg); !st) return st;
    operands.push_back(std::move(path));
  }
  if (followsLinks) {
    for (const auto& operand : operands) {
      if (auto st = noLinkLeadsOut(folder, program, operand); !st) return st;
    }
  }
  // A mode, owner or removal through a whole tree never reaches a .git, whose loss or
  // lock-out would take the repository's history with it, nor a .brisko, whose secret
  // store git has no copy of.
  if (recursive) {
    for (const auto& operand : operands) {
      if (auto held = heldReservedFolder(folder, operand)) {
        return refused(program, "path " + gotext::quote(operand) + " holds " + *held);
      }
    }
  }
  return ok();
}

std::string alternatives(std::span<const std::string_view> words) {
  std::string out;
  for (size_t i = 0; i < words.size(); ++i) {
    if (i > 0) out += i + 1 == words.size() ? " or " : ", ";
    out += words[i];
  }
  return out;
}

// Whether a word is shell syntax: a redirection ("> x", "2>&1", "<in") or a pipe or list
// operator ("|", "&&", ";"), which, started without a shell, would reach the program as a
// plain word and do nothing it says.
bool shellSyntax(std::string_view word) {
  static constexpr std::string_view kOperators[] = {"|", "||", "&", "&&", ";", ";;", "|&"};
  if (std::find(std::begin(kOperators), std::end(kOperators), word) != std::end(kOperators)) return true;
  const size_t digits = word.find_first_not_of("0123456789");
  if (digits == std::string_view::npos) return false;
  word.remove_prefix(digits);
  return word.starts_with(">") || word.starts_with("<") || word.starts_with("&>");
}

// The rules of the tool named `name` for argv[first...]; `program` is what the refusal
// names (the command's own first word). The record is what heal wrote and found.
Status confineTool(const std::string& folder, const std::string& program, std::string_view name,
                   const std::vector<std::string>& argv, size_t first, const HealRecord& record) {
  const AITool* tool = findAITool(name);
  if (!tool) return refused(program, "not a project tool a fix may run");
  for (size_t i = first; i < argv.size(); ++i) {
    if (shellSyntax(argv[i])) {
      return refused(program, gotext::quote(argv[i]) + " is shell syntax, and a fix runs without a shell");
    }
  }
  if (!tool->launches.empty()) {
    size_t at = first;
    const bool flagged = tool->launchFlag.empty() || (at < argv.size() && argv[at] == tool->launchFlag);
    if (!tool->launchFlag.empty()) ++at;
    if (!flagged || at >= argv.size() || !oneOf(tool->launches, argv[at])) {
      const std::string flag = tool->launchFlag.empty() ? "" : std::string(tool->launchFlag) + " ";
      return refused(program, "runs only " + flag + alternatives(tool->launches));
    }
    return confineTool(folder, program, argv[at], argv, at + 1, record);
  }
  auto notAmong = [&](const std::string& word) {
    return refused(program, gotext::quote(word) + " is not among what a fix may run: " +
                                alternatives(tool->subcommands));
  };
  if (!tool->subcommands.empty() && tool->everyWord) {
    for (size_t i = first; i < argv.size(); ++i) {
      if (!argv[i].starts_with("-") && !oneOf(tool->subcommands, argv[i])) return notAmong(argv[i]);
    }
  } else if (!tool->subcommands.empty() && first < argv.size() && !oneOf(tool->subcommands, argv[first])) {
    return notAmong(argv[first]);
  }
  for (size_t i = first; i < argv.size(); ++i) {
    if (argv[i].starts_with("-") && refusedOption(argv[i], tool->refusedOptions, *tool)) {
      return refused(program, "option " + gotext::quote(argv[i]) + " is not allowed in a fix");
    }
  }
  if (auto st = confineRequirementFiles(folder, program, *tool, argv, first); !st) return st;
  if (auto st = confineNamedFiles(folder, program, *tool, argv, first); !st) return st;
  if (auto st = confineArguments(folder, argv, first, /*fileNamesOnly=*/false, tool); !st) return st;
  if (name == "git") {
    if (auto why = gitDiscardsWork(folder, argv, first, record)) return refused(program, *why);
  }
  if (tool->replaces != Replaces::Nothing) {
    if (auto why = fileCommandLosesWork(folder, *tool, argv, first, record.written)) return refused(program, *why);
  }
  return ok();
}

Status applyCommandFix(const std::string& folder, const Fix& fix, const HealRecord& record) {
  std::vector<std::string> argv = fields(fix.Action);
  if (argv.empty()) return fail("empty fix action");
  // The permission-denied strategy takes its chmod target ("chmod +x <target>") from the
  // failure text; an AI's command comes from a reply to a prompt that carries the
  // repository's own output. Both may only reach inside the folder.
  if (fix.Pattern == "permission-denied" && argv[0] == "chmod") {
    if (auto st = confineArguments(folder, argv, 2, /*fileNamesOnly=*/true); !st) return st;
  } else if (aiProposed(fix)) {
    if (auto st = confineAICommand(folder, argv, record); !st) return st;
  }
  proc::Options opts;
  // npx for an AI's fix starts only what the project has installed, never a download.
  if (aiProposed(fix) && fs::baseName(argv[0]) == "npx") {
    opts.envMode = proc::EnvMode::Overlay;
    opts.env.emplace_back("npm_config_yes", "false");
  }
  opts.argv = std::move(argv);
  opts.dir = folder;
  opts.inheritStdout = true;
  opts.inheritStderr = true;
  opts.timeout = fixCommandTimeout();
  opts.killGrace = std::chrono::seconds(2);
  proc::Result r = proc::run(opts);
  if (!r.started) return fail(r.startError);
  if (r.timedOut) return fail(opts.argv[0] + ": timed out after " + gotext::formatDuration(*opts.timeout));
  if (!r.ok()) return fail(r.describe());
  return ok();
}

}  // namespace

Status confineAICommand(const std::string& folder, const std::vector<std::string>& argv,
                        const HealRecord& record) {
  if (argv.empty()) return fail("empty fix action");
  const std::string& program = argv[0];
  // A program named by a path is one of the repository's own (./gradlew, a tool in
  // node_modules/.bin) and then follows the rules of its name; anything else is found on
  // PATH by its bare name.
  if (program.find('/') != std::string::npos) {
    if (auto st = pathInsideFolder(folder, program, program, /*removes=*/true, "program"); !st) return st;
  }
  return confineTool(folder, program, fs::baseName(program), argv, 1, record);
}

std::chrono::milliseconds fixCommandTimeout() {
  return settings::durationSetting("BRISKO_HEAL_FIX_TIMEOUT", std::chrono::minutes(10));
}

// The message holds the model's own words: shown, never obeyed by the terminal.
void logApplyFailure(const Error& err) { log::print("heal: apply fix failed: {}", stripControls(err.message())); }

Status ApplyFix(const std::string& folder, const Fix& fix, HealRecord* record) {
  // What the developer has staged is what heal found before its first fix; where git
  // cannot tell yet, every staged entry stays the developer's until it can.
  if (record && !record->developerStaged) {
    if (const DeveloperWork work = readDeveloperWork(folder); work.known) record->developerStaged = stagedPaths(work);
  }
  if (fix.Action.size() >= 6 && fix.Action.starts_with("write:")) {
    return applyFileFix(folder, fix, record ? &record->written : nullptr);
  }
  static const HealRecord kNone;
  return applyCommandFix(folder, fix, record ? *record : kNone);
}

}  // namespace brisko::heal
