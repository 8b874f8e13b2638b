// Performance traces: begin and complete events collected while checks run, written as
// a trace-event JSON file that the Perfetto UI opens.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace brisko::observe {

struct TraceEvent {
  std::string Name;  // the check's name
  std::string Cat;   // the project's stack
  std::string Ph;    // "B" (begin) or "X" (complete)
  int Pid = 1;
  int Tid = 0;            // lane: the check's position in its project, from 1
  std::int64_t Ts = 0;    // microseconds since the tracer was made
  std::int64_t Dur = 0;   // microseconds; left out of the file when 0
  std::map<std::string, std::string> Args;  // left out of the file when empty

  bool operator==(const TraceEvent&) const = default;
};

// Thread-safe: several tasks may add events to one tracer.
class Tracer {
 public:
  using Clock = std::chrono::steady_clock;

  Tracer();
  // For tests: a tracer whose age is measured from `start`.
  explicit Tracer(Clock::time_point start);

  void Begin(std::string_view name, std::string_view category, int lane);
  // The event starts `duration` before now (never before the tracer was made).
  void Complete(std::string_view name, std::string_view category, int lane, std::chrono::nanoseconds duration);

  std::vector<TraceEvent> Events() const;

  // The trace file's content: the events as a JSON array indented by two spaces, with a
  // final line break ("[]" when there are none).
  std::string ExportText() const;
  Status Export(std::ostream& out) const;

 private:
  std::int64_t elapsedMicros() const;

  mutable std::mutex mu_;
  std::vector<TraceEvent> events_;
  Clock::time_point start_;
};

std::shared_ptr<Tracer> NewTracer();

// Writes <dir>/.brisko/traces/<name>.json and returns its path. Errors: "create trace
// dir: ...", "create trace file: ...", "write trace: ...".
Result<std::string> WriteTraceFile(const std::string& dir, const std::string& name, const Tracer& tracer);
Result<std::string> WriteTraceFile(const Tracer& tracer, const std::string& dir, const std::string& name);

}  // namespace brisko::observe
