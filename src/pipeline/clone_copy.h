// The copy of the developer's work a run's clone is made of (WorkClone, run_clone.h): the
// repository holding a folder as git finds it, and its copy into a new clone.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"

namespace brisko::pipeline {

// A branch or tag of the developer's repository.
struct CloneRef {
  std::string name, id;
};

// Where the repository holding dir has its parts, and what of it a clone takes.
struct CloneSource {
  std::string top;           // the working tree's top folder
  std::string prefix;        // dir relative to top, "" or ending in "/"
  std::string gitDir;        // absolute
  std::string objects;       // the object folder, absolute
  std::string index;         // the index file, absolute
  std::string shallow;       // where a shallow repository says where its history ends, absolute
  std::string objectFormat;  // "sha1", "sha256"
  std::string origin;        // the origin address, "" when there is none
  std::string head;          // the branch HEAD names ("refs/heads/x"), "" when detached
  std::string headId;        // the commit HEAD is at, "" on an unborn branch
  std::vector<CloneRef> refs;  // the branches and tags
  // The files of the developer's work: tracked (as the index has them) and untracked but
  // not ignored, each once, in git's order. A folder git does not look into (a nested
  // repository) ends in "/".
  std::vector<std::string> files;
};

// The developer's repository holding dir, as git finds it here, with what a git hook
// exports for it. Errors name what failed: "<dir> is not in a git working tree (...)", or
// a git command with what git said.
Result<CloneSource> locateWork(const std::string& dir);

// Copies src into top, a new empty folder: a repository of its own at top/.git and the
// work's files, a nested repository cloned the same way; then a link of the copy that
// leads into the developer's tree, by whatever path, leads to the same place in the copy.
// The git commands of nested repositories run without what a hook exports for the
// developer's.
Status copyIntoClone(CloneSource& src, const std::string& top);

}  // namespace brisko::pipeline
