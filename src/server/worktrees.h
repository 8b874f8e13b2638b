// The worktrees events run in, and what agents that are gone left of them. Several
// agents may serve one repository: each worktree is locked in the name of the agent that
// made it, and a start takes only those whose agent has ended.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context_fwd.h"
#include "base/error.h"

namespace brisko::server {

// The temporary folders of event worktrees: makeTempDir's name for them.
inline constexpr std::string_view kWorktreePrefix = "brisko-agent-";

// Set, to its worktree, in the environment of everything an event's run starts, so that
// what a killed agent left running can be found and ended.
inline constexpr std::string_view kRunVariable = "BRISKO_AGENT_RUN";

// A detached worktree of a commit in a private temporary folder, locked in this agent's
// name, removed when this goes away, whatever the run left in it.
class Worktree {
 public:
  static Result<std::unique_ptr<Worktree>> Create(const std::string& repo, std::string_view sha,
                                                  const ContextPtr& ctx);
  ~Worktree();
  Worktree(const Worktree&) = delete;
  Worktree& operator=(const Worktree&) = delete;

  const std::string& path() const { return path_; }
  // Still there, at the commit it was made for: a run in a worktree that did not stay
  // cannot be believed.
  bool intact() const;

 private:
  Worktree(std::string repo, std::string path, std::string sha)
      : repo_(std::move(repo)), path_(std::move(path)), sha_(std::move(sha)) {}
  // Once this process is interrupted git starts no more: what unlock and prune do for it,
  // done here.
  void forgetWithoutGit() const;

  std::string repo_;
  std::string path_;
  std::string sha_;
  std::string admin_;  // its folder in the repository's git folder, read when it was made
  bool added_ = false;
};

// Who this agent is, as its worktrees' lock reasons name it: "brisko agent <pid> <start>",
// the start being the boot and the clock tick the process started at, so that a pid taken
// over by another program is not mistaken for a live agent.
std::string agentLockReason();
// Whether the agent a lock reason names still runs; nothing when the reason is not an
// agent's (a lock of the user's own).
std::optional<bool> agentAlive(std::string_view lockReason);

// At start: ends the process groups that runs of agents that are gone left running, then
// removes their worktrees (and unlocked ones of earlier versions); a live agent's worktrees
// and the user's own stay.
void removeLeftWorktrees(const std::string& repo);

}  // namespace brisko::server
