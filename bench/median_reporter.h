// Console reporting that also keeps the median of each benchmark, for benchmarks that
// compare two of their own medians.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <string>
#include <utility>
#include <vector>

class MedianReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs) {
      if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median") {
        medians[r.run_name.function_name] = r.GetAdjustedRealTime();
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> medians;  // benchmark name -> median real time in its unit
};

// Runs the benchmarks the command line selects, reporting to the console, and returns the
// median of each.
inline std::map<std::string, double> runForMedians(int* argc, char** argv) {
  benchmark::Initialize(argc, argv);
  MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return std::move(reporter.medians);
}

// The median over `pairs` rounds of a's time over b's, each round timing a then b: on a
// shared machine whose speed drifts, a ratio of two medians taken one after the other
// moves with the drift, while each round's pair sees the same machine.
template <typename A, typename B>
double pairedRatio(int pairs, A&& a, B&& b) {
  using clock = std::chrono::steady_clock;
  std::vector<double> ratios;
  ratios.reserve(static_cast<size_t>(pairs));
  a();  // warm-up, not counted
  b();
  for (int i = 0; i < pairs; ++i) {
    const auto t0 = clock::now();
    a();
    const auto t1 = clock::now();
    b();
    const auto t2 = clock::now();
    ratios.push_back(std::chrono::duration<double>(t1 - t0).count() / std::chrono::duration<double>(t2 - t1).count());
  }
  std::sort(ratios.begin(), ratios.end());
  const size_t n = ratios.size();
  return n % 2 ? ratios[n / 2] : (ratios[n / 2 - 1] + ratios[n / 2]) / 2;
}
