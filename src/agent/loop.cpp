/*
 * Runs the agent steps in a fixed order. It asks the configured AI provider for an answer, splits
 * that answer into a plan and a diff at the diff fence, and applies the diff with git unless this
 * is a dry run. It then has the review panel judge the diff and runs the pipeline unless tests are
 * skipped. Run fills result as it goes, so after an early error the caller still sees the steps
 * already done. Both applying and testing start child processes through proc::run.
 */
#include "agent/loop.h"

#include <fmt/format.h>

#include "ai/client.h"
#include "base/fs.h"
#include "base/paths.h"
#include "base/process.h"
#include "base/strings.h"

namespace brisko::agent {

namespace {

constexpr std::string_view kFence = "```";
constexpr std::string_view kDiffFence = "```diff";

}  // namespace

bool Result::Consensus() const {
  // For example, a dry run with skipped tests and no review is a consensus, while an applied patch
  // whose tests failed is not.
  return (!Review || Review->Consensus) && (TestsSkipped || TestsPassed) && (DryRun || Applied);
}

brisko::Result<std::string> plan(const ContextPtr& ctx, std::string_view ticket) {
  ai::Client client = ai::NewClient();
  if (!client.IsConfigured()) {
    return fail("agent: no AI provider configured (set ANTHROPIC_API_KEY, GROQ_API_KEY, etc.)");
  }
  return client.AskWithSystem(ctx, kAgentSystem, "Ticket:\n\n" + std::string(ticket));
}

PlanAndDiff splitPlanAndDiff(std::string_view answer) {
  // Only the first "```diff" is used. In "Plan\n```diff\n--- a\n```" the plan is "Plan" and the
  // diff is "--- a"; a diff without a closing fence runs to the end of the answer.
  size_t open = answer.find(kDiffFence);
  if (open == std::string_view::npos) return {std::string(trimUnicodeSpace(answer)), ""};
  std::string_view rest = answer.substr(open + kDiffFence.size());
  return {std::string(trimUnicodeSpace(answer.substr(0, open))),
          std::string(trimUnicodeSpace(rest.substr(0, rest.find(kFence))))};
}

int countFiles(std::string_view diff) {
  int n = 0;
  for (std::string_view line : splitLines(diff)) {
    if (line.starts_with("diff --git ")) ++n;
  }
  return n;
}

brisko::Result<int> applyDiff(const std::string& dir, std::string_view diff) {
  proc::Options o;
  // Never --unsafe-paths: git's refusal of paths outside the tree is what confines the patch.
  o.argv = {"git", "-C", dir, "apply", "--whitespace=nowarn"};
  std::string patch(diff);
  if (!patch.ends_with('\n')) patch += '\n';
  o.stdinData = std::move(patch);
  o.mergeOutput = false;
  proc::Result r = proc::run(o);
  if (!r.ok()) return fail(fmt::format("git apply: {}: {}", r.describe(), trimSpace(r.err)));
  // The count comes from the diff text, not from git's output, so a diff with no "diff --git "
  // headers reports 0 files even when it applied.
  return countFiles(diff);
}

std::string briskoBinary() {
  // If the working folder cannot be read, the fallback is the PATH lookup.
  if (auto cwd = fs::currentDir(); cwd && fs::exists(*cwd + "/brisko")) return *cwd + "/brisko";
  return "brisko";
}

bool runTests(const ContextPtr& ctx, const std::string& dir) {
  proc::Options o;
  o.argv = {briskoBinary(), "run"};
  o.dir = dir;
  o.ctx = ctx;
  o.inheritStdout = true;
  o.inheritStderr = true;
  return proc::run(o).ok();
}

Status Loop::Run(const ContextPtr& ctx, Result& result) const {
  // Resetting result first ensures no fields are carried over from an earlier run into an early
  // return.
  result = Result{};
  result.DryRun = DryRun;
  result.TestsSkipped = SkipTests;

  auto answer = plan(ctx, Ticket);
  if (!answer) return fail(answer.error());
  auto [planText, diff] = splitPlanAndDiff(*answer);
  result.Plan = std::move(planText);
  result.Diff = std::move(diff);
  if (result.Diff.empty()) {
    // An empty diff is an error even when the plan says the ticket cannot be done, which is the
    // answer the system text asks for in that case.
    return fail("agent: AI returned a plan but no diff \xe2\x80\x94 refusing to apply nothing");
  }

  if (!DryRun) {
    auto files = applyDiff(Dir, result.Diff);
    if (!files) return fail(files.error());
    result.Applied = true;
    result.FilesChanged = *files;
  }

  // The review also runs on dry runs, where it judges the diff that was not applied.
  result.Review = ai::Panel{Providers, 0}.Review(ctx, result.Diff);

  // In a dry run the tests run against the unchanged tree in Dir.
  if (!SkipTests) result.TestsPassed = runTests(ctx, Dir);
  return ok();
}

}  // namespace brisko::agent
