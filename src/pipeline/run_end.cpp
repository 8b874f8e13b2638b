/*
 * Finishes a run after its checks: endRun sends an interrupted run to interruptedEnd with the
 * checks it stopped, otherwise it visits the RunChecks variant to pick the road, printing the
 * engine's results before the shared pipeline ending or taking the detected-projects ending. Both
 * endings reach beyond the terminal only through an EndSteps object, whose methods wrap the free
 * functions further down, so a test can replace them. The pipeline ending threads one RunOutcome
 * through the deploys and skill steps, either of which can clear its passed flag, before timing,
 * recording and notifying. record and saved share history_, which only the detected road fills, so
 * saved gives 0 on the other roads.
 */
#include "pipeline/run_end.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstddef>
#include <ctime>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "account/run_report.h"
#include "account/userconfig.h"
#include "base/gotext.h"
#include "base/paths.h"
#include "base/process.h"
#include "base/strings.h"
#include "cli/cli.h"
#include "heal/run_index.h"
#include "observe/metrics.h"
#include "observe/trace_files.h"
#include "observe/tracer.h"
#include "pipeline/run_deploy.h"
#include "pipeline/run_report.h"
#include "skill/skill.h"

namespace brisko::pipeline {

using std::chrono::nanoseconds;

namespace {

// The run's last line. A run in which no check ran tested nothing and never says it
// passed; it still succeeds, as nothing failed: a pre-push hook lets a push through whose
// branch the pipeline has nothing for (every stage guarded, left out by only_on or
// empty), instead of blocking it until the hook is skipped by hand. A passing run in
// which checks were not run says how many, so guarded tests are not taken as passed.
Status lastLine(bool passed, const StagesOutcome& stages) {
  // The failure test comes first, so a failed run never gets the "no check ran" warning.
  if (!passed) return fail("pipeline failed");
  if (!stages.checksRan) {
    cli::Warn("No check ran — nothing was tested (every stage was skipped or has nothing to run)");
    // Succeeds with only the warning; no "Pipeline passed" and no not-run line.
    return {};
  }
  cli::Success("Pipeline passed");
  // notRunLine returns "" when every count is zero, so nothing extra prints then.
  if (const std::string notRun = notRunLine(stages.notRun); !notRun.empty()) cli::NotRun(notRun);
  return {};
}

}  // namespace

RunTiming RunTiming::startingNow() {
  // Both clocks are read together: steady for measuring elapsed, system for the wall start that
  // the history gets; elapsed stays empty so endPipelineRun measures up to its own now.
  return {.start = std::chrono::steady_clock::now(), .startWall = std::chrono::system_clock::now(), .elapsed = {}};
}

// Only elapsed is set; endPipelineRun then derives the start by subtracting it from the current
// wall time.
RunTiming RunTiming::measured(nanoseconds elapsed) { return {.elapsed = elapsed}; }

StagesOutcome outcomeOf(const ExecuteResult& res) {
  StagesOutcome out;
  out.passed = res.Passed;
  for (const auto& s : res.Stages) {
    // Only passing stages go in; the deploy rules read this set.
    if (s.Passed) out.passedStages.insert(s.Name);
  }
  out.checksRan = res.ChecksRan();
  out.notRun = res.NotRun;
  return out;
}

std::string notRunLine(const ChecksNotRun& notRun) {
  struct Reason {
    std::size_t count;
    std::string_view one, many;
  };
  // The order of this table fixes the order of the parts in the joined line.
  const Reason reasons[] = {
      {notRun.guarded, "guarded in brisko.yml", "guarded in brisko.yml"},
      {notRun.condition, "skipped by its condition", "skipped by their conditions"},
      {notRun.onlyOn, "left out by only_on", "left out by only_on"},
      {notRun.otherBranch, "skipped on this branch", "skipped on this branch"},
      {notRun.notApproved, "not approved", "not approved"},
  };
  std::vector<std::string> parts;
  std::string_view onlyWhy;  // the reason, when there is one
  for (const Reason& r : reasons) {
    if (r.count == 0) continue;
    // Overwritten for each nonzero reason; it is read only when exactly one part exists, and then
    // it is that reason's phrase.
    onlyWhy = r.count == 1 ? r.one : r.many;
    parts.push_back(fmt::format("{} {}", r.count, onlyWhy));
  }
  const std::size_t total = notRun.total();
  // Empty when all five counts are zero, whatever total() returns.
  if (parts.empty()) return "";
  if (parts.size() == 1) {
    // With guarded 7 and the rest 0, and total() 7: "7 checks guarded in brisko.yml were not run".
    return fmt::format("{} {} {} {} not run", total, total == 1 ? "check" : "checks", onlyWhy,
                       total == 1 ? "was" : "were");
  }
  // With guarded 2, condition 1 and total() 3: "3 checks were not run: 2 guarded in brisko.yml, 1
  // skipped by its condition".
  return fmt::format("{} checks were not run: {}", total, join(parts, ", "));
}

DeployOutcome EndSteps::deploys(const ContextPtr& ctx, const config::Pipeline& p, const RunEnd& end,
                                const std::set<std::string>& passedStages, bool passed) {
  // Deploys run in end.work, not end.dir, and the current verdict goes in as stagesPassed.
  return maybeRunDeploys(ctx, end.work, p, end.branch, passedStages, passed, end.run);
}

bool EndSteps::skills(const ContextPtr& ctx, const RunEnd& end) {
  // Skills are loaded from end.dir but run in end.work when that is set.
  return runInstalledSkills(ctx, end.dir, end.run, end.work);
}

void EndSteps::record(const RunOutcome& outcome, Road road) {
  // Engine and Stages roads record directly and leave history_ untouched.
  if (road != Road::Detected) {
    observe::recordPipelineRun(outcome.passed, outcome.elapsed, outcome.started);
    return;
  }
  // The saving line reads the whole history back, which a run of brisko.yml never pays for.
  history_ = observe::RecordingCollector();
  // Each detected record replaces history_ with a new collector, so saved reads the history as
  // this record left it.
  history_->Record(observe::localRunRecord(outcome.passed, outcome.elapsed, outcome.started));
}

// 0 when no detected record was made, so the saving line never prints on the pipeline roads.
double EndSteps::saved() { return history_ ? history_->BuildMetricsSummary().TotalCostSaved : 0; }

void EndSteps::notify(const config::Pipeline& p, const RunOutcome& outcome, const RunEnd& end) {
  sendPipelineNotifications(&p, outcome.passed, outcome.elapsed, end.dir, outcome.deployURL);
}

void EndSteps::index(const ContextPtr& ctx, const RunOutcome& outcome) {
  // checks is set only by endProjectsRun, so a null pointer means nothing to index.
  if (outcome.checks != nullptr) heal::maybeIndexRunForSemanticHeal(ctx, *outcome.checks);
}

void EndSteps::report(const RunOutcome& outcome) {
  if (outcome.checks != nullptr) account::reportRun(account::reportedRunOf(*outcome.checks));
}

Status EndSteps::security(const ContextPtr& ctx, const RunEnd& end) { return runPostSecurity(ctx, end.dir); }

void EndSteps::trace(const observe::Tracer& tracer, const RunEnd& end) {
  // The two info lines print only when the trace file was written; the summary prints either way.
  if (auto path = observe::WriteTraceFile(tracer, end.dir, fmt::format("local-{}", static_cast<long long>(std::time(nullptr))))) {
    cli::Info("Trace saved: " + *path);
    cli::Info("View in Perfetto: brisko trace --open");
  }
  observe::PrintTraceSummary(tracer);
}

namespace {

// Merges the lambdas below into one callable so std::visit gets one handler per alternative.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

const config::Pipeline& pipelineOf(const config::Pipeline* p) {
  // A default Pipeline with static lifetime, so a missing pipeline still yields a reference that
  // outlives the call.
  static const config::Pipeline none;
  return p != nullptr ? *p : none;
}

// After the stages of a run of brisko.yml, in the order of road (Engine or Stages).
Status endPipelineRun(const ContextPtr& ctx, const config::Pipeline& p, const StagesOutcome& stages,
                      const RunTiming& timing, Road road, const RunEnd& end, EndSteps& steps) {
  // Starts as the stages' verdict; the deploys and skill steps may overwrite it.
  RunOutcome out{.passed = stages.passed};
  const auto deploys = [&] {
    // The deploys receive the current verdict and their own passed replaces it wholly, so on the
    // Engine road a blocking skill failure is passed to them as false.
    DeployOutcome d = steps.deploys(ctx, p, end, stages.passedStages, out.passed);
    out.passed = d.passed;
    out.deployURL = std::move(d.url);
  };
  // A blocking skill step fails the run on either road.
  const auto skills = [&] {
    out.skillBlocked = steps.skills(ctx, end);
    // The skill steps can only lower the verdict, never raise it.
    if (out.skillBlocked) out.passed = false;
  };
  // Engine runs skills then deploys, with an interrupt check between; Stages runs deploys first
  // and skills only after passing deploys.
  if (road == Road::Engine) {
    skills();
    if (proc::interrupted()) return interruptedEnd(end.dir, {});
    deploys();
  } else {
    deploys();
    if (out.passed && !proc::interrupted()) skills();
  }
  // Checked before returning to the tree, so an interrupt here leaves nothing recorded or
  // notified.
  if (proc::interrupted()) return interruptedEnd(end.dir, {});
  // Back in the developer's tree before the timing, history and notifications.
  if (end.away != nullptr) end.away->back();

  // The engine's own measure when given, otherwise steady time since the first stage.
  out.elapsed =
      timing.elapsed.value_or(std::chrono::duration_cast<nanoseconds>(std::chrono::steady_clock::now() - timing.start));
  // For a measured run, started is now minus elapsed: an elapsed of 90 s gives a start 90 s before
  // this line.
  out.started = timing.elapsed ? std::chrono::system_clock::now() -
                                     std::chrono::duration_cast<std::chrono::system_clock::duration>(out.elapsed)
                               : timing.startWall;
  cli::Print("\n");
  cli::Info("Total: " + runDuration(out.elapsed));
  steps.record(out, road);
  steps.notify(p, out, end);
  // A failed run returns "pipeline failed" here, so the security scan only follows a passing run.
  if (auto st = lastLine(out.passed, stages); !st) return st;
  if (end.security) return steps.security(ctx, end);
  return {};
}

// After the checks of a run of detected projects.
Status endProjectsRun(const ContextPtr& ctx, const ProjectsRan& ran, const RunEnd& end, EndSteps& steps) {
  // No project found: at most the security scan, with nothing recorded.
  if (!ran.run) return end.security ? steps.security(ctx, end) : ok();  // no project was found
  const runner::Run& run = *ran.run;
  // The trace is written before anything else of this road.
  if (ran.tracer != nullptr) steps.trace(*ran.tracer, end);
  // checks points into ran.run, which lives for this call only.
  RunOutcome out{.passed = run.Passed, .elapsed = run.Elapsed, .started = run.Started, .checks = &run};
  // Recorded before the skill steps, so the history holds the checks' verdict, not the skills'
  // block.
  steps.record(out, Road::Detected);
  printRunResults(run);
  out.skillBlocked = steps.skills(ctx, end);
  // An interrupt here stops the rest, though the history line was already recorded.
  if (proc::interrupted()) return interruptedEnd(end.dir, {});
  if (out.skillBlocked) out.passed = false;

  // The saving is over the whole stored history, so even a very short run shows it.
  if (double saved = steps.saved(); saved > 0) {
    // The saving is printed with four decimals.
    cli::Info("Saved ~$" + gotext::formatFloatPrec(saved, 4) + " vs GitHub Actions");
  }
  // Indexed whether the run passed or failed.
  steps.index(ctx, out);

  if (out.passed) {
    cli::Success("All checks passed");
    // The usage event is sent only on a full pass and only when one was set.
    if (ran.usageEvent) ran.usageEvent();
    steps.report(out);
    return end.security ? steps.security(ctx, end) : ok();
  }
  printFailureSummary(run);
  // A blocking skill adds one: 2 failed checks plus a block give "3 check(s) failed", and a block
  // alone gives "1 check(s) failed".
  auto failed = std::ranges::count_if(run.Results, [](const runner::Result& r) { return !r.Passed; });
  if (out.skillBlocked) ++failed;
  return fail(fmt::format("{} check(s) failed", failed));
}

// A detected check an interrupt stopped. Its log is named by its project's folder (the
// run's own folder by its name) and the check's name.
StoppedCheck stoppedProjectCheck(const runner::Result& r, const std::string& dir) {
  // The check name splits at its last slash into folder and check; with no slash, folder is "" and
  // the check is the whole name.
  const std::size_t slash = r.Check.rfind('/');
  std::string folder = slash == std::string::npos ? "" : r.Check.substr(0, slash);
  // With dir "/w": "/w/lint" gives folder "w" (the base name of dir), and "/w/api/test" gives
  // folder "api", check "test".
  if (folder == dir) {
    folder = fs::baseName(dir);
  } else if (folder.starts_with(dir + "/")) {
    folder.erase(0, dir.size() + 1);
  }
  return {.shown = escapeControls(r.Check),
          .stage = folder,
          .check = slash == std::string::npos ? r.Check : r.Check.substr(slash + 1),
          .command = r.Command,
          .output = r.Output,
          .duration = r.Duration,
          .signal = r.Interrupted};
}

// The checks of a run that an interrupt stopped and that their road has not reported yet
// (the simple runner reports each as it stops).
std::vector<StoppedCheck> stoppedChecks(const RunChecks& checks, const std::string& dir) {
  std::vector<StoppedCheck> out;
  // A nonzero Interrupted is the stopping signal; StagesRan adds nothing since the simple runner
  // already reported its stopped checks.
  if (const auto* engine = std::get_if<EngineRan>(&checks)) {
    for (const StageResult& s : engine->result.Stages) {
      for (const CheckResult& c : s.Checks) {
        if (c.Interrupted == 0) continue;
        out.push_back({.shown = shownName(c.Name),
                       .stage = s.Name,
                       .check = c.Name,
                       .command = c.Command,
                       .output = c.Output,
                       .duration = c.Duration,
                       .signal = c.Interrupted});
      }
    }
  } else if (const auto* projects = std::get_if<ProjectsRan>(&checks); projects != nullptr && projects->run) {
    // Only when a run exists; a run that found no project has nothing stopped.
    for (const runner::Result& r : projects->run->Results) {
      if (r.Interrupted != 0) out.push_back(stoppedProjectCheck(r, dir));
    }
  }
  return out;
}

// The engine's results: per stage its verdict and duration, per check its line, and the
// last output lines of each failed one.
void printEngineResults(const std::vector<StageResult>& stages) {
  for (const auto& s : stages) {
    cli::Print("\n");
    // The retry note appears only after at least one retry.
    std::string suffix = s.Retries >= 1 ? fmt::format(" (retried {}x)", s.Retries) : "";
    const auto skipped = std::ranges::count_if(s.Checks, [](const CheckResult& c) { return c.Skipped; });
    // A passing stage whose checks were all skipped, including a stage with no checks at all (0
    // equals 0), prints as nothing to run.
    if (s.Passed && static_cast<std::size_t>(skipped) == s.Checks.size()) {
      cli::NotRun(nothingToRun(shownName(s.Name), s.Guarded, static_cast<std::size_t>(skipped)));
    } else if (s.Passed) {
      cli::Success(fmt::format("{} passed ({}){}", shownName(s.Name), runDuration(s.Duration), suffix));
    } else {
      cli::Error(fmt::format("{} failed ({}){}", shownName(s.Name), runDuration(s.Duration), suffix));
    }
    for (const auto& c : s.Checks) {
      if (c.Skipped) {
        cli::Print(fmt::format("    {} {} {}\n", cli::OpenMark, shownName(c.Name), cli::Dim("skipped")));
        continue;
      }
      if (c.Passed) {
        cli::Print(
            fmt::format("    {} {} {}\n", cli::CheckMark, shownName(c.Name), cli::Dim(runDuration(c.Duration))));
        continue;
      }
      // An allowed failure gets its own head and a note after its output lines.
      if (c.Allowed) {
        cli::Print(allowedFailureHead(shownName(c.Name), runDuration(c.Duration)));
      } else {
        cli::Print(fmt::format("    {} {} {}\n", cli::CrossMark, cli::Red(shownName(c.Name)),
                               cli::Dim(runDuration(c.Duration))));
      }
      // The last two output lines of each failed check, indented under it.
      for (const auto& line : lastLines(c.Output, 2)) cli::Print("      " + cli::Dim(line) + "\n");
      if (c.Allowed) cli::Print(allowedFailureNote());
    }
  }
}

}  // namespace

Status endRun(const ContextPtr& ctx, RunChecks checks, const RunEnd& end) {
  // A default EndSteps performs the real actions.
  EndSteps steps;
  return endRun(ctx, std::move(checks), end, steps);
}

Status endRun(const ContextPtr& ctx, RunChecks checks, const RunEnd& end, EndSteps& steps) {
  // Checked before any road, with the stopped checks gathered from whichever alternative ran.
  if (proc::interrupted()) return interruptedEnd(end.dir, stoppedChecks(checks, end.dir));
  return std::visit(
      Overloaded{[&](const StagesRan& s) {
                   // The simple runner supplies its own timing; the engine's result is converted
                   // through outcomeOf and measured.
                   return endPipelineRun(ctx, pipelineOf(s.pipeline), s.stages, s.timing, Road::Stages, end, steps);
                 },
                 [&](const EngineRan& e) {
                   printEngineResults(e.result.Stages);
                   return endPipelineRun(ctx, pipelineOf(e.pipeline), outcomeOf(e.result),
                                         RunTiming::measured(e.result.Elapsed), Road::Engine, end, steps);
                 },
                 [&](const ProjectsRan& p) { return endProjectsRun(ctx, p, end, steps); }},
      checks);
}

Status interruptedEnd(const std::string& dir, const std::vector<StoppedCheck>& stopped) {
  std::string report;
  for (const StoppedCheck& c : stopped) {
    // Called once per stopped check, before writing that check's log; an empty list makes no log
    // folder.
    initRunLogDir(dir);
    report += failedCheckReport({.name = c.shown,
                                 .duration = runDuration(c.duration),
                                 .command = c.command,
                                 .output = c.output,
                                 .stoppedBy = c.signal,
                                 .log = writeCheckLog(c.stage, c.check, c.command, c.output, c.signal)});
  }
  // The report prints only when some check was stopped.
  if (!report.empty()) cli::Print("\n" + report);
  const std::string logs = keptLogsDir();
  // Without kept logs the warning is the plain message.
  cli::Warn(logs.empty() ? std::string("Run interrupted") : "Run interrupted — check logs kept in " + logs);
  // Every interrupted end fails, whatever the checks did.
  return fail("interrupted");
}

Status endStressRun(const std::string& dir, const std::vector<runner::StressResult>& results) {
  // An interrupt skips the stress report entirely.
  if (proc::interrupted()) return interruptedEnd(dir, {});
  runner::PrintStressReport(results);
  // Any single result with a flake rate above zero fails the whole stress run.
  if (std::ranges::any_of(results, [](const runner::StressResult& r) { return r.FlakeRate > 0; })) {
    return fail("flaky tests detected");
  }
  return ok();
}

// ---- notifications ----

void sendRunEvent(const config::NotifyConfig& cfg, const notify::NotifyEvent& event) {
  // "Notifications sent" prints only when dispatch reports that it sent something.
  if (notify::dispatchNotifications(cfg, event)) cli::Info("Notifications sent");
}

void sendPipelineNotifications(const config::Pipeline* pipeline, bool passed, nanoseconds elapsed,
                               const std::string& dir, const std::string& deployURL) {
  // Nothing is sent without a pipeline or without its notify section.
  if (pipeline == nullptr || !pipeline->Notify) return;
  sendRunEvent(*pipeline->Notify, notify::buildRunEvent(passed, elapsed, dir, deployURL, {}));
}

// ---- skill steps ----

bool runInstalledSkills(const ContextPtr& ctx, const std::string& dir, const RunOptions& opts,
                        const std::string& workDir) {
  // A load that yields nothing or an empty list returns false with no output.
  auto steps = skill::LoadInstalledSteps(dir);
  if (!steps || steps->empty()) return false;

  cli::Print("\n");
  cli::Info(fmt::format("Running {} installed skill step(s)...", steps->size()));
  std::string token;
  // The token from the user config, cleared below on a telemetry opt-out.
  if (auto cfg = account::loadConfig()) token = cfg->Token;
  // The invocation report is a usage report: the telemetry opt-out holds for it too.
  if (account::telemetryOptedOut()) token.clear();

  std::set<std::string> reported;
  bool blocked = false;
  for (const auto& step : *steps) {
    // The set makes each skill report once per run, however many steps it has.
    if (reported.insert(step.SkillID).second) skill::ReportInvocation(step.SkillID, token);

    auto start = std::chrono::steady_clock::now();
    ShellResult r = runShellCmd(ctx, workDir.empty() ? dir : workDir, step.Command, {}, opts);
    // The step that was interrupted prints nothing and blocked keeps its earlier value.
    if (proc::interrupted()) break;  // no further step starts; the caller winds down
    auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    std::string time = cli::Dim(gotext::formatDuration(took));

    // Skill files live in the repository: their names reach the terminal escaped.
    const std::string label = escapeControls(step.FormatStepLabel());
    if (r.passed) {
      cli::Print(fmt::format("  {} {} {}\n", cli::CheckMark, label, time));
      continue;
    }
    cli::Print(fmt::format("  {} {} {}\n", cli::CrossMark, cli::Red(label), time));
    for (const auto& line : lastLines(r.output, 2)) cli::Print(fmt::format("    {}\n", cli::Dim(line)));
    // Only the exact value "block" blocks; other failing steps are printed but do not fail the
    // run.
    if (step.OnFail == "block") blocked = true;
  }
  return blocked;
}

// ---- security scan ----

void printSecurityResults(const security::PipelineScanResult& result) {
  cli::Info(fmt::format("Risk Score: {}/100 • Findings: {}", result.RiskScore, result.Findings.size()));
  cli::Info(fmt::format("Scan completed in {}", gotext::formatDuration(gotext::roundDuration(result.Duration, std::chrono::milliseconds(1)))));
  if (result.Findings.empty()) {
    cli::Success(result.Summary);
    return;
  }
  cli::Print(fmt::format("\n{}\n\n", result.Summary));
  // Findings are grouped in this fixed order; a finding whose severity is not in this list never
  // prints.
  for (const char* severity : {"critical", "high", "medium", "low", "info"}) {
    bool header = false;
    for (const auto& f : result.Findings) {
      if (f.Severity != severity) continue;
      // One header per severity that has findings: critical as an error, high as a warning, the
      // rest as info.
      if (!header) {
        std::string title = fmt::format("[{}]", severity);
        if (f.Severity == "critical") {
          cli::Error(title);
        } else if (f.Severity == "high") {
          cli::Warn(title);
        } else {
          cli::Info(title);
        }
        header = true;
      }
      cli::Print(fmt::format("  {}: {}\n", f.Category, f.Title));
      cli::Print(fmt::format("    {}:{}\n", f.File, f.Line));
      if (!f.Remediation.empty()) cli::Print(fmt::format("    Fix: {}\n", f.Remediation));
    }
  }
}

Status runPostSecurity(const ContextPtr&, const std::string& dir) {
  std::string path = dir + "/brisko.yml";
  struct stat sb{};
  // A missing brisko.yml only warns and succeeds, so the scan never fails a run without one.
  if (::stat(path.c_str(), &sb) != 0) {
    cli::Warn("brisko.yml not found, skipping security scan");
    return ok();
  }
  cli::Header("Brisko Security Scan");
  auto spinner = cli::NewSpinner();
  spinner->Start("Scanning pipeline configuration...");
  auto result = security::ScanPipelineConfig(path);
  // A scan error stops the spinner as failed and returns the wrapped error.
  if (!result) {
    spinner->Stop(false);
    cli::Error(fmt::format("Security scan failed: {}", result.error().message()));
    return fail(Error::wrap("security scan", result.error()));
  }
  spinner->Stop(true);
  printSecurityResults(*result);
  // Every finding is printed first; then any critical one fails the run.
  for (const auto& f : result->Findings) {
    if (f.Severity == "critical") return fail("security scan found critical issues");
  }
  return ok();
}

}  // namespace brisko::pipeline
