// What a run does after its stages: installed skill steps, the run-metrics record,
// notifications to chat services and webhooks, and the security scan of "--security".
//
// Order in a pipeline run: the simple runner deploys, then runs the skill steps (only
// after passing deploys); the engine runs the skill steps before its deploys. Either way
// a blocking skill failure (runInstalledSkills returning true) must fail the run. Then
// observe::recordPipelineRun and sendPipelineNotifications; runPostSecurity follows a
// passing run.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/gotext.h"
#include "config/config.h"
#include "notify/notify.h"
#include "pipeline/run_support.h"
#include "security/scanner.h"

namespace brisko {

// The event of a finished run: origin repository, branch of dir, "passed"/"failed",
// the elapsed time at full precision, no run URL.
notify::NotifyEvent buildRunEvent(bool passed, std::chrono::nanoseconds elapsed, const std::string& dir,
                                  std::string previewURL, std::vector<notify::CheckResult> checks);

// The event of a detected run (a runner::Run: Passed, Elapsed, Results with Check,
// Passed and Duration): one check entry per result, output left out.
template <class Run>
notify::NotifyEvent buildNotifyEvent(const Run& run, const std::string& dir) {
  std::vector<notify::CheckResult> checks;
  for (const auto& r : run.Results) {
    checks.push_back({r.Check, r.Passed ? "passed" : "failed",
                      gotext::formatDuration(std::chrono::duration_cast<std::chrono::nanoseconds>(r.Duration)), ""});
  }
  return buildRunEvent(run.Passed, std::chrono::duration_cast<std::chrono::nanoseconds>(run.Elapsed), dir, "",
                       std::move(checks));
}

// One notifier per non-empty setting, keyed "slack", "discord", "telegram", "webhook".
// "telegram" is "<bot token>:<chat id>" split at the last ":" (the token holds one
// itself); a value without ":" gives no notifier. Email has no notifier.
std::map<std::string, std::unique_ptr<notify::Notifier>> buildNotifiers(const config::NotifyConfig& cfg);

// Sends the event to every notifier at once, one thread each, and waits for all of them.
// A failure is one "[notify] <key>: <error>" log line and never fails the run; each
// request is bounded by the notifiers' own time-out.
void dispatchNotifications(const config::NotifyConfig& cfg, const notify::NotifyEvent& event);

// Notifications of a pipeline run; nothing without a pipeline or a notify section.
void sendPipelineNotifications(const config::Pipeline* pipeline, bool passed, std::chrono::nanoseconds elapsed,
                               const std::string& dir, const std::string& deployURL);

// Notifications of a detected run; only when a pipeline with a notify section is given.
template <class Run>
void sendNotifications(const config::Pipeline* pipeline, const Run& run, const std::string& dir) {
  if (pipeline == nullptr || !pipeline->Notify) return;
  dispatchNotifications(*pipeline->Notify, buildNotifyEvent(run, dir));
}

// Runs the steps of the skills installed in dir through "sh -c" with CI=true, reporting
// each skill's invocation once (not when telemetry is turned off). True when a step with
// on_fail "block" failed.
bool runInstalledSkills(const ContextPtr& ctx, const std::string& dir, const pipeline::RunOptions& opts);

// Scans dir/brisko.yml after a passing run; fails on a scan error ("security scan: ...")
// or when any finding is critical.
Status runPostSecurity(const ContextPtr& ctx, const std::string& dir);
void printSecurityResults(const security::PipelineScanResult& result);

}  // namespace brisko
