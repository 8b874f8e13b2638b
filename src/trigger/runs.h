// The run a dispatch started, and following a run until it completes.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <set>
#include <string>

#include "base/context_fwd.h"
#include "base/error.h"
#include "trigger/client.h"

namespace brisko::trigger {

// GitHub does not say which run a dispatch started. The run taken is the newest
// workflow_dispatch run of the workflow that is newer than every run listed before the
// dispatch and that no earlier dispatch of this finder took, so fanned-out dispatches
// (or a trigger a second before) never report each other's runs. Run ids only grow.
class RunFinder {
 public:
  RunFinder(const triggerClient& client, git::GitHubRepo repo, std::string workflowName,
            std::chrono::milliseconds wait, int attempts = 5);

  // Before a dispatch: notes the runs listed now. A failed listing is returned for the
  // caller to report; the runs known from earlier listings still count.
  Status noteBefore();
  // After the dispatch: asks up to `attempts` times, `wait` apart (the first after one
  // wait), for the run above; "no runs found for workflow <name>" when none appears.
  Result<workflowRun> findNew(const ContextPtr& ctx);

 private:
  const triggerClient& client_;
  git::GitHubRepo repo_;
  std::string workflow_;
  std::chrono::milliseconds wait_;
  int attempts_;
  int64_t seenMax_ = 0;
  std::set<int64_t> taken_;
};

// Polls the run `interval` apart until it completes, calling onStatus whenever its
// status differs from the one seen last. The completed run when it succeeded;
// "run #<number> <conclusion>: <url>" otherwise. No limit on the polls: a run that never
// completes is followed until the context ends or the process is stopped.
Result<workflowRun> watchRun(const ContextPtr& ctx, const triggerClient& client, const git::GitHubRepo& repo,
                             int64_t id, std::chrono::milliseconds interval,
                             const std::function<void(const std::string& status)>& onStatus);

}  // namespace brisko::trigger
