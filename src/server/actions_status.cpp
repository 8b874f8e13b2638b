// Per-job statuses of a workflow run.
#include "server/actions_status.h"

#include <fmt/format.h>

#include "base/log.h"
#include "base/strings.h"

namespace brisko::server {

// Lower-cased first, so "Job SUCCEEDED" counts as a success; any message that lacks the word
// counts as a failure.
bool isSuccessMessage(std::string_view message) { return lower(message).find("succeeded") != std::string::npos; }

std::string buildStatusSummary(bool success, int exitCode, std::size_t statuses) {
  if (success) {
    return fmt::format("`.github/workflows` ran via Brisko Actions runtime \xe2\x80\x94 all jobs passed ({} statuses posted)",
                       statuses);
  }
  return fmt::format(
      "`.github/workflows` ran via Brisko Actions runtime \xe2\x80\x94 FAILED (exit {}, {} job statuses posted)", exitCode,
      statuses);
}

void ActionsStatusPoster::stream(Channel<actions::Event>& events) {
  // receive yields nothing once the channel is closed, which ends the loop.
  while (auto ev = events.receive()) {
    // Events without a job name neither post a status nor set anyJob_.
    if (ev->Job.empty()) continue;
    if (ev->Kind == actions::KindStepStart) {
      anyJob_ = true;
      // insert(...).second is true only the first time a job appears, so each job gets one pending
      // status however many steps it starts.
      if (seen_.insert(ev->Job).second) postPending(ev->Job);
    } else if (ev->Kind == actions::KindJobComplete) {
      anyJob_ = true;
      // Posted for every completion event, whether or not the job's pending status was posted.
      postTerminal(ev->Job, isSuccessMessage(ev->Message));
    }
  }
}

void ActionsStatusPoster::postPending(const std::string& job) { post(job, platform::StatePending, "Running..."); }

void ActionsStatusPoster::postTerminal(const std::string& job, bool success) {
  if (success) {
    post(job, platform::StateSuccess, "Job passed");
  } else {
    post(job, platform::StateFailure, "Job failed");
  }
}

void ActionsStatusPoster::post(const std::string& job, std::string_view state, std::string_view description) {
  platform::Status st{.SHA = event_.SHA,
                      .State = std::string(state),
                      .Context = "brisko/actions/" + job,
                      .Description = std::string(description)};
  // A failed post is only logged, and streaming goes on with the next event.
  if (auto r = provider_.PostStatus(ctx_, event_, st); !r) {
    log::print("[actions-status] {} {}: {}", escapeControls(st.Context), st.State, escapeControls(r.error().message()));
  }
}

}  // namespace brisko::server
