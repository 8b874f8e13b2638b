#include "cmd/lifecycle.h"

#include <thread>

#include "base/settings.h"

namespace brisko {

bool BackgroundTask::start(std::function<void()> fn) {
  {
    std::lock_guard lk(mu_);
    if (started_ && !finished_) return false;
    started_ = true;
    finished_ = false;
  }
  std::thread([this, fn = std::move(fn)] {
    if (fn) fn();
    {
      std::lock_guard lk(mu_);
      finished_ = true;
    }
    cv_.notify_all();
  }).detach();
  return true;
}

bool BackgroundTask::started() const {
  std::lock_guard lk(mu_);
  return started_;
}

bool BackgroundTask::waitFor(std::chrono::milliseconds limit) {
  std::unique_lock lk(mu_);
  if (!started_) return true;
  return cv_.wait_for(lk, limit, [&] { return finished_; });
}

// Both tasks live for the whole process; their threads may outlive main's frame, which
// is why the process ends through _exit and these objects are never destroyed.
BackgroundTask& updateRefreshTask() {
  static auto* t = new BackgroundTask();
  return *t;
}

BackgroundTask& telemetryTask() {
  static auto* t = new BackgroundTask();
  return *t;
}

void waitTelemetry() { telemetryTask().waitFor(settings::telemetryWait()); }

}  // namespace brisko
