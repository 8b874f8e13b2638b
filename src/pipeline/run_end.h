// The end of a run, after its stages: the deploys and the installed skill steps in the
// order of the road that ran the stages, the run's history record, its notifications,
// its last lines and the security scan of "--security". A new after-run step belongs in
// endRun, which both roads of `brisko run` call. The skill steps, notifications and scan
// also serve the run of detected projects (no brisko.yml).
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "base/context_fwd.h"
#include "base/error.h"
#include "config/config.h"
#include "notify/fanout.h"
#include "pipeline/pipeline.h"
#include "pipeline/run_support.h"
#include "pipeline/simple_runner.h"
#include "security/scanner.h"

namespace brisko::pipeline {

// What follows the stages first. The engine runs the skill steps, then the deploys (a
// blocking skill failure keeps the deploys back); the simple runner deploys, then runs
// the skill steps only after passing deploys.
enum class AfterStages { SkillsThenDeploys, DeploysThenSkills };

// How long a run took: from start to the end of its deploys and skill steps, or, when
// elapsed is set (the engine's own measure of its stages), that.
struct RunTiming {
  std::chrono::steady_clock::time_point start{};
  std::chrono::system_clock::time_point startWall{};
  std::optional<std::chrono::nanoseconds> elapsed;

  static RunTiming startingNow();
  static RunTiming measured(std::chrono::nanoseconds elapsed);
};

struct RunEnd {
  AfterStages order = AfterStages::DeploysThenSkills;
  std::string dir;     // the working folder: installed skills, notifications, brisko.yml to scan
  std::string work;    // where deploys and skill steps run: dir, or its place in the run's clone
  std::string branch;  // the run's branch, which the deploys' rules read
  RunOptions run;
  bool security = false;  // "--security": the scan follows a run that ended well
  RunTiming timing;
  // A run in a clone: this process away from the developer's tree until the deploys and
  // skill steps are done, back for the rest.
  AwayFromTree* away = nullptr;
};

// What the engine's stages left for the end of the run.
StagesOutcome outcomeOf(const ExecuteResult& res);

// Everything after the stages, in this order: deploys and skill steps (end.order), the
// "Total" line, observe::recordPipelineRun, the notifications, the last line, the
// security scan. The last line: "Pipeline passed" and, when checks were not run, a line
// that counts them (notRunLine); "No check ran — ..." when no check ran, which still
// succeeds; an error when the run failed. An interrupt between the steps ends the run as
// interruptedRun does, with nothing recorded or sent.
Status endRun(const ContextPtr& ctx, const config::Pipeline& p, const StagesOutcome& stages, const RunEnd& end);

// The line under "Pipeline passed" that counts the checks not run, by why: "7 checks
// guarded in brisko.yml were not run", "3 checks were not run: 2 guarded in brisko.yml, 1
// skipped by its condition"; "" when every check ran.
std::string notRunLine(const ChecksNotRun& notRun);

// The end of a run stopped by a signal (see main): the output of the checks it stopped,
// often why it was stopped, is in their logs, and the user is told where. Fails with
// "interrupted".
Status interruptedRun();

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
bool runInstalledSkills(const ContextPtr& ctx, const std::string& dir, const RunOptions& opts,
                        const std::string& workDir = "");

// Scans dir/brisko.yml after a passing run; fails on a scan error ("security scan: ...")
// or when any finding is critical.
Status runPostSecurity(const ContextPtr& ctx, const std::string& dir);
void printSecurityResults(const security::PipelineScanResult& result);

}  // namespace brisko::pipeline
