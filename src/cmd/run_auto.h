// `brisko run` in a repository without brisko.yml: detect the projects, narrow a
// monorepo to the packages the last commit touched, run each project's per-stack checks
// (one after the other, on four workers, or repeated to find flaky ones), and hand the
// run to its end (pipeline::endRun with the projects' checks, or pipeline::endStressRun).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/context_fwd.h"
#include "base/error.h"
#include "base/flags.h"
#include "detect/detect.h"
#include "observe/tracer.h"
#include "pipeline/run_end.h"
#include "runner/runner.h"

namespace brisko {

// Workers of "--parallel".
inline constexpr int kAutoRunWorkers = 4;

// The normal road: find the projects, run their checks, then end the run
// (pipeline::endRun), which writes the trace when asked and runs the security scan of
// end.security after a full pass or when no project was found. Its error "<n> check(s)
// failed" counts the failed checks plus one for a blocking skill step failure.
Status runAutoDetect(const ContextPtr& ctx, const std::string& dir, const Args& args, bool parallel, bool trace,
                     const pipeline::RunEnd& end);

struct executedRun {
  runner::Run run;
  std::shared_ptr<observe::Tracer> tracer;  // null unless tracing
};

// Runs the projects' checks sequentially (with the tracer when tracing) or on
// kAutoRunWorkers workers. The parallel workers record no events, so a parallel trace
// stays empty.
executedRun executeRun(const ContextPtr& ctx, const std::string& dir, const std::vector<detect::Project>& projects,
                       bool parallel, bool trace);

// The projects inside the packages that `git diff --name-only HEAD~1` touched: a project
// belongs to a package when its Dir is the package or lies below it. Keeps every
// project when git fails, nothing changed in a package, or no project matched.
std::vector<detect::Project> filterAffectedProjects(const std::string& dir,
                                                    const std::vector<detect::Project>& projects);

// Lists the detected projects without running anything.
Status runDryRunAutoDetect(const std::string& dir);

// The repetition count of "--stress <n>": the argument after the first "--stress" that
// has one, read as a decimal integer; 0 (no stress mode) unless it is positive.
int parseStressFlag(const Args& args);

// Repeats every check `count` times and reports the flaky ones (pipeline::endStressRun);
// fails with "flaky tests detected" when any check failed at least once. Records, traces
// and reports nothing.
Status runStressMode(const ContextPtr& ctx, const std::string& dir, const Args& args, int count);

}  // namespace brisko
