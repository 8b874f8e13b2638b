// Executors: one check, one project, all projects sequentially or on workers.
#include <algorithm>
#include <atomic>
#include <thread>

#include "base/glob.h"
#include "base/gotext.h"
#include "base/log.h"
#include "base/mask.h"
#include "base/paths.h"
#include "base/process.h"
#include "base/strings.h"
#include "runner/checks.h"

namespace brisko::runner {

namespace {

using Clock = std::chrono::steady_clock;

// How much output is held while a check runs. Only the last kOutputTail bytes survive,
// but masking needs the text around them; the bound keeps a check that floods its output
// from exhausting memory.
constexpr size_t kCaptureLimit = 1 << 20;

// Arguments without any of these three characters are never globbed, even with expandArgs set.
bool hasGlobMeta(std::string_view s) { return s.find_first_of("*?[") != std::string_view::npos; }

// Runs one project's checks in table order, numbering tracer lanes from 1. An interrupted check is
// kept and ends the loop, while a check that finishes after an interrupt is dropped without a log
// line.
std::vector<Result> runChecksTraced(const ContextPtr& ctx, const detect::Project& project, const std::string& folder,
                                    observe::Tracer* tracer, const Environment& env = std::nullopt) {
  std::vector<Result> results;
  const auto checks = checksForProject(project, folder);
  int lane = 0;
  for (const auto& c : checks) {
    if (proc::interrupted()) break;  // the run is winding down: start nothing more
    ++lane;
    if (tracer) tracer->Begin(c.name, project.Stack, lane);
    Result r = runCmd(ctx, c, folder, env);
    if (tracer) tracer->Complete(c.name, project.Stack, lane, r.Duration);
    if (r.Interrupted != 0) {
      // Reported by the run's interrupted end, whose log keeps its output.
      results.push_back(std::move(r));
      break;
    }
    if (proc::interrupted()) break;  // the run is winding down
    log::print("[{}] {}: {} ({})", project.Stack, c.name, gotext::formatBool(r.Passed),
               gotext::formatDuration(r.Duration));
    results.push_back(std::move(r));
  }
  return results;
}

// True for an empty list, so a run with no checks counts as passed.
bool allPassed(const std::vector<Result>& results) {
  return std::all_of(results.begin(), results.end(), [](const Result& r) { return r.Passed; });
}

// Projects run one after another, so results stay in project order, then check order. Elapsed uses
// the monotonic clock, while Started is wall time.
Run executeSequential(const ContextPtr& ctx, const std::string& root, const std::vector<detect::Project>& projects,
                      observe::Tracer* tracer, const Environment& env) {
  Run run;
  run.Started = std::chrono::system_clock::now();
  const auto start = Clock::now();
  run.Tracer = tracer;
  for (const auto& p : projects) {
    if (proc::interrupted()) break;
    auto results = runChecksTraced(ctx, p, projectFolder(root, p), tracer, env);
    std::move(results.begin(), results.end(), std::back_inserter(run.Results));
  }
  run.Elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start);
  run.Passed = allPassed(run.Results);
  return run;
}

}  // namespace

std::string truncate(std::string_view text) {
  // Text no longer than kOutputTail comes back whole; longer text keeps only its end.
  if (text.size() <= kOutputTail) return std::string(text);
  return std::string(text.substr(text.size() - kOutputTail));
}

std::string projectFolder(const std::string& root, const detect::Project& project) {
  // Dir "." is the root itself, so check names become "<root>/<name>" without "/./".
  if (project.Dir == ".") return root;
  return root + "/" + project.Dir;
}

std::vector<std::string> commandLine(const check& c, const std::string& folder) {
  std::vector<std::string> argv{c.cmd};
  const std::string clean = fs::cleanPath(folder);
  // The prefix strips the folder from glob matches so arguments stay relative, e.g. folder "proj/"
  // cleans to "proj" and the match "proj/src/Main.kt" becomes "src/Main.kt"; "/" already ends in a
  // slash.
  const std::string prefix = clean == "/" ? clean : clean + "/";
  for (const auto& a : c.args) {
    if (!c.expandArgs || !hasGlobMeta(a)) {
      argv.push_back(a);
      continue;
    }
    // The folder is escaped so glob characters in its own name match literally; only the
    // argument's pattern expands.
    auto matches = fs::glob(fs::joinPath(fs::escapeGlob(clean), a));
    if (!matches || matches->empty()) {
      argv.push_back(a);  // the program reports the missing files itself
      continue;
    }
    for (const auto& m : *matches) argv.push_back(m.starts_with(prefix) ? m.substr(prefix.size()) : m);
  }
  return argv;
}

Result runCmd(const ContextPtr& ctx, const check& c, const std::string& folder, const Environment& env) {
  const auto start = Clock::now();
  proc::Options o;
  o.argv = commandLine(c, folder);
  o.dir = folder;
  o.ctx = ctx;
  // Standard output and error are merged into one capture, bounded by kCaptureLimit.
  o.mergeOutput = true;
  o.tailLimit = kCaptureLimit;
  o.endOrphans = true;  // what the check leaves running ends with it
  // A given environment replaces the inherited one entirely.
  if (env) {
    o.envMode = proc::EnvMode::Exact;
    o.env = *env;
  }
  // npx would otherwise download and run a package that is not installed, unasked.
  if (c.cmd == "npx") {
    // Without a given environment, Overlay keeps the inherited one and adds the variable; with
    // one, the variable is appended to the exact set.
    if (!env) o.envMode = proc::EnvMode::Overlay;
    o.env.emplace_back("npm_config_yes", "false");
  }
  proc::Result pr = proc::run(o);

  Result r;
  r.Check = folder + "/" + c.name;
  r.Passed = pr.ok();
  r.Command = join(o.argv, " ");
  // When the program never started, Interrupted is 0 and Output stays empty, while Passed still
  // comes from pr.ok().
  r.Interrupted = pr.started ? pr.interrupted : 0;
  // An interrupted check keeps all of its captured output for the interrupted end's log; any other
  // keeps only the tail. Masking runs before truncation, so a secret cut at the tail's edge is
  // still hidden.
  if (pr.started) r.Output = r.Interrupted != 0 ? mask::apply(pr.out) : truncate(mask::apply(pr.out));
  // The duration includes glob expansion and start-up, not only the program's run.
  r.Duration = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start);
  return r;
}

Run Execute(const ContextPtr& ctx, const std::string& root, const std::vector<detect::Project>& projects) {
  return ExecuteWithTracer(ctx, root, projects, nullptr);
}

Run ExecuteWithTracer(const ContextPtr& ctx, const std::string& root, const std::vector<detect::Project>& projects,
                      observe::Tracer* tracer) {
  return executeSequential(ctx, root, projects, tracer, std::nullopt);
}

Run ExecuteWithEnv(const ContextPtr& ctx, const std::string& root, const std::vector<detect::Project>& projects,
                   const Environment& env) {
  return executeSequential(ctx, root, projects, nullptr, env);
}

Run ExecuteParallel(const ContextPtr& ctx, const std::string& root, const std::vector<detect::Project>& projects,
                    int workers) {
  // Zero or negative means one worker per hardware thread, and at least one when that count is
  // unknown (0).
  if (workers < 1) workers = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  Run run;
  run.Started = std::chrono::system_clock::now();
  const auto start = Clock::now();

  // Each project's results go to its own slot, so the order is the input order whatever
  // the completion order.
  std::vector<std::vector<Result>> slots(projects.size());
  std::atomic<size_t> next{0};
  // No more threads than projects, so with no projects none start.
  const size_t n = std::min(static_cast<size_t>(workers), projects.size());
  std::vector<std::thread> pool;
  pool.reserve(n);
  for (size_t w = 0; w < n; ++w) {
    pool.emplace_back([&] {
      // Workers claim indexes from the shared counter, so each project runs once; an interrupt
      // stops new claims, while checks already running finish. No tracer is used here.
      for (size_t i = next++; i < projects.size() && !proc::interrupted(); i = next++) {
        slots[i] = runChecksTraced(ctx, projects[i], projectFolder(root, projects[i]), nullptr);
      }
    });
  }
  for (auto& t : pool) t.join();

  // Slots are joined in input order only after every worker has ended.
  for (auto& s : slots) std::move(s.begin(), s.end(), std::back_inserter(run.Results));
  run.Elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start);
  run.Passed = allPassed(run.Results);
  return run;
}

// Markdown with one line per check, pass or FAIL, then the run's total wall time.
std::string Run::Summary() const {
  std::string out = "## Brisko CI Results\n\n";
  for (const auto& r : Results) {
    out += fmt::format("{} **{}** ({})\n", r.Passed ? "pass" : "FAIL", r.Check, gotext::formatDuration(r.Duration));
  }
  out += fmt::format("\n**Total: {}**\n", gotext::formatDuration(Elapsed));
  return out;
}

}  // namespace brisko::runner
