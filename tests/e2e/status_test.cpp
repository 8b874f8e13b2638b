// `brisko status` over the stored run history.
#include <gtest/gtest.h>

#include <fstream>
#include <utility>
#include <vector>

#include "base/walk.h"

#include "support/kit.h"

namespace brisko::testkit {
namespace {

// The three-line banner that starts every status page.
const char* kStatusHeader =
    "════════════════════════════════════════\n"
    "             Brisko Status\n"
    "════════════════════════════════════════\n";

// Builds one history record in the JSON form the runs file holds; std::to_string writes a double
// with six decimals, for example 0.500000.
std::string record(const char* id, bool passed, long long ns, double cost) {
  return std::string("{\"id\":\"") + id + "\",\"passed\":" + (passed ? "true" : "false") +
         ",\"duration_ns\":" + std::to_string(ns) + ",\"timestamp\":\"2024-01-02T03:04:05Z\",\"cost_saved\":" +
         std::to_string(cost) + "}";
}

// With no runs.json, every metric is zero and there is no insights section; the value column is
// padded to the width of "$0.00", five columns.
TEST(StatusCommand, EmptyHistory) {
  TempDir home;
  RunResult r = runBrisko({.args = {"status"}, .home = home.path()});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(stripAnsi(r.out), std::string(kStatusHeader) +
                                  "  Metric        Value\n"
                                  "  ────────────  ─────\n"
                                  "  Total runs    0    \n"
                                  "  Pass rate     0.0% \n"
                                  "  Avg duration  0.0s \n"
                                  "  Cost saved    $0.00\n");
  EXPECT_EQ(r.err, "");
  EXPECT_FALSE(std::ifstream(home.file(".brisko/runs.json")).good());  // status writes nothing
}

TEST(StatusCommand, SummaryAndInsights) {
  TempDir home;
  home.write(".brisko/runs.json", "[" + record("local-1", true, 1000000000, 0.5) + "," +
                                      record("local-2", false, 1000000000, 0.5) + "," +
                                      record("local-3", true, 1000000000, 0.5) + "," +
                                      record("local-4", false, 1000000000, 0.5) + "," +
                                      record("local-5", true, 10000000000, 0.25) + "]");
  RunResult r = runBrisko({.args = {"status"}, .home = home.path()});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(stripAnsi(r.out), std::string(kStatusHeader) +
                                  "  Metric        Value\n"
                                  "  ────────────  ─────\n"
                                  "  Total runs    5    \n"
                                  "  Pass rate     60.0%\n"
                                  "  Avg duration  2.8s \n"
                                  "  Cost saved    $2.25\n"
                                  "\n"
                                  "  i Insights:\n"
                                  "  ● [performance] P95 build time (10s) is 2x average (3s)\n"
                                  "  ● [reliability] 40% failure rate — investigate flaky tests\n"
                                  "  ● [cost] $2.25 saved vs GitHub Actions\n");
  // In the raw output the insight bullet carries its own colour codes.
  EXPECT_NE(r.out.find("  \x1b[33m●\x1b[0m [cost] $2.25 saved vs GitHub Actions\n"), std::string::npos);
}

// Invalid JSON is treated as zero runs, and status leaves the damaged file byte for byte as it
// was.
TEST(StatusCommand, DamagedHistoryCountsAsEmptyAndIsLeftAlone) {
  TempDir home;
  home.write(".brisko/runs.json", "{not json");
  RunResult r = runBrisko({.args = {"status"}, .home = home.path()});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_NE(stripAnsi(r.out).find("  Total runs    0    \n"), std::string::npos);
  EXPECT_EQ(home.read(".brisko/runs.json"), "{not json");
}

// A run records itself even when the stored history is damaged: the damaged file is
// kept aside with a warning, the run still passes, and status sees the new record.
TEST(StatusCommand, RunRecordsBesideADamagedHistory) {
  TempRepo repo;
  // The go.mod file lets run pick the stack when there is no brisko.yml, and the fake go on PATH
  // lets those checks pass.
  repo.write("go.mod", "module example.com/x\n\ngo 1.22\n");
  FakeBin bin;
  bin.add("go");
  TempDir home;
  // A history cut off in the middle of its first record.
  home.write(".brisko/runs.json", "[{\"id\":\"local-1\",");

  RunResult r = runBrisko({.args = {"run"}, .dir = repo.path(), .path = bin.pathWith(), .home = home.path()});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  // The warning gives the full path of the moved copy; only its prefix is checked, since the
  // ending after "corrupt-" is not fixed here.
  EXPECT_NE(r.err.find("runs.json could not be read; moved it to " + home.path() + "/.brisko/runs.json.corrupt-"),
            std::string::npos)
      << r.err;
  std::string history = home.read(".brisko/runs.json");
  EXPECT_EQ(history.rfind("[{\"id\":\"local-", 0), 0u) << history;

  r = runBrisko({.args = {"status"}, .home = home.path()});
  EXPECT_NE(stripAnsi(r.out).find("  Total runs    1 "), std::string::npos) << r.out;
}

// A history that is not an array of run records is moved aside by the next pipeline run,
// even one that grew out of the file the runs wrote themselves; the runs after it are all
// kept and shown.
TEST(StatusCommand, DamagedHistoryFormsAreMovedAsideAndLaterRunsKept) {
  TempRepo repo;
  repo.write("brisko.yml", "stages:\n  - name: one\n    checks: [true]\n");
  // Runs the pipeline the given number of times, each run expected to pass, then returns the plain
  // status page for that home.
  auto runAndStatus = [&](const TempDir& home, int runs) {
    for (int i = 0; i < runs; ++i) {
      RunResult r = runBrisko({.args = {"run"}, .dir = repo.path(), .home = home.path()});
      EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    }
    return stripAnsi(runBrisko({.args = {"status"}, .home = home.path()}).out);
  };
  // A record as a run writes it.
  std::string one;
  {
    TempDir home;
    runAndStatus(home, 1);
    const std::string first = home.read(".brisko/runs.json");
    // One real run writes a one-record array; removing the outer brackets leaves a single record
    // exactly as a run writes it.
    one = first.substr(1, first.size() - 2);
  }
  std::string nulInString = "[" + one + "]";
  // Replaces the byte two past the start of "local-" with a NUL, so the NUL falls inside a JSON
  // string.
  nulInString[nulInString.find("local-") + 2] = '\0';
  // Each form damages an otherwise real record. "not records" and "wrong type" are valid JSON, yet
  // they are still not arrays of run records.
  const std::vector<std::pair<std::string, std::string>> forms = {
      {"missing comma", "[" + one + " " + one + "]"},
      {"cut literal", "[" + one + ",tru]"},
      {"bad escape", "[" + one + R"(,"\q"])"},
      {"NUL in a string", nulInString},
      {"NUL after the array", "[" + one + "]" + std::string(1, '\0')},
      {"not records", "[1,2]"},
      {"wrong type", "[" + one + R"(,{"id":5}])"},
  };
  for (const auto& [name, damaged] : forms) {
    SCOPED_TRACE(name);
    TempDir home;
    runAndStatus(home, 1);  // the store is the runs' own, then it is damaged
    home.write(".brisko/runs.json", damaged);
    // A total of 2 after two more runs shows that the damaged content was dropped and both new
    // records were kept.
    EXPECT_NE(runAndStatus(home, 2).find("  Total runs    2 "), std::string::npos);
    std::vector<std::string> aside;
    (void)fs::walk(home.file(".brisko"), {.maxDepth = 1}, [&](const std::string& rel, bool, int) {
      if (rel.starts_with("runs.json.corrupt-")) aside.push_back(rel);
      return fs::WalkAction::Continue;
    });
    ASSERT_EQ(aside.size(), 1u);
    // Exactly one copy was set aside, and it holds the damaged bytes unchanged.
    EXPECT_EQ(home.read(".brisko/" + aside[0]), damaged);
  }
}

}  // namespace
}  // namespace brisko::testkit
