// Background work the entry point starts or waits for at exit: the update refresh and
// the telemetry post.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

namespace brisko {

// A task run on its own detached thread whose completion can be awaited with a bound.
class BackgroundTask {
 public:
  // Starts fn unless a task is already running; returns false when one was.
  bool start(std::function<void()> fn);
  bool started() const;
  // Waits until the task finished or the time passed; true when it finished (or never started).
  bool waitFor(std::chrono::milliseconds limit);

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool started_ = false;
  bool finished_ = false;
};

BackgroundTask& updateRefreshTask();
BackgroundTask& telemetryTask();

// Waits for a telemetry post that a command started, at most settings::telemetryWait().
void waitTelemetry();

}  // namespace brisko
