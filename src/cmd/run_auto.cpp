/*
 * Runs `brisko run` from scanned projects when there is no pipeline file. findProjects scans dir
 * and, for a monorepo without --all, keeps only the projects under the affected packages.
 * runAutoDetect runs them and ends through pipeline::endRun even when none were found.
 * runStressMode repeats them through runner::ExecuteStress, and runDryRunAutoDetect only lists
 * them. Flags here are read from the raw argument words rather than from a validated flag set.
 */
#include "cmd/run_auto.h"

#include <algorithm>
#include <charconv>

#include <fmt/format.h>

#include "cli/cli.h"
#include "cmd/run.h"
#include "cmd/usage_events.h"
#include "pipeline/run_end.h"

namespace brisko {

namespace {

// Matches whole words only, so "--all=true" or "-all" do not count.
bool hasExactArg(const Args& args, std::string_view word) {
  return std::find(args.begin(), args.end(), word) != args.end();
}

// The projects of dir, narrowed to the affected packages of a monorepo unless "--all"
// is given. The normal road shows a spinner while scanning.
std::vector<detect::Project> findProjects(const std::string& dir, const Args& args, bool spinner) {
  std::vector<detect::Project> projects;
  if (spinner) {
    auto s = cli::NewSpinner();
    s->Start("Scanning projects...");
    // The spinner is stopped as successful only when at least one project was found.
    projects = detect::Scan(dir);
    s->Stop(!projects.empty());
  } else {
    projects = detect::Scan(dir);
  }
  // Nothing detected means there is no monorepo check to make.
  if (projects.empty()) return projects;
  if (detect::IsMonorepo(dir) && !hasExactArg(args, "--all")) projects = filterAffectedProjects(dir, projects);
  return projects;
}

void warnNoProjects() { cli::Warn("No projects detected. Run: brisko init"); }

}  // namespace

int parseStressFlag(const Args& args) {
  // "--stress 5" and "--stress +5" give 5, while "--stress 0", "--stress -2" and "--stress 5x"
  // give 0. A "--stress" in last position is never read, because i + 1 must be in range. Only the
  // first "--stress" followed by a word decides, even when its value is bad.
  for (size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] != "--stress") continue;
    std::string_view v = args[i + 1];
    if (!v.empty() && v[0] == '+') v.remove_prefix(1);
    int n = 0;
    // from_chars alone would accept a numeric prefix, so the end pointer must also reach the end
    // of v.
    auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
    if (v.empty() || ec != std::errc() || end != v.data() + v.size() || n <= 0) return 0;
    return n;
  }
  return 0;
}

std::vector<detect::Project> filterAffectedProjects(const std::string& dir,
                                                    const std::vector<detect::Project>& projects) {
  auto packages = detect::AffectedPackages(dir, "");
  // An error or an empty package list leaves the projects untouched.
  if (!packages || packages->empty()) return projects;
  std::vector<detect::Project> kept;
  for (const auto& p : projects) {
    // A project is inside pkg when its Dir equals pkg or continues it after a '/'. With pkg
    // "apps/web", the project "apps/web/api" is kept but "apps/webapp" is not.
    bool inside = std::any_of(packages->begin(), packages->end(), [&](const std::string& pkg) {
      return p.Dir == pkg ||
             (p.Dir.size() > pkg.size() && p.Dir.compare(0, pkg.size(), pkg) == 0 && p.Dir[pkg.size()] == '/');
    });
    if (inside) kept.push_back(p);
  }
  // Falling back to all projects means a change outside every detected project runs everything
  // rather than nothing.
  if (kept.empty()) return projects;
  cli::Info(fmt::format("Monorepo: {}/{} packages affected", kept.size(), projects.size()));
  return kept;
}

Status runAutoDetect(const ContextPtr& ctx, const std::string& dir, const Args& args, bool parallel, bool trace,
                     const pipeline::RunEnd& end) {
  auto projects = findProjects(dir, args, true);
  if (projects.empty()) {
    warnNoProjects();
    // The run is ended even with no projects, so endRun's steps still take place.
    return pipeline::endRun(ctx, pipeline::ProjectsRan{}, end);
  }
  cli::Info(fmt::format("Running {} project(s)...", projects.size()));
  executedRun ex = executeRun(ctx, dir, projects, parallel, trace);
  // The usage event captures the local projects by reference; projects lives until endRun returns.
  return pipeline::endRun(ctx,
                          pipeline::ProjectsRan{.run = std::move(ex.run),
                                                .tracer = ex.tracer.get(),
                                                .usageEvent = [&projects] { sendTelemetry("run", projects); }},
                          end);
}

executedRun executeRun(const ContextPtr& ctx, const std::string& dir, const std::vector<detect::Project>& projects,
                       bool parallel, bool trace) {
  executedRun ex;
  // Without --trace the tracer stays null, and the sequential runner receives a null pointer.
  if (trace) ex.tracer = observe::NewTracer();
  if (parallel) {
    cli::Info(fmt::format("Parallel mode — {} workers", kAutoRunWorkers));
    ex.run = runner::ExecuteParallel(ctx, dir, projects, kAutoRunWorkers);
  } else {
    ex.run = runner::ExecuteWithTracer(ctx, dir, projects, ex.tracer.get());
  }
  return ex;
}

Status runDryRunAutoDetect(const std::string& dir) {
  cli::Header("Brisko Dry Run");
  cli::Info("No brisko.yml — planning from auto-detected projects.");
  cli::Print("\n");
  // Scans without the monorepo narrowing, so the plan lists every detected project whether or not
  // --all was given.
  const auto projects = detect::Scan(dir);
  if (projects.empty()) {
    warnNoProjects();
    return ok();
  }
  for (const auto& p : projects) {
    cli::Print(
        fmt::format("Would run project: {} ({} / {})\n", cli::Bold(p.Dir.empty() ? "." : p.Dir), p.Stack, p.Framework));
  }
  cli::Print("\n");
  cli::Success(fmt::format("Dry run complete. {} project(s) planned, 0 executed.", projects.size()));
  return ok();
}

Status runStressMode(const ContextPtr& ctx, const std::string& dir, const Args& args, int count) {
  // Uses no spinner, but applies the same monorepo narrowing as the normal road.
  auto projects = findProjects(dir, args, false);
  if (projects.empty()) {
    warnNoProjects();
    return ok();
  }
  cli::Info(fmt::format("Stress testing {} project(s) — {} iterations each", projects.size(), count));
  return pipeline::endStressRun(dir, runner::ExecuteStress(ctx, dir, projects, count));
}

}  // namespace brisko
