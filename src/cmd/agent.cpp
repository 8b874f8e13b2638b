// The agent command: "agent run" turns a ticket into a patch through the agent loop;
// every other form of the word starts the webhook agent server (cmdAgent).
#include <chrono>

#include <fmt/format.h>

#include "agent/loop.h"
#include "base/fs.h"
#include "base/gotext.h"
#include "base/paths.h"
#include "base/strings.h"
#include "cli/cli.h"
#include "cmd/agent.h"
#include "cmd/commands.h"
#include "cmd/review.h"

namespace brisko {

namespace {

// Default of --max-wall-clock; this file only prints the value in the budget line and never passes
// it to the loop.
constexpr auto kDefaultWallClock = std::chrono::hours(6);

// Prints the plan, the patch outcome, any review verdicts and the test outcome. The returned
// status fails only when Consensus() is false, so the command can print success lines and still
// fail.
Status renderAgentSummary(const agent::Result& r) {
  cli::Print("\n");
  cli::Header("Summary");
  cli::Info("Plan:");
  std::string plan = "  ";
  // Newline, tab and carriage return survive escaping, and every newline is followed by two
  // spaces, so "a\nb" prints as "  a\n  b".
  for (char c : escapeControls(r.Plan, "\n\t\r")) {
    plan += c;
    if (c == '\n') plan += "  ";
  }
  cli::Print(plan + "\n");

  // Applied wins over DryRun; when neither holds, no patch line is printed.
  if (r.Applied) {
    cli::Success(fmt::format("Patch applied \xe2\x80\x94 {} files changed", r.FilesChanged));
  } else if (r.DryRun) {
    cli::Warn("Dry run \xe2\x80\x94 patch printed below, not applied");
    // Carriage returns stay: they belong to the lines of a CRLF file.
    cli::Print(escapeControls(r.Diff, "\n\t\r") + "\n");
  }
  if (r.Review) {
    for (const ai::Verdict& v : r.Review->Verdicts) printVerdict(v);
  }
  // A skipped run prints neither the passed line nor the failed line.
  if (r.TestsPassed) {
    cli::Success("`brisko run` passed");
  } else if (!r.TestsSkipped) {
    cli::Error("`brisko run` failed");
  }
  if (!r.Consensus()) return fail("agent loop did not reach consensus");
  return ok();
}

}  // namespace

Result<std::string> loadTask(const std::string& ticketPath, const std::string& taskText) {
  // Giving both is rejected before either source is read.
  if (!ticketPath.empty() && !taskText.empty()) return fail("--ticket and --task are mutually exclusive");
  if (!ticketPath.empty()) {
    auto data = fs::readFile(ticketPath);
    // A failed read is wrapped with "read ticket" and no task is returned.
    if (!data) return fail(Error::wrap("read ticket", data.error()));
    return std::string(trimUnicodeSpace(*data));
  }
  std::string task(trimUnicodeSpace(taskText));
  // Catches both a missing --task and one made only of whitespace.
  if (task.empty()) return fail("provide --ticket <path> or --task <text>");
  return task;
}

Status cmdAgentRun(const ContextPtr& ctx, const Args& args) {
  FlagSet flags("agent run");
  std::string* ticket = flags.String("ticket", "", "path to a markdown file describing the task");
  std::string* task = flags.String("task", "", "inline task description (use instead of --ticket)");
  std::string* review = flags.String("review", "anthropic,gemini", "review panel providers (comma-separated)");
  // Like the wall clock, this value is only printed.
  long long* maxToolCalls = flags.Int("max-tool-calls", 50, "advisory budget \xe2\x80\x94 logged but not yet enforced");
  std::chrono::nanoseconds* maxWallClock =
      flags.Duration("max-wall-clock", kDefaultWallClock, "advisory wall-clock budget");
  bool* dryRun = flags.Bool("dry-run", false, "do not apply the patch; print plan + diff only");
  bool* skipTests = flags.Bool("skip-tests", false, "skip `brisko run` after applying the patch");
  // The parser has printed its complaint or the option list on standard error.
  if (auto st = flags.Parse(args); !st) return st;

  auto text = loadTask(*ticket, *task);
  if (!text) return fail(text.error());

  cli::Header("Brisko Agent \xe2\x80\x94 autonomous loop");
  cli::Info(fmt::format("Budget: {} tool calls, {} wall clock (advisory)", *maxToolCalls,
                        gotext::formatDuration(*maxWallClock)));

  auto cwd = fs::currentDir();
  if (!cwd) return fail(cwd.error());
  // The review flag is split on commas, so the default "anthropic,gemini" gives two providers.
  agent::Loop loop{*cwd, *text, splitCSV(*review), *dryRun, *skipTests};
  agent::Result result;
  // A loop failure is printed here and also returned, so the summary is never rendered.
  if (auto st = loop.Run(ctx, result); !st) {
    cli::Error("Agent loop failed: " + st.error().message());
    return st;
  }
  return renderAgentSummary(result);
}

// Only "run" goes to cmdAgentRun, with the words after it; any other first word, or none, passes
// every argument to cmdAgent, which starts the server.
Status cmdAgentDispatch(const ContextPtr& ctx, const Args& args) {
  static constexpr Subcommand words[] = {{"run", cmdAgentRun}};
  return runSubcommand(ctx, args, words, [&](const Args& all) { return cmdAgent(ctx, all); });
}

}  // namespace brisko
