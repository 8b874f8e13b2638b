// The run report: after a fully passing run without a pipeline file, a summary of the
// run (repository, branch, commit, checks, build artifact sizes) is posted to the vendor
// API in the background. Nothing waits for it; every failure is ignored.
#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace brisko::account {

// A finished run as the report describes it.
struct reportedCheck {
  std::string Check;
  bool Passed = false;
  std::chrono::nanoseconds Duration{};
};
struct reportedRun {
  bool Passed = false;
  std::chrono::nanoseconds Elapsed{};
  std::vector<reportedCheck> Results;
};

// The report's view of a run of detected projects (a runner::Run, or any record with
// Passed, Elapsed and Results holding Check, Passed and Duration).
template <class Run>
reportedRun reportedRunOf(const Run& run) {
  reportedRun out{run.Passed, std::chrono::duration_cast<std::chrono::nanoseconds>(run.Elapsed), {}};
  out.Results.reserve(run.Results.size());
  for (const auto& r : run.Results) {
    out.Results.push_back({r.Check, r.Passed, std::chrono::duration_cast<std::chrono::nanoseconds>(r.Duration)});
  }
  return out;
}

struct artifactEntry {
  std::string Name;  // the folder as written in artifactDirs
  std::int64_t SizeBytes = 0;
  std::string Type;  // "bundle", "binary" or "coverage"

  bool operator==(const artifactEntry&) const = default;
};

struct artifactDir {
  std::string_view folder;
  std::string_view type;
};

// The build output folders looked at, in report order.
std::span<const artifactDir> artifactDirs();

// The artifact folders below dir that hold at least one byte, in table order.
std::vector<artifactEntry> scanArtifacts(const std::string& dir);

// Total size of the non-folder entries below path, symbolic links counted with their
// own size and never followed; unreadable entries are skipped, a missing path is 0.
std::int64_t dirSize(const std::string& path);

struct runReport {
  std::string repo;
  std::string branch;
  std::string sha;
  std::string commitMessage;
  std::vector<artifactEntry> artifacts;
};

// The compact JSON body of the report (keys sorted, "artifacts" null when empty).
std::string runReportBody(const reportedRun& run, const runReport& report);

// The bound of the post: BRISKO_RUN_REPORT_TIMEOUT, 5s by default.
std::chrono::milliseconds runReportTimeout();

// Starts the post of the report of a passing run to /api/runs/report on the vendor API,
// with the saved login token as a bearer token. Sends nothing when the repository has no
// origin remote or the user opted out of telemetry. Returns whether a post was started;
// the post itself is never awaited.
bool reportRun(const reportedRun& run);

}  // namespace brisko::account
