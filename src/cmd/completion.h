// What a run does after its stages: installed skill steps, notifications to chat services
// and webhooks, and the security scan of "--security" (the run-metrics record is
// observe::recordPipelineRun).
//
// Order in a pipeline run: the simple runner deploys, then runs the skill steps (only
// after passing deploys); the engine runs the skill steps before its deploys. Either way
// a blocking skill failure (runInstalledSkills returning true) must fail the run. Then
// observe::recordPipelineRun and sendPipelineNotifications; runPostSecurity follows a
// passing run.
#pragma once

#include <chrono>
#include <string>

#include "base/context_fwd.h"
#include "base/error.h"
#include "config/config.h"
#include "notify/fanout.h"
#include "pipeline/run_support.h"
#include "security/scanner.h"

namespace brisko {

// Sends the event to the notifiers of cfg (notify::dispatchNotifications) and says so
// when there were any.
void sendRunEvent(const config::NotifyConfig& cfg, const notify::NotifyEvent& event);

// Notifications of a pipeline run; nothing without a pipeline or a notify section.
void sendPipelineNotifications(const config::Pipeline* pipeline, bool passed, std::chrono::nanoseconds elapsed,
                               const std::string& dir, const std::string& deployURL);

// Notifications of a detected run; only when a pipeline with a notify section is given.
template <class Run>
void sendNotifications(const config::Pipeline* pipeline, const Run& run, const std::string& dir) {
  if (pipeline == nullptr || !pipeline->Notify) return;
  sendRunEvent(*pipeline->Notify, notify::buildNotifyEvent(run, dir));
}

// Runs the steps of the skills installed in dir through "sh -c" with CI=true (in workDir
// when given: the run's clone), reporting each skill's invocation once (not when
// telemetry is turned off). True when a step with on_fail "block" failed.
bool runInstalledSkills(const ContextPtr& ctx, const std::string& dir, const pipeline::RunOptions& opts,
                        const std::string& workDir = "");

// Scans dir/brisko.yml after a passing run; fails on a scan error ("security scan: ...")
// or when any finding is critical.
Status runPostSecurity(const ContextPtr& ctx, const std::string& dir);
void printSecurityResults(const security::PipelineScanResult& result);

}  // namespace brisko
