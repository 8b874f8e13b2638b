#include "pipeline/run_end.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstddef>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "account/run_report.h"
#include "account/userconfig.h"
#include "base/gotext.h"
#include "base/process.h"
#include "base/strings.h"
#include "cli/cli.h"
#include "heal/run_index.h"
#include "observe/metrics.h"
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
  if (!passed) return fail("pipeline failed");
  if (!stages.checksRan) {
    cli::Warn("No check ran — nothing was tested (every stage was skipped or has nothing to run)");
    return {};
  }
  cli::Success("Pipeline passed");
  if (const std::string notRun = notRunLine(stages.notRun); !notRun.empty()) cli::NotRun(notRun);
  return {};
}

}  // namespace

RunTiming RunTiming::startingNow() {
  return {.start = std::chrono::steady_clock::now(), .startWall = std::chrono::system_clock::now(), .elapsed = {}};
}

RunTiming RunTiming::measured(nanoseconds elapsed) { return {.elapsed = elapsed}; }

StagesOutcome outcomeOf(const ExecuteResult& res) {
  StagesOutcome out;
  out.passed = res.Passed;
  for (const auto& s : res.Stages) {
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
  const Reason reasons[] = {
      {notRun.guarded, "guarded in brisko.yml", "guarded in brisko.yml"},
      {notRun.condition, "skipped by its condition", "skipped by their conditions"},
      {notRun.onlyOn, "left out by only_on", "left out by only_on"},
      {notRun.otherBranch, "skipped on this branch", "skipped on this branch"},
  };
  std::vector<std::string> parts;
  std::string_view onlyWhy;  // the reason, when there is one
  for (const Reason& r : reasons) {
    if (r.count == 0) continue;
    onlyWhy = r.count == 1 ? r.one : r.many;
    parts.push_back(fmt::format("{} {}", r.count, onlyWhy));
  }
  const std::size_t total = notRun.total();
  if (parts.empty()) return "";
  if (parts.size() == 1) {
    return fmt::format("{} {} {} {} not run", total, total == 1 ? "check" : "checks", onlyWhy,
                       total == 1 ? "was" : "were");
  }
  return fmt::format("{} checks were not run: {}", total, join(parts, ", "));
}

Status interruptedRun() {
  std::string logs = keptLogsDir();
  if (!logs.empty()) cli::Warn("Run interrupted — check logs kept in " + logs);
  return fail("interrupted");
}

DeployOutcome EndSteps::deploys(const ContextPtr& ctx, const config::Pipeline& p, const RunEnd& end,
                                const std::set<std::string>& passedStages, bool passed) {
  return maybeRunDeploys(ctx, end.work, p, end.branch, passedStages, passed, end.run);
}

bool EndSteps::skills(const ContextPtr& ctx, const RunEnd& end) {
  return runInstalledSkills(ctx, end.dir, end.run, end.work);
}

void EndSteps::record(const RunOutcome& outcome, Road road) {
  if (road != Road::Detected) {
    observe::recordPipelineRun(outcome.passed, outcome.elapsed, outcome.started);
    return;
  }
  // The saving line reads the whole history back, which a run of brisko.yml never pays for.
  history_ = observe::RecordingCollector();
  history_->Record(observe::localRunRecord(outcome.passed, outcome.elapsed, outcome.started));
}

double EndSteps::saved() { return history_ ? history_->BuildMetricsSummary().TotalCostSaved : 0; }

void EndSteps::notify(const config::Pipeline& p, const RunOutcome& outcome, const RunEnd& end) {
  sendPipelineNotifications(&p, outcome.passed, outcome.elapsed, end.dir, outcome.deployURL);
}

void EndSteps::index(const ContextPtr& ctx, const RunOutcome& outcome) {
  if (outcome.checks != nullptr) heal::maybeIndexRunForSemanticHeal(ctx, *outcome.checks);
}

void EndSteps::report(const RunOutcome& outcome) {
  if (outcome.checks != nullptr) account::reportRun(account::reportedRunOf(*outcome.checks));
}

Status EndSteps::security(const ContextPtr& ctx, const RunEnd& end) { return runPostSecurity(ctx, end.dir); }

Status endRun(const ContextPtr& ctx, const config::Pipeline& p, const StagesOutcome& stages, const RunEnd& end) {
  EndSteps steps;
  return endRun(ctx, p, stages, end, steps);
}

Status endRun(const ContextPtr& ctx, const config::Pipeline& p, const StagesOutcome& stages, const RunEnd& end,
              EndSteps& steps) {
  RunOutcome out{.passed = stages.passed};
  const auto deploys = [&] {
    DeployOutcome d = steps.deploys(ctx, p, end, stages.passedStages, out.passed);
    out.passed = d.passed;
    out.deployURL = std::move(d.url);
  };
  // A blocking skill step fails the run on either road.
  const auto skills = [&] {
    out.skillBlocked = steps.skills(ctx, end);
    if (out.skillBlocked) out.passed = false;
  };
  if (end.road == Road::Engine) {
    skills();
    if (proc::interrupted()) return interruptedRun();
    deploys();
  } else {
    deploys();
    if (out.passed && !proc::interrupted()) skills();
  }
  if (proc::interrupted()) return interruptedRun();
  if (end.away != nullptr) end.away->back();

  out.elapsed = end.timing.elapsed.value_or(
      std::chrono::duration_cast<nanoseconds>(std::chrono::steady_clock::now() - end.timing.start));
  out.started = end.timing.elapsed ? std::chrono::system_clock::now() -
                                         std::chrono::duration_cast<std::chrono::system_clock::duration>(out.elapsed)
                                   : end.timing.startWall;
  cli::Print("\n");
  cli::Info("Total: " + runDuration(out.elapsed));
  steps.record(out, end.road);
  steps.notify(p, out, end);
  if (auto st = lastLine(out.passed, stages); !st) return st;
  if (end.security) return steps.security(ctx, end);
  return {};
}

Status endRun(const ContextPtr& ctx, const runner::Run& run, const RunEnd& end) {
  EndSteps steps;
  return endRun(ctx, run, end, steps);
}

Status endRun(const ContextPtr& ctx, const runner::Run& run, const RunEnd& end, EndSteps& steps) {
  RunOutcome out{.passed = run.Passed, .elapsed = run.Elapsed, .started = run.Started, .checks = &run};
  steps.record(out, Road::Detected);
  printRunResults(run);
  out.skillBlocked = steps.skills(ctx, end);
  if (proc::interrupted()) return interruptedRun();
  if (out.skillBlocked) out.passed = false;

  // The saving is over the whole stored history, so even a very short run shows it.
  if (double saved = steps.saved(); saved > 0) {
    cli::Info("Saved ~$" + gotext::formatFloatPrec(saved, 4) + " vs GitHub Actions");
  }
  steps.index(ctx, out);

  if (out.passed) {
    cli::Success("All checks passed");
    if (end.usageEvent) end.usageEvent();
    steps.report(out);
    return ok();
  }
  printFailureSummary(run);
  auto failed = std::ranges::count_if(run.Results, [](const runner::Result& r) { return !r.Passed; });
  if (out.skillBlocked) ++failed;
  return fail(fmt::format("{} check(s) failed", failed));
}

// ---- notifications ----

void sendRunEvent(const config::NotifyConfig& cfg, const notify::NotifyEvent& event) {
  if (notify::dispatchNotifications(cfg, event)) cli::Info("Notifications sent");
}

void sendPipelineNotifications(const config::Pipeline* pipeline, bool passed, nanoseconds elapsed,
                               const std::string& dir, const std::string& deployURL) {
  if (pipeline == nullptr || !pipeline->Notify) return;
  sendRunEvent(*pipeline->Notify, notify::buildRunEvent(passed, elapsed, dir, deployURL, {}));
}

// ---- skill steps ----

bool runInstalledSkills(const ContextPtr& ctx, const std::string& dir, const RunOptions& opts,
                        const std::string& workDir) {
  auto steps = skill::LoadInstalledSteps(dir);
  if (!steps || steps->empty()) return false;

  cli::Print("\n");
  cli::Info(fmt::format("Running {} installed skill step(s)...", steps->size()));
  std::string token;
  if (auto cfg = account::loadConfig()) token = cfg->Token;
  // The invocation report is a usage report: the telemetry opt-out holds for it too.
  if (account::telemetryOptedOut()) token.clear();

  std::set<std::string> reported;
  bool blocked = false;
  for (const auto& step : *steps) {
    if (reported.insert(step.SkillID).second) skill::ReportInvocation(step.SkillID, token);

    auto start = std::chrono::steady_clock::now();
    ShellResult r = runShellCmd(ctx, workDir.empty() ? dir : workDir, step.Command, {}, opts);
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
  for (const char* severity : {"critical", "high", "medium", "low", "info"}) {
    bool header = false;
    for (const auto& f : result.Findings) {
      if (f.Severity != severity) continue;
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
  if (::stat(path.c_str(), &sb) != 0) {
    cli::Warn("brisko.yml not found, skipping security scan");
    return ok();
  }
  cli::Header("Brisko Security Scan");
  auto spinner = cli::NewSpinner();
  spinner->Start("Scanning pipeline configuration...");
  auto result = security::ScanPipelineConfig(path);
  if (!result) {
    spinner->Stop(false);
    cli::Error(fmt::format("Security scan failed: {}", result.error().message()));
    return fail(Error::wrap("security scan", result.error()));
  }
  spinner->Stop(true);
  printSecurityResults(*result);
  for (const auto& f : result->Findings) {
    if (f.Severity == "critical") return fail("security scan found critical issues");
  }
  return ok();
}

}  // namespace brisko::pipeline
