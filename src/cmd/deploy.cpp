/*
 * Implements brisko deploy. cmdDeploy checks the flags and the stage and collects environment
 * variables. For a quickstart alias it first runs that alias's preflight, which may pick the real
 * target, add variables or write files before anything deploys. A plain deploy then goes through
 * runDeployOnce and deploy::Deploy, while a staging deploy goes through deploy::StagedDeploy and
 * reports its preview URL. Both paths check proc::interrupted after their spinner stops, so a
 * Ctrl-C ends with a silent failure instead of an error message. The success text follows the word
 * the user typed, not the resolved target.
 */
#include "cmd/deploy.h"

#include <array>

#include <fmt/format.h>

#include "base/gotext.h"
#include "base/paths.h"
#include "base/process.h"
#include "base/settings.h"
#include "cli/cli.h"
#include "cmd/commands.h"
#include "deploy/quickstart.h"

namespace brisko {

namespace {

constexpr std::string_view kDeployUsage = "brisko deploy <target> [--stage staging|production]";
// bicep and azure-functions deploy too; the list keeps to the common ones.
constexpr std::string_view kTargetList =
    "cloudflare-pages, cloudflare-workers, aws-ecs, aws-lambda, aws-s3, gcp-cloud-run, gcp-app-engine, "
    "azure-app-service, docker, kubernetes, vercel, railway, fly, render, netlify, ssh, terraform, cloudformation, "
    "pulumi, ansible";
constexpr std::string_view kFlyInstallScript = "https://fly.io/install.sh";
constexpr std::string_view kNoURL = "(no URL emitted \xe2\x80\x94 check provider dashboard)";

// These three words are matched exactly and case-sensitively by isQuickstartAlias;
// quickstartPreflight needs a branch for each, or the word fails there as "not a quickstart
// alias".
constexpr std::array<std::string_view, 3> quickstartAliases = {"vercel", "cloudflare", "fly"};

// Printed for a help request, before any flag validation or target lookup.
void printDeployHelp() {
  printSubUsage("deploy", kDeployUsage, "Deploy your application to a target environment.", deployFlagSpecs(),
                {"brisko deploy cloudflare-pages", "brisko deploy aws-ecs --stage production", "brisko deploy vercel"});
  cli::Print(cli::Bold("Targets:") + "\n  " + cli::Dim(kTargetList) + "\n");
}

// Hints go to stderr and never fail a preflight; the deploy goes ahead after them.
void hint(std::string_view text) { cli::PrintErr("  hint: " + std::string(text) + "\n"); }

// The user pressed Ctrl-C while a tool ran: the entry point ends the process by that
// signal, so nothing more is reported here.
Status stoppedByUser() { return fail(Error::silent()); }

}  // namespace

// The list is built once. cmdDeploy validates every argument after the target against it, and the
// help page prints it.
const std::vector<flagSpec>& deployFlagSpecs() {
  static const std::vector<flagSpec> specs = {
      {.name = "--stage",
       .aliases = {"-s"},
       .takesValue = true,
       .help = "deploy stage (staging, production, ...)",
       .valueName = "<name>"},
  };
  return specs;
}

bool isQuickstartAlias(std::string_view word) {
  for (std::string_view alias : quickstartAliases) {
    if (alias == word) return true;
  }
  return false;
}

Result<std::string> deployStage(const Args& args) {
  // The value decides the result before hasFlag is consulted. For example, "--stage staging" gives
  // "staging", "-s production" gives "", and "--stage prod" fails with the quoted value.
  const std::string stage = flagValue(args, {"--stage", "-s"});
  if (stage == "staging") return stage;
  if (stage == "production") return std::string();
  if (!stage.empty()) return fail(fmt::format("unknown stage {} (use staging or production)", gotext::quote(stage)));
  // Present without a value (last argument, "--stage=", an empty argument): asking for a
  // stage and getting production silently would be the worst reading.
  if (hasFlag(args, {"--stage", "-s"})) return fail("--stage needs a value (staging or production)");
  // No stage flag at all means the plain deploy.
  return std::string();
}

Result<QuickstartPlan> quickstartPreflight(std::string_view alias, const std::string& dir) {
  // Dispatches on the exact alias word; each branch may print, hint or write files before
  // returning its plan.
  if (alias == "fly") return preflightFly(dir);
  if (alias == "vercel") return preflightVercel(dir);
  if (alias == "cloudflare") return preflightCloudflare(dir);
  return fail("not a quickstart alias: " + std::string(alias));
}

Result<QuickstartPlan> preflightCloudflare(const std::string& dir) {
  // Either tool is enough; the error comes only when neither is on PATH.
  if (!deploy::hasCLI("npx") && !deploy::hasCLI("wrangler")) {
    return fail("need `npx` (Node.js) or `wrangler` on PATH \xe2\x80\x94 install Node 20+, then re-run");
  }
  // The info line below treats any target other than cloudflare-workers as the static Pages
  // deploy.
  QuickstartPlan plan{deploy::pickCloudflareTarget(dir), {}};
  const bool workers = plan.target == "cloudflare-workers";
  cli::Info(workers ? "Detected wrangler.toml \xe2\x86\x92 deploying to Cloudflare Workers"
                    : "No wrangler.toml found \xe2\x86\x92 deploying to Cloudflare Pages (static)");
  // A likely missing login only gets a hint; the preflight still succeeds.
  if (!deploy::cloudflareLikelyAuthed()) {
    hint("not authenticated yet \xe2\x80\x94 run `npx wrangler login` once, then re-run");
  }
  // Only the Pages path gets a default project name, and only when CF_PROJECT is not already set
  // in the environment. The folder's base name is used and recorded as coming from the folder
  // name.
  if (!workers && settings::env("CF_PROJECT").empty()) {
    plan.add["CF_PROJECT"] = fs::baseName(dir);
    plan.origins["CF_PROJECT"] = "folder name";
  }
  return plan;
}

// The folder is not looked at; this preflight checks only for npx and a likely login.
Result<QuickstartPlan> preflightVercel(const std::string&) {
  if (!deploy::hasCLI("npx")) return fail("need `npx` (Node.js) on PATH \xe2\x80\x94 install Node 20+, then re-run");
  if (!deploy::vercelLikelyAuthed()) {
    hint("not authenticated yet \xe2\x80\x94 run `npx vercel login` once, then re-run");
  }
  return QuickstartPlan{"vercel", {}};
}

Result<QuickstartPlan> preflightFly(const std::string& dir) {
  if (!deploy::hasCLI("flyctl") && !deploy::hasCLI("fly")) {
    return fail(fmt::format("need `flyctl` on PATH \xe2\x80\x94 install: curl -L {} | sh", kFlyInstallScript));
  }
  const std::string path = fs::joinPath(dir, "fly.toml");
  // An existing fly.toml is left untouched; only a missing one is generated, named after the
  // folder.
  if (!deploy::fileExists(path)) {
    cli::Info("No fly.toml \xe2\x80\x94 generating a minimal one");
    // A write failure stops the deploy before any hint is printed.
    if (auto st = deploy::writeMinimalFlyToml(path, fs::baseName(dir)); !st) {
      return fail(Error::wrap("write fly.toml", st.error()));
    }
    hint("review fly.toml before going to prod \xe2\x80\x94 the default region is `iad`");
  }
  if (!deploy::flyLikelyAuthed()) {
    hint("not authenticated yet \xe2\x80\x94 run `flyctl auth login` once, then re-run");
  }
  return QuickstartPlan{"fly", {}};
}

Status runDeployOnce(const ContextPtr& ctx, const std::string& target, const std::string& dir,
                     const deploy::Vars& vars, std::string_view typed, const deploy::Origins& origins) {
  auto spinner = cli::NewSpinner();
  spinner->Start(fmt::format("Deploying to {}...", target));
  const deploy::Result r = deploy::Deploy(ctx, target, dir, vars, origins);
  spinner->Stop(r.Success);
  if (proc::interrupted()) return stoppedByUser();
  // r.Output is shown only on failure; a successful deploy prints just the success line.
  if (!r.Success) {
    cli::Error(r.Output);
    return fail(fmt::format("deploy to {} failed", target));
  }
  emitDeploySuccess(typed, target, r.URL);
  return ok();
}

void emitDeploySuccess(std::string_view typed, std::string_view target, std::string_view url) {
  // The typed word decides the wording. An alias gets its own line even without a URL, while other
  // targets say "Live at" only when a URL came back.
  if (isQuickstartAlias(typed)) {
    cli::Success(curbDeploySuccess(typed, url));
  } else if (!url.empty()) {
    cli::Success("Live at " + cli::Blue(url));
  } else {
    cli::Success("Deployed to " + std::string(target));
  }
}

std::string curbDeploySuccess(std::string_view alias, std::string_view url) {
  // An empty URL shows the kNoURL notice instead of a blank.
  const std::string shown = cli::Blue(url.empty() ? kNoURL : url);
  if (alias == "fly") return "Up on Fly. Closer to the user than your laptop. \xe2\x86\x92 " + shown;
  if (alias == "vercel") return "So that's it. That's the deploy. \xe2\x86\x92 " + shown;
  if (alias == "cloudflare") return "Live on Cloudflare. Edge. Free. Done. \xe2\x86\x92 " + shown;
  // Reached only for a word that is none of the three aliases.
  return "Live at " + shown;
}

Status cmdDeploy(const ContextPtr& ctx, const Args& args) {
  if (wantsHelp(args)) {
    printDeployHelp();
    return ok();
  }
  // Checked after the help test, so a bare "brisko deploy" prints the usage line and the target
  // list and then fails.
  if (args.empty()) {
    cli::Error("Usage: " + std::string(kDeployUsage));
    cli::Print("\nTargets: " + cli::Dim(kTargetList) + "\n");
    return fail("target required");
  }
  // The target word is skipped, so only the words after it are checked as flags.
  if (auto st = validateFlags("deploy", Args(args.begin() + 1, args.end()), deployFlagSpecs()); !st) return fail(st.error());
  auto stage = deployStage(args);
  if (!stage) return fail(stage.error());

  // A failed current-directory lookup gives an empty dir, not an error.
  const std::string dir = fs::currentDir().value_or("");
  // typed keeps the word as given, for the success wording; target is what actually deploys and
  // may be replaced by the preflight.
  const std::string& typed = args[0];
  std::string target = typed;
  cli::Header("Brisko Deploy");

  deploy::Vars vars = deploy::collectEnv();
  deploy::Origins origins;
  if (isQuickstartAlias(typed)) {
    auto plan = quickstartPreflight(typed, dir);
    if (!plan) return fail(plan.error());
    for (auto& [name, value] : plan->add) {
      // try_emplace leaves an existing environment value alone. A preflight value is added, and
      // its origin recorded, only when the name was not already set.
      if (!vars.try_emplace(name, std::move(value)).second) continue;
      if (auto it = plan->origins.find(name); it != plan->origins.end()) origins[name] = it->second;
    }
    target = plan->target;
  }
  // An empty stage means a plain deploy; "staging" continues to the staged path below.
  if (stage->empty()) return runDeployOnce(ctx, target, dir, vars, typed, origins);

  auto spinner = cli::NewSpinner();
  spinner->Start(fmt::format("Deploying to {} ({})...", target, *stage));
  auto [staged, st] = deploy::StagedDeploy(ctx, dir, vars, target, origins);
  // The spinner shows staged.Deploy.Success, while failure is decided by st alone.
  spinner->Stop(staged.Deploy.Success);
  if (proc::interrupted()) return stoppedByUser();
  if (!st) return fail(Error::wrap("deploy failed", st.error()));
  // Prints the stage name and the preview URL returned by the staged deploy.
  cli::Success(fmt::format("Deployed to {} \xe2\x86\x92 {}", *stage, staged.PreviewURL));
  return ok();
}

}  // namespace brisko
