// The agent loop: one AI call turns a task into a plan and a unified diff, `git apply`
// applies the diff, the review panel judges it, and the repository's pipeline runs.
//
// The working tree changes only through a successful `git apply`, which keeps its own
// refusal of paths outside the tree and inside .git; nothing is committed or reverted
// afterwards, whatever the review or the pipeline say.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai/panel.h"
#include "base/context_fwd.h"
#include "base/error.h"

namespace brisko::agent {

// The system text of the planning request.
inline constexpr std::string_view kAgentSystem =
    "You are a senior engineer. Read the ticket below and respond with TWO sections:\n\n"
    "1. A short plan (\xe2\x89\xa4"
    "10 bullet points) describing what needs to change.\n"
    "2. A complete unified diff in a fenced block tagged `diff`, ready for `git apply`.\n\n"
    "Do not include any preamble, no markdown other than the diff fence. Do not invent files or rename anything "
    "you have not first read. If the change is not implementable from the ticket alone, say so in the plan and emit "
    "an empty diff.";

struct Result {
  std::string Plan;
  std::string Diff;  // trimmed of white space
  bool Applied = false;
  bool DryRun = false;
  int FilesChanged = 0;
  std::optional<ai::PanelResult> Review;  // absent when the loop stopped before the review
  bool TestsPassed = false;
  bool TestsSkipped = false;

  // True when the review (if any) reached consensus, the tests passed or were skipped,
  // and the patch was applied or this was a dry run.
  bool Consensus() const;
};

struct Loop {
  std::string Dir;     // the repository folder
  std::string Ticket;  // the task text
  std::vector<std::string> Providers;  // the review panel
  bool DryRun = false;
  bool SkipTests = false;

  // Plans, applies (unless a dry run), reviews (unanimous) and runs `brisko run` (unless
  // SkipTests) into `result`. A missing AI key, a failed AI request, an answer without a
  // diff or a failed `git apply` stops the loop with an error; `result` then holds what
  // was done so far. A rejected review or a failed pipeline is no error here.
  Status Run(const ContextPtr& ctx, Result& result) const;
};

// Asks the environment's AI provider for a plan and a diff for the ticket.
brisko::Result<std::string> plan(const ContextPtr& ctx, std::string_view ticket);

struct PlanAndDiff {
  std::string plan;
  std::string diff;
};
// The plan is the answer before the first "```diff" fence (the whole answer without one);
// the diff what follows the fence up to the next "```" (or the end), both trimmed.
PlanAndDiff splitPlanAndDiff(std::string_view answer);

// Applies the diff to the tree at dir with `git apply --whitespace=nowarn`; the number of
// files it names. The patch given to git always ends with a line end, which git needs
// and a trimmed AI answer lacks. Errors read "git apply: <exit>: <git's message>".
brisko::Result<int> applyDiff(const std::string& dir, std::string_view diff);

// The number of lines of the diff that begin with "diff --git ".
int countFiles(std::string_view diff);

// "./brisko" of the working folder (as an absolute path) when such a file exists, else
// "brisko" to be looked up on PATH.
std::string briskoBinary();

// Runs `<briskoBinary> run` in dir with our standard output and error; true when it
// exited with success. A program that cannot be started is a failed run.
bool runTests(const ContextPtr& ctx, const std::string& dir);

}  // namespace brisko::agent
