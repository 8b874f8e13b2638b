// The private clone a pipeline converted from another CI system runs in ("workspace:
// clone"): its source runs every job in a fresh checkout, and a line of it that removes
// or rewrites its working tree or repository must find a clone, never the developer's
// checkout. Its copy of the developer's work is clone_copy.h's, the folders its checks
// get run_folders.h's, their environment run_env.h's.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"
#include "pipeline/run_env.h"
#include "pipeline/run_folders.h"

namespace brisko::pipeline {

// A clone of the repository holding a folder, as the developer has it now: its own .git
// (refs, stash, index, configuration and hooks of its own; the objects shared read-only
// with the developer's repository, as `git clone --shared` does), at the developer's HEAD
// with their index and every file of their working tree that git does not ignore, so that
// staged, unstaged and untracked work are all there; checked-out submodules (and
// repositories nested in the tree) are clones made the same way; origin is the
// developer's origin address to fetch from, or there is no origin, and no push through
// what the clone's configuration knows of origin reaches it. A committed link that leads
// into the developer's tree, by whatever path, leads to the same place in the clone.
//
// What runs in it gets env(): no variable that leads back to the developer's repository or
// tree (cloneVariables: GIT_DIR, GIT_WORK_TREE, GIT_INDEX_FILE, ... as a git hook has them,
// OLDPWD, and what a package manager that started brisko hands its scripts: INIT_CWD,
// npm_package_json, ...), PATH with its entries in the tree leading to the same folders of
// the clone, PWD its own folder, a compose project of its own, and a temporary folder of
// its own beside the clone (never above it), so that a command emptying "$TMPDIR" empties
// neither the caller's temporary folder nor the clone; both folders are checked to be the
// run's own before each command (RunFolders). The clone and that folder are removed, with
// whatever the run put in them, when it is dropped; what a command left in their place is
// removed, never followed.
class WorkClone {
 public:
  // Clones the repository that holds dir into a new folder under parent (which must
  // exist), named after the repository's top folder. Errors name what failed: "<dir> is
  // not in a git repository", or a git command with what git said.
  static Result<WorkClone> make(const std::string& dir, const std::string& parent);

  WorkClone(WorkClone&& o) noexcept;
  WorkClone& operator=(WorkClone&&) = delete;
  WorkClone(const WorkClone&) = delete;
  WorkClone& operator=(const WorkClone&) = delete;
  ~WorkClone();

  // The clone's top folder, and the developer's.
  const std::string& top() const { return top_; }
  const std::string& sourceTop() const { return sourceTop_; }
  // Where dir (the folder make was given) lies in the clone.
  const std::string& workDir() const { return workDir_; }
  // The temporary folder of what runs in the clone.
  const std::string& tmpDir() const { return tmpDir_; }
  // The environment of every command that runs in the clone, from this process's own as it
  // is now.
  RunEnv env() const;
  // The compose project of the commands that run in the clone (COMPOSE_PROJECT_NAME) as
  // composeProjectName names it for the developer's repository.
  std::string composeProject() const;

 private:
  WorkClone() = default;

  std::string top_, sourceTop_, workDir_, tmpDir_;
  std::pair<dev_t, ino_t> parent_{};  // the folder the clone was made in, as it was then
  std::shared_ptr<RunFolders> folders_;
  bool owner_ = false;
};

// Rewrites what a command running in a clone prints so that paths in the clone read as
// the developer sees them: "<clone top>/src/a.c" becomes "src/a.c", relative to the
// repository, and the top folder alone becomes ".". Works on a stream that arrives in
// pieces: a path split across two pieces is still rewritten, as long as the second comes
// before the stream pauses for kIdleFlush.
class ClonePathRewriter {
 public:
  // How long a stream may pause before what write holds back is let out (flush), so that
  // a line shows as it is printed.
  static constexpr std::chrono::milliseconds kIdleFlush{150};

  explicit ClonePathRewriter(std::string top) : top_(std::move(top)) {}
  // What of the stream so far is final, rewritten; only an end that may still begin the
  // top ("<top>" itself, or its start: "/tmp/run/clo") waits for the next piece.
  std::string write(std::string_view piece);
  // The rest, rewritten: at the end of the stream, or when it pauses.
  std::string flush();
  // A whole text at once.
  std::string apply(std::string_view text) const;

 private:
  std::string top_;
  std::string pending_;
};

}  // namespace brisko::pipeline
