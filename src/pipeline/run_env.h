// The environment of the commands a run starts, and what a clone run's checks inherit of
// this process's own: the one list of the variables they do not inherit as they are
// (cloneVariables), which a reader can audit in run_env_table.cpp.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/process.h"
#include "pipeline/run_folders.h"

namespace brisko::pipeline {

// The environment of the commands a run starts, as a change to this process's own that
// travels with the run's options: nothing process-wide is changed for them.
struct RunEnv {
  // Names the commands do not inherit.
  std::vector<std::string> unset;
  // PWD names each command's own folder.
  bool pwdIsDir = false;
  // The commands' own temporary folder, named by TMPDIR, TMP and TEMP; folders makes it
  // again for a command when one before it removed it. "": the caller's.
  std::string tmpDir = {};
  // Values every command gets, under its own entries.
  std::vector<std::pair<std::string, std::string>> set = {};
  // The run's own folders, checked before each command; none: nothing to check.
  std::shared_ptr<RunFolders> folders = {};

  // Lays the change onto o, whose folder is already set; o's own entries stay on top; then
  // lets o's command reach this program on its PATH (proc::reachSelfOnPath). An error, and
  // o not to be started, when the run's folders are no longer its own (RunFolders::check).
  Status applyTo(proc::Options& o) const;
  // Whether the run's clone is no longer its own: nothing more of the run may start.
  bool lost() const { return folders && folders->lost(); }
};

// What a clone's checks get of a variable of this process's environment.
enum class Inherit {
  Never,          // dropped, whatever its value
  UnlessInTree,   // dropped when its value names the developer's tree or a path in it
  MappedToClone,  // kept, its paths in the developer's tree leading to the same place in the clone
};

// A row of the list: a variable, or every variable whose name begins so ("npm_*"), and who
// sets it.
struct CloneVariable {
  std::string_view name;
  Inherit inherit;
  std::string_view setBy;
};

// The variables a clone's checks do not inherit as they are, in the order they are
// matched: a variable takes the first row it matches; one that matches none is inherited.
// Besides these, the run gives each check its own PWD, TMPDIR, TMP, TEMP and
// COMPOSE_PROJECT_NAME (cloneRunEnv).
std::span<const CloneVariable> cloneVariables();

// The variables through which git finds a repository other than the one of the folder it
// runs in (the list's rows set by "git"), as names a child does not inherit.
std::vector<std::string> repositoryVariables();

// The environment of every command that runs in the clone at cloneTop of the developer's
// tree at sourceTop, from this process's own as it is now: no variable of cloneVariables
// that leads back to the tree, PWD each command's own folder, tmpDir its temporary folder,
// the compose project of composeProjectName (over the developer's own export, which names
// their services), folders checked before each command.
RunEnv cloneRunEnv(const std::string& sourceTop, const std::string& cloneTop, const std::string& tmpDir,
                   std::shared_ptr<RunFolders> folders);

// The compose project of the commands that run in a clone of the repository whose top
// folder is top (COMPOSE_PROJECT_NAME): the folder's name as compose would take it, a short
// hash of the folder's real path, marked as brisko's ("app-1f3a9c0e-brisko"), so that it
// is the same from run to run, another repository's is another, and it is never the
// developer's own.
std::string composeProjectName(const std::string& top);

// A character of a file or folder name as a path in a command's text is read: where one
// ends, another word begins.
bool pathChar(char c);

}  // namespace brisko::pipeline
