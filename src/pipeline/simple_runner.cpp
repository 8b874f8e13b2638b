#include "pipeline/simple_runner.h"

#include <cstddef>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "base/context.h"
#include "base/gotext.h"
#include "base/process.h"
#include "base/strings.h"
#include "cli/cli.h"
#include "pipeline/run_report.h"

namespace brisko::pipeline {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::nanoseconds;

nanoseconds since(Clock::time_point t) { return std::chrono::duration_cast<nanoseconds>(Clock::now() - t); }

// The deadline of a stage in the simple runner. Stages that set `timeout` go to the
// engine, so this is the default.
nanoseconds simpleStageTimeout(const config::Stage& stage) {
  if (!stage.Timeout.empty()) return config::ParseTimeout(stage.Timeout);
  return defaultStageTimeout();
}

}  // namespace

const std::string& checkCommand(const config::Check& c) { return c.Run.empty() ? c.Name : c.Run; }

std::string shownName(const std::string& name) { return escapeControls(name); }
std::string shownCommand(const std::string& command) { return escapeControls(command, "\n\t"); }

std::string nothingToRun(std::string_view name, std::size_t guarded, std::size_t skipped) {
  std::vector<std::string> why;
  if (guarded > 0) why.push_back(fmt::format("{} check{} guarded in brisko.yml", guarded, guarded == 1 ? "" : "s"));
  if (skipped > 0) why.push_back(fmt::format("{} skipped by {} if", skipped, skipped == 1 ? "its" : "their"));
  if (why.empty()) why.emplace_back("no checks in brisko.yml");
  return fmt::format("{}: nothing to run ({})", name, join(why, ", "));
}

std::string dependencySkipLine(std::size_t position, std::size_t total, std::string_view stage,
                               std::string_view dependency) {
  return fmt::format("[{}/{}] {} — skipped (depends on {})", position, total, escapeControls(stage),
                     escapeControls(dependency));
}

std::string runDuration(nanoseconds d) {
  return gotext::formatDuration(std::chrono::duration_cast<std::chrono::milliseconds>(d));
}

bool needsEngine(const config::Pipeline& p) {
  for (const auto& s : p.Stages) {
    if (s.Retry > 0 || !s.OnFailure.empty() || s.OnSuccess || s.Approve || !s.Timeout.empty()) return true;
    for (const auto& c : s.Checks) {
      if (c.Retry > 0 || !c.OnFail.empty() || !c.If.empty()) return true;
    }
  }
  return false;
}

StagesOutcome runStages(const ContextPtr& ctx, const std::string& dir, const config::Pipeline& p,
                        const std::string& branch, const std::string& stageFilter, const RunOptions& opts) {
  StagesOutcome out;
  long long done = 0;
  const int total = static_cast<int>(p.Stages.size());

  for (int i = 1; i <= total; ++i) {
    if (proc::interrupted()) return out;  // caught between two checks: nothing more starts
    const config::Stage& s = p.Stages[static_cast<size_t>(i - 1)];
    if (!stageFilter.empty() && s.Name != stageFilter) continue;
    const std::string name = shownName(s.Name);
    if (!config::ShouldRunStage(s.OnlyOn, branch)) {
      out.notRun.onlyOn += s.Checks.size();
      out.notRun.guarded += s.Guarded;
      cli::Info(fmt::format("[{}/{}] {} — skipped (only_on: {})", i, total, name,
                            shownName(gotext::formatList(s.OnlyOn))));
      ++done;
      continue;
    }
    const std::string* missing = nullptr;
    for (const auto& dep : s.DependsOn) {
      if (!out.passedStages.contains(dep)) {
        missing = &dep;
        break;
      }
    }
    if (missing) {
      cli::Warn(dependencySkipLine(static_cast<std::size_t>(i), static_cast<std::size_t>(total), s.Name, *missing));
      ++done;
      out.passed = false;
      continue;
    }
    cli::Print("\n" + cli::ProgressBar(done, total, name) + "\n");
    cli::Step(i, total, cli::Bold(name));
    out.notRun.guarded += s.Guarded;
    if (s.Checks.empty()) {
      // Nothing failed, so what depends on it goes on; but nothing passed either.
      cli::NotRun(nothingToRun(name, s.Guarded, 0));
      out.passedStages.insert(s.Name);
      ++done;
      continue;
    }
    out.checksRan = true;
    const auto t0 = Clock::now();
    const bool stagePassed = runStageChecks(ctx, dir, s, opts, &out.notRun);
    if (proc::interrupted()) return out;
    if (stagePassed) {
      out.passedStages.insert(s.Name);
      cli::Success(fmt::format("{} passed {}", name, cli::Dim(runDuration(since(t0)))));
    } else {
      cli::Error(fmt::format("{} failed {}", name, cli::Dim(runDuration(since(t0)))));
      out.passed = false;
      // The run's clone is no longer its own: nothing more starts.
      if (opts.env.lost()) return out;
    }
    ++done;
  }
  if (total > 0) cli::Print(cli::ProgressBar(done, total, "pipeline") + "\n");
  return out;
}

bool skippedOnThisBranch(std::string_view command, std::string_view output) {
  // The line names the run's branch through the variable: a check that only prints such
  // a text is no branch test.
  if (command.find(fmt::format("${}{}", kRunBranchVariable, config::kBranchSkipEnd)) == std::string_view::npos) {
    return false;
  }
  while (output.ends_with('\n')) output.remove_suffix(1);
  const std::size_t nl = output.rfind('\n');
  const std::string_view last = nl == std::string_view::npos ? output : output.substr(nl + 1);
  return last.starts_with(config::kBranchSkipStart) && last.find(config::kBranchSkipRun) != std::string_view::npos &&
         last.ends_with(config::kBranchSkipEnd);
}

bool runStageChecks(const ContextPtr& ctx, const std::string& dir, const config::Stage& stage, const RunOptions& opts,
                    ChecksNotRun* notRun) {
  const auto start = Clock::now();
  const nanoseconds timeout = simpleStageTimeout(stage);
  ContextPtr stageCtx = ctx->withTimeout(std::chrono::duration_cast<Context::Duration>(timeout));
  struct Release {
    ContextPtr c;
    ~Release() { c->cancel(); }
  } release{stageCtx};

  const std::string folder = stage.Dir.empty() ? dir : dir + "/" + stage.Dir;
  auto env = resolveVaultEnv(stageCtx, stage.Env);
  if (!env) return false;

  bool allPassed = true;
  for (const config::Check& c : stage.Checks) {
    // An interrupt caught since the last check: this one is not started, so not reported.
    if (proc::interrupted()) return false;
    const std::string& command = checkCommand(c);
    // The whole output goes to the log file as it arrives; only its tail stays in memory.
    CheckOutputLog log;
    ShellResult res = runShellCmd(stageCtx, folder, command, *env, opts, [&](std::string_view s) { log.append(s); });
    // An interrupt stopped the check: what it printed is most often why, so it is
    // reported and kept as a failure's is; no check starts after it.
    const int stoppedBy = proc::interrupted();
    const std::string took = runDuration(since(start));
    if (res.passed) {
      if (notRun != nullptr && skippedOnThisBranch(command, res.output)) ++notRun->otherBranch;
      cli::Print(fmt::format("    {} {} {}\n", cli::CheckMark, shownName(c.Name), cli::Dim(took)));
      if (stoppedBy != 0) return false;
      continue;
    }
    // A failure the check allows is reported like any other, log included, but leaves the
    // stage passing; an interrupt still stops the run.
    const bool lost = opts.env.lost();
    const bool allowed = c.AllowFailure && stoppedBy == 0 && !lost;
    if (!allowed) allPassed = false;
    const std::string report = failedCheckReport({
        .name = shownName(c.Name),
        .duration = took,
        .command = command,
        .output = res.output,
        .allowed = allowed,
        .stoppedBy = stoppedBy,
        .timedOut = stageCtx->deadlineExceeded() ? gotext::formatDuration(timeout) : "",
        .log = log.keep(stage.Name, c.Name, command, stoppedBy),
    });
    cli::Print(report);
    if (stoppedBy != 0 || lost) return false;
  }
  return allPassed;
}

}  // namespace brisko::pipeline
