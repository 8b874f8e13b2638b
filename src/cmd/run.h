// The run command: its flags and options, the choice of road (a pipeline file or the
// detected projects; for a pipeline, its clone and the simple stage runner or the
// engine) and the dry-run plan. Each road hands what its checks left to pipeline::endRun
// (pipeline/run_end.h), which runs everything after them, the end of a run an interrupt
// stopped included. Shell commands, secret environments and approvals live in
// pipeline/run_support.h, failure reports in pipeline/run_report.h, deploys in
// pipeline/run_deploy.h and their verification in deploy/verify.h.
#pragma once

#include <chrono>
#include <set>
#include <string>
#include <vector>

#include "base/context_fwd.h"
#include "base/error.h"
#include "base/flags.h"
#include "config/config.h"
#include "pipeline/pipeline.h"
#include "pipeline/run_support.h"

namespace brisko {

const std::vector<flagSpec>& runFlagSpecs();
void printRunHelp();

// The parsed options of `brisko run`, shared by the road with a pipeline file and the
// road without one.
struct runOpts {
  bool parallel = false;
  bool trace = false;
  bool security = false;
  bool dryRun = false;
  bool voice = false;
  bool withDeploy = false;
  bool verbose = false;
  std::string stage;  // empty: every stage
  // Set by dispatchStages for a pipeline that runs in a clone (pipeline::WorkClone): where
  // the working folder lies in the clone, the clone's top folder, and the environment of
  // the commands there. Empty: in place.
  std::string workDir, cloneTop;
  pipeline::RunEnv env;
  // This process away from the developer's tree while the commands run in the clone.
  pipeline::AwayFromTree* away = nullptr;

  // What the commands of the run need of these options.
  pipeline::RunOptions runOptions() const { return {withDeploy, verbose, cloneTop, env}; }
  // Where the checks, deploys and skill steps of a run in dir run.
  const std::string& commandDir(const std::string& dir) const { return workDir.empty() ? dir : workDir; }
};

// Reads the options. "--stage" also accepts the joined form "--stage=<name>".
runOpts parseRunOpts(const Flags& flags);

// The road with a pipeline file: the dry run, or the chosen runner and the run's end.
Status runWithPipeline(const ContextPtr& ctx, const std::string& dir, config::Pipeline p, const runOpts& opts);

// The road without a pipeline file (detected projects).
Status runWithoutPipeline(const ContextPtr& ctx, const std::string& dir, const Args& args, const runOpts& opts);

// The engine when the pipeline needs it (pipeline::needsEngine), else the simple stage
// runner; either runs only opts.stage when it is set, then the run's end
// (pipeline::endRun, in the road's order). A pipeline that runs in a clone ("workspace: clone") has its
// commands run in a private clone of the working tree made for the run, removed at its
// end; brisko.yml, the logs and the skills stay the working folder's.
Status dispatchStages(const ContextPtr& ctx, const std::string& dir, const config::Pipeline& p, const runOpts& opts);
Status runWithStages(const ContextPtr& ctx, const std::string& dir, const config::Pipeline& p, const runOpts& opts);
Status runWithEngine(const ContextPtr& ctx, const std::string& dir, const config::Pipeline& p, const runOpts& opts);

// Prints the plan of the selected stages and every deploy target; runs nothing.
Status runDryRun(const std::string& dir, const config::Pipeline& p, const std::string& stageFilter);

}  // namespace brisko
