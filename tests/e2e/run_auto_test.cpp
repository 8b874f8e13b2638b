// `brisko run` without a pipeline file, end to end: detected projects with fake stack
// tools, monorepo narrowing, stress, dry run, parallel and traced runs, the after-run
// steps and what a failed run does not send.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "base/fs.h"
#include "base/glob.h"
#include "base/json.h"
#include "support/fake_http.h"
#include "support/kit.h"

namespace brisko::testkit {
namespace {

using namespace std::chrono_literals;

// Each test gets a fresh repository, an isolated home for the metrics file, and fake go and npx
// tools that record their calls.
class RunAuto : public ::testing::Test {
 protected:
  // Detected Go and Node projects invoke these fakes instead of real toolchains. With the default
  // spec, they pass.
  void SetUp() override {
    bin.add("go");
    bin.add("npx");
  }

  RunResult run(std::vector<std::string> args = {}, Env env = {}, std::vector<std::string> unset = {}) {
    return runIn(repo.path(), std::move(args), std::move(env), std::move(unset));
  }

  // "run" is prepended. PATH is taken from the fake bin and HOME is the temporary home, so
  // .brisko/runs.json lands there. ANSI codes are stripped from stdout.
  RunResult runIn(const std::string& dir, std::vector<std::string> args, Env env = {},
                  std::vector<std::string> unset = {}) {
    args.insert(args.begin(), "run");
    RunResult r = runBrisko({.args = std::move(args),
                             .dir = dir,
                             .env = std::move(env),
                             .unset = std::move(unset),
                             .path = bin.pathWith(true),
                             .home = home.path()});
    r.out = stripAnsi(r.out);
    return r;
  }

  // The checks that ran, as their result names relative to the repository.
  std::vector<std::string> ranChecks(const std::string& out) const { return ranChecksIn(out, repo.path()); }
  // Each result row starts with two spaces and the project directory. The name is the text up to
  // the next space. For example, "  /tmp/r/packages/ui/build  pass" gives "packages/ui/build", and
  // a root check gives just "tsc".
  static std::vector<std::string> ranChecksIn(const std::string& out, const std::string& dir) {
    std::vector<std::string> names;
    const std::string prefix = "  " + dir + "/";
    size_t pos = 0;
    while ((pos = out.find(prefix, pos)) != std::string::npos) {
      size_t start = pos + prefix.size();
      size_t end = out.find(' ', start);
      names.push_back(out.substr(start, end - start));
      // The search resumes after the name, so one row is never counted twice.
      pos = end;
    }
    return names;
  }

  TempRepo repo;
  // A separate home keeps metrics from different tests apart and away from the real user's files.
  TempDir home{"brisko-home-"};
  FakeBin bin;
};

TEST_F(RunAuto, PassingRunTableMetricsAndSavings) {
  repo.copyFixture("run_auto/single");
  repo.commit("init");

  RunResult r = run();
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_TRUE(contains(r.out, "  i Running 1 project(s)...\n")) << r.out;
  EXPECT_TRUE(contains(r.out, "  Check  ")) << r.out;
  EXPECT_EQ(ranChecks(r.out), (std::vector<std::string>{"build", "test"}));
  // The first duration stands under its heading: the green "pass" (colour codes and all)
  // takes the four columns it shows.
  const size_t head = r.out.find("  Check  ");
  ASSERT_NE(head, std::string::npos);
  // The heading line ends here; the separator line follows it.
  const size_t headEnd = r.out.find('\n', head);
  const std::string heading = r.out.substr(head, headEnd - head);
  // Skips the separator line, so row is the first result row.
  const size_t rowStart = r.out.find('\n', headEnd + 1) + 1;  // below the separator
  const std::string row = r.out.substr(rowStart, r.out.find('\n', rowStart) - rowStart);
  const size_t column = heading.find("Duration");
  ASSERT_NE(column, std::string::npos) << heading;
  ASSERT_GT(row.size(), column) << heading << "\n" << row;
  // After stripAnsi, a digit directly under "Duration", with a space before it, shows the status
  // cell was padded by its visible width and not by its length with colour codes.
  EXPECT_TRUE(row[column - 1] == ' ' && std::isdigit(static_cast<unsigned char>(row[column])))
      << heading << "\n" << row;
  EXPECT_TRUE(contains(r.out, "  i Saved ~$0.0")) << r.out;
  EXPECT_TRUE(contains(r.out, " vs GitHub Actions\n  ✓ All checks passed\n")) << r.out;
  EXPECT_TRUE(contains(r.err, "[go] build: true (")) << r.err;

  // Both checks call the one fake go, in order: build, then test, each over ./....
  auto calls = bin.calls("go");
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].args, (std::vector<std::string>{"build", "./..."}));
  EXPECT_EQ(calls[1].args, (std::vector<std::string>{"test", "./..."}));

  // One metrics record per run, appended.
  ASSERT_EQ(run().exitCode, 0);
  // The second run appends a record to the same file, so the array holds two entries.
  auto runs = json::parse(readFile(home.file(".brisko/runs.json")));
  ASSERT_TRUE(runs && runs->is_array());
  ASSERT_EQ(runs->size(), 2u);
  EXPECT_EQ((*runs)[0]["passed"], true);
  // A local run gets an id beginning "local-".
  EXPECT_TRUE((*runs)[0]["id"].get<std::string>().starts_with("local-"));
  EXPECT_GT((*runs)[1]["cost_saved"].get<double>(), 0);
}

TEST_F(RunAuto, FailingChecksSummaryAndCount) {
  repo.copyFixture("run_auto/single");
  repo.commit("init");
  // The one fake serves both build and test, so both checks fail, giving "2 check(s) failed".
  bin.add("go", {.stderrText = "main.go:3: undefined: missing\n", .exitCode = 2});

  RunResult r = run();
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(contains(r.out, "/build  FAIL")) << r.out;
  EXPECT_TRUE(contains(r.out, "  Failures:\n")) << r.out;
  // The failing tool's stderr is quoted, indented, under "Failures:".
  EXPECT_TRUE(contains(r.out, "    main.go:3: undefined: missing\n")) << r.out;
  EXPECT_TRUE(contains(r.out, "For AI-powered diagnosis: brisko diagnose")) << r.out;
  EXPECT_TRUE(contains(r.out, "✗ 2 check(s) failed\n")) << r.out;
  EXPECT_FALSE(contains(r.out, "All checks passed")) << r.out;

  // A failed run still records a metrics entry, with passed false.
  auto runs = json::parse(readFile(home.file(".brisko/runs.json")));
  ASSERT_TRUE(runs && runs->size() == 1u);
  EXPECT_EQ((*runs)[0]["passed"], false);
}

// One test per row, so that the rows run in parallel.
struct MonorepoCase {
  std::string name;
  // Empty means the repository keeps a single commit, so there is no HEAD~1 to diff against.
  std::string lastChange;  // file touched by a second commit; "" for a single commit
  std::vector<std::string> args;
  // Empty means no "Monorepo:" line may appear at all.
  std::string monorepoLine;  // "" when none is expected
  std::vector<std::string> ran;
};
// Scan order: the Go projects in walk order, then the Node workspace root.
const std::vector<std::string> kEverything = {"apps/web/build",
                                              "apps/web/test",
                                              "packages/ui/build",
                                              "packages/ui/test",
                                              "packages/ui/lib/build",
                                              "packages/ui/lib/test",
                                              "packages/uikit/build",
                                              "packages/uikit/test",
                                              "tsc",
                                              "test",
                                              "build"};
// Editing packages/ui also selects the nested packages/ui/lib (2 of 5). packages/uikit shares the
// prefix but stays separate. --all, a failing diff and a change outside every package all run
// everything, without the Monorepo line.
const MonorepoCase kMonorepoCases[] = {
    {"package and the project below it",
     "packages/ui/view.go",
     {},
     "  i Monorepo: 2/5 packages affected\n",
     {"packages/ui/build", "packages/ui/test", "packages/ui/lib/build", "packages/ui/lib/test"}},
    {"a longer name is another package",
     "packages/uikit/kit.go",
     {},
     "  i Monorepo: 1/5 packages affected\n",
     {"packages/uikit/build", "packages/uikit/test"}},
    {"--all keeps everything", "packages/ui/view.go", {"--all"}, "", kEverything},
    {"git diff fails in a single-commit repository", "", {}, "", kEverything},
    {"change outside every package", "docs/guide.md", {}, "", kEverything},
};

// Reuses RunAuto's fake tools and home. Each case builds its own repository from the monorepo
// fixture.
class RunAutoMonorepoNarrowing : public RunAuto, public ::testing::WithParamInterface<MonorepoCase> {};

TEST_P(RunAutoMonorepoNarrowing, Case) {
  const MonorepoCase& c = GetParam();
  TempRepo mono;
  mono.copyFixture("run_auto/monorepo");
  mono.commit("init");
  // The second commit makes HEAD~1..HEAD cover exactly c.lastChange.
  if (!c.lastChange.empty()) {
    mono.write(c.lastChange, "changed\n");
    mono.commit("change");
  }
  RunResult r = runIn(mono.path(), c.args);
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  // The Monorepo line appears exactly when narrowing took place.
  EXPECT_EQ(contains(r.out, "Monorepo:"), !c.monorepoLine.empty()) << r.out;
  if (!c.monorepoLine.empty()) {
    EXPECT_TRUE(contains(r.out, c.monorepoLine)) << r.out;
  }
  // Both the set and the order of checks must match the expected list.
  EXPECT_EQ(ranChecksIn(r.out, mono.path()), c.ran) << r.out;
}

INSTANTIATE_TEST_SUITE_P(Table, RunAutoMonorepoNarrowing, ::testing::ValuesIn(kMonorepoCases),
                         [](const auto& info) { return paramName(info.param.name); });

struct StressCase {
  std::vector<std::string> args;
  // Whether the stress report, rather than the normal run, is expected.
  bool stress;
  // Total fake go invocations: iterations × 2 checks in stress mode, otherwise 2.
  size_t goCalls;
};
// "--stress 3" runs 3 × 2 = 6 go calls, and --dry-run does not stop stress (2 × 2 = 4). The "="
// form, 0, a non-number, a negative count and a missing value all fall back to one normal run with
// 2 calls.
const StressCase kStressCases[] = {
    {{"--stress", "3"}, true, 6},  {{"--stress", "2", "--dry-run"}, true, 4}, {{"--stress=3"}, false, 2},
    {{"--stress", "0"}, false, 2}, {{"--stress", "abc"}, false, 2},           {{"--stress", "-2"}, false, 2},
    {{"--stress"}, false, 2},
};

class RunAutoStressArguments : public RunAuto, public ::testing::WithParamInterface<StressCase> {};

TEST_P(RunAutoStressArguments, Case) {
  const StressCase& c = GetParam();
  repo.copyFixture("run_auto/single");
  repo.commit("init");
  RunResult r = run(c.args);
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(bin.calls("go").size(), c.goCalls);
  if (c.stress) {
    // Every stress row has its iteration count at args[1].
    EXPECT_TRUE(contains(r.out, "  i Stress testing 1 project(s) — " + c.args[1] + " iterations each\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "Stress Test Report")) << r.out;
    EXPECT_TRUE(contains(r.out, "  ./test ")) << r.out;
    // The default fake always passes, so no check is flaky.
    EXPECT_TRUE(contains(r.out, "✓ 0 of 2 checks are flaky\n")) << r.out;
  } else {
    EXPECT_TRUE(contains(r.out, "  i Running 1 project(s)...\n")) << r.out;
  }
}

INSTANTIATE_TEST_SUITE_P(Table, RunAutoStressArguments, ::testing::ValuesIn(kStressCases), [](const auto& info) {
  std::string name;
  for (const auto& a : info.param.args) name += a + " ";
  // "-2" and "2" would name two rows alike.
  return paramName(name) + "_" + std::to_string(info.index);
});

TEST_F(RunAuto, StressFindsFlakyChecks) {
  repo.copyFixture("run_auto/single");
  repo.commit("init");
  struct Case {
    std::string name;
    FakeSpec go;
    std::string flakyLine;
  };
  // The script keeps a flip file between calls. For "test", it alternates: it creates the file and
  // passes, then removes it and fails. Over 4 iterations, test is flaky and build is not. A check
  // that always fails is also counted as flaky.
  const Case cases[] = {
      // "test" fails every other time; "build" always passes.
      {"alternating test",
       {.script =
            "if [ \"$1\" = test ]; then if [ -e \"$d/flip\" ]; then rm \"$d/flip\"; exit 1; fi; : > \"$d/flip\"; fi"},
       "● 1 of 2 checks are flaky\n"},
      {"always failing", {.exitCode = 1}, "● 2 of 2 checks are flaky\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Adding "go" again replaces the previous spec for this case.
    bin.add("go", c.go);
    RunResult r = run({"--stress", "4"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(contains(r.out, c.flakyLine)) << r.out;
    EXPECT_TRUE(contains(r.out, "✗ flaky tests detected\n")) << r.out;
  }
  // Stress runs record no metrics and write no trace.
  EXPECT_FALSE(fs::exists(home.file(".brisko/runs.json")));
  EXPECT_FALSE(fs::exists(repo.file(".brisko/traces")));
}

TEST_F(RunAuto, DryRunListsProjects) {
  repo.copyFixture("run_auto/monorepo");
  repo.commit("init");
  // Dry run prints both banners, then one plan line per detected project in scan order, and
  // invokes no tool.
  RunResult r = run({"--dry-run"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(r.out,
            "════════════════════════════════════════\n"
            "               Brisko Run\n"
            "════════════════════════════════════════\n"
            "════════════════════════════════════════\n"
            "             Brisko Dry Run\n"
            "════════════════════════════════════════\n"
            "  i No brisko.yml — planning from auto-detected projects.\n"
            "\n"
            "Would run project: apps/web (go / )\n"
            "Would run project: packages/ui (go / )\n"
            "Would run project: packages/ui/lib (go / )\n"
            "Would run project: packages/uikit (go / )\n"
            "Would run project: . (node / )\n"
            "\n"
            "  ✓ Dry run complete. 5 project(s) planned, 0 executed.\n");
  EXPECT_TRUE(bin.calls("go").empty());
}

TEST_F(RunAuto, NoProjectsSucceedsInEveryMode) {
  repo.write("notes.txt", "nothing to build\n");
  repo.commit("init");
  // Plain, dry-run, stress and parallel modes each report the missing projects and exit 0 without
  // running anything.
  for (const auto& args : std::vector<std::vector<std::string>>{{}, {"--dry-run"}, {"--stress", "2"}, {"--parallel"}}) {
    SCOPED_TRACE(testing::PrintToString(args));
    RunResult r = run(args);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_TRUE(contains(r.out, "  ● No projects detected. Run: brisko init\n")) << r.out;
    EXPECT_FALSE(contains(r.out, "Running")) << r.out;
  }
  // Finding no projects writes no metrics record in any mode.
  EXPECT_FALSE(fs::exists(home.file(".brisko/runs.json")));
}

TEST_F(RunAuto, SequentialTrace) {
  repo.copyFixture("run_auto/single");
  repo.commit("init");
  RunResult r = run({"--trace"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  // --trace writes exactly one local-*.json file under the repository's .brisko/traces.
  auto files = fs::glob(repo.file(".brisko/traces/local-*.json"));
  ASSERT_TRUE(files && files->size() == 1u) << r.out;
  EXPECT_TRUE(contains(r.out, "  i Trace saved: " + files->front() + "\n  i View in Perfetto: brisko trace --open\n"))
      << r.out;

  auto events = json::parse(readFile(files->front()));
  ASSERT_TRUE(events && events->is_array());
  std::vector<std::string> seen;
  // Each event is reduced to "ph name cat tid" so the sequence can be compared as strings.
  for (const auto& e : *events) {
    seen.push_back(e["ph"].get<std::string>() + " " + e["name"].get<std::string>() + " " + e["cat"].get<std::string>() +
                   " " + std::to_string(e["tid"].get<int>()));
  }
  // Each check emits a B event and an X event with its own tid: build gets 1, test gets 2, in run
  // order.
  EXPECT_EQ(seen, (std::vector<std::string>{"B build go 1", "X build go 1", "B test go 2", "X test go 2"}));
  EXPECT_TRUE(contains(r.out, "\nEvent                            Duration\n")) << r.out;
  EXPECT_TRUE(contains(r.out, "\nbuild                          ")) << r.out;
}

TEST_F(RunAuto, ParallelTraceIsEmpty) {
  repo.copyFixture("run_auto/monorepo");
  repo.commit("init");
  RunResult r = run({"--parallel", "--trace", "--all"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  // The worker count is printed with the parallel mode line.
  EXPECT_TRUE(contains(r.out, "  i Parallel mode — 4 workers\n")) << r.out;
  // Results keep the project order whatever the completion order.
  EXPECT_EQ(ranChecks(r.out),
            (std::vector<std::string>{"apps/web/build", "apps/web/test", "packages/ui/build", "packages/ui/test",
                                      "packages/ui/lib/build", "packages/ui/lib/test", "packages/uikit/build",
                                      "packages/uikit/test", "tsc", "test", "build"}));
  auto files = fs::glob(repo.file(".brisko/traces/local-*.json"));
  ASSERT_TRUE(files && files->size() == 1u) << r.out;
  // A parallel run still writes a trace file, but it holds an empty array.
  EXPECT_EQ(readFile(files->front()), "[]\n");
  // A summary without rows: the table follows the rule line directly.
  EXPECT_TRUE(contains(r.out,
                       "\nEvent                            Duration\n"
                       "-----                            --------\n"
                       "  Check  "))
      << r.out;
}

TEST_F(RunAuto, SecurityScanOnlyAfterAPass) {
  repo.copyFixture("run_auto/single");
  repo.commit("init");
  RunResult r = run({"--security"});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  // The security step runs right after a pass; without brisko.yml it is skipped with a notice.
  EXPECT_TRUE(contains(r.out, "  ✓ All checks passed\n  ● brisko.yml not found, skipping security scan\n")) << r.out;

  // With go failing, the run fails and the security step does not run at all.
  bin.add("go", {.exitCode = 1});
  r = run({"--security"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_FALSE(contains(r.out, "security scan")) << r.out;

  // A run that found no project has nothing failed: the scan follows it too.
  TempRepo empty;
  // A repository with no detectable project; its run still counts as passed, so the scan step
  // follows it.
  empty.write("notes.txt", "nothing to build\n");
  empty.commit("init");
  r = runIn(empty.path(), {"--security"});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_TRUE(r.out.ends_with("  ● No projects detected. Run: brisko init\n  ● brisko.yml not found, skipping security scan\n"))
      << r.out;
}

// A blocking skill step fails a run whose checks all passed; the usage event and the
// run report go out only after a full pass.
TEST_F(RunAuto, BlockingSkillFailureSendsNothing) {
  repo.copyFixture("run_auto/single");
  repo.commit("init");
  repo.git("remote", "add", "origin", "https://github.com/acme/widgets.git");
  FakeHttpServer vendor;
  // The vendor server answers 204 to any request and records each one for inspection.
  vendor.setDefault({204, ""});
  const Env env = {{"BRISKO_VENDOR_API_URL", vendor.url()}};
  // Counts the telemetry and run-report posts. Each comparison adds 0 or 1.
  auto usagePosts = [&] {
    size_t n = 0;
    for (const auto& req : vendor.requests()) n += req.path == "/api/telemetry" || req.path == "/api/runs/report";
    return n;
  };

  // A skill step that exits 1 with on_fail: block.
  repo.write(".brisko/skills/gate.yml",
             "id: gate\nname: Gate\nsteps:\n  - name: policy\n    run: echo denied; exit 1\n    on_fail: block\n");
  // The third argument unsets BRISKO_NO_TELEMETRY, so telemetry is enabled for this run.
  RunResult r = run({}, env, {"BRISKO_NO_TELEMETRY"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(contains(r.out, "  ✗ [Gate] policy ")) << r.out;
  EXPECT_TRUE(contains(r.out, "✗ 1 check(s) failed\n")) << r.out;
  EXPECT_FALSE(contains(r.out, "All checks passed")) << r.out;
  (void)vendor.waitForRequests(1, 500ms);
  // After waiting up to 500 ms, neither the usage event nor the run report has arrived.
  EXPECT_EQ(usagePosts(), 0u);

  // The same run with a passing skill sends the usage event (which the exit awaits).
  repo.write(".brisko/skills/gate.yml",
             "id: gate\nname: Gate\nsteps:\n  - name: policy\n    run: echo allowed\n    on_fail: block\n");
  // The same run, now with a passing skill step.
  r = run({}, env, {"BRISKO_NO_TELEMETRY"});
  EXPECT_EQ(r.exitCode, 0) << r.out;
  // The usage event is expected to be among the recorded requests once this wait returns.
  ASSERT_TRUE(vendor.waitForRequests(1));
  bool sawRunEvent = false;
  for (const auto& req : vendor.requests()) {
    // Looks for a telemetry body whose event is "run" and whose stacks list is exactly ["go"].
    if (req.path != "/api/telemetry") continue;
    auto body = json::parse(req.body);
    sawRunEvent =
        sawRunEvent || (body && (*body)["event"] == "run" && (*body)["stacks"] == nlohmann::json::array({"go"}));
  }
  EXPECT_TRUE(sawRunEvent);
}

}  // namespace
}  // namespace brisko::testkit
