// Per-job commit statuses of a workflow run: act's step events in, one "brisko/actions/<job>"
// pending status when a job starts and a final one when it ends.
#pragma once

#include <set>
#include <string>
#include <string_view>

#include "actions/actions.h"
#include "base/channel.h"
#include "base/context_fwd.h"
#include "platform/platform.h"

namespace brisko::server {

// A job-end message that says the job succeeded ("succeeded" in any ASCII case).
bool isSuccessMessage(std::string_view message);

// The pull-request comment of a finished workflow run.
std::string buildStatusSummary(bool success, int exitCode, std::size_t statuses);

class ActionsStatusPoster {
 public:
  ActionsStatusPoster(ContextPtr ctx, const platform::Provider& provider, const platform::Event& event)
      : ctx_(std::move(ctx)), provider_(provider), event_(event) {}

  // Reads events until the channel is closed, posting one after the other in event order.
  void stream(Channel<actions::Event>& events);
  // The jobs that got their pending status; read it once stream has returned.
  const std::set<std::string>& seen() const { return seen_; }
  // A step or the end of some job came: the run ran something.
  bool anyJob() const { return anyJob_; }

 private:
  void postPending(const std::string& job);
  void postTerminal(const std::string& job, bool success);
  void post(const std::string& job, std::string_view state, std::string_view description);

  ContextPtr ctx_;
  const platform::Provider& provider_;
  const platform::Event& event_;
  std::set<std::string> seen_;
  bool anyJob_ = false;
};

}  // namespace brisko::server
