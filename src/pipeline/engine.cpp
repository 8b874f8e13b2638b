// The pipeline engine.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "base/context.h"
#include "base/gotext.h"
#include "base/mask.h"
#include "base/process.h"
#include "base/strings.h"
#include "cli/cli.h"
#include "pipeline/pipeline.h"
#include "pipeline/simple_runner.h"

namespace brisko::pipeline {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::nanoseconds;

using Env = std::map<std::string, std::string>;

// Runs one command through the shell launcher both runners share (runShellCmd), keeping
// the last outputLimit bytes of its masked output.
CheckResult shellExec(const ContextPtr& ctx, const std::string& dir, const std::string& command, const Env& env,
                      const ExecuteOptions& opts) {
  const RunOptions run{.verbose = opts.verbose, .cloneTop = opts.cloneTop, .env = opts.env};
  ShellResult res = runShellCmd(ctx, dir, command, env, run);
  CheckResult r;
  r.Passed = res.passed;
  if (opts.outputLimit > 0 && res.output.size() > opts.outputLimit) {
    TailBuffer tail(opts.outputLimit);
    tail.append(res.output);
    res.output = tail.take();
  }
  r.Output = std::move(res.output);
  r.TimedOut = !r.Passed && ctx && ctx->deadlineExceeded();
  r.Interrupted = proc::interrupted();
  return r;
}

// Where a stage's checks run and what they see: its folder, its resolved env, and the
// run's branch that `if: branch == ...` compares.
struct StageSite {
  std::string dir;
  Env env;
  const std::string& branch;
};

CheckResult runCheck(const ContextPtr& ctx, const StageSite& site, const config::Check& check,
                     const ExecuteOptions& opts) {
  const std::string& command = check.Run.empty() ? check.Name : check.Run;
  CheckResult res;
  res.Name = check.Name;
  res.Command = command;
  if (!check.If.empty() && !evaluateCondition(check.If, site.branch)) {
    res.Passed = true;
    res.Skipped = true;
    res.Output = "skipped";
    return res;
  }
  int64_t attempts = check.Retry > 0 ? check.Retry : 1;
  for (int64_t i = 0; i < attempts; ++i) {
    if (i > 0 && (proc::interrupted() || opts.env.lost())) break;
    auto t0 = Clock::now();
    CheckResult out = shellExec(ctx, site.dir, command, site.env, opts);
    res.Passed = out.Passed;
    res.Output = std::move(out.Output);
    res.TimedOut = out.TimedOut;
    res.Interrupted = out.Interrupted;
    res.Duration = std::chrono::duration_cast<nanoseconds>(Clock::now() - t0);
    if (res.Passed) break;
  }
  // An interrupt is never an allowed failure: it stops the run whatever the check allows.
  // Nor is a run whose clone is no longer its own.
  res.Allowed = !res.Passed && check.AllowFailure && res.Interrupted == 0 && !opts.env.lost();
  return res;
}

std::vector<CheckResult> runSequential(const ContextPtr& ctx, const StageSite& site,
                                       const std::vector<config::Check>& checks, const ExecuteOptions& opts) {
  std::vector<CheckResult> results;
  for (const config::Check& c : checks) {
    if (proc::interrupted() || opts.env.lost()) break;
    results.push_back(runCheck(ctx, site, c, opts));
    const CheckResult& r = results.back();
    if (!r.Passed && !r.Allowed && c.OnFail == "block") break;
  }
  return results;
}

std::vector<CheckResult> runParallel(const ContextPtr& ctx, const StageSite& site,
                                     const std::vector<config::Check>& checks, const ExecuteOptions& opts) {
  std::vector<CheckResult> slots(checks.size());
  {
    std::vector<std::jthread> tasks;
    tasks.reserve(checks.size());
    for (std::size_t i = 0; i < checks.size(); ++i) {
      tasks.emplace_back([&, i] { slots[i] = runCheck(ctx, site, checks[i], opts); });
    }
  }  // joins every task
  return slots;
}

// Longer time-outs are cut to this, so adding one to the clock cannot overflow.
constexpr nanoseconds kMaxTimeout = std::chrono::hours(24 * 365 * 100);

// The deadline of one attempt: the stage's `timeout`; the simple runner's default when
// the stage sets none or one that is no positive duration (the load warns of it), so a
// stage means the same on either runner.
std::optional<nanoseconds> attemptTimeout(const config::Stage& stage) {
  if (auto d = config::PositiveDuration(stage.Timeout)) return std::min(*d, kMaxTimeout);
  return defaultStageTimeout();
}

StageResult executeStage(const ContextPtr& ctx, const StageSite& site, const config::Stage& stage,
                         const ExecuteOptions& opts) {
  auto t0 = Clock::now();
  ContextPtr attemptCtx = ctx;
  if (auto timeout = attemptTimeout(stage); timeout && *timeout > nanoseconds::zero()) {
    attemptCtx = ctx->withTimeout(std::chrono::duration_cast<Context::Duration>(*timeout));
  }
  StageResult r;
  r.Name = stage.Name;
  r.Guarded = stage.Guarded;
  r.Checks = stage.Parallel ? runParallel(attemptCtx, site, stage.Checks, opts)
                            : runSequential(attemptCtx, site, stage.Checks, opts);
  if (attemptCtx != ctx) attemptCtx->cancel();
  r.Passed = std::all_of(r.Checks.begin(), r.Checks.end(), [](const CheckResult& c) { return c.Passed || c.Allowed; });
  r.Duration = std::chrono::duration_cast<nanoseconds>(Clock::now() - t0);
  return r;
}

StageResult executeWithRetry(const ContextPtr& ctx, const StageSite& site, const config::Stage& stage,
                             const ExecuteOptions& opts) {
  int64_t attempts = stage.Retry > 0 ? stage.Retry : 1;
  bool untilFailure = stage.RetryUntil == "failure";
  StageResult r;
  for (int64_t i = 0; i < attempts; ++i) {
    if (i > 0 && (proc::interrupted() || opts.env.lost())) break;
    r = executeStage(ctx, site, stage, opts);
    r.Retries = static_cast<int>(i);
    if (untilFailure ? !r.Passed : r.Passed) break;
  }
  return r;
}

bool isSecretRef(std::string_view v) { return v.starts_with("vault://") || v.starts_with("keychain://"); }

// The stage's env with its secret references resolved (opts.resolveEnv, which says why it
// failed), the values they gave masked; nullopt on failure.
std::optional<Env> stageEnv(const ContextPtr& ctx, const config::Stage& s, const ExecuteOptions& opts) {
  if (s.Env.empty() || !opts.resolveEnv) return s.Env;
  std::optional<Env> resolved = opts.resolveEnv(ctx, s.Env);
  if (!resolved) return std::nullopt;
  for (const auto& [k, v] : s.Env) {
    auto it = resolved->find(k);
    if (isSecretRef(v) && it != resolved->end() && it->second != v) mask::add(it->second);
  }
  return resolved;
}

// The first of the stage's dependencies that has not passed, or null.
const std::string* unmetDependency(const config::Stage& s, const std::set<std::string>& passed) {
  for (const std::string& d : s.DependsOn) {
    if (!passed.contains(d)) return &d;
  }
  return nullptr;
}

}  // namespace

bool evaluateCondition(std::string_view cond, std::string_view branch) {
  std::size_t eq = cond.find("==");
  if (eq == std::string_view::npos) return true;
  std::string left(trimUnicodeSpace(cond.substr(0, eq)));
  std::string_view right = trimUnicodeSpace(cond.substr(eq + 2));
  if (left == "branch") {
    // BRISKO_BRANCH names another branch when set; the run's own branch otherwise.
    const char* named = std::getenv("BRISKO_BRANCH");
    return (named != nullptr && *named != '\0' ? std::string_view(named) : branch) == right;
  }
  const char* value = std::getenv(left.c_str());
  return std::string_view(value ? value : "") == right;
}

Approval promptApproval(std::string_view kind, std::string_view name) {
  return askApproval(kind, name, fmt::format("\n  Approval: {} [y/N]: ", escapeControls(name)));
}

bool ExecuteResult::ChecksRan() const {
  return std::ranges::any_of(Stages, [](const StageResult& s) {
    return std::ranges::any_of(s.Checks, [](const CheckResult& c) { return !c.Skipped; });
  });
}

ExecuteResult Execute(const ContextPtr& ctxIn, const std::string& dir, const config::Pipeline& p,
                      const std::string& branch, const ExecuteOptions& opts) {
  const auto start = Clock::now();
  const ContextPtr ctx = ctxIn ? ctxIn : Context::background();
  ExecuteResult result;
  result.Passed = true;
  std::set<std::string> passed, failed;
  const std::size_t total = p.Stages.size();

  for (std::size_t i = 1; i <= total; ++i) {
    const config::Stage& s = p.Stages[i - 1];
    // Interrupted, or the run's clone no longer its own: no further stage starts (nor
    // asks for approval).
    if (proc::interrupted() || opts.env.lost()) {
      result.Passed = false;
      break;
    }
    if (!opts.stageFilter.empty() && s.Name != opts.stageFilter) continue;
    if (!config::ShouldRunStage(s.OnlyOn, branch)) {
      result.NotRun.onlyOn += s.Checks.size();
      result.NotRun.guarded += s.Guarded;
      continue;
    }
    const std::string* unmet = unmetDependency(s, passed);
    if (s.OnSuccess && unmet != nullptr) continue;
    auto hasFailed = [&](const std::string& f) { return failed.contains(f); };
    if (!s.OnFailure.empty() && std::none_of(s.OnFailure.begin(), s.OnFailure.end(), hasFailed)) continue;
    if (unmet != nullptr && s.OnFailure.empty()) {
      cli::Warn(dependencySkipLine(i, total, s.Name, *unmet));
      result.Passed = false;
      continue;
    }
    if (s.Approve) {
      const Approval answer = opts.approve ? opts.approve("stage", s.Name) : promptApproval("stage", s.Name);
      if (answer != Approval::Approved) {
        cli::NotRun(fmt::format("{} not run (not approved)", escapeControls(s.Name)));
        // Nobody said no: the checks count as not run, as those of a guarded stage do.
        if (answer == Approval::Unasked) {
          result.NotRun.notApproved += s.Checks.size();
          result.NotRun.guarded += s.Guarded;
        }
        continue;
      }
    }

    // The stage's checks run in its own folder, with its env resolved the way the simple
    // runner resolves it.
    std::optional<Env> env = stageEnv(ctx, s, opts);
    StageResult r;
    if (env) {
      const StageSite site{.dir = s.Dir.empty() ? dir : (dir.empty() ? s.Dir : dir + "/" + s.Dir),
                           .env = std::move(*env),
                           .branch = branch};
      r = executeWithRetry(ctx, site, s, opts);
    } else {
      r.Name = s.Name;
      r.Guarded = s.Guarded;
      r.Passed = false;
    }
    (r.Passed ? passed : failed).insert(s.Name);
    if (!r.Passed) result.Passed = false;
    result.NotRun.guarded += r.Guarded;
    for (const CheckResult& c : r.Checks) {
      result.NotRun.condition += c.Skipped ? 1 : 0;
      if (c.Passed && !c.Skipped && skippedOnThisBranch(c.Command, c.Output)) ++result.NotRun.otherBranch;
    }
    result.Stages.push_back(std::move(r));
  }
  result.Elapsed = std::chrono::duration_cast<nanoseconds>(Clock::now() - start);
  return result;
}

}  // namespace brisko::pipeline
