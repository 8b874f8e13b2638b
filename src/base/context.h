// Cancellation and deadlines, passed wherever work may have to stop early.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "base/context_fwd.h"
#include "base/error.h"

namespace brisko {

class Context : public std::enable_shared_from_this<Context> {
 public:
  using Clock = std::chrono::steady_clock;
  using Duration = Clock::duration;

  // The root context: never cancelled, no deadline.
  static ContextPtr background();

  // A child is done when it is cancelled, its deadline passes, or its parent is done.
  ContextPtr withCancel();
  ContextPtr withTimeout(Duration d);
  ContextPtr withDeadline(Clock::time_point t);

  void cancel();
  bool done() const;
  // Empty while not done; otherwise the error that ended it ("context canceled" or
  // "context deadline exceeded").
  std::optional<Error> err() const;
  bool deadlineExceeded() const;

  // The earliest deadline of this context and its ancestors.
  std::optional<Clock::time_point> deadline() const;
  // Time left until the deadline, nullopt when there is none (never negative).
  std::optional<Duration> remaining() const;

  // Sleeps for d or until the context is done; true when it ended because it is done.
  bool sleepFor(Duration d) const;
  // Blocks until done (forever for the background context).
  void wait() const;

  ~Context();

 private:
  Context() = default;
  void cancelWith(bool byDeadline);
  void addChild(const ContextPtr& child);

  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  ContextPtr parent_;
  std::optional<Clock::time_point> deadline_;
  bool cancelled_ = false;
  bool byDeadline_ = false;
  std::vector<std::weak_ptr<Context>> children_;
};

}  // namespace brisko
