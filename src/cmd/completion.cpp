/*
 * Carries out the work a run does after its stages. Notifications go through sendRunEvent, which
 * both the pipeline-run entry and the header's template reach, so the "Notifications sent" line is
 * printed in one place. runInstalledSkills loads the installed skill steps, runs each through
 * pipeline::runShellCmd and prints a check or cross line per step. It reports whether a blocking
 * step failed and leaves it to the caller to fail the run. runPostSecurity scans dir/brisko.yml,
 * prints findings grouped by severity through printSecurityResults, and turns a scan error or a
 * critical finding into a failed Status.
 */
#include "cmd/completion.h"

#include <sys/stat.h>

#include <set>

#include <fmt/format.h>

#include "account/userconfig.h"
#include "base/process.h"
#include "base/strings.h"
#include "cli/cli.h"
#include "pipeline/run_report.h"
#include "skill/skill.h"

namespace brisko {

using std::chrono::nanoseconds;

// ---- notifications ----

void sendRunEvent(const config::NotifyConfig& cfg, const notify::NotifyEvent& event) {
  // The message is printed only when dispatchNotifications returns true; a false result is not
  // reported here.
  if (notify::dispatchNotifications(cfg, event)) cli::Info("Notifications sent");
}

void sendPipelineNotifications(const config::Pipeline* pipeline, bool passed, nanoseconds elapsed,
                               const std::string& dir, const std::string& deployURL) {
  // Notify is dereferenced below only after this check.
  if (pipeline == nullptr || !pipeline->Notify) return;
  sendRunEvent(*pipeline->Notify, notify::buildRunEvent(passed, elapsed, dir, deployURL, {}));
}

// ---- skill steps ----

bool runInstalledSkills(const ContextPtr& ctx, const std::string& dir, const pipeline::RunOptions& opts,
                        const std::string& workDir) {
  auto steps = skill::LoadInstalledSteps(dir);
  // A failed load counts the same as having no installed steps: false, so the run is not blocked.
  if (!steps || steps->empty()) return false;

  cli::Print("\n");
  cli::Info(fmt::format("Running {} installed skill step(s)...", steps->size()));
  std::string token;
  // Without a saved user config the token stays empty, and the invocation reports below are still
  // sent with it.
  if (auto cfg = account::loadConfig()) token = cfg->Token;
  // The invocation report is a usage report: the telemetry opt-out holds for it too.
  if (account::telemetryOptedOut()) token.clear();

  // Each skill is reported once per call even when it has several steps, because insert's second
  // is false for an ID already seen.
  std::set<std::string> reported;
  bool blocked = false;
  for (const auto& step : *steps) {
    if (reported.insert(step.SkillID).second) skill::ReportInvocation(step.SkillID, token);

    auto start = std::chrono::steady_clock::now();
    // The steps run in the clone when workDir is given, else in dir itself.
    pipeline::ShellResult r = pipeline::runShellCmd(ctx, workDir.empty() ? dir : workDir, step.Command, {}, opts);
    // A step cut short by an interrupt is neither printed nor counted toward blocked.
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
    // Only the last two output lines of a failed step are shown, dimmed, under its cross line.
    for (const auto& line : pipeline::lastLines(r.output, 2)) cli::Print(fmt::format("    {}\n", cli::Dim(line)));
    // Any other on_fail value leaves the failure printed but not blocking. The loop goes on after
    // a blocking failure, so later steps still run.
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
  // Findings are printed grouped in this fixed order. A severity string outside these five matches
  // no pass, but the finding still counts in the total printed above.
  for (const char* severity : {"critical", "high", "medium", "low", "info"}) {
    bool header = false;
    for (const auto& f : result.Findings) {
      if (f.Severity != severity) continue;
      // Each severity gets its header once, just before its first finding, so severities with no
      // findings print nothing.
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
  // Only the file's existence is checked; a missing file skips the scan and is not a failure.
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
  // Findings below critical never fail the run; the first critical finding returns at once.
  for (const auto& f : result->Findings) {
    if (f.Severity == "critical") return fail("security scan found critical issues");
  }
  return ok();
}

}  // namespace brisko
