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
#include "base/term.h"
#include "cli/prompt.h"
#include "pipeline/pipeline.h"
#include "pipeline/run_clone.h"

namespace brisko::pipeline {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::nanoseconds;

using Env = std::map<std::string, std::string>;

struct ExecOutcome {
  bool ok = false;
  std::string output;
  bool timedOut = false;
  int interrupted = 0;
};

// Runs one command without a shell, in dir, with the process environment changed by
// runEnv, plus env.
ExecOutcome shellExec(const ContextPtr& ctx, const std::string& dir, std::string_view command, const Env& env,
                      const RunEnv& runEnv, std::size_t outputLimit) {
  ExecOutcome r;
  std::vector<std::string> argv = fields(command);
  if (argv.empty()) {
    r.ok = true;
    return r;
  }
  // Output is masked as it arrives, so a secret is never cut in half by the tail.
  TailBuffer tail(outputLimit);
  mask::StreamMasker masker([&](std::string_view s) { tail.append(s); });
  proc::Options o;
  o.argv = std::move(argv);
  o.dir = dir;
  o.envMode = proc::EnvMode::Overlay;
  o.env.assign(env.begin(), env.end());
  if (auto st = runEnv.applyTo(o); !st) {
    r.output = mask::apply(st.error().message()) + "\n";
    return r;
  }
  o.mergeOutput = true;
  o.onStdout = [&](std::string_view s) { masker.write(s); };
  o.tailLimit = 1;  // the tail above keeps the output
  o.ctx = ctx;
  o.endOrphans = true;  // what the check leaves running ends with it
  proc::Result res = proc::run(o);
  masker.flush();
  r.output = tail.take();
  // Nothing was captured when the program never started: say why instead of nothing.
  if (!res.started && !res.startError.empty()) r.output += mask::apply(res.startError);
  r.ok = res.ok();
  r.timedOut = res.timedOut || (ctx && ctx->deadlineExceeded());
  r.interrupted = res.started ? res.interrupted : 0;
  return r;
}

CheckResult runCheck(const ContextPtr& ctx, const std::string& dir, const config::Check& check, const Env& env,
                     const ExecuteOptions& opts) {
  const std::string& command = check.Run.empty() ? check.Name : check.Run;
  CheckResult res;
  res.Name = check.Name;
  res.Command = command;
  if (!check.If.empty() && !evaluateCondition(check.If)) {
    res.Passed = true;
    res.Skipped = true;
    res.Output = "skipped";
    return res;
  }
  int64_t attempts = check.Retry > 0 ? check.Retry : 1;
  for (int64_t i = 0; i < attempts; ++i) {
    if (i > 0 && (proc::interrupted() || opts.env.lost())) break;
    auto t0 = Clock::now();
    ExecOutcome out = shellExec(ctx, dir, command, env, opts.env, opts.outputLimit);
    res.Passed = out.ok;
    res.Output = opts.cloneTop.empty() ? std::move(out.output) : ClonePathRewriter(opts.cloneTop).apply(out.output);
    res.TimedOut = out.timedOut;
    res.Interrupted = out.interrupted;
    res.Duration = std::chrono::duration_cast<nanoseconds>(Clock::now() - t0);
    if (res.Passed) break;
  }
  // An interrupt is never an allowed failure: it stops the run whatever the check allows.
  // Nor is a run whose clone is no longer its own.
  res.Allowed = !res.Passed && check.AllowFailure && res.Interrupted == 0 && !opts.env.lost();
  return res;
}

std::vector<CheckResult> runSequential(const ContextPtr& ctx, const std::string& dir,
                                       const std::vector<config::Check>& checks, const Env& env,
                                       const ExecuteOptions& opts) {
  std::vector<CheckResult> results;
  for (const config::Check& c : checks) {
    if (proc::interrupted() || opts.env.lost()) break;
    results.push_back(runCheck(ctx, dir, c, env, opts));
    const CheckResult& r = results.back();
    if (!r.Passed && !r.Allowed && c.OnFail == "block") break;
  }
  return results;
}

std::vector<CheckResult> runParallel(const ContextPtr& ctx, const std::string& dir,
                                     const std::vector<config::Check>& checks, const Env& env,
                                     const ExecuteOptions& opts) {
  std::vector<CheckResult> slots(checks.size());
  {
    std::vector<std::jthread> tasks;
    tasks.reserve(checks.size());
    for (std::size_t i = 0; i < checks.size(); ++i) {
      tasks.emplace_back([&, i] { slots[i] = runCheck(ctx, dir, checks[i], env, opts); });
    }
  }  // joins every task
  return slots;
}

// Longer time-outs are cut to this, so adding one to the clock cannot overflow.
constexpr nanoseconds kMaxTimeout = std::chrono::hours(24 * 365 * 100);

StageResult executeStage(const ContextPtr& ctx, const std::string& dir, const config::Stage& stage, const Env& env,
                         const ExecuteOptions& opts) {
  auto t0 = Clock::now();
  ContextPtr attemptCtx = ctx;
  if (!stage.Timeout.empty()) {
    auto d = gotext::parseDuration(stage.Timeout);
    if (d && *d > nanoseconds::zero()) attemptCtx = ctx->withTimeout(std::min(*d, kMaxTimeout));
  }
  StageResult r;
  r.Name = stage.Name;
  r.Guarded = stage.Guarded;
  r.Checks = stage.Parallel ? runParallel(attemptCtx, dir, stage.Checks, env, opts)
                            : runSequential(attemptCtx, dir, stage.Checks, env, opts);
  if (attemptCtx != ctx) attemptCtx->cancel();
  r.Passed = std::all_of(r.Checks.begin(), r.Checks.end(), [](const CheckResult& c) { return c.Passed || c.Allowed; });
  r.Duration = std::chrono::duration_cast<nanoseconds>(Clock::now() - t0);
  return r;
}

StageResult executeWithRetry(const ContextPtr& ctx, const std::string& dir, const config::Stage& stage,
                             const Env& env, const ExecuteOptions& opts) {
  int64_t attempts = stage.Retry > 0 ? stage.Retry : 1;
  bool untilFailure = stage.RetryUntil == "failure";
  StageResult r;
  for (int64_t i = 0; i < attempts; ++i) {
    if (i > 0 && (proc::interrupted() || opts.env.lost())) break;
    r = executeStage(ctx, dir, stage, env, opts);
    r.Retries = static_cast<int>(i);
    if (untilFailure ? !r.Passed : r.Passed) break;
  }
  return r;
}

bool isSecretRef(std::string_view v) { return v.starts_with("vault://") || v.starts_with("keychain://"); }

}  // namespace

bool evaluateCondition(std::string_view cond) {
  std::size_t eq = cond.find("==");
  if (eq == std::string_view::npos) return true;
  std::string left(trimUnicodeSpace(cond.substr(0, eq)));
  std::string_view right = trimUnicodeSpace(cond.substr(eq + 2));
  const char* name = left == "branch" ? "BRISKO_BRANCH" : left.c_str();
  const char* value = std::getenv(name);
  return std::string_view(value ? value : "") == right;
}

bool promptApproval(std::string_view /*kind*/, std::string_view name) {
  std::string prompt = fmt::format("\n  Approval: {} [y/N]: ", escapeControls(name));
  std::fwrite(prompt.data(), 1, prompt.size(), stdout);
  std::fflush(stdout);
  if (!term::stdinIsTerminal()) {
    std::fputs("\n", stdout);
    std::fflush(stdout);
    return false;
  }
  std::vector<std::string> words = fields(cli::readLine());
  return words.size() == 1 && (words[0] == "y" || words[0] == "Y");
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

  for (const config::Stage& s : p.Stages) {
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
    bool depsPassed =
        std::all_of(s.DependsOn.begin(), s.DependsOn.end(), [&](const std::string& d) { return passed.contains(d); });
    if (s.OnSuccess && !depsPassed) continue;
    auto hasFailed = [&](const std::string& f) { return failed.contains(f); };
    if (!s.OnFailure.empty() && std::none_of(s.OnFailure.begin(), s.OnFailure.end(), hasFailed)) continue;
    if (!depsPassed && s.OnFailure.empty()) {
      result.Passed = false;
      continue;
    }
    if (s.Approve && !(opts.approve ? opts.approve("stage", s.Name) : promptApproval("stage", s.Name))) continue;

    // The stage's checks run in its own folder, with its env resolved the way the simple
    // runner resolves it.
    std::string stageDir = s.Dir.empty() ? dir : (dir.empty() ? s.Dir : dir + "/" + s.Dir);
    Env env = s.Env;
    bool envOk = true;
    if (!s.Env.empty() && opts.resolveEnv) {
      std::optional<Env> resolved = opts.resolveEnv(ctx, s.Env);
      if (resolved) {
        env = std::move(*resolved);
        for (const auto& [k, v] : s.Env) {
          auto it = env.find(k);
          if (isSecretRef(v) && it != env.end() && it->second != v) mask::add(it->second);
        }
      } else {
        envOk = false;
      }
    }

    StageResult r;
    if (envOk) {
      r = executeWithRetry(ctx, stageDir, s, env, opts);
    } else {
      r.Name = s.Name;
      r.Guarded = s.Guarded;
      r.Passed = false;
    }
    (r.Passed ? passed : failed).insert(s.Name);
    if (!r.Passed) result.Passed = false;
    result.NotRun.guarded += r.Guarded;
    for (const CheckResult& c : r.Checks) result.NotRun.condition += c.Skipped ? 1 : 0;
    result.Stages.push_back(std::move(r));
  }
  result.Elapsed = std::chrono::duration_cast<nanoseconds>(Clock::now() - start);
  return result;
}

}  // namespace brisko::pipeline
