// The review command: a panel of AI providers judges the diff of a git range, and the
// command succeeds only when they reach consensus, so a script can gate on it.
#include "cmd/review.h"

#include <chrono>

#include <fmt/format.h>

#include "base/git.h"
#include "base/gotext.h"
#include "base/json.h"
#include "base/strings.h"
#include "cli/cli.h"
#include "cmd/commands.h"

namespace brisko {

namespace {

constexpr std::string_view kRejected = "review panel rejected";

}  // namespace

void printVerdict(const ai::Verdict& v) {
  const std::string latency =
      gotext::formatDuration(std::chrono::duration_cast<std::chrono::milliseconds>(v.Latency));
  // Names come from the command line, reasons and errors from the providers: neither may
  // steer the terminal.
  const std::string provider = escapeControls(v.Provider);
  if (v.Err) {
    cli::Warn(fmt::format("[{}] error: {}", provider, escapeControls(v.Err->message())));
  } else if (v.Approved) {
    cli::Success(fmt::format("[{}] APPROVE  ({})", provider, latency));
  } else {
    const std::string reason = v.Reason.empty() ? "no reason given" : escapeControls(v.Reason);
    cli::Error(fmt::format("[{}] REJECT: {}  ({})", provider, reason, latency));
  }
}

Status renderReview(const ai::PanelResult& r) {
  for (const ai::Verdict& v : r.Verdicts) printVerdict(v);
  cli::Print("\n");
  const std::string summary = fmt::format("{}/{} approved, {} rejected, {} errors (threshold {})", r.Approved,
                                          r.Verdicts.size(), r.Rejected, r.Errors, r.Threshold);
  if (r.Consensus) {
    cli::Success("Consensus reached \xe2\x80\x94 " + summary);
    return ok();
  }
  cli::Error("No consensus \xe2\x80\x94 " + summary);
  return fail(std::string(kRejected));
}

Status emitReviewJSON(const ai::PanelResult& r) {
  if (auto st = cli::PrintChecked(json::dump(ai::toJSON(r), json::Indent::twoSpaces) + "\n"); !st) return st;
  if (!r.Consensus) return fail(std::string(kRejected));
  return ok();
}

Status cmdReview(const ContextPtr& ctx, const Args& args) {
  FlagSet flags("review");
  std::string* providers = flags.String("providers", "anthropic,gemini", "comma-separated provider list");
  std::string* range = flags.String("diff", "HEAD~1..HEAD", "git revision range");
  long long* threshold = flags.Int("threshold", 0, "min approvers (0 = unanimous)");
  bool* asJSON = flags.Bool("json", false, "emit JSON only \xe2\x80\x94 no banner");
  // The parser has printed its complaint or the option list on standard error.
  if (auto st = flags.Parse(args); !st) return st;

  auto diff = git::gitDiff(*range);
  if (!diff) return fail(Error::wrap("git diff " + *range, diff.error()));
  if (trimSpace(*diff).empty()) {
    cli::Warn("Empty diff \xe2\x80\x94 nothing to review");
    return ok();
  }

  ai::Panel panel{splitCSV(*providers), *threshold};
  if (!*asJSON) cli::Header(fmt::format("Brisko Review \xe2\x80\x94 {} providers", panel.Providers.size()));
  ai::PanelResult result = panel.Review(ctx, *diff);
  return *asJSON ? emitReviewJSON(result) : renderReview(result);
}

}  // namespace brisko
