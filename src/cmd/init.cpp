// `brisko init`: the command's order of work, the overwrite guard, the AI step and the
// closing output.
#include "cmd/init.h"

#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "account/register.h"
#include "account/userconfig.h"
#include "ai/client.h"
#include "ai/prompts.h"
#include "base/fs.h"
#include "base/paths.h"
#include "base/settings.h"
#include "base/strings.h"
#include "base/version.h"
#include "cmd/commands.h"
#include "cmd/hooks.h"
#include "cmd/usage_events.h"
#include "generate/generate_pipeline.h"
#include "migrate/pipeline_text.h"
#include "importers/terraform_hints.h"
#include "pipeline/run_deploy.h"

namespace brisko {

namespace {

// Matches whole arguments only: "--force" matches, while "--force=true" does not.
bool hasExactArg(const Args& args, std::initializer_list<std::string_view> words) {
  return std::any_of(args.begin(), args.end(),
                     [&](const std::string& a) { return std::find(words.begin(), words.end(), a) != words.end(); });
}

}  // namespace

// Built once on first call and returned by reference; validateFlags and printSubUsage both read
// this one table.
const std::vector<flagSpec>& initFlagSpecs() {
  // --yes is described on the --non-interactive line, which the page shows before
  // --install-hooks.
  static const std::vector<flagSpec> specs = {
      {.name = "--force",
       .aliases = {"-f"},
       .help = "overwrite existing brisko.yml + skip all interactive prompts (backs up to .brisko.yml.bak)"},
      {.name = "--install-hooks", .help = "also install the git pre-push hook — opt-in, never silent", .order = 2},
      {.name = "--non-interactive",
       .help = "skip all prompts (accept defaults) without overwriting an existing brisko.yml",
       .label = "--non-interactive, --yes, -y",
       .order = 1},
      {.name = "--yes", .aliases = {"-y"}},
  };
  return specs;
}

void printInitHelp() {
  printSubUsage("init", "brisko init [--force] [--non-interactive] [--install-hooks]",
                "Detect the stack and generate brisko.yml. Refuses to overwrite an existing brisko.yml unless "
                "--force is passed. Does NOT install a git pre-push hook unless --install-hooks is explicit "
                "(no silent writes into guest repos).",
                initFlagSpecs(),
                {
                    "brisko init                       # fresh repo, interactive",
                    "brisko init --non-interactive    # CI-safe, accept defaults",
                    "brisko init --force               # regenerate + non-interactive",
                    "BRISKO_NON_INTERACTIVE=1 brisko init  # env-var equivalent",
                });
}

// Returns false when there is no file, and also after a successful backup under --force (init
// continues). Returns true after printing guidance (init stops with success), and an error when
// the backup fails.
Result<bool> guardExistingBriskoYml(const std::string& dir, const Args& args) {
  const std::string path = dir + "/brisko.yml";
  if (!fs::exists(path)) return false;
  if (hasExactArg(args, {"--force", "-f"})) {
    // The file is replaced only once a copy of it is safe.
    if (auto st = fs::backupFile(path, dir + "/.brisko.yml.bak"); !st) {
      return fail(Error::wrap("could not back up existing brisko.yml (left unchanged)", st.error()));
    }
    cli::Info("Backed up existing brisko.yml to .brisko.yml.bak");
    return false;
  }
  cli::Warn("brisko.yml already exists at " + path);
  cli::Info("Re-run with " + cli::Blue("brisko init --force") + " to regenerate (backs up to .brisko.yml.bak)");
  cli::Info("Or edit " + cli::Dim("brisko.yml") + " by hand — " + cli::Blue("brisko run") + " to execute it");
  // runInit treats true as a successful stop without writing.
  return true;
}

// --- AI step ---

bool isMonorepoPipe(const config::Pipeline& p) {
  // A set, so repeated folders count once. Stages in "api", "api" and "web" give 2 folders, a
  // monorepo; stages in "", "." and "api" give 1, not a monorepo.
  std::set<std::string> dirs;
  for (const auto& s : p.Stages) {
    if (!s.Dir.empty() && s.Dir != ".") dirs.insert(s.Dir);
  }
  return dirs.size() > 1;
}

// Rejects a candidate with no stages, with any check whose Run is empty, or that turns a
// multi-folder pipeline into one that is not.
bool aiPipeBetter(const config::Pipeline& candidate, const config::Pipeline& current) {
  if (candidate.Stages.empty()) return false;
  for (const auto& s : candidate.Stages) {
    for (const auto& c : s.Checks) {
      if (c.Run.empty()) return false;
    }
  }
  if (isMonorepoPipe(current) && !isMonorepoPipe(candidate)) return false;
  return true;
}

config::Pipeline tryAIOptimize(const ContextPtr& ctx, cli::Spinner& spinner,
                               const std::vector<detect::Project>& projects, const config::Pipeline& current) {
  ai::Client client = ai::NewClient();
  // With no provider configured, the spinner is never started.
  if (!client.IsConfigured()) return current;
  spinner.Start("AI optimizing pipeline...");
  ai::GeneratedPipeline g = ai::GeneratePipeline(ctx, client, projects);
  // A failed request comes back as the built-in default pipeline; that must never stand
  // in for the pipeline generated from this repository's own files.
  if (!g.FromAI) {
    spinner.Stop(false);
    return current;
  }
  spinner.Stop(true);
  // Empty or unparsable text keeps the current pipeline without a message.
  if (g.Text.empty()) return current;
  auto candidate = config::Parse(g.Text);
  if (!candidate) return current;
  return aiPipeBetter(*candidate, current) ? std::move(*candidate) : current;
}

config::Pipeline aiOptimizePreservingDeploys(const ContextPtr& ctx, cli::Spinner& spinner,
                                             const std::vector<detect::Project>& projects,
                                             const config::Pipeline& current, const AIOptimizer& optimize) {
  // The deploys are copied before the call because optimize returns a whole new pipeline. They are
  // restored afterwards, and when current had none, the optimizer's deploys stand.
  std::vector<config::DeployTarget> deploys = current.Deploys;
  config::Pipeline out = optimize(ctx, spinner, projects, current);
  if (!deploys.empty()) out.Deploys = std::move(deploys);
  return out;
}

// --- closing output ---

void printDeploySummary(const config::Pipeline& p) {
  // Deploy lines continue the stage numbering: with 3 stages, the first deploy is [4].
  size_t n = p.Stages.size();
  for (const auto& d : p.Deploys) {
    ++n;
    std::vector<std::string> branches = d.OnlyOn;
    // Branches from the normalized trigger are appended after OnlyOn, so both appear in one "[...
    // only]" tag.
    for (auto& b : pipeline::normalizeTrigger(d.Trigger).extraBranches) branches.push_back(std::move(b));
    std::string branchPart = branches.empty() ? "" : cli::Dim(" [" + join(branches, ",") + " only]");
    std::string approve = d.Approve ? cli::Yellow(" (requires approval)") : "";
    // The verify suffix needs both a Verify block and a non-empty URL.
    std::string verify = d.Verify && !d.Verify->URL.empty() ? cli::Dim(" ✓ " + d.Verify->URL) : "";
    cli::Print(fmt::format("    {} {}{}{}{}\n", cli::Blue(fmt::format("[{}]", n)), cli::Bold("deploy → " + d.Name),
                           branchPart, approve, verify));
  }
}

void printPipelineSummary(const config::Pipeline& p) {
  // Without stages nothing is printed, deploys included.
  if (p.Stages.empty()) return;
  cli::Print("\n");
  cli::Info("Pipeline stages:");
  for (size_t i = 0; i < p.Stages.size(); ++i) {
    const auto& s = p.Stages[i];
    std::string after = s.DependsOn.empty() ? "" : cli::Dim(" (after " + join(s.DependsOn, ", ") + ")");
    std::string parallel = s.Parallel ? cli::Dim(" [parallel]") : "";
    std::string only = s.OnlyOn.empty() ? "" : cli::Dim(" [" + join(s.OnlyOn, ",") + " only]");
    cli::Print(fmt::format("    {} {}{}{}{}\n", cli::Blue(fmt::format("[{}]", i + 1)), cli::Bold(s.Name), after,
                           parallel, only));
  }
  printDeploySummary(p);
}

void printInitAuthGuide() {
  // Only prints; the registration itself happens afterwards in finishInit.
  if (account::loadAuthToken().empty()) {
    cli::Print("\n");
    cli::Warn("Not logged in — run " + cli::Blue("brisko login") + " to see this project in the dashboard");
    cli::Info("Dashboard: " + cli::Blue(settings::dashboardURL()));
    return;
  }
  cli::Print("\n");
  cli::Success("Registering with Brisko dashboard...");
}

void finishInit(const config::Pipeline& p, const std::vector<detect::Project>& projects, const Args& args) {
  cli::Success("Created brisko.yml");
  printPipelineSummary(p);
  cli::Print("\n");
  cli::Info("Run " + cli::Blue("brisko run") + " to execute your pipeline");
  cli::Info("Edit " + cli::Dim("brisko.yml") + " to customize stages, deploy targets, and branch rules");
  // The hint is skipped when --install-hooks was already given.
  if (!hasExactArg(args, {"--install-hooks"})) {
    cli::Info("Run " + cli::Blue("brisko install-hooks") + " to gate `git push` on your checks (opt-in)");
  }
  printInitAuthGuide();
  printTelemetryNotice();
  sendTelemetry("init", projects);
  auto cfg = account::loadConfig();
  // Registration is tried only when the saved config loads and holds a token; an empty
  // autoRegister result prints nothing.
  if (cfg && !cfg->Token.empty()) {
    // Only a project the dashboard accepted is visible there.
    if (auto slug = account::autoRegister()) {
      cli::Success(fmt::format("Registered {} on Brisko dashboard", *slug));
      cli::Success("Project visible at " + cli::Blue(settings::dashboardURL()));
      cli::Info("Webhook auto-installed — push events will trigger CI runs");
    }
  }
}

// --- the command ---

Status runInit(const ContextPtr& ctx, const Args& args, const std::string& dir, const cli::PromptIO& io) {
  if (wantsHelp(args)) {
    printInitHelp();
    return ok();
  }
  // Unknown flags are rejected before anything is printed or touched.
  if (auto v = validateFlags("init", args, initFlagSpecs()); !v) return fail(v.error());

  cli::Header("Brisko Init");
  auto guarded = guardExistingBriskoYml(dir, args);
  if (!guarded) return fail(guarded.error());
  if (*guarded) return ok();

  const bool nonInteractive = generate::isNonInteractive(args);
  cli::Spinner spinner;
  spinner.Start("Detecting stack...");
  std::vector<detect::Project> projects = detect::Scan(dir);
  // Always end the animation: later prompts and the AI step must not run under it.
  spinner.Stop(!projects.empty());

  // The hook result is discarded; init continues whether or not it succeeded.
  if (hasExactArg(args, {"--install-hooks"})) (void)installGitHook(dir);

  // The source is picked before the emptiness check, so a repository with only an importable CI
  // file still proceeds.
  importers::migrationSource src = importers::pickMigrationSource(dir, importers::ImportPrompt{nonInteractive, io});
  if (projects.empty() && !src.Pipeline) {
    cli::Warn("No supported stack detected.");
    cli::Info("Create a brisko.yml manually or run: brisko generate");
    return ok();
  }

  projects = pickProjectsInteractive(projects, nonInteractive, io);
  printDetectedProjects(dir, projects);

  std::vector<detect::DeployTarget> targets = detect::ScanDeployTargets(dir);
  // Migration deploy hints are merged before resolveDeployTarget, so its warning needs both
  // sources to be empty.
  importers::mergeMigrationDeployHints(targets, src.DeployHints);
  resolveDeployTarget(dir, targets);
  printDeployTargets(targets);
  std::optional<importers::tfPipelineHints> tf = importers::consumeTerraformPipelines(dir);
  importers::printTFPipelineBanner(tf);

  // Both paths share this picker, so deploy questions follow the same non-interactive rule.
  auto choose = [&](const std::vector<detect::DeployTarget>& t) { return generate::pickDeployTargets(t, nonInteractive, io); };
  config::Pipeline pipeline;
  if (src.Pipeline) {
    importers::mergeSecondaryHeuristic(src, dir, projects, targets);
    pipeline = *src.Pipeline;
    // An imported pipeline keeps its own deploys; the picker asks only when it has none.
    if (pipeline.Deploys.empty()) pipeline.Deploys = choose(targets);
  } else {
    pipeline = generate::generatePipeline(dir, projects, targets, choose);
  }
  // Deploys from Terraform pipelines replace whatever came before them.
  if (tf && !tf->Deploys.empty()) pipeline.Deploys = tf->Deploys;
  // The stages are sorted only after every source has been merged.
  pipeline.Stages = generate::topoSortStages(pipeline.Stages);

  detect::Workspace ws = detect::DetectWorkspace(dir);
  // The AI step is skipped for workspaces, Turborepo repositories and imported pipelines.
  if (!ws.IsWorkspace && !ws.HasTurbo && !src.Pipeline) {
    pipeline = aiOptimizePreservingDeploys(ctx, spinner, projects, pipeline, tryAIOptimize);
  }

  // The marshalled pipeline gets the comment blocks of the converted source text, then a migration
  // header with the version.
  std::string text = importers::prependMigrationHeader(
      migrate::withCommentBlocks(config::Marshal(pipeline), migrate::commentBlocks(src.ConvertedText)), version(), src);
  // What init writes must load: a file that does not would stop every later run.
  if (auto check = config::ParseFileText(text); !check) {
    return fail(Error::wrap("generated brisko.yml does not load, nothing written", check.error()));
  }
  if (auto w = fs::writeFileAtomic(dir + "/brisko.yml", text, 0644); !w) {
    return fail(Error::wrap("write brisko.yml", w.error()));
  }
  // Success output and registration run only after the file is written.
  finishInit(pipeline, projects, args);
  return ok();
}

Status cmdInit(const ContextPtr& ctx, const Args& args) {
  auto dir = fs::currentDir();
  if (!dir) return fail(Error::wrap("get working directory", dir.error()));
  return runInit(ctx, args, *dir, cli::terminalIO());
}

}  // namespace brisko
