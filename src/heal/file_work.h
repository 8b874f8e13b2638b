// The developer's uncommitted work in the checked folder, as git tells it, and what an
// AI-proposed file command (rm, mv, cp) or file fix may do to it: a fix deletes or
// overwrites only what git can give back (a clean tracked file), what the project's tools
// make again (an ignored file below node_modules, build, ...: heal/ai_tools.h) or what heal
// itself wrote in this run. Any other ignored file (.env, a key) is the developer's own.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "heal/ai_tools.h"
#include "heal/heal.h"

namespace brisko::heal {

struct WorkEntry {
  bool staged = false;   // its index entry differs from HEAD's, or is unmerged
  bool changed = false;  // the working file differs from the index entry, or git does not track it
  bool ignored = false;  // git ignores it: a file, or a folder ("x/") whose name a pattern matches
};

struct DeveloperWork {
  // Whether git told the state: not outside a repository, nor where git fails.
  bool known = false;
  // The folder's place in its repository: "" at its top, else "sub/".
  std::string prefix;
  // Every path git reports with uncommitted work, ignored ones included, relative to the
  // repository's top; a folder git does not enter (a nested repository, an ignored folder)
  // ends in "/".
  std::map<std::string, WorkEntry> paths;
};

// What `git status` says of the folder's repository, run guarded (no hook, fsmonitor or
// program the repository's configuration names).
DeveloperWork readDeveloperWork(const std::string& folder);

// The paths whose index entry is staged, relative to the repository's top: what
// HealRecord::developerStaged notes before heal's first fix.
std::set<std::string> stagedPaths(const DeveloperWork& work);

// Whether the index entry of path (relative to the repository's top; git's entry for it)
// is one heal did not make: staged now and, when the record knows what the developer had
// staged, staged then.
bool developersEntry(const HealRecord& record, const std::string& path, const WorkEntry& entry);

// developersEntry for rel (cleaned, relative to folder).
bool developersIndexEntry(const HealRecord& record, const DeveloperWork& work, const std::string& rel);

// Whether an ignored path (relative to the repository's top; a folder ends in "/") is
// what the project's tools make again: it is, or lies below, a folder of
// regeneratedFolders() (heal/ai_tools.h).
bool regenerated(std::string_view path);

// Which uncommitted work workAt looks for: all of it, or only what git ignores.
enum class Work { Any, Ignored };

// The first path with uncommitted work heal did not write (`written`) at rel (cleaned,
// relative to folder) or below it, as written and as its links lead; nothing when there
// is none. An ignored path the project's tools make again (regenerated) is none. Where
// git cannot tell (work.known false), every file there counts, and none is ignored.
std::optional<std::string> workAt(const std::string& folder, const DeveloperWork& work, const std::string& rel,
                                  const WrittenFiles& written, Work kind = Work::Any);

// Whether git ignores rel (cleaned, relative to folder) or a folder that holds it, as
// written or as its links lead, whoever makes it. Where git cannot tell, nothing is.
bool ignoredByGit(const std::string& folder, const DeveloperWork& work, const std::string& rel);

// Why the file command argv (argv[first] on; its row's `replaces` not Nothing) would
// delete or overwrite uncommitted work heal did not write, or nothing. Its options are
// read as GNU coreutils read them: letters grouped, a unique prefix of a long name, a
// value attached or in the next word, nothing an option after "--"; cp and mv copy or
// move into the folder that -t names, or that their last operand is.
std::optional<std::string> fileCommandLosesWork(const std::string& folder, const AITool& tool,
                                                const std::vector<std::string>& argv, size_t first,
                                                const WrittenFiles& written);

// An operand as relative to folder, cleaned: one below folder's absolute path loses that
// prefix, folder itself is ".", and anything else is only cleaned.
std::string relativeInFolder(const std::string& folder, std::string_view operand);

// The path below folder that a cleaned relative path reaches once the symbolic links on
// its way are followed; what does not exist yet is kept as written. The path itself when
// it cannot be told (fs::pathInside refuses such a path).
std::string reachedPath(const std::string& folder, const std::string& clean);

}  // namespace brisko::heal
