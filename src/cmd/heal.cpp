// brisko heal: runs the checks, lets the healer fix what failed, and repeats up to --max
// times before a final verification; --semantic matches a piped failure text against
// the curated strategies and the local index of past runs instead.
#include <algorithm>

#include <fmt/format.h>

#include "base/paths.h"
#include "base/process.h"
#include "base/strings.h"
#include "cli/cli.h"
#include "cmd/aicmd.h"
#include "cmd/commands.h"
#include "cmd/heal.h"
#include "detect/detect.h"
#include "heal/heal.h"
#include "heal/semantic.h"
#include "heal/vector.h"
#include "runner/runner.h"

namespace brisko {

namespace {

// Used when no argument has the exact --max=N form.
constexpr int kDefaultMaxIterations = 5;
constexpr int kSimilarHits = 3;

const std::vector<flagSpec>& healFlagSpecs() {
  static const std::vector<flagSpec> specs = {
      {.name = "--max", .help = "Maximum heal iterations (default 5, max 9)", .label = "--max=N"},
      {.name = "--semantic", .help = "Use semantic vector search to find similar fixes"},
  };
  return specs;
}

// Used both for the warning in each iteration and for the final error message.
long failedCount(const runner::Run& run) {
  return std::count_if(run.Results.begin(), run.Results.end(), [](const runner::Result& r) { return !r.Passed; });
}

// The spinner always reports success, since failing checks are an ordinary outcome here; callers
// read Run.Passed.
runner::Run runChecks(const ContextPtr& ctx, const std::string& dir, const std::vector<detect::Project>& projects,
                      std::string_view message) {
  cli::Spinner spinner;
  spinner.Start(message);
  runner::Run run = runner::Execute(ctx, dir, projects);
  spinner.Stop(true);
  return run;
}

// When the healer found nothing: one AI-suggested command per failed check.
void tryAIFallback(const ContextPtr& ctx, const ai::Client& client, const runner::Run& run, const std::string& dir,
                   heal::HealRecord& record, heal::HealResult& result) {
  cli::Warn("No fixes found — trying AI deep analysis...");
  // Each failed check gets its own request; a check with no suggestion or a failing command is
  // skipped, so result.Fixed turns true as soon as one fix applies.
  for (const auto& r : run.Results) {
    if (r.Passed) continue;
    // Checked before each request so an interrupt stops further AI calls; cmdHeal checks it again
    // afterwards.
    if (proc::interrupted()) return;
    auto fix = heal::aiFallbackFix(ctx, client, r);
    if (!fix) continue;
    if (auto st = heal::ApplyFix(dir, *fix, &record); !st) {
      // A failing command is skipped quietly; one refused for reaching outside is told.
      if (st.error().is(heal::kErrFixRefused)) heal::logApplyFailure(st.error());
      continue;
    }
    result.Fixes.push_back(std::move(*fix));
    result.Fixed = true;
  }
}

// Runs the checks once more after the loop, whether it ended at the limit or found no fix; fixes
// is the total across iterations, and failure carries the count still failing.
Status verifyFinal(const ContextPtr& ctx, const std::string& dir, const std::vector<detect::Project>& projects,
                   int fixes) {
  runner::Run run = runChecks(ctx, dir, projects, "Final verification...");
  if (proc::interrupted()) return fail("interrupted");
  if (run.Passed) {
    cli::Success(fmt::format("Pipeline healed — {} fixes applied", fixes));
    return ok();
  }
  const long failed = failedCount(run);
  cli::Error(fmt::format("Pipeline still failing: {} check(s). Applied {} fix(es).", failed, fixes));
  cli::Info("Try: brisko diagnose for detailed analysis");
  return fail(fmt::format("{} checks still failing", failed));
}

Status cmdHealSemantic(const ContextPtr& ctx) {
  // Whitespace-only input is not an error: usage is printed and the command succeeds.
  const std::string text = heal::readStdinAll();
  if (trimSpace(text).empty()) {
    cli::Print("brisko heal --semantic: no error on stdin.\n");
    cli::Print("Pipe a failure: `brisko run 2>&1 | brisko heal --semantic`.\n");
    return ok();
  }
  auto store = heal::Open();  // an index that cannot be opened is searched as empty
  const heal::vectorQuerier* querier = store ? &*store : nullptr;
  // Findings are printed as they come; only an error from the search fails the command.
  auto diagnosis = heal::runHealSemantic(ctx, querier, text, kSimilarHits, [](std::string_view s) { cli::Print(s); });
  if (!diagnosis) return fail(diagnosis.error());
  return ok();
}

}  // namespace

int parseMaxIterations(const Args& args) {
  int max = kDefaultMaxIterations;
  for (const auto& a : args) {
    // Only the exact seven-character form with one digit from 1 to 9 counts, and a later valid
    // argument overrides an earlier one: `--max=3 --max=12` gives 3, while `--max=0` alone keeps
    // 5.
    if (a.size() == 7 && a.starts_with("--max=") && a[6] >= '1' && a[6] <= '9') max = a[6] - '0';
  }
  return max;
}

Status cmdHeal(const ContextPtr& ctx, const Args& args) {
  if (wantsHelp(args)) {
    printSubUsage("heal", "brisko heal [--max=N] [--semantic]",
                  "Self-healing loop: runs checks, applies AI fixes, repeats until passing (max 5 iterations).",
                  healFlagSpecs(), {"brisko heal", "brisko heal --max=3", "brisko heal --semantic"});
    return ok();
  }
  // Checked first, so --semantic ignores --max and needs neither an AI client nor the working
  // folder.
  if (std::find(args.begin(), args.end(), "--semantic") != args.end()) return cmdHealSemantic(ctx);

  auto dir = fs::currentDir();
  if (!dir) return fail(dir.error());
  auto client = getAIClient(args);
  if (!client) return fail(client.error());
  const int max = parseMaxIterations(args);

  cli::Header("Brisko Heal");
  cli::Info(fmt::format("Self-healing loop — up to {} iterations", max));
  const auto projects = detect::Scan(*dir);
  const heal::Healer healer = heal::NewHealer(*client);
  heal::HealRecord record;  // what the AI's later commands are judged by
  int fixes = 0;

  // A pass at the start of iteration i returns at once; otherwise verifyFinal runs after the loop,
  // so with max 5 the checks run at most six times.
  for (int i = 1; i <= max; ++i) {
    cli::Print("\n");
    cli::Step(i, max, fmt::format("Iteration {}", i));
    runner::Run run = runChecks(ctx, *dir, projects, "Running checks...");
    if (proc::interrupted()) return fail("interrupted");  // a partial run is nothing to heal
    if (run.Passed) {
      cli::Success(fmt::format("All checks passing after {} iteration(s), {} fix(es)", i, fixes));
      return ok();
    }
    cli::Warn(fmt::format("{} check(s) failing", failedCount(run)));

    cli::Spinner spinner;
    spinner.Start("AI diagnosing + fixing...");
    // The healer goes first; the per-check AI fallback runs only when it fixed nothing, and it
    // adds to the same result.
    heal::HealResult result = healer.Heal(ctx, run, *dir, &record);
    spinner.Stop(true);
    if (!result.Fixed) tryAIFallback(ctx, *client, run, *dir, record, result);
    // Checked after both fix attempts, so an interrupted fallback is not reported as "no fixes
    // found".
    if (proc::interrupted()) return fail("interrupted");
    if (!result.Fixed) {
      cli::Error("Could not find any fixes — stopping");
      // Break rather than return, so the final verification still runs and reports the fixes from
      // earlier iterations.
      break;
    }
    for (const auto& f : result.Fixes) {
      // Fix texts come from failure output and AI replies.
      cli::Success(fmt::format("  [{}] {} → {}", escapeControls(f.Check), escapeControls(f.Pattern),
                               escapeControls(f.Action)));
      ++fixes;
    }
  }
  return verifyFinal(ctx, *dir, projects, fixes);
}

}  // namespace brisko
