// Deploys after the stages of a run, and the HTTP verification of a deployed address.
#pragma once

#include <chrono>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "config/config.h"

namespace brisko {

struct DeployOutcome {
  bool passed = false;
  std::string url;  // the last deployed address a target printed; may be empty
};

// Decides whether deploys belong to this run and runs those that do. passedStages holds
// the names of the stages that passed; stagesPassed is the pass flag of the stages.
DeployOutcome maybeRunDeploys(const ContextPtr& ctx, const std::string& dir, const config::Pipeline& p,
                              const std::string& branch, const std::set<std::string>& passedStages,
                              bool stagesPassed);

// Walks the targets in file order; the first failing target ends the walk. A target
// whose trigger keeps it out of runs (push, manual) prints its skip reason instead.
DeployOutcome runDeploy(const ContextPtr& ctx, const std::string& dir, const config::Pipeline& p,
                        const std::string& branch, const std::set<std::string>& passedStages);

DeployOutcome runOneDeployTarget(const ContextPtr& ctx, const std::string& dir, const config::DeployTarget& t,
                                 const std::string& branch, const std::set<std::string>& passedStages, int step,
                                 int total);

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

// The last https:// address in a command's output; "" when there is none.
std::string extractDeployURL(std::string_view output);

// Verdict and message of one verification answer (status code, body).
using ExpectMatcher = std::function<std::pair<bool, std::string>(int status, std::string_view body)>;
// Empty: status 200-399; an integer: that status; otherwise an RE2 expression the body
// must match (the status is not looked at); an expression that does not compile never
// passes.
ExpectMatcher buildExpectMatcher(const std::string& expect);

// One GET of url; transport errors become a failed verdict with the error's text.
std::pair<bool, std::string> checkVerifyOnce(const ContextPtr& ctx, const std::string& url,
                                             const ExpectMatcher& matcher);

// Verifies the target's verify.url with retries; true when verified or nothing to verify.
bool verifyDeployTarget(const ContextPtr& ctx, const config::DeployTarget& t);

// Bound on each verification request (BRISKO_VERIFY_TIMEOUT, default 10s).
std::chrono::milliseconds verifyRequestTimeout();

}  // namespace brisko
