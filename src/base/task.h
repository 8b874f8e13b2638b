// Background work that never holds up the end of the process: posts, reports, refreshes
// and other work the user is not waiting for. The process ends through exitProcess
// (_exit), so such work may still run at the end without racing any destructor; where a
// result is worth a short wait, the caller bounds it with Background::waitFor.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace brisko::task {

// Runs fn on a thread of its own that nobody waits for. False when no thread could be
// started (fn does not run then).
bool detach(std::function<void()> fn);

// One piece of background work at a time whose end can be awaited with a bound.
class Background {
 public:
  // Starts fn unless earlier work is still running; false when it was, or when no thread
  // could be started.
  bool start(std::function<void()> fn);
  bool started() const;
  // Waits until the work finished or the time passed; true when it finished (or nothing
  // was started).
  bool waitFor(std::chrono::milliseconds limit);

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool started_ = false;
  bool finished_ = false;
};

}  // namespace brisko::task
