// The folders of a clone run ("workspace: clone") as its checks must find them, and this
// process kept out of the developer's tree while they run.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/fs.h"

namespace brisko::pipeline {

// The folders of a clone run as they were made: the clone's top folder and its commands'
// temporary folder, each held open from its creation, never through a link in its place,
// so that neither's inode can be freed and its number given to a folder made later.
// Checked before each command of the run starts (the device and inode each path names
// now against the folder held), so that what one command put in their place (a link to a
// folder outside, another folder, one made again) is never handed on to the next. Shared
// by every copy of the run's environment and safe for commands started at the same time.
class RunFolders {
 public:
  // Both folders exist. Errors name what failed: "open <path>: ...".
  static Result<std::shared_ptr<RunFolders>> record(const std::string& clone, const std::string& tmp);

  // Before a command starts. The temporary folder is the run's own again: made anew (and
  // held) when gone, a link or file in its place removed (never followed), another folder,
  // or one made again, put aside beside it, for the run's clean-up. When the clone's folder
  // is no longer the one made, an error saying what is there instead ("workspace: clone:
  // the run's clone is no longer its own: its folder is now a link to /x; nothing more
  // runs", or "is now another folder" for one made again), then and at every later call.
  Status check();
  // Whether check found the clone no longer the run's: nothing more of the run may start.
  bool lost() const;
  // The folders check put aside.
  std::vector<std::string> putAside() const;
  // At the run's end, before its folders are removed: they are no longer held, and check
  // fails from then on.
  void release();

  RunFolders(const RunFolders&) = delete;
  RunFolders& operator=(const RunFolders&) = delete;

 private:
  RunFolders(std::string clone, std::string tmp) : clone_(std::move(clone)), tmp_(std::move(tmp)) {}
  Status makeTmpAgain();

  const std::string clone_, tmp_;
  mutable std::mutex mu_;
  fs::Fd cloneHeld_, tmpHeld_;
  std::optional<Error> lost_;
  std::vector<std::string> aside_;
};

// This process kept away from the developer's tree while what runs in a clone runs, so
// that nothing there finds the tree through brisko itself: its working folder is the
// given one (the run's folder), where /proc/<brisko>/cwd leads, and it is not dumpable,
// so that a process of the same user can neither read its /proc entries (cwd, environ
// with the PWD it started with, its descriptors) nor attach to it. back(), or the end of
// the scope, returns to the folder it left, through a descriptor opened before, so that
// what follows (history, notifications, relative paths) finds it as before. It stays not
// dumpable until it exits: nothing after needs that, and a process a check left behind
// finds nothing then either.
class AwayFromTree {
 public:
  // Errors name what failed: "chdir <to>: ...".
  static Result<AwayFromTree> leave(const std::string& to);

  AwayFromTree(AwayFromTree&&) noexcept = default;
  AwayFromTree& operator=(AwayFromTree&&) = delete;
  AwayFromTree(const AwayFromTree&) = delete;
  AwayFromTree& operator=(const AwayFromTree&) = delete;
  ~AwayFromTree() { back(); }

  void back();

 private:
  explicit AwayFromTree(fs::Fd from) : from_(std::move(from)) {}
  fs::Fd from_;  // the folder left; closed once back
};

}  // namespace brisko::pipeline
