/*
 * Starts threads that nobody joins, and lets a Background run at most one piece of such work at a
 * time. start marks the work running under mu_, the thread marks it finished and wakes cv_, and
 * waitFor sleeps on cv_ until then or until its limit.
 */
#include "base/task.h"

#include <system_error>
#include <thread>

namespace brisko::task {

bool detach(std::function<void()> fn) {
  try {
    std::thread(std::move(fn)).detach();
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

bool Background::start(std::function<void()> fn) {
  {
    std::lock_guard lk(mu_);
    if (started_ && !finished_) return false;
    started_ = true;
    finished_ = false;
  }
  // The lambda captures this, so the Background must stay alive until the work has finished.
  bool running = detach([this, fn = std::move(fn)] {
    if (fn) fn();
    {
      std::lock_guard lk(mu_);
      finished_ = true;
    }
    cv_.notify_all();
  });
  // When no thread started, the work counts as finished, so a later start is allowed and waitFor
  // returns at once.
  if (!running) {
    std::lock_guard lk(mu_);
    finished_ = true;
  }
  return running;
}

bool Background::started() const {
  std::lock_guard lk(mu_);
  return started_;
}

bool Background::waitFor(std::chrono::milliseconds limit) {
  std::unique_lock lk(mu_);
  if (!started_) return true;
  return cv_.wait_for(lk, limit, [&] { return finished_; });
}

}  // namespace brisko::task
