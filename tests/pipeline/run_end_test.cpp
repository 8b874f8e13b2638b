// The end of a run: the order of its steps on each road, the line that counts the checks
// not run, and the steps that follow the checks (notifications, skill steps and the
// security scan), called the way the run command calls them.
#include "pipeline/run_end.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "account/userconfig.h"
#include "base/context.h"
#include "base/strings.h"
#include "cli/cli.h"
#include "support/fake_http.h"
#include "support/kit.h"

namespace brisko::pipeline {
namespace {

using testkit::FakeHttpServer;
using testkit::stripAnsi;
using testkit::TempDir;
using testkit::TempRepo;
using namespace std::chrono_literals;

using ::brisko::testkit::ScopedEnv;

using ::brisko::testkit::ScopedChdir;

// Fixture that points HOME at a fresh temporary folder for each test, so the user configuration
// that account::saveConfig writes and the skill steps read stays inside it.
class RunEndSteps : public ::testing::Test {
 protected:
  void SetUp() override { home_.emplace("HOME", home.path()); }

  // The steps print through cli::Print, which the test captures from standard output. stopCapture
  // flushes stdout first so buffered text is not lost, then strips colour codes so expectations
  // can be plain text.
  static void startCapture() { testing::internal::CaptureStdout(); }
  static std::string stopCapture() {
    std::fflush(stdout);
    return stripAnsi(testing::internal::GetCapturedStdout());
  }

  TempDir home;

 private:
  // Held in an optional so it can be made in SetUp, once home has its path.
  std::optional<ScopedEnv> home_;
};

using testkit::contains;

// Steps that say on standard output that they were called, with the verdict they were
// handed, and answer as the case says; the lines the end prints itself fall in between.
class WatchedSteps : public EndSteps {
 public:
  // A case clears this to make deploys fail even when it is handed a passing verdict.
  bool deploysPass = true;
  bool skillBlocks = false;

  // Answers passed only when the end hands it a passing verdict and deploysPass holds. The fixed
  // URL lets the order show that notify receives the deploy outcome.
  DeployOutcome deploys(const ContextPtr&, const config::Pipeline&, const RunEnd&, const std::set<std::string>&,
                        bool passed) override {
    say("deploys", passed);
    return {passed && deploysPass, "https://deployed.example"};
  }
  bool skills(const ContextPtr&, const RunEnd&) override {
    say("skills");
    return skillBlocks;
  }
  void record(const RunOutcome& o, Road) override { say("record", o.passed); }
  // Fixed at 0.25 so the end's line reads "Saved ~$0.2500 vs GitHub Actions", which endOrder
  // matches word for word.
  double saved() override {
    say("saved");
    return 0.25;
  }
  void notify(const config::Pipeline&, const RunOutcome& o, const RunEnd&) override {
    say("notify", o.passed, " " + o.deployURL);
  }
  // Prints the result count, or "no results" when the outcome carries no checks, so the detected
  // road shows that index receives both results.
  void index(const ContextPtr&, const RunOutcome& o) override {
    say("index", o.checks != nullptr ? std::to_string(o.checks->Results.size()) + " results" : "no results");
  }
  void report(const RunOutcome& o) override { say("report", o.passed); }
  Status security(const ContextPtr&, const RunEnd&) override {
    say("security");
    return {};
  }
  void trace(const observe::Tracer&, const RunEnd&) override { say("trace"); }

 private:
  static void say(std::string_view step, std::string_view what = "", std::string_view more = "") {
    cli::Print(fmt::format("[{}{}{}{}]\n", step, what.empty() ? "" : " ", what, more));
  }
  static void say(std::string_view step, bool passed, std::string_view more = "") {
    say(step, std::string_view(passed ? "passed" : "failed"), more);
  }
};

// The steps' lines and the end's own lines that mark its order, as short names.
std::vector<std::string> endOrder(const std::string& out) {
  // Every output line is checked against every mark, so one line can add more than one name.
  // "Duration" stands for the results table header and "Failures:" for the failure summary.
  static const std::pair<std::string_view, std::string_view> marks[] = {
      {"Total: ", "Total"},          {"Pipeline passed", "Pipeline passed"}, {"All checks passed", "All checks passed"},
      {"Saved ~$0.2500 vs GitHub Actions", "Saved"}, {"Duration", "table"}, {"Failures:", "failures"},
      {"No check ran", "No check ran"},
  };
  std::vector<std::string> order;
  for (std::string_view line : splitLines(out)) {
    // Bracketed lines come from WatchedSteps and are kept whole, verdict included.
    if (line.starts_with("[")) order.emplace_back(line);
    for (const auto& [text, name] : marks) {
      if (contains(line, text)) order.emplace_back(name);
    }
  }
  return order;
}

TEST_F(RunEndSteps, EachRoadEndsInItsOrder) {
  struct Case {
    std::string name;
    Road road;
    bool checksPass = true;
    bool deploysPass = true;
    bool skillBlocks = false;
    std::vector<std::string> want;
    std::string error;
  };
  // On the engine road skill steps run before deploys, and a block hands deploys a failed verdict.
  // On the stages road deploys come first, and a failed deploy skips the skill steps. The detected
  // road traces, records the checks' verdict and prints the table before the skills. In every case
  // the security step appears only when the run passed.
  const std::vector<Case> cases = {
      {"engine", Road::Engine, true, true, false,
       {"[skills]", "[deploys passed]", "Total", "[record passed]", "[notify passed https://deployed.example]",
        "Pipeline passed", "[security]"}},
      {"engine, a blocking skill step keeps the deploys back", Road::Engine, true, true, true,
       {"[skills]", "[deploys failed]", "Total", "[record failed]", "[notify failed https://deployed.example]"},
       "pipeline failed"},
      {"engine, a failed check", Road::Engine, false, true, false,
       {"[skills]", "[deploys failed]", "Total", "[record failed]", "[notify failed https://deployed.example]"},
       "pipeline failed"},
      {"simple runner", Road::Stages, true, true, false,
       {"[deploys passed]", "[skills]", "Total", "[record passed]", "[notify passed https://deployed.example]",
        "Pipeline passed", "[security]"}},
      {"simple runner, a failed deploy runs no skill step", Road::Stages, true, false, false,
       {"[deploys passed]", "Total", "[record failed]", "[notify failed https://deployed.example]"},
       "pipeline failed"},
      {"simple runner, a blocking skill step", Road::Stages, true, true, true,
       {"[deploys passed]", "[skills]", "Total", "[record failed]", "[notify failed https://deployed.example]"},
       "pipeline failed"},
      {"no pipeline file", Road::Detected, true, true, false,
       {"[trace]", "[record passed]", "table", "[skills]", "[saved]", "Saved", "[index 2 results]",
        "All checks passed", "[usage event]", "[report passed]", "[security]"}},
      {"no pipeline file, a failed check", Road::Detected, false, true, false,
       {"[trace]", "[record failed]", "table", "[skills]", "[saved]", "Saved", "[index 2 results]", "failures"},
       "1 check(s) failed"},
      // The record is the checks' verdict; the blocking step counts as one failed check.
      {"no pipeline file, a blocking skill step", Road::Detected, true, true, true,
       {"[trace]", "[record passed]", "table", "[skills]", "[saved]", "Saved", "[index 2 results]", "failures"},
       "1 check(s) failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WatchedSteps steps;
    steps.deploysPass = c.deploysPass;
    steps.skillBlocks = c.skillBlocks;
    // Security is on, so every passing case must end with "[security]".
    const RunEnd end{.security = true};
    const config::Pipeline pipeline;
    const observe::Tracer tracer;
    RunChecks checks;
    if (c.road == Road::Detected) {
      runner::Run run;
      // web/lint always passes and web/test follows the case, so index always reports 2 results
      // and a single failure yields "1 check(s) failed".
      run.Results = {{.Check = "web/lint", .Passed = true}, {.Check = "web/test", .Passed = c.checksPass}};
      run.Passed = c.checksPass;
      // The usage event prints its own marker, so its place after "All checks passed" and before
      // the report shows in the order.
      checks = ProjectsRan{
          .run = std::move(run), .tracer = &tracer, .usageEvent = [] { cli::Print("[usage event]\n"); }};
    } else if (c.road == Road::Engine) {
      ExecuteResult result{.Passed = c.checksPass, .Elapsed = 2s};
      result.Stages.push_back({.Name = "test", .Passed = c.checksPass, .Checks = {{.Name = "unit", .Passed = c.checksPass}}});
      checks = EngineRan{.pipeline = &pipeline, .result = std::move(result)};
    } else {
      // This road carries a stage summary and measured timing instead of per-check results.
      checks = StagesRan{.pipeline = &pipeline,
                         .stages = {.passed = c.checksPass, .checksRan = true},
                         .timing = RunTiming::measured(2s)};
    }

    startCapture();
    Status st = endRun(Context::background(), std::move(checks), end, steps);
    const std::string out = stopCapture();

    EXPECT_EQ(endOrder(out), c.want) << out;
    if (c.error.empty()) {
      EXPECT_TRUE(st) << st.error().message();
    } else {
      ASSERT_FALSE(st);
      EXPECT_EQ(st.error().message(), c.error);
    }
  }
}

TEST(RunEndLine, CountsTheChecksNotRunByWhy) {
  struct Case {
    ChecksNotRun notRun;
    std::string want;
  };
  // An empty count gives an empty line. One reason alone gives a sentence with singular or plural
  // wording. Several reasons give the total and then each nonzero reason in the order guarded,
  // condition, only_on, branch, e.g. 1 + 2 + 1 + 4 = 8.
  const Case cases[] = {
      {{}, ""},
      {{.guarded = 1}, "1 check guarded in brisko.yml was not run"},
      {{.guarded = 7}, "7 checks guarded in brisko.yml were not run"},
      {{.condition = 1}, "1 check skipped by its condition was not run"},
      {{.condition = 2}, "2 checks skipped by their conditions were not run"},
      {{.onlyOn = 3}, "3 checks left out by only_on were not run"},
      {{.otherBranch = 1}, "1 check skipped on this branch was not run"},
      {{.guarded = 2, .condition = 1}, "3 checks were not run: 2 guarded in brisko.yml, 1 skipped by its condition"},
      {{.guarded = 1, .condition = 2, .onlyOn = 1, .otherBranch = 4},
       "8 checks were not run: 1 guarded in brisko.yml, 2 skipped by their conditions, 1 left out by only_on, 4 "
       "skipped on this branch"},
  };
  for (const Case& c : cases) EXPECT_EQ(notRunLine(c.notRun), c.want);
}

// Three pipelines with nothing to notify: one with only an email address, one with no Notify at
// all, and a null pointer.
TEST_F(RunEndSteps, NoNotificationsWithoutTargets) {
  TempDir dir;
  config::Pipeline emailOnly;
  emailOnly.Notify = config::NotifyConfig{.Email = "dev@example.com"};
  config::Pipeline none;

  testkit::LogCapture logs;
  startCapture();
  sendPipelineNotifications(&emailOnly, true, 1s, dir.path(), "");
  sendPipelineNotifications(&none, true, 1s, dir.path(), "");
  sendPipelineNotifications(nullptr, true, 1s, dir.path(), "");
  // None of the three calls may write anything to standard output or to the log.
  EXPECT_EQ(stopCapture(), "");
  EXPECT_TRUE(logs.lines().empty());
}

TEST_F(RunEndSteps, SkillStepsRunReportAndBlock) {
  TempDir project;
  // alpha has three steps. One passes, one prints four lines and exits 3, and one passes only if
  // it runs in the project folder, where alpha-marker is written.
  project.write(".brisko/skills/alpha.yml",
                "id: alpha\nname: Alpha\nsteps:\n"
                "  - name: ok\n    run: echo fine\n"
                "  - name: flaky\n    run: \"printf 'one\\ntwo\\n>\\nthree\\n'; exit 3\"\n"
                "  - name: where\n    run: test -f alpha-marker\n");
  // beta's step fails with on_fail: block and echoes $CI, so the output shows the environment the
  // steps run with.
  project.write(".brisko/skills/beta.yml",
                "id: beta\nname: Beta\nsteps:\n  - name: gate\n    run: echo CI is $CI; exit 1\n    on_fail: block\n");
  project.write("alpha-marker", "");

  FakeHttpServer vendor;
  // The vendor API answers 204 to every request, and telemetry is switched on with the opt-out set
  // to 0, so invocation reports are sent.
  vendor.setDefault({204, ""});
  ScopedEnv api("BRISKO_VENDOR_API_URL", vendor.url());
  ScopedEnv enabled("BRISKO_TELEMETRY_ENABLED", "1");
  ScopedEnv optOut("BRISKO_NO_TELEMETRY", "0");
  // The token is saved into the temporary HOME, and each report must carry it as a bearer token.
  account::briskoConfig cfg;
  cfg.Token = "tok-9";
  ASSERT_TRUE(account::saveConfig(cfg));

  startCapture();
  bool blocked = runInstalledSkills(Context::background(), project.path(), {});
  std::string out = stopCapture();

  // Only beta's step blocks, so blocked is true; alpha's failure alone does not block, as the next
  // test shows.
  EXPECT_TRUE(blocked);
  // rfind at position 0 tests a prefix: the output starts with the count of all four steps, then
  // alpha's first step.
  EXPECT_EQ(out.rfind("\n  i Running 4 installed skill step(s)...\n  ✓ [Alpha] ok ", 0), 0u) << out;
  EXPECT_TRUE(contains(out, "\n  ✗ [Alpha] flaky ")) << out;
  // The failed step's tail is indented four spaces, and the lone ">" line does not appear between
  // "two" and "three".
  EXPECT_TRUE(contains(out, "\n    two\n    three\n  ✓ [Alpha] where ")) << out;
  EXPECT_TRUE(contains(out, "\n  ✗ [Beta] gate ")) << out;
  EXPECT_TRUE(contains(out, "\n    CI is true\n")) << out;

  // One report per skill, with the saved token.
  ASSERT_TRUE(vendor.waitForRequests(2));
  // Waiting 200ms for a third request must time out, which leaves exactly two reports, one per
  // skill.
  EXPECT_FALSE(vendor.waitForRequests(3, 200ms));
  std::vector<std::string> paths;
  for (const auto& r : vendor.requests()) {
    paths.push_back(r.path);
    EXPECT_EQ(r.header("Authorization"), "Bearer tok-9");
  }
  // Sorted so the comparison does not depend on the order in which the reports arrived.
  std::sort(paths.begin(), paths.end());
  EXPECT_EQ(paths, (std::vector<std::string>{"/api/skills/alpha/events/invoke", "/api/skills/beta/events/invoke"}));

  // The telemetry opt-out, from the environment or the user configuration, holds for
  // the invocation reports too; the steps still run.
  for (bool fromConfig : {false, true}) {
    SCOPED_TRACE(fromConfig ? "no_telemetry in the configuration" : "BRISKO_NO_TELEMETRY=1");
    // Requests from the earlier call are cleared so that the 200ms wait sees only this round.
    vendor.clearRequests();
    std::optional<ScopedEnv> env;
    if (fromConfig) {
      // This round comes second, so the environment round ran against a configuration without
      // NoTelemetry.
      cfg.NoTelemetry = true;
      ASSERT_TRUE(account::saveConfig(cfg));
    } else {
      env.emplace("BRISKO_NO_TELEMETRY", "1");
    }
    startCapture();
    // The steps still run and still block, but no report may reach the vendor within 200ms.
    EXPECT_TRUE(runInstalledSkills(Context::background(), project.path(), {}));
    EXPECT_TRUE(contains(stopCapture(), "\n  ✗ [Beta] gate "));
    EXPECT_FALSE(vendor.waitForRequests(1, 200ms));
  }
}

TEST_F(RunEndSteps, SkillFailuresWithoutBlockDoNotFailTheRun) {
  TempDir project;
  project.write(".brisko/skills/s.yml", "id: s\nname: S\nsteps:\n  - name: bad\n    run: exit 1\n");
  startCapture();
  // A failing step without on_fail: block prints its ✗ line, yet runInstalledSkills returns false.
  EXPECT_FALSE(runInstalledSkills(Context::background(), project.path(), {}));
  EXPECT_TRUE(contains(stopCapture(), "  ✗ [S] bad "));

  // Nothing installed: nothing printed.
  TempDir bare;
  startCapture();
  // A project with no skill files prints nothing, not even the "Running ... skill step(s)" line,
  // and does not block.
  EXPECT_FALSE(runInstalledSkills(Context::background(), bare.path(), {}));
  EXPECT_EQ(stopCapture(), "");
}

TEST_F(RunEndSteps, SecurityScanAfterTheRun) {
  // Written as the third line of the file; the scan reports it as a hardcoded secret at
  // brisko.yml:3.
  const std::string secretLine = "token: AK" "IAABCDEFGHIJKLMNOP\n";
  struct Case {
    std::string name;
    std::optional<std::string> file;  // brisko.yml content; nullopt: no file
    std::string error;
    std::vector<std::string> outputs;  // in order
  };
  const std::vector<Case> cases = {
      {"no pipeline file", std::nullopt, "", {"  ● brisko.yml not found, skipping security scan\n"}},
      {"critical and high",
       "lint test snyk\ndeploy: now\n" + secretLine,
       "security scan found critical issues",
       {"Brisko Security Scan", "  i Risk Score: 40/100 • Findings: 2\n", "  i Scan completed in ",
        "\nFound 2 issues: 1 critical, 1 high\n\n", "  ✗ [critical]\n",
        "  secrets: Hardcoded Secret Detected\n    brisko.yml:3\n"
        "    Fix: Remove the secret and use environment variables or secrets management\n",
        "  ● [high]\n",
        "  branch-security: Missing Branch Protection for Deployments\n    brisko.yml:0\n"
        "    Fix: Restrict deployments to protected branches only\n"}},
      {"only lower severities", "deploy: now\n", "",
       {"  ● [high]\n", "  i [medium]\n", "  configuration: Missing Lint Step\n"}},
      {"clean", "lint test snyk\n", "", {"  i Risk Score: 0/100 • Findings: 0\n", "  ✓ No security issues found\n"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    if (c.file) dir.write("brisko.yml", *c.file);
    startCapture();
    // runPostSecurity reads brisko.yml from the folder; without the file it prints a skip line and
    // succeeds.
    Status st = runPostSecurity(Context::background(), dir.path());
    std::string out = stopCapture();
    if (c.error.empty()) {
      EXPECT_TRUE(st) << st.error().message();
    } else {
      ASSERT_FALSE(st);
      EXPECT_EQ(st.error().message(), c.error);
    }
    // Each expected piece must appear after the end of the previous one, so the list checks order
    // as well as presence.
    size_t at = 0;
    for (const auto& want : c.outputs) {
      size_t p = out.find(want, at);
      ASSERT_NE(p, std::string::npos) << "missing in order: " << want << "\n" << out;
      at = p + want.size();
    }
  }

  // A pipeline path that cannot be read fails the scan.
  TempDir dir;
  // A folder named brisko.yml exists but cannot be read as a file. The scan must fail with the
  // read error wrapped twice and print a ✗ line.
  ASSERT_EQ(::mkdir(dir.file("brisko.yml").c_str(), 0755), 0);
  startCapture();
  Status st = runPostSecurity(Context::background(), dir.path());
  std::string out = stopCapture();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "security scan: read config: read " + dir.file("brisko.yml") + ": is a directory");
  EXPECT_TRUE(contains(out, "  ✗ Security scan failed: read config: ")) << out;
}

TEST_F(RunEndSteps, ScanDurationIsRoundedToMilliseconds) {
  struct Case {
    std::chrono::nanoseconds d;
    std::string text;
  };
  // Durations round to the nearest millisecond, half up: 1499999ns gives 1ms, 1500000ns gives 2ms
  // and 2345678901ns gives 2.346s, while zero prints "0s".
  for (const auto& c : std::vector<Case>{{0ns, "0s"}, {1499999ns, "1ms"}, {1500000ns, "2ms"}, {2345678901ns, "2.346s"}}) {
    security::PipelineScanResult r;
    r.Duration = c.d;
    // The summary is the clean-scan text; only the duration line is checked.
    r.Summary = "No security issues found";
    startCapture();
    printSecurityResults(r);
    EXPECT_TRUE(contains(stopCapture(), "  i Scan completed in " + c.text + "\n")) << c.text;
  }
}

}  // namespace
}  // namespace brisko::pipeline
