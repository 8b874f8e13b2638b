/*
 * Carries `brisko run` from its flags to the end of the run. cmdRun validates the arguments, reads
 * the working folder and loads brisko.yml. A missing file goes to the road without a pipeline; a
 * loaded one goes through runWithPipeline, which either prints a plan (runDryRun) or checks the
 * stage filter and calls dispatchStages. dispatchStages may set up a clone and point a copy of the
 * options at it, then picks the engine or the simple stage runner. Both runners hand their
 * results, with runEnd's description of the run, to pipeline::endRun.
 */
#include "cmd/run.h"

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdio>

#include <fmt/format.h>

#include "base/git.h"
#include "base/gotext.h"
#include "base/paths.h"
#include "base/process.h"
#include "base/strings.h"
#include "cli/cli.h"
#include "cmd/commands.h"
#include "cmd/pipeline_file.h"
#include "pipeline/run_clone.h"
#include "pipeline/run_end.h"
#include "pipeline/run_report.h"
#include "pipeline/run_support.h"
#include "pipeline/simple_runner.h"
#include "voice/narration.h"

namespace brisko {

namespace {

using pipeline::checkCommand;
using pipeline::shownCommand;
using pipeline::shownName;

// What the end of a run of dir on branch needs, as the options ask.
pipeline::RunEnd runEnd(const std::string& dir, const std::string& branch, const runOpts& opts) {
  // work is the clone's folder when dispatchStages set one, otherwise dir, while dir itself stays
  // the working folder's path for the end of the run.
  return {.dir = dir,
          .work = opts.commandDir(dir),
          .branch = branch,
          .run = opts.runOptions(),
          .security = opts.security,
          .away = opts.away};
}

Status stageNotFound(const config::Pipeline& p, const std::string& stage) {
  // Builds the comma-separated list of known names for the error; stages build and test give
  // "build, test". Each name comes from brisko.yml, so it is escaped.
  std::string names;
  for (const auto& s : p.Stages) names += (names.empty() ? "" : ", ") + escapeControls(s.Name);
  return fail(fmt::format("stage {} is not in brisko.yml (stages: {})", gotext::quote(stage), names));
}

}  // namespace

// Built once on first call and returned by reference. validateFlags checks the arguments against
// this list, and printRunHelp shows it.
const std::vector<flagSpec>& runFlagSpecs() {
  static const std::vector<flagSpec> specs = {
      {.name = "--dry-run", .aliases = {"-n"}, .help = "print the plan (stages + commands) without executing anything"},
      {.name = "--parallel", .aliases = {"-p"}, .help = "run independent stages in parallel"},
      {.name = "--stage", .aliases = {"-s"}, .takesValue = true, .help = "run only the named stage", .valueName = "<name>"},
      {.name = "--trace", .help = "emit Perfetto performance trace"},
      {.name = "--security", .help = "run security scan after pipeline"},
      {.name = "--with-deploy", .help = "execute deploy block even when trigger: push|manual"},
      {.name = "--verbose",
       .aliases = {"-v"},
       .help = "stream all command output live (see what npm ci / wrangler is doing)"},
      {.name = "--continue-on-failure", .help = "keep running later stages after one fails"},
      {.name = "--all", .help = "include every project in monorepo (skip affected-files filter)"},
      {.name = "--stress", .takesValue = true, .help = "run each check n times to detect flakes", .valueName = "<n>"},
      {.name = "--voice", .help = "speak the result via say (macOS) or espeak (Linux) on finish"},
  };
  return specs;
}

void printRunHelp() {
  printSubUsage("run", "brisko run [flags]", "Execute the brisko.yml pipeline (or auto-detect if missing).",
                runFlagSpecs(), {"brisko run", "brisko run --dry-run", "brisko run --stage test"});
}

// Reads only the boolean flags and --stage. The road without a pipeline file looks up --all in the
// raw arguments (findProjects), and --stress through parseStressFlag.
runOpts parseRunOpts(const Flags& flags) {
  runOpts o;
  o.parallel = flags.has("--parallel");
  o.trace = flags.has("--trace");
  o.security = flags.has("--security");
  o.dryRun = flags.has("--dry-run");
  o.voice = flags.has("--voice");
  o.stage = flags.value("--stage");
  o.withDeploy = flags.has("--with-deploy");
  o.verbose = flags.has("--verbose");
  return o;
}

Status cmdRun(const ContextPtr& ctx, const Args& args) {
  // Help is checked before the flags are validated, and it prints without loading or running
  // anything.
  if (wantsHelp(args)) {
    printRunHelp();
    return {};
  }
  auto flags = validateFlags("run", args, runFlagSpecs());
  if (!flags) return fail(flags.error());
  // Without a readable working folder "brisko.yml" would be looked up at the root.
  auto cwd = fs::currentDir();
  if (!cwd) return fail(Error::wrap("working folder", cwd.error()));
  const std::string dir = *cwd;
  const runOpts opts = parseRunOpts(*flags);

  // The lambda gathers every exit of the run into one Status, so the spoken result below follows
  // each of them, early failures loading brisko.yml included.
  Status st = [&]() -> Status {
    cli::Header("Brisko Run");
    voice::narrateEvent(ctx, opts.voice, "start");
    auto p = loadPipelineFile(dir + "/brisko.yml");
    if (!p) {
      // Only a missing file falls back to detection. A file that exists but cannot be read or
      // parsed is an error wrapped with "brisko.yml".
      if (p.error().is(kErrNotExist)) return runWithoutPipeline(ctx, dir, args, opts);
      return fail(Error::wrap("brisko.yml", p.error()));
    }
    return runWithPipeline(ctx, dir, std::move(*p), opts);
  }();
  if (opts.voice) voice::speakResult(st.has_value());
  return st;
}

Status runWithPipeline(const ContextPtr& ctx, const std::string& dir, config::Pipeline p, const runOpts& opts) {
  // A file with top-level checks and no stages gets them as one stage named "checks", so both
  // runners and the dry run only deal with stages. When stages exist, top-level checks are not
  // folded in here.
  if (p.Stages.empty() && !p.Checks.empty()) {
    config::Stage checks;
    checks.Name = "checks";
    checks.Checks = p.Checks;
    p.Stages.push_back(std::move(checks));
  }
  // Stages without a single check would each "pass" and the pipeline with them, on either
  // runner; the dry run refuses them alike rather than plan a run of nothing. A file whose
  // checks are all guarded is no broken file: its run says each stage has nothing to run.
  const bool guarded = std::ranges::any_of(p.Stages, [](const config::Stage& s) { return s.Guarded > 0; });
  if (!p.HasChecks() && !guarded) {
    return fail("brisko.yml has no stages or checks — nothing to run (hint: `brisko init --force` to regenerate)");
  }
  if (opts.dryRun) return runDryRun(dir, p, opts.stage);
  // A misspelt stage name would otherwise run nothing and report a passing pipeline.
  if (!opts.stage.empty()) {
    bool known = false;
    // This is an exact, case-sensitive match against each stage name. The check comes after the
    // dry run has returned, so a dry run with an unknown stage plans only the deploy targets.
    for (const auto& s : p.Stages) known = known || s.Name == opts.stage;
    if (!known) return stageNotFound(p, opts.stage);
  }
  return dispatchStages(ctx, dir, p, opts);
}

Status dispatchStages(const ContextPtr& ctx, const std::string& dir, const config::Pipeline& p, const runOpts& opts) {
  // Locals are destroyed in reverse order of declaration. That gives away, then clone, then
  // scratch the order the comments below require, so these three declarations must keep their
  // order.
  const pipeline::RunScratch scratch;
  // Dropped before the scratch folder it lies in.
  std::optional<pipeline::WorkClone> clone;
  // Back in dir before the clone goes.
  std::optional<pipeline::AwayFromTree> away;
  // This is a copy, so the caller's options stay as given; only the copy is pointed at the clone.
  runOpts in = opts;
  if (p.RunsInClone()) {
    auto made = pipeline::makeRunClone(dir, scratch);
    // Stopped while the clone was made: the run ends as one stopped in its checks does.
    if (!made && proc::interrupted()) return pipeline::interruptedEnd(dir, {});
    if (!made) return fail(made.error());
    clone.emplace(std::move(*made));
    auto left = pipeline::AwayFromTree::leave(scratch.dir());
    if (!left) return fail(Error::wrap("workspace: clone", left.error()));
    away.emplace(std::move(*left));
    // The pointer into the optional stays valid while this function runs, which covers the runner
    // and endRun called below.
    in.away = &*away;
    in.workDir = clone->workDir();
    in.cloneTop = clone->top();
    in.env = clone->env();
    cli::Info("Running in a clone of the working tree, uncommitted and untracked files included (workspace: clone)");
  }
  // Both runners get dir, not the clone, so the branch and the log folder come from the working
  // folder, while commandDir sends the commands into the clone.
  if (pipeline::needsEngine(p)) return runWithEngine(ctx, dir, p, in);
  return runWithStages(ctx, dir, p, in);
}

Status runWithStages(const ContextPtr& ctx, const std::string& dir, const config::Pipeline& p, const runOpts& opts) {
  const std::string branch = git::gitBranch(dir);
  const pipeline::RunBranch runBranch(branch);
  cli::Info("Branch: " + cli::Blue(branch));
  pipeline::initRunLogDir(dir);

  const auto timing = pipeline::RunTiming::startingNow();
  // An empty opts.stage runs every stage. The timing starts just before the stages and is passed
  // on to endRun.
  pipeline::StagesOutcome stages = pipeline::runStages(ctx, opts.commandDir(dir), p, branch, opts.stage, opts.runOptions());
  return pipeline::endRun(ctx, pipeline::StagesRan{.pipeline = &p, .stages = std::move(stages), .timing = timing},
                          runEnd(dir, branch, opts));
}

// Prints from the parsed pipeline alone and reads nothing from disk. The stage filter hides other
// stages but never the deploy targets, which are all listed.
Status runDryRun(const std::string&, const config::Pipeline& p, const std::string& stageFilter) {
  cli::Header("Brisko Dry Run");
  cli::Info("Planning only — no commands will execute.");
  cli::Print("\n");
  // Counts one step per check of a shown stage and one per deploy target, even a target without a
  // run command. Stages of 2 and 3 checks plus one deploy give 6.
  int steps = 0;
  for (const auto& s : p.Stages) {
    if (!stageFilter.empty() && s.Name != stageFilter) continue;
    cli::Print(fmt::format("Would run stage: {}\n", cli::Bold(shownName(s.Name))));
    for (const auto& c : s.Checks) {
      cli::Print(fmt::format("  $ {}\n", cli::Dim(shownCommand(checkCommand(c)))));
      ++steps;
    }
  }
  for (const auto& t : p.Deploys) {
    cli::Print(fmt::format("Would deploy to: {}\n", cli::Bold(shownName(t.Name))));
    if (!t.Run.empty()) cli::Print(fmt::format("  $ {}\n", cli::Dim(shownCommand(t.Run))));
    ++steps;
  }
  // Zero steps happens when no shown stage has checks and there are no deploys; the dry run still
  // returns success.
  if (steps == 0) cli::Warn("Pipeline has no stages or deploys to plan.");
  cli::Print("\n");
  cli::Success(fmt::format("Dry run complete. {} step(s) planned, 0 executed.", steps));
  return {};
}

Status runWithEngine(const ContextPtr& ctx, const std::string& dir, const config::Pipeline& p, const runOpts& opts) {
  const std::string branch = git::gitBranch(dir);
  const pipeline::RunBranch runBranch(branch);
  cli::Info("Pipeline engine — branch: " + cli::Blue(branch));

  pipeline::ExecuteOptions eo;
  // The engine resolves each stage's environment table through pipeline::resolveVaultEnv, using
  // the context the engine passes in.
  eo.resolveEnv = [](const ContextPtr& c, const pipeline::EnvTable& env) { return pipeline::resolveVaultEnv(c, env); };
  // The filter holds here as on the simple road: stages it leaves out do not run and do
  // not count as passed for later dependencies.
  eo.stageFilter = opts.stage;
  eo.cloneTop = opts.cloneTop;
  eo.env = opts.env;
  eo.verbose = opts.verbose;
  // The engine runs in commandDir, the clone when there is one. endRun then receives the engine's
  // result with the same runEnd the simple road builds.
  pipeline::EngineRan ran{.pipeline = &p, .result = pipeline::Execute(ctx, opts.commandDir(dir), p, branch, eo)};
  return pipeline::endRun(ctx, std::move(ran), runEnd(dir, branch, opts));
}

}  // namespace brisko
