// The simple stage runner: the stages of a pipeline that needs none of the engine's
// features run one after the other, each check through the shell, with their progress
// and results printed as they happen. The deploys, the skill steps and the run's closing
// lines are the run's end (run_end.h).
#pragma once

#include <chrono>
#include <cstddef>
#include <set>
#include <string>
#include <string_view>

#include "base/context_fwd.h"
#include "config/config.h"
#include "pipeline/run_support.h"

namespace brisko::pipeline {

// True when a stage or check uses a feature only the engine has (retries, conditions,
// approvals, time-outs, failure/success hooks). Parallel checks alone do not count.
bool needsEngine(const config::Pipeline& p);

struct StagesOutcome {
  bool passed = true;                  // no stage failed or was skipped for a dependency
  // Names of the stages that passed, and of those with no check to run, which fail
  // nothing that depends on them.
  std::set<std::string> passedStages;
  bool checksRan = false;  // some stage ran a check
  ChecksNotRun notRun;     // of the stages the run reached
};

// Runs the stages in file order, only the one named stageFilter when it is not empty.
// A stage whose only_on leaves out branch is skipped; a stage whose dependency did not
// pass is skipped and fails the run; a stage without checks (all of them guarded, say)
// says it has nothing to run, never that it passed. Check logs go to the run's log folder
// (initRunLogDir). Stops at the first stage an interrupt cut short (proc::interrupted), and
// at the first that found the run's clone no longer its own (RunEnv::lost), failed.
StagesOutcome runStages(const ContextPtr& ctx, const std::string& dir, const config::Pipeline& p,
                        const std::string& branch, const std::string& stageFilter, const RunOptions& opts);

// Runs every check of one stage through the shell and reports each; true when all passed.
// No check starts after one found the run's clone no longer its own, whose failure no
// allow_failure excuses.
// The checks that skipped themselves on this branch (skippedOnThisBranch) are counted in
// notRun when given.
bool runStageChecks(const ContextPtr& ctx, const std::string& dir, const config::Stage& stage, const RunOptions& opts,
                    ChecksNotRun* notRun = nullptr);

// Whether a check that passed skipped itself: a converted step that its source runs on
// some branches only tests BRISKO_RUN_BRANCH and, on another branch, ends by printing the
// line config::kBranchSkipStart begins ("brisko: step '<name>' runs only on ... (this run:
// <branch>) — skipped"). output is what the check printed.
bool skippedOnThisBranch(std::string_view command, std::string_view output);

// The command a check runs: its run, or its name when run is empty.
const std::string& checkCommand(const config::Check& c);

// Names and commands come from brisko.yml: shown with control characters escaped, so a
// file cannot rewrite the terminal. A multi-line command keeps its line breaks.
std::string shownName(const std::string& name);
std::string shownCommand(const std::string& command);

// The line of a stage that ran no check, with why: "<name>: nothing to run (1 check
// guarded in brisko.yml)"; skipped counts checks whose `if` did not hold.
std::string nothingToRun(std::string_view name, std::size_t guarded, std::size_t skipped);

// The line of a stage left out because a stage it depends on did not pass (failed, left
// out, below it in the file, or no stage at all): "[2/3] test — skipped (depends on
// build)", position and total counting the file's stages.
std::string dependencySkipLine(std::size_t position, std::size_t total, std::string_view stage,
                               std::string_view dependency);

// Durations of the run's lines: cut to whole milliseconds, then written as duration text.
std::string runDuration(std::chrono::nanoseconds d);

}  // namespace brisko::pipeline
