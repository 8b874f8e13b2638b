/*
 * Reads `git status` into a map of paths with uncommitted work, then tells whether a file command
 * or a fix would delete or overwrite any of it. fileCommandLosesWork parses the command's options
 * and operands, works out which folder-relative paths it replaces, and checks each with workAt.
 * workAt looks both at the path as written and at the path that reachedPath finds once symbolic
 * links are followed. Git reports paths relative to the repository's top, and work.prefix maps
 * them to the folder. Where git cannot tell, anyFileAt searches the disk instead.
 */
#include "heal/file_work.h"

#include <sys/stat.h>

#include <algorithm>
#include <span>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "base/fs.h"
#include "base/git.h"
#include "base/glob.h"
#include "base/gotext.h"
#include "base/paths.h"
#include "base/strings.h"
#include "base/walk.h"
#include "heal/options.h"

namespace brisko::heal {

namespace {

// Whether place is path or holds it ("." holds everything).
bool holdsPath(std::string_view path, std::string_view place) {
  // Example: path "a/b" with place "a" holds, because path[1] is '/'; path "ab" with place "a"
  // does not.
  if (place == "." || path == place) return true;
  return path.size() > place.size() && path.starts_with(place) && path[place.size()] == '/';
}

// The first file at place (relative to folder) or below it that heal did not write, when
// git cannot tell what it holds: nothing there can be had back.
std::optional<std::string> anyFileAt(const std::string& folder, const std::string& place,
                                     const WrittenFiles& written) {
  struct stat st {};
  const std::string path = fs::joinPath(folder, place);
  // lstat does not follow a link at place, so the link itself is the file; a missing path holds
  // nothing.
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  if (!S_ISDIR(st.st_mode)) return written.contains(place) ? std::nullopt : std::optional(place);
  std::optional<std::string> found;
  (void)fs::walk(path, {}, [&](const std::string& entry, bool isDir, int) {
    // Walk entries are relative to path, so they are joined to place to compare with written the
    // way place itself is.
    const std::string rel = place == "." ? entry : fs::joinPath(place, entry);
    // Folders are not work in themselves; only the files below them are.
    if (isDir || written.contains(rel)) return fs::WalkAction::Continue;
    found = rel;
    return fs::WalkAction::Stop;
  });
  return found;
}

// The operands of a file command and the folder it copies or moves into, its options
// read as GNU getopt_long reads them.
struct FileOperands {
  std::vector<std::string> operands;
  std::optional<std::string> into;  // -t x
  bool noTarget = false;            // -T: the last operand is what is written, folder or not
  bool parents = false;             // cp --parents: the source's path is kept below the folder
};

FileOperands readFileOperands(const AITool& tool, const std::vector<std::string>& argv, size_t first) {
  FileOperands in;
  // Only a tool with target options copies or moves, so only then does -T count.
  const bool copiesOrMoves = !tool.targetOptions.empty();
  bool options = true;
  for (size_t i = first; i < argv.size(); ++i) {
    const std::string& word = argv[i];
    if (options && word == "--") {
      options = false;
      continue;
    }
    // A lone "-", and every word after "--", is an operand.
    if (!options || word.size() < 2 || word[0] != '-') {
      in.operands.push_back(word);
      continue;
    }
    std::string_view taker;  // the option whose value the word holds or is followed by
    std::optional<std::string> value;
    // Consumes the following word as the value; at the end of argv the value is empty.
    auto next = [&] { return i + 1 < argv.size() ? argv[++i] : std::string(); };
    if (word.starts_with("--")) {
      in.noTarget = in.noTarget || (copiesOrMoves && optionStandsFor(word, "--no-target-directory", tool.abbreviates));
      in.parents = in.parents || (tool.replaces == Replaces::Destination &&
                                  optionStandsFor(word, "--parents", tool.abbreviates));
      // The first target or value option that the word stands for takes the value, so a target
      // option wins a tie.
      for (auto options : {tool.targetOptions, tool.valueOptions}) {
        for (std::string_view o : options) {
          if (taker.empty() && !shortOption(o) && optionStandsFor(word, o, tool.abbreviates)) taker = o;
        }
      }
      if (!taker.empty()) {
        const size_t eq = word.find('=');
        // "--target-directory=x" gives "x" from the same word; "--target-directory x" takes the
        // next word.
        value = eq != std::string::npos ? word.substr(eq + 1) : next();
      }
    } else {
      // Grouped letters: in "-vt dir", 'v' takes nothing and 't' ends the word, so "dir" is its
      // value; in "-tdir" the value is "dir". The loop stops at the first letter that takes a
      // value.
      for (size_t k = 1; k < word.size() && taker.empty(); ++k) {
        in.noTarget = in.noTarget || (copiesOrMoves && word[k] == 'T');
        for (auto options : {tool.targetOptions, tool.valueOptions}) {
          for (std::string_view o : options) {
            if (taker.empty() && shortOption(o) && o[1] == word[k]) taker = o;
          }
        }
        if (!taker.empty()) value = k + 1 < word.size() ? word.substr(k + 1) : next();
      }
    }
    // Only a target option's value sets into, and a later one overrides an earlier one; values of
    // other options are dropped.
    if (value && std::find(tool.targetOptions.begin(), tool.targetOptions.end(), taker) != tool.targetOptions.end()) {
      in.into = std::move(*value);
    }
  }
  return in;
}

// What the command deletes or overwrites, relative to folder.
std::vector<std::string> replacedPaths(const std::string& folder, const AITool& tool, const FileOperands& in) {
  std::vector<std::string> out;
  // Every operand is itself deleted.
  if (tool.replaces == Replaces::Operands) {
    for (const std::string& operand : in.operands) out.push_back(relativeInFolder(folder, operand));
    return out;
  }
  std::vector<std::string> sources = in.operands;
  std::string destination;
  if (in.into) {
    destination = *in.into;
  } else if (sources.size() >= 2) {
    destination = sources.back();
    sources.pop_back();
  } else {
    return out;  // nothing to copy or move onto: the command fails
  }
  // A move also removes its sources.
  if (tool.replaces == Replaces::SourcesAndDestination) {
    for (const std::string& source : sources) out.push_back(relativeInFolder(folder, source));
  }
  const std::string target = relativeInFolder(folder, destination);
  // The destination is a folder to write into when -t names it, when there are several sources, or
  // when it already is a folder; -T turns off the last two cases.
  const bool into =
      in.into || (!in.noTarget && (sources.size() > 1 || fs::isDir(fs::joinPath(folder, target))));
  if (!into) {
    out.push_back(target);
    return out;
  }
  for (const std::string& source : sources) {
    // Example: "cp a/b.txt out" with out a folder replaces "out/b.txt"; with --parents it replaces
    // "out/a/b.txt".
    out.push_back(fs::joinPath(target, in.parents ? relativeInFolder(folder, source) : fs::baseName(source)));
  }
  return out;
}

}  // namespace

DeveloperWork readDeveloperWork(const std::string& folder) {
  DeveloperWork work;
  auto prefix = git::gitGuardedOutput({"rev-parse", "--show-prefix"}, folder);
  // If git fails, or the folder lies outside a repository, known stays false and paths stays
  // empty.
  if (!prefix) return work;
  if (prefix->ends_with('\n')) prefix->pop_back();
  // Ignored paths as their patterns name them: a folder such as node_modules comes once,
  // and git does not walk into it.
  auto status = git::gitGuardedOutput({"status", "--porcelain=v1", "-z", "--no-renames", "--untracked-files=all",
                                       "--ignored=matching", "--ignore-submodules=none"},
                                      folder);
  if (!status) return work;
  // known is set only after both git commands have succeeded.
  work.known = true;
  work.prefix = std::move(*prefix);
  // "XY path": X the index against HEAD, Y the working file against the index; "??"
  // untracked, "!!" ignored. A staged removal of a file that is there again comes twice
  // ("D ", "??").
  for (const std::string& record : split(*status, '\0')) {
    // Skips records too short to hold "XY " and a path, such as the empty one after the final NUL.
    if (record.size() < 4 || record[2] != ' ') continue;
    const char x = record[0];
    const char y = record[1];
    WorkEntry& entry = work.paths[record.substr(3)];
    if (x == '!') {
      entry.ignored = true;
      continue;
    }
    if (x == '?') {
      entry.changed = true;
      continue;
    }
    // Unmerged pairs such as "UU", "AA" and "DD" count as both staged and changed.
    const bool unmerged = x == 'U' || y == 'U' || (x == y && (x == 'A' || x == 'D'));
    entry.staged = entry.staged || x != ' ' || unmerged;
    entry.changed = entry.changed || y != ' ' || unmerged;
  }
  return work;
}

std::set<std::string> stagedPaths(const DeveloperWork& work) {
  std::set<std::string> out;
  for (const auto& [path, entry] : work.paths) {
    if (entry.staged) out.insert(path);
  }
  return out;
}

bool developersEntry(const HealRecord& record, const std::string& path, const WorkEntry& entry) {
  // When the record holds no developerStaged set, every staged entry counts as the developer's.
  return entry.staged && (!record.developerStaged || record.developerStaged->contains(path));
}

bool developersIndexEntry(const HealRecord& record, const DeveloperWork& work, const std::string& rel) {
  const std::string path = work.prefix + rel;
  auto it = work.paths.find(path);
  return it != work.paths.end() && developersEntry(record, path, it->second);
}

bool regenerated(std::string_view path) {
  const std::span<const std::string_view> folders = regeneratedFolders();
  const std::vector<std::string> parts = split(path, '/');
  // The last part is a folder only when the path ends in "/" (its last part is then empty).
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    for (std::string_view pattern : folders) {
      if (fs::match(pattern, parts[i]).value_or(false)) return true;
    }
  }
  return false;
}

std::optional<std::string> workAt(const std::string& folder, const DeveloperWork& work, const std::string& rel,
                                  const WrittenFiles& written, Work kind) {
  const std::string clean = fs::cleanPath(rel);
  for (const std::string& place : {clean, reachedPath(folder, clean)}) {
    if (!work.known) {
      // Without git, only Work::Any looks at the disk; Work::Ignored finds nothing.
      if (kind == Work::Any) {
        if (auto found = anyFileAt(folder, place, written)) return found;
      }
      continue;
    }
    for (const auto& [top, entry] : work.paths) {
      // Entries outside the folder cannot be affected.
      if (!top.starts_with(work.prefix)) continue;
      // An ignored entry counts only when it is not regenerated; other entries are skipped when
      // only ignored work is sought.
      if (entry.ignored ? regenerated(top) : kind == Work::Ignored) continue;
      std::string_view path = std::string_view(top).substr(work.prefix.size());
      const bool folderEntry = path.ends_with('/');
      if (folderEntry) path.remove_suffix(1);
      if (written.contains(std::string(path))) continue;
      // Also a folder entry that holds place: entry "vendor/" with place "vendor/lib/x" returns
      // "vendor".
      if (holdsPath(path, place) || (folderEntry && holdsPath(place, path))) return std::string(path);
    }
  }
  return std::nullopt;
}

bool ignoredByGit(const std::string& folder, const DeveloperWork& work, const std::string& rel) {
  const std::string clean = fs::cleanPath(rel);
  for (const std::string& place : {clean, reachedPath(folder, clean)}) {
    const std::string top = work.prefix + place;
    for (const auto& [path, entry] : work.paths) {
      if (!entry.ignored) continue;
      // The trailing "/" of a folder entry is dropped so that holdsPath can compare names.
      const std::string_view ignored = path.ends_with('/') ? std::string_view(path).substr(0, path.size() - 1) : path;
      if (holdsPath(top, ignored)) return true;
    }
  }
  return false;
}

std::optional<std::string> fileCommandLosesWork(const std::string& folder, const AITool& tool,
                                                const std::vector<std::string>& argv, size_t first,
                                                const WrittenFiles& written) {
  const std::vector<std::string> paths = replacedPaths(folder, tool, readFileOperands(tool, argv, first));
  // For example, cp with a single operand replaces nothing, so git is never run.
  if (paths.empty()) return std::nullopt;
  const DeveloperWork work = readDeveloperWork(folder);
  for (const std::string& path : paths) {
    auto found = workAt(folder, work, path, written);
    if (!found) continue;
    // When the work lies below the replaced path, the message names both paths.
    if (*found == path) return fmt::format("path {} holds uncommitted work", gotext::quote(path));
    return fmt::format("path {} holds uncommitted work: {}", gotext::quote(path), gotext::quote(*found));
  }
  return std::nullopt;
}

std::string relativeInFolder(const std::string& folder, std::string_view operand) {
  if (operand == folder) return ".";
  // Example: folder "/w" and operand "/w/src/a" give "src/a".
  if (operand.starts_with(folder + "/")) operand.remove_prefix(folder.size() + 1);
  return fs::cleanPath(operand);
}

std::string reachedPath(const std::string& folder, const std::string& clean) {
  auto root = fs::realPath(folder);
  if (!root) return clean;
  std::string existing = fs::joinPath(folder, clean);
  std::string rest;
  // Climbs towards folder until some ancestor exists, gathering the missing parts in rest.
  // Example: "link/new.txt", with link pointing to /w/data, becomes "data/new.txt".
  while (existing.size() > folder.size()) {
    if (auto real = fs::realPath(existing)) {
      const std::string reached = fs::joinPath(*real, rest);
      if (reached == *root) return ".";
      // A path whose links lead outside the folder is kept as written.
      return reached.starts_with(*root + "/") ? reached.substr(root->size() + 1) : clean;
    }
    rest = fs::joinPath(fs::baseName(existing), rest);
    existing = fs::dirName(existing);
  }
  return clean;
}

}  // namespace brisko::heal
