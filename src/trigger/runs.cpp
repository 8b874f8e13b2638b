/*
 * Finds the run a dispatch started by comparing run listings taken before and after it, and
 * follows a chosen run until it completes. A RunFinder keeps state across calls: noteBefore raises
 * seenMax_ from the listing taken before a dispatch, and findNew skips ids at or below it and ids
 * already in taken_. Several dispatches through one finder therefore each claim a different run.
 * watchRun keeps no state between calls and needs only the run id.
 */
#include "trigger/runs.h"

#include <fmt/format.h>

#include "base/context.h"

namespace brisko::trigger {

RunFinder::RunFinder(const triggerClient& client, git::GitHubRepo repo, std::string workflowName,
                     std::chrono::milliseconds wait, int attempts)
    : client_(client), repo_(std::move(repo)), workflow_(std::move(workflowName)), wait_(wait), attempts_(attempts) {}

Status RunFinder::noteBefore() {
  auto runs = client_.listDispatchRuns(repo_.owner, repo_.repo, workflow_);
  if (!runs) return fail(runs.error());
  // The mark only ever rises, so a shorter later listing cannot lower it.
  for (const auto& r : *runs) seenMax_ = std::max(seenMax_, r.ID);
  return {};
}

Result<workflowRun> RunFinder::findNew(const ContextPtr& ctx) {
  for (int attempt = 0; attempt < attempts_; ++attempt) {
    // The sleep comes before every listing, the first included, giving GitHub time to list the new
    // run; a cancelled or expired context ends the search with its error.
    if (ctx->sleepFor(wait_)) return fail(*ctx->err());
    auto runs = client_.listDispatchRuns(repo_.owner, repo_.repo, workflow_);
    if (!runs) return fail(runs.error());
    const workflowRun* best = nullptr;
    for (const auto& r : *runs) {
      // An empty Event is accepted as well, so a run listed without that field still counts.
      bool fromDispatch = r.Event.empty() || r.Event == "workflow_dispatch";
      if (!fromDispatch || r.ID <= seenMax_ || taken_.contains(r.ID)) continue;
      // The highest eligible id wins. Example: seenMax_ 100, taken_ {102}, listed ids 101, 102,
      // 103 give 103.
      if (best == nullptr || r.ID > best->ID) best = &r;
    }
    if (best != nullptr) {
      // Recording the id keeps a later findNew on this finder from returning the same run.
      taken_.insert(best->ID);
      return *best;
    }
  }
  return fail("no runs found for workflow " + workflow_);
}

Result<workflowRun> watchRun(const ContextPtr& ctx, const triggerClient& client, const git::GitHubRepo& repo,
                             int64_t id, std::chrono::milliseconds interval,
                             const std::function<void(const std::string& status)>& onStatus) {
  std::string last;
  for (;;) {
    auto run = client.getRun(repo.owner, repo.repo, id);
    if (!run) return fail(run.error());
    // last starts empty, so the first poll reports any non-empty status.
    if (run->Status != last) {
      last = run->Status;
      onStatus(last);
    }
    if (run->Status == "completed") {
      if (run->Conclusion == "success") return *run;
      return fail(fmt::format("run #{} {}: {}", run->RunNumber, run->Conclusion, run->HTMLURL));
    }
    // The wait comes only after a status that is not completed, so a finished run returns without
    // sleeping.
    if (ctx->sleepFor(interval)) return fail(*ctx->err());
  }
}

}  // namespace brisko::trigger
