/*
 * Runs a pipeline's deploy targets once its stages are done. maybeRunDeploys is the entry point:
 * with no targets the outcome is the stages' own, with failed stages nothing deploys, and
 * otherwise runDeploy walks the targets in file order. runDeploy hands each target to
 * runOneDeployTarget, which checks the branch filter, the dependencies, a runner and an approval
 * before it resolves the env, masks secrets and runs the command under the target's deadline. A
 * successful command is then checked by verifyDeployTarget. normalizeTrigger decides which targets
 * run during a run and which wait for a webhook or a manual deploy.
 */
#include "pipeline/run_deploy.h"

#include <fmt/format.h>

#include "base/context.h"
#include "base/gotext.h"
#include "base/mask.h"
#include "base/process.h"
#include "base/strings.h"
#include "cli/cli.h"
#include "deploy/deploy.h"
#include "deploy/verify.h"
#include "pipeline/run_report.h"
#include "runner/runner.h"

namespace brisko::pipeline {

namespace {

constexpr std::string_view kDeployDocsURL = "https://docs.brisko.example/pipeline#deploy";

bool branchAllowed(const std::vector<std::string>& filter, const std::string& branch) {
  return config::ShouldRunStage(filter, branch);
}

void printTail(const std::string& output, size_t n) {
  for (const auto& line : lastLines(output, n)) cli::Print("      " + cli::Dim(line) + "\n");
}

}  // namespace

// The trigger is trimmed and lower-cased, and a "merge to " prefix (9 characters) becomes a push
// trigger whose rest is an extra branch. For example, " Merge to Main " gives trigger "push" and
// extraBranches ["main"]. The rest is lower-cased too.
NormalizedTrigger normalizeTrigger(std::string_view trigger) {
  NormalizedTrigger n;
  n.trigger = lower(std::string(trimSpace(trigger)));
  if (n.trigger.starts_with("merge to ")) {
    std::string rest = std::string(trimSpace(std::string_view(n.trigger).substr(9)));
    n.trigger = "push";
    if (!rest.empty()) n.extraBranches.push_back(std::move(rest));
  }
  return n;
}

// Without the flag, any trigger other than push or manual runs during the run, an empty trigger
// included.
bool shouldRunDeployDuringRun(const config::DeployTarget& t, bool withDeployFlag) {
  if (withDeployFlag) return true;
  const std::string trig = normalizeTrigger(t.Trigger).trigger;
  return trig != "push" && trig != "manual";
}

// Empty for a target that deploys during the run. Callers print only non-empty reasons.
std::string deploySkipReason(const config::DeployTarget& t) {
  const std::string trig = normalizeTrigger(t.Trigger).trigger;
  if (trig == "push") return "trigger is 'push' — will run when the webhook dispatches";
  if (trig == "manual") return "trigger is 'manual' — run `brisko deploy` when ready";
  return "";
}

DeployOutcome maybeRunDeploys(const ContextPtr& ctx, const std::string& dir, const config::Pipeline& p,
                              const std::string& branch, const std::set<std::string>& passedStages,
                              bool stagesPassed, const RunOptions& opts) {
  // Without targets the run's result is the stages' own, and no URL is reported.
  if (p.Deploys.empty()) {
    if (opts.withDeploy) {
      cli::Warn("--with-deploy passed but brisko.yml has no deploy: section — nothing to deploy");
      cli::Info("Add deploy targets: " + cli::Blue(kDeployDocsURL));
    }
    return {stagesPassed, ""};
  }
  if (!stagesPassed) return {false, ""};

  bool any = false;
  // One target that deploys during the run is enough to enter runDeploy, which skips the push and
  // manual targets itself.
  for (const auto& t : p.Deploys) any = any || shouldRunDeployDuringRun(t, opts.withDeploy);
  if (any) return runDeploy(ctx, dir, p, branch, passedStages, opts);

  // No target deploys now: each push or manual target gets its reason, and the run still passes.
  for (const auto& t : p.Deploys) {
    std::string reason = deploySkipReason(t);
    if (!reason.empty()) cli::Info("Deploy " + escapeControls(t.Name) + " skipped — " + reason);
  }
  return {true, ""};
}

DeployOutcome runDeploy(const ContextPtr& ctx, const std::string& dir, const config::Pipeline& p,
                        const std::string& branch, const std::set<std::string>& passedStages,
                        const RunOptions& opts) {
  // Step numbers continue after the stages: with 3 stages and 2 targets, the second target is step
  // 5 of 5.
  const int stages = static_cast<int>(p.Stages.size());
  const int total = stages + static_cast<int>(p.Deploys.size());
  DeployOutcome result{true, ""};
  for (size_t i = 0; i < p.Deploys.size(); ++i) {
    const config::DeployTarget& t = p.Deploys[i];
    // A push or manual target deploys from a webhook or by hand, never as a side effect
    // of a sibling target that does deploy during runs.
    if (!shouldRunDeployDuringRun(t, opts.withDeploy)) {
      cli::Info("Deploy " + escapeControls(t.Name) + " skipped — " + deploySkipReason(t));
      continue;
    }
    DeployOutcome one =
        runOneDeployTarget(ctx, dir, t, branch, passedStages, stages + static_cast<int>(i) + 1, total, opts);
    // When several targets report a URL, the last non-empty one is kept.
    if (!one.url.empty()) result.url = one.url;
    // The first failed target, or an interrupt, stops the remaining targets and fails the outcome.
    if (!one.passed || proc::interrupted()) {
      result.passed = false;
      break;
    }
  }
  return result;
}

DeployOutcome runOneDeployTarget(const ContextPtr& ctx, const std::string& dir, const config::DeployTarget& t,
                                 const std::string& branch, const std::set<std::string>& passedStages, int step,
                                 int total, const RunOptions& opts) {
  // The target's only_on, widened by the branch of a "merge to" trigger. Every skip below returns
  // a passed outcome, so a skipped target never fails the run.
  std::vector<std::string> filter = t.OnlyOn;
  for (auto& b : normalizeTrigger(t.Trigger).extraBranches) filter.push_back(std::move(b));
  // The target's name comes from brisko.yml: shown with control characters escaped.
  const std::string name = escapeControls(t.Name);
  if (!branchAllowed(filter, branch)) {
    cli::Info(fmt::format("Deploy {} skipped (only_on: {}, current: {})", name,
                          escapeControls(gotext::formatList(filter)), branch));
    return {true, ""};
  }
  for (const auto& dep : t.DependsOn) {
    if (!passedStages.contains(dep)) {
      cli::Warn(fmt::format("Deploy {} skipped (depends_on: {} did not pass)", name, escapeControls(dep)));
      return {true, ""};
    }
  }
  cli::Print("\n");
  cli::Step(step, total, cli::Bold("deploy → " + name));
  // A target with a runner is only reported as queued. Nothing runs here, and it counts as passed.
  if (!t.Runner.empty()) {
    cli::Info(fmt::format("Queued for runner {} (long-poll dispatch ships in R2)", gotext::quote(t.Runner)));
    return {true, ""};
  }
  if (t.Approve && !confirmApproval("deploy", t.Name)) {
    cli::Info(fmt::format("Deploy {} skipped (not approved)", name));
    return {true, ""};
  }

  // Path is taken relative to the run's folder.
  const std::string folder = t.Path.empty() ? dir : dir + "/" + t.Path;
  const auto timeout = config::ParseTimeout(t.Timeout);
  // This deadline bounds env resolution and the command. Verification below uses the outer
  // context, so it is not cut by the target's timeout.
  ContextPtr deployCtx = ctx->withTimeout(std::chrono::duration_cast<Context::Duration>(timeout));
  // Released when the target is done, so nothing of it outlives this step.
  struct Release {
    ContextPtr c;
    ~Release() { c->cancel(); }
  } release{deployCtx};

  auto env = resolveVaultEnv(deployCtx, t.Env);
  // A failed resolution fails the target with no URL, and the command never starts.
  if (!env) return {false, ""};
  if (auto st = runner::VerifyFromEnv(*env); !st) {
    cli::Error(fmt::format("Deploy {} aborted: {}", name, st.error().message()));
    return {false, ""};
  }

  // The platform tools' credentials and every secret-looking variable, from the user's
  // environment or the target's, are masked in whatever the step prints, as secret
  // references are; so is every value of the target's env:, which may hold a secret
  // under any name.
  deploy::Vars seen = deploy::collectEnv();
  for (const auto& [k, v] : *env) {
    seen[k] = v;
    mask::addLikely(v);
  }
  deploy::maskCredentials(seen);

  ShellResult res = runShellCmd(deployCtx, folder, t.Run, *env, opts);
  // The interrupt is checked before res, so a stopped deploy reports neither a failure tail nor a
  // time-out.
  if (proc::interrupted()) return {false, ""};  // stopped by the user: no report, no verification
  if (!res.passed) {
    cli::Error(fmt::format("Deploy {} failed", name));
    printTail(res.output, 8);
    // The time-out hint is printed only when the target's own deadline passed, not for any other
    // failure.
    if (deployCtx->deadlineExceeded()) {
      cli::Warn(fmt::format("Deploy timed out after {} (set timeout: in brisko.yml to increase)",
                            gotext::formatDuration(timeout)));
    }
    return {false, ""};
  }
  printTail(res.output, 3);
  cli::Success("Deployed " + name);
  // The URL comes from the command's output and is kept even when verification then turns passed
  // to false.
  DeployOutcome out{true, deploy::extractDeployURL(res.output)};
  out.passed = verifyDeployTarget(ctx, t);
  return out;
}

bool verifyDeployTarget(const ContextPtr& ctx, const config::DeployTarget& t) {
  // A target without verify, or with an empty URL, counts as verified.
  if (!t.Verify || t.Verify->URL.empty()) return true;
  const config::VerifyConfig& v = *t.Verify;
  const deploy::VerifySpec spec{v.URL, v.Expect, v.IntervalDuration(), v.RetryCount()};
  const std::string every = gotext::formatDuration(spec.interval);
  // The callback only prints progress. Whether the deploy passes is verifyDeployment's result.
  return deploy::verifyDeployment(ctx, spec, [&](const deploy::VerifyEvent& e) {
    using Kind = deploy::VerifyEvent::Kind;
    switch (e.kind) {
      case Kind::Started:
        cli::Info(fmt::format("Verifying {} (up to {} attempts @ {})", spec.url, spec.attempts, every));
        break;
      case Kind::Passed:
        cli::Success(fmt::format("Verify passed on attempt {}/{} ({})", e.attempt, spec.attempts, e.message));
        break;
      case Kind::Retrying:
        cli::Info(fmt::format("  attempt {}/{}: {} — retrying in {}", e.attempt, spec.attempts, e.message, every));
        break;
      case Kind::Failed:
        cli::Error(fmt::format("Verify failed after {} attempts: {}", spec.attempts, e.message));
        break;
      case Kind::Cancelled:
        cli::Error("Verify cancelled");
        break;
    }
  });
}

}  // namespace brisko::pipeline
