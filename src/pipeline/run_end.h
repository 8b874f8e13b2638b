// The end of a run, after its checks, on each road of `brisko run`: the deploys and the
// installed skill steps, the run's history record, its notifications, its last lines
// and the security scan of "--security" for a run of brisko.yml; the trace, the record,
// the result table, the skill steps, the saving line, heal's index, the usage event, the
// run report and the security scan for a run of detected projects (no brisko.yml); and,
// on every road, the one end of a run an interrupt stopped. A new after-run step belongs
// in endRun, which every road calls.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "base/context_fwd.h"
#include "base/error.h"
#include "config/config.h"
#include "notify/fanout.h"
#include "observe/metrics.h"
#include "observe/tracer.h"
#include "pipeline/pipeline.h"
#include "pipeline/run_deploy.h"
#include "pipeline/run_support.h"
#include "pipeline/simple_runner.h"
#include "runner/runner.h"
#include "security/scanner.h"

namespace brisko::pipeline {

// How long a run took: from start to the end of its deploys and skill steps, or, when
// elapsed is set (the engine's own measure of its stages), that.
struct RunTiming {
  std::chrono::steady_clock::time_point start{};
  std::chrono::system_clock::time_point startWall{};
  std::optional<std::chrono::nanoseconds> elapsed;

  static RunTiming startingNow();
  static RunTiming measured(std::chrono::nanoseconds elapsed);
};

// What the checks of a run left, handed to its end by the runner that ran them. The
// alternative held is the road, so the road is chosen once, by what ran the checks; it
// fixes what follows them and in which order:
// - EngineRan: the engine's results, the skill steps, the deploys (a blocking skill
//   failure keeps them back), the "Total" line, the history record, the notifications,
//   the last line, the security scan;
// - StagesRan (the simple runner): the deploys, the skill steps only after passing
//   deploys, then as the engine;
// - ProjectsRan (no brisko.yml): the trace, the history record, the result table, the
//   skill steps, the saving line, heal's index, then "All checks passed" with the usage
//   event, the run report and the security scan, or the failure summary and "<n> check(s)
//   failed". A run that found no project only has the security scan.
struct StagesRan {
  const config::Pipeline* pipeline = nullptr;
  StagesOutcome stages;
  RunTiming timing;  // from the first stage on
};
struct EngineRan {
  const config::Pipeline* pipeline = nullptr;
  ExecuteResult result;
};
struct ProjectsRan {
  std::optional<runner::Run> run;  // none when no project was found
  // "--trace": the tracer of the run, written to the run's trace file first (a parallel
  // run's stays empty).
  const observe::Tracer* tracer = nullptr;
  // The usage event ("run" with the projects' stacks), sent after a full pass from the
  // task the command layer keeps for it.
  std::function<void()> usageEvent;
};
using RunChecks = std::variant<StagesRan, EngineRan, ProjectsRan>;

// The road of a run's checks, as the steps that differ by it are told.
enum class Road { Engine, Stages, Detected };

// What every road's end needs of the run besides its checks.
struct RunEnd {
  std::string dir;     // the working folder: installed skills, notifications, brisko.yml to scan, logs
  std::string work;    // where deploys and skill steps run: dir, or its place in the run's clone
  std::string branch;  // the run's branch, which the deploys' rules read
  RunOptions run;
  bool security = false;  // "--security": the scan follows a run that ended well
  // A run in a clone: this process away from the developer's tree until the deploys and
  // skill steps are done, back for the rest.
  AwayFromTree* away = nullptr;
};

// What a run's end hands from step to step: the checks' verdict and timing, then what the
// deploys and skill steps made of it.
struct RunOutcome {
  bool passed = false;        // the checks', then the deploys' and blocking skill steps' verdict
  bool skillBlocked = false;  // a skill step with on_fail "block" failed
  std::chrono::nanoseconds elapsed{};
  std::chrono::system_clock::time_point started{};
  std::string deployURL;                // the address the deploys reached, for the notifications
  const runner::Run* checks = nullptr;  // the detected road's results, one per check
};

// The steps of a run's end that act beyond the terminal, each doing what the run does.
// endRun calls them in the order of its road; a test overrides them to watch that order.
class EndSteps {
 public:
  virtual ~EndSteps() = default;
  // "--trace" on the detected road: the run's trace file,
  // <dir>/.brisko/traces/local-<unix seconds>.json, and its summary. A write failure is silent.
  virtual void trace(const observe::Tracer& tracer, const RunEnd& end);
  virtual DeployOutcome deploys(const ContextPtr& ctx, const config::Pipeline& p, const RunEnd& end,
                                const std::set<std::string>& passedStages, bool passed);
  // True when a skill step with on_fail "block" failed.
  virtual bool skills(const ContextPtr& ctx, const RunEnd& end);
  // The run's line in the history (observe::recordPipelineRun). The detected road then
  // holds the history for its saving line.
  virtual void record(const RunOutcome& outcome, Road road);
  // The cost saved over the whole history as record left it, this run included.
  virtual double saved();
  virtual void notify(const config::Pipeline& p, const RunOutcome& outcome, const RunEnd& end);
  // Heal's index of past runs (heal::maybeIndexRunForSemanticHeal).
  virtual void index(const ContextPtr& ctx, const RunOutcome& outcome);
  // The run report of a fully passing detected run (account::reportRun).
  virtual void report(const RunOutcome& outcome);
  virtual Status security(const ContextPtr& ctx, const RunEnd& end);

 private:
  std::shared_ptr<observe::Collector> history_;
};

// What the engine's stages left for the end of the run.
StagesOutcome outcomeOf(const ExecuteResult& res);

// Everything after the checks of a run, in the order of its road (see RunChecks). The
// last line of a run of brisko.yml: "Pipeline passed" and, when checks were not run, a
// line that counts them (notRunLine); "No check ran — ..." when no check ran, which
// still succeeds; the error "pipeline failed" when the run failed. A run of detected
// projects fails with "<n> check(s) failed", the failed checks plus one for a blocking
// skill step failure. An interrupt (proc::interrupted), before the end or between its
// steps, ends the run through interruptedEnd, with nothing recorded or sent.
Status endRun(const ContextPtr& ctx, RunChecks checks, const RunEnd& end);
Status endRun(const ContextPtr& ctx, RunChecks checks, const RunEnd& end, EndSteps& steps);

// A check that an interrupt stopped, as the run's interrupted end reports it.
struct StoppedCheck {
  std::string shown;  // its name as the run's lines show it
  std::string stage, check, command;  // for its log
  std::string output;
  std::chrono::nanoseconds duration{};
  int signal = 0;
};

// The end of a run that an interrupt stopped, on every road: each stopped check reported
// as a failed one is, its output kept in the run's log folder (made for dir when the run
// has none yet), then "Run interrupted", with "— check logs kept in <folder>" when there
// are logs. Fails with "interrupted"; the entry point then ends the process by the signal
// (status 128 + the signal).
Status interruptedEnd(const std::string& dir, const std::vector<StoppedCheck>& stopped);

// The end of a stress run: interruptedEnd after an interrupt; otherwise the report, and
// the error "flaky tests detected" when a check failed at least once.
Status endStressRun(const std::string& dir, const std::vector<runner::StressResult>& results);

// The line under "Pipeline passed" that counts the checks not run, by why: "7 checks
// guarded in brisko.yml were not run", "3 checks were not run: 2 guarded in brisko.yml, 1
// skipped by its condition"; "" when every check ran.
std::string notRunLine(const ChecksNotRun& notRun);

// Sends the event to the notifiers of cfg (notify::dispatchNotifications) and says so
// when there were any.
void sendRunEvent(const config::NotifyConfig& cfg, const notify::NotifyEvent& event);

// Notifications of a pipeline run; nothing without a pipeline or a notify section.
void sendPipelineNotifications(const config::Pipeline* pipeline, bool passed, std::chrono::nanoseconds elapsed,
                               const std::string& dir, const std::string& deployURL);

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
