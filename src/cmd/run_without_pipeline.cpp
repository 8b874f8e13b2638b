// The road of `brisko run` in a repository without brisko.yml: stress mode wins over
// every other flag, then the dry run, then the normal run of the detected projects, whose
// end runs the security scan of "--security" when it passed.
#include "cmd/run.h"
#include "cmd/run_auto.h"
#include "pipeline/run_end.h"
#include "pipeline/run_support.h"

namespace brisko {

Status runWithoutPipeline(const ContextPtr& ctx, const std::string& dir, const Args& args, const runOpts& opts) {
  // The run's private folder, as on the road with brisko.yml: its record lets a later run
  // end what the checks started should this one be killed outright.
  const pipeline::RunScratch scratch;
  if (int count = parseStressFlag(args); count > 0) return runStressMode(ctx, dir, args, count);
  if (opts.dryRun) return runDryRunAutoDetect(dir);
  return runAutoDetect(ctx, dir, args, opts.parallel, opts.trace,
                       {.dir = dir, .work = dir, .run = opts.runOptions(), .security = opts.security});
}

}  // namespace brisko
