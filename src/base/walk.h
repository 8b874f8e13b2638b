// Folder listings and sorted depth-first folder walks.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace brisko::fs {

struct DirEntry {
  std::string name;
  bool isDir = false;
};

// The entries of one folder but "." and "..", sorted by name (byte order); with a prefix,
// only those whose name starts with it (a shared folder such as /tmp may hold thousands
// of others). isDir is the entry's own kind (a link is not a folder) unless followLinks.
// Errors as Go's: "open <dir>: ..." when the folder cannot be opened, "readdirent <dir>:
// ..." when reading fails.
Result<std::vector<DirEntry>> readDir(const std::string& dir, bool followLinks = false, std::string_view prefix = {});

enum class WalkAction {
  Continue,
  SkipDir,  // for a folder: do not enter it; for a file: skip the rest of its folder
  Stop,     // end the whole walk
};

struct WalkOptions {
  // Folders deeper than this below the root are reported but not entered (entries of
  // the root are at depth 1); negative means no limit.
  int maxDepth = -1;
  // Folders with one of these base names below the root are neither reported nor
  // entered. The root itself is always walked.
  std::vector<std::string> skipDirNames;
  // Follow symbolic links to folders (each folder is entered at most once, so link
  // loops end); otherwise a link is reported as a non-folder and not entered.
  bool followDirSymlinks = false;
};

// relPath is relative to the root with "/" separators; depth is 1 for root entries.
using WalkFn = std::function<WalkAction(const std::string& relPath, bool isDir, int depth)>;

// Depth-first, entries of each folder in byte order, each folder reported before its
// contents. Folders that cannot be read are passed over silently; only a root that
// cannot be opened is an error.
Status walk(const std::string& root, const WalkOptions& opts, const WalkFn& fn);

}  // namespace brisko::fs
