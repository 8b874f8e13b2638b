// The pipeline engine: runs the stages of a pipeline that uses retries, conditions,
// approvals, time-outs or parallel checks. Each command runs as the simple runner runs it
// (runShellCmd: `sh -c`, CI=true, the stage's folder and env), so an engine key changes
// how a stage is driven, never what a command does. The engine prints only its approval
// question and the lines of the stages it leaves out (not approved, an unmet dependency);
// callers print the results.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context_fwd.h"
#include "config/config.h"
#include "pipeline/run_clone.h"
#include "pipeline/run_support.h"

namespace brisko::pipeline {

struct CheckResult {
  std::string Name;
  std::string Command;  // what it ran: its run, or its name when run is empty
  bool Passed = false;  // exit status 0, or skipped by its condition
  bool Skipped = false;  // its condition did not hold: it never ran
  std::string Output;   // stdout and stderr together, secrets masked; "skipped" when skipped
  std::chrono::nanoseconds Duration{};  // of the last attempt; 0 when skipped
  bool TimedOut = false;  // killed at the stage's deadline
  int Interrupted = 0;    // the signal of an interrupt that stopped it, 0 when none did
  bool Allowed = false;   // failed, but its check allows failure: the stage still passes
};

struct StageResult {
  std::string Name;
  bool Passed = false;
  std::chrono::nanoseconds Duration{};  // of the attempt whose result this is
  std::vector<CheckResult> Checks;      // in check order, also for parallel checks
  int Retries = 0;                      // 0-based number of that attempt
  std::size_t Guarded = 0;              // the stage's checks written guarded in the file
};

struct ExecuteOptions {
  // Resolves a stage's env (secret references); returns nullopt on failure after printing
  // why. The default uses the env as written.
  std::function<std::optional<std::map<std::string, std::string>>(const ContextPtr&,
                                                                  const std::map<std::string, std::string>&)>
      resolveEnv;
  // Asks for approval of a stage (kind, name). The default is promptApproval.
  std::function<Approval(std::string_view kind, std::string_view name)> approve;
  // When set, only that stage runs; the others count as not passed.
  std::string stageFilter;
  // Output kept per check: the last bytes up to this many (0 keeps everything).
  std::size_t outputLimit = std::size_t{1} << 20;
  // When the checks run in a clone of the repository: its top folder, which their output
  // names as the repository's own relative paths, and the environment they get there.
  std::string cloneTop;
  RunEnv env;
  bool verbose = false;  // every command's output streamed to standard error as well
};

struct ExecuteResult {
  bool Passed = false;
  std::vector<StageResult> Stages;  // stages that ran, in file order
  std::chrono::nanoseconds Elapsed{};
  // Whether some stage ran a check rather than skip it.
  bool ChecksRan() const;
  // Checks of the stages the run reached that did not run: guarded in the file, skipped by
  // their `if`, in a stage only_on left out, or in a stage nobody was there to approve.
  ChecksNotRun NotRun;
};

// Runs the stages. Nothing more starts once a check found the run's clone no longer its
// own (RunEnv::lost): that check fails, whatever it allows, and so does the run.
ExecuteResult Execute(const ContextPtr& ctx, const std::string& dir, const config::Pipeline& p,
                      const std::string& branch, const ExecuteOptions& opts = {});

// The condition of a check's `if`: without "==" true; "branch == x" compares BRISKO_BRANCH
// when it is set and not empty, else the run's branch; "NAME == x" compares the environment
// variable NAME (unset equals only "").
bool evaluateCondition(std::string_view cond, std::string_view branch);

// The default approval: askApproval with the question "\n  Approval: <name> [y/N]: ", so
// BRISKO_APPROVE, the answers and the warning without a terminal are the deploy's.
Approval promptApproval(std::string_view kind, std::string_view name);

}  // namespace brisko::pipeline
