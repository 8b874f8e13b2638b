/*
 * Each message is stamped and given its line end before the lock is taken, then sent under one
 * mutex to the installed sink or, when none is set, to standard error.
 */
#include "base/log.h"

#include <chrono>
#include <cstdio>
#include <mutex>

#include "base/gotext.h"

namespace brisko::log {

namespace {

struct State {
  std::mutex mu;
  std::function<void(std::string_view)> sink;
};

State& state() {
  static State s;
  return s;
}

}  // namespace

void write(std::string_view message) {
  std::string line = gotext::formatLocalTime(std::chrono::system_clock::now(), "%Y/%m/%d %H:%M:%S ");
  line += message;
  if (line.back() != '\n') line += '\n';
  State& s = state();
  // Holding the lock across the sink call or the write keeps lines from different threads whole.
  std::lock_guard lock(s.mu);
  if (s.sink) {
    s.sink(line);
    return;
  }
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

void setOutput(std::function<void(std::string_view)> sink) {
  State& s = state();
  std::lock_guard lock(s.mu);
  s.sink = std::move(sink);
}

}  // namespace brisko::log
