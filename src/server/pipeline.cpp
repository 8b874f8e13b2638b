// Running one event: a detached worktree of the event's commit, the pipeline in it (the
// workflows through act, else the detected checks), and the reports to the host.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "actions/actions.h"
#include "base/channel.h"
#include "base/context.h"
#include "base/git.h"
#include "base/gotext.h"
#include "base/log.h"
#include "base/process.h"
#include "detect/detect.h"
#include "runner/runner.h"
#include "server/actions_status.h"
#include "server/server.h"
#include "server/worktrees.h"

namespace brisko::server {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kCIContext = "brisko/ci";

platform::Status ciStatus(const platform::Event& ev, std::string_view state, std::string description) {
  return platform::Status{.SHA = ev.SHA, .State = std::string(state), .Context = std::string(kCIContext),
                          .Description = std::move(description)};
}

Outcome finished(bool passed, std::chrono::nanoseconds elapsed, std::string summary) {
  const std::string took = gotext::formatDuration(elapsed);
  if (passed) return {std::string(platform::StateSuccess), fmt::format("All checks passed ({})", took), std::move(summary)};
  return {std::string(platform::StateFailure), fmt::format("Checks failed ({})", took), std::move(summary)};
}

// A run in which no check ran tested nothing: as `brisko run` says, never that it passed,
// and a host's branch protection must not take the commit as green.
Outcome untested(std::chrono::nanoseconds elapsed, std::string_view why, std::string summary) {
  constexpr std::string_view kNothing = "No check ran \xe2\x80\x94 nothing was tested";
  summary += fmt::format("\n{}: {}.\n", kNothing, why);
  return {std::string(platform::StateFailure), fmt::format("{} ({})", kNothing, gotext::formatDuration(elapsed)),
          std::move(summary)};
}

Outcome errored(std::string description) {
  return {std::string(platform::StateError), description, description};
}

// What an event's run starts gets the agent's environment without its credentials, and
// the name of its worktree.
std::vector<std::pair<std::string, std::string>> runEnvironment(const std::string& worktree) {
  auto env = eventEnvironment();
  std::erase_if(env, [](const auto& kv) { return kv.first == kRunVariable; });
  env.emplace_back(kRunVariable, worktree);
  return env;
}

// The check names of a run in the worktree, as they would read in the working folder.
void renameChecks(runner::Run& run, const std::string& worktree, const std::string& repoRoot) {
  for (runner::Result& r : run.Results) {
    if (r.Check.starts_with(worktree + "/")) r.Check = repoRoot + r.Check.substr(worktree.size());
  }
}

// git's own message is not logged: it may quote the remote's address, credentials and all.
void fetchFromOrigin(const std::string& repoRoot, const std::string& what, const std::string& sha,
                     const ContextPtr& ctx) {
  if (auto st = git::gitFetchCommit(repoRoot, "origin", what, ctx); !st) {
    log::print("[dispatch] commit {} could not be fetched from origin", sha.substr(0, 7));
  }
}

}  // namespace

void Server::StartWorker(std::function<void()> onInterrupt) {
  // Worktrees of agents that are gone go; those whose folders are gone are forgotten.
  removeLeftWorktrees(repoRoot_);
  worker_ = std::thread([this, onInterrupt = std::move(onInterrupt)] {
    while (auto job = queue_.pop()) {
      RunEvent(*job);
      if (proc::interrupted()) {
        queue_.close();
        if (onInterrupt) onInterrupt();
        return;
      }
    }
  });
}

void Server::StopWorker() {
  queue_.close();
  if (worker_.joinable()) worker_.join();
}

void Server::RunEvent(const Job& job) {
  const platform::Provider& p = *job.provider;
  platform::Event ev = job.event;
  const ContextPtr ctx = Context::background();
  // An abbreviated commit becomes the full one first: the run and every status name it.
  std::optional<Outcome> unknown;
  if (platform::ShortSHA(ev.SHA)) {
    proc::InterruptScope interrupts;
    auto full = resolveShort(ev, Context::background()->withTimeout(limits_.runTimeout));
    if (full) {
      ev.SHA = *full;
    } else {
      unknown = errored(full.error().message());
    }
  }
  // Failed posts are neither logged nor retried: the next step runs anyway.
  (void)p.PostStatus(ctx, ev, ciStatus(ev, platform::StatePending, "Running checks..."));
  Outcome out = unknown ? std::move(*unknown) : RunPipeline(p, ev);
  if (proc::interrupted()) {
    // The agent is stopping: no verdict, but no status left pending either.
    (void)p.PostStatus(ctx, ev, ciStatus(ev, platform::StateError, "Run interrupted"));
    return;
  }
  (void)p.PostStatus(ctx, ev, ciStatus(ev, out.state, out.description));
  if (ev.PRNumber > 0) (void)p.PostComment(ctx, ev, out.summary);
}

Result<std::string> Server::resolveShort(const platform::Event& ev, const ContextPtr& ctx) const {
  // An abbreviated id names a commit here, else one of the event's branch on origin (a
  // server fetches no commit by a part of its id). A ref that the text also names is not
  // the commit: what git answers must begin with it.
  auto resolve = [&]() -> std::optional<std::string> {
    auto full = git::gitResolveCommit(repoRoot_, ev.SHA);
    if (!full || !platform::ValidSHA(*full) || !full->starts_with(ev.SHA)) return std::nullopt;
    return *full;
  };
  auto full = resolve();
  if (!full && platform::ValidBranchName(ev.Branch)) {
    fetchFromOrigin(repoRoot_, "refs/heads/" + ev.Branch, ev.SHA, ctx);
    full = resolve();
  }
  if (!full) return fail(fmt::format("commit {} not found locally, or ambiguous", ev.SHA));
  return *full;
}

Outcome Server::RunPipeline(const platform::Provider& provider, const platform::Event& ev) {
  // While the worktree exists an interrupt is recorded, not fatal: the run winds down, the
  // worktree goes, and the worker then stops the server.
  proc::InterruptScope interrupts;
  // The fetch and the checkout are bounded on their own (at least ten minutes): the checks
  // get the whole time-out from their start, so a slow checkout on a loaded machine spends
  // none of it.
  const ContextPtr setUp =
      Context::background()->withTimeout(std::max<std::chrono::milliseconds>(limits_.runTimeout, std::chrono::minutes(10)));
  const std::string shortSHA = ev.SHA.substr(0, 7);
  // The commit tested is the event's own: fetched from this repository's origin when it is
  // not here yet (never from an address the payload names).
  if (!git::gitHasCommit(repoRoot_, ev.SHA)) fetchFromOrigin(repoRoot_, ev.SHA, ev.SHA, setUp);
  if (!git::gitHasCommit(repoRoot_, ev.SHA)) return errored(fmt::format("commit {} not found locally", shortSHA));
  auto wt = Worktree::Create(repoRoot_, ev.SHA, setUp);
  if (!wt) {
    log::print("[dispatch] {}", wt.error().message());
    return errored(fmt::format("could not check out commit {}", shortSHA));
  }
  const ContextPtr ctx = Context::background()->withTimeout(limits_.runTimeout);
  Outcome out = dispatch(ctx, provider, ev, (*wt)->path());
  if (!(*wt)->intact()) {
    // Whatever the checks said, they did not run on this commit to the end.
    log::print("[dispatch] the worktree of {} went away during its run", shortSHA);
    return errored(fmt::format("worktree of commit {} went away during the run", shortSHA));
  }
  if (ctx->deadlineExceeded()) {
    log::print("[dispatch] {} stopped after {}", shortSHA, gotext::formatDuration(limits_.runTimeout));
    if (out.state == platform::StateSuccess) out = finished(false, limits_.runTimeout, out.summary);
  }
  return out;
}

Outcome Server::dispatch(const ContextPtr& ctx, const platform::Provider& provider, const platform::Event& event,
                         const std::string& worktree) {
  if (actions::HasWorkflows(worktree)) {
    if (actions::ActBinary()) return dispatchActions(ctx, provider, event, worktree);
    log::print("[dispatch] workflows detected but act binary missing \xe2\x80\x94 falling back to legacy runner");
  }
  return dispatchLegacy(ctx, worktree);
}

Outcome Server::dispatchActions(const ContextPtr& ctx, const platform::Provider& provider, const platform::Event& event,
                                const std::string& worktree) {
  // Job statuses are posted by a task of their own, in event order; a slow host slows act
  // down through the bounded channel rather than piling events up.
  auto events = std::make_shared<Channel<actions::Event>>(actions::kEventBuffer);
  ActionsStatusPoster poster(Context::background(), provider, event);
  std::thread streamTask([&poster, events] { poster.stream(*events); });

  actions::Runner runner;
  runner.Stdout = [](std::string_view s) { std::fwrite(s.data(), 1, s.size(), stdout); };
  runner.Stderr = [](std::string_view s) { std::fwrite(s.data(), 1, s.size(), stderr); };
  runner.Events = events;
  runner.Environment = runEnvironment(worktree);
  actions::RunOptions opts;
  opts.WorkDir = worktree;
  opts.EventName = "push";  // whatever the webhook said
  opts.JSON = true;
  const auto start = Clock::now();
  auto result = runner.Run(ctx, opts);
  events->close();
  streamTask.join();

  if (!result) {
    return finished(false, Clock::now() - start, fmt::format("workflow execution error: {}", result.error().message()));
  }
  std::string summary = buildStatusSummary(result->Success, result->ExitCode, poster.seen().size());
  if (result->Success && !poster.anyJob()) {
    return untested(result->Duration, "no workflow job ran for a push", std::move(summary));
  }
  return finished(result->Success, result->Duration, std::move(summary));
}

Outcome Server::dispatchLegacy(const ContextPtr& ctx, const std::string& worktree) {
  const auto projects = detect::Scan(worktree);
  runner::Run run = runner::ExecuteWithEnv(ctx, worktree, projects, runEnvironment(worktree));
  renameChecks(run, worktree, repoRoot_);
  if (run.Passed && run.Results.empty()) {
    return untested(run.Elapsed, projects.empty() ? "no project was detected in this commit" : "no project here has checks",
                    run.Summary());
  }
  return finished(run.Passed, run.Elapsed, run.Summary());
}

}  // namespace brisko::server
