// The deploy step of a run: which targets deploy after the stages (trigger and branch
// rules, approvals), running them, and the verification of what they deployed.
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/context_fwd.h"
#include "config/config.h"
#include "pipeline/run_support.h"

namespace brisko::pipeline {

struct DeployOutcome {
  bool passed = false;
  std::string url;  // the last deployed address a target printed; may be empty
};

// Decides whether deploys belong to this run and runs those that do. passedStages holds
// the names of the stages that passed; stagesPassed is the pass flag of the stages.
DeployOutcome maybeRunDeploys(const ContextPtr& ctx, const std::string& dir, const config::Pipeline& p,
                              const std::string& branch, const std::set<std::string>& passedStages,
                              bool stagesPassed, const RunOptions& opts);

// Walks the targets in file order; the first failing target ends the walk. A target
// whose trigger keeps it out of runs (push, manual) prints its skip reason instead.
DeployOutcome runDeploy(const ContextPtr& ctx, const std::string& dir, const config::Pipeline& p,
                        const std::string& branch, const std::set<std::string>& passedStages,
                        const RunOptions& opts);

DeployOutcome runOneDeployTarget(const ContextPtr& ctx, const std::string& dir, const config::DeployTarget& t,
                                 const std::string& branch, const std::set<std::string>& passedStages, int step,
                                 int total, const RunOptions& opts);

struct NormalizedTrigger {
  std::string trigger;                    // trimmed, lower case; "merge to x" becomes "push"
  std::vector<std::string> extraBranches;  // "x" of "merge to x"
};
NormalizedTrigger normalizeTrigger(std::string_view trigger);

// True when the target deploys during `brisko run`: with --with-deploy, or when its
// trigger is neither "push" nor "manual".
bool shouldRunDeployDuringRun(const config::DeployTarget& t, bool withDeploy);
// Why a push or manual target does not deploy during a run; "" for other triggers.
std::string deploySkipReason(const config::DeployTarget& t);

// Verifies the target's verify.url with retries (deploy::verifyDeployment), printing each
// step; true when verified or nothing to verify.
bool verifyDeployTarget(const ContextPtr& ctx, const config::DeployTarget& t);

}  // namespace brisko::pipeline
