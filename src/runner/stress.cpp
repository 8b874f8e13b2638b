// Stress runs: every check repeated to expose flaky ones.
#include <fmt/format.h>

#include "base/gotext.h"
#include "base/process.h"
#include "cli/cli.h"
#include "runner/checks.h"

namespace brisko::runner {

namespace {

// Zero runs give 0 rather than a division by zero; 3 fails of 20 runs give 0.15.
double computeFlakeRate(int fails, int runs) { return runs == 0 ? 0 : static_cast<double>(fails) / runs; }

// Integer division of the summed nanoseconds truncates: runs of 3ns and 4ns average to 7/2 = 3ns.
// No durations give a zero duration.
std::chrono::nanoseconds computeAvgDuration(const std::vector<std::chrono::nanoseconds>& ds) {
  if (ds.empty()) return {};
  std::chrono::nanoseconds sum{};
  for (auto d : ds) sum += d;
  return sum / static_cast<std::int64_t>(ds.size());
}

// These codes are written whatever the terminal's colour settings.
std::string colorFlakeRate(double rate) {
  // Exactly 0 is green, 0.1 and above is red, anything between is yellow. For example, 0.05
  // becomes yellow "5.0%".
  const char* color = rate == 0 ? "\x1b[32m" : rate >= 0.1 ? "\x1b[31m" : "\x1b[33m";
  return fmt::format("{}{}%\x1b[0m", color, gotext::formatFloatPrec(rate * 100, 1));
}

// One row per result, in the column order of the headers PrintStressReport passes to cli::Table.
// The average is cut to whole milliseconds before formatting.
std::vector<std::vector<std::string>> buildStressRows(const std::vector<StressResult>& results) {
  std::vector<std::vector<std::string>> rows;
  for (const auto& r : results) {
    rows.push_back({r.CheckName, std::to_string(r.Runs), std::to_string(r.Passes), std::to_string(r.Fails),
                    colorFlakeRate(r.FlakeRate),
                    gotext::formatDuration(std::chrono::duration_cast<std::chrono::milliseconds>(r.AvgDuration))});
  }
  return rows;
}

// Any check with at least one failure counts, including one that failed every run (rate 1).
int countFlaky(const std::vector<StressResult>& results) {
  int n = 0;
  for (const auto& r : results) n += r.FlakeRate > 0;
  return n;
}

void printFlakySummary(int flaky, int total) {
  const std::string msg = fmt::format("{} of {} checks are flaky", flaky, total);
  if (flaky == 0) {
    cli::Success(msg);
  } else {
    cli::Warn(msg);
  }
}

}  // namespace

// The interrupt test comes before each repetition, so a run already started finishes and is
// counted. Runs stays at repetitions, so after an interrupt Passes + Fails is below Runs and
// FlakeRate still divides by Runs.
StressResult RunStress(const ContextPtr& ctx, const std::string& folder, const check& c, int repetitions) {
  StressResult sr;
  sr.Runs = repetitions;
  for (int i = 0; i < repetitions; ++i) {
    if (proc::interrupted()) break;
    Result r = runCmd(ctx, c, folder);
    sr.Durations.push_back(r.Duration);
    if (r.Passed) {
      ++sr.Passes;
    } else {
      ++sr.Fails;
    }
  }
  sr.FlakeRate = computeFlakeRate(sr.Fails, sr.Runs);
  sr.AvgDuration = computeAvgDuration(sr.Durations);
  return sr;
}

// Projects in the given order, checks in checksForProject order. An interrupt returns the results
// gathered so far. CheckName uses p.Dir, not the folder, so a project with Dir "." gives
// "./<check>".
std::vector<StressResult> ExecuteStress(const ContextPtr& ctx, const std::string& root,
                                        const std::vector<detect::Project>& projects, int repetitions) {
  std::vector<StressResult> out;
  for (const auto& p : projects) {
    const std::string folder = projectFolder(root, p);
    for (const auto& c : checksForProject(p, folder)) {
      if (proc::interrupted()) return out;
      StressResult sr = RunStress(ctx, folder, c, repetitions);
      sr.CheckName = p.Dir + "/" + c.name;
      out.push_back(std::move(sr));
    }
  }
  return out;
}

// Header, table, a blank line, then the flaky count over all results.
void PrintStressReport(const std::vector<StressResult>& results) {
  cli::Header("Stress Test Report");
  cli::Table({"Check", "Runs", "Pass", "Fail", "Flake%", "Avg Time"}, buildStressRows(results));
  cli::Print("\n");
  printFlakySummary(countFlaky(results), static_cast<int>(results.size()));
}

}  // namespace brisko::runner
