// Self-healing of failed checks: an ordered table of curated strategies that turn a
// failure text into a fix (heal/strategies.h), the appliers that carry a fix out in the
// checked folder, an AI fix in a fixed reply format when no strategy fires, and the
// healing pass over a run.
//
// Fixes come from outside input (failure texts, AI replies), so the appliers confine them:
// files are written only inside the checked folder, and commands are split on white space
// and started without a shell.
#pragma once

#include <chrono>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "ai/client.h"
#include "base/context_fwd.h"
#include "base/error.h"
#include "runner/runner.h"

namespace brisko::heal {

// A proposed fix.
struct Fix {
  std::string Check;    // the failed check's name; empty from DiagnoseOutput
  std::string Pattern;  // the label of what produced it ("go-missing-dep", "ai-patch", ...)
  // A command line, or "write:<label>": write the files of FilesChanged.
  std::string Action;
  // For a write: "<path relative to the checked folder>=<complete content>" per file (split
  // at the first "="). For a command: at most the one file it concerns, for information.
  std::vector<std::string> FilesChanged;

  bool operator==(const Fix&) const = default;
};

// The outcome of one healing pass: the fixes applied, in order.
struct HealResult {
  bool Fixed = false;
  std::vector<Fix> Fixes;
};

// The files heal's own file fixes wrote in the checked folder during one heal command,
// cleaned and relative to it: the only ones an AI's git command may stage or put back.
using WrittenFiles = std::set<std::string>;

// What one heal command has done in the checked folder, by which the commands its AI
// proposes later are judged.
struct HealRecord {
  WrittenFiles written;
  // The files whose index entry the developer had staged (other than HEAD's) before heal's
  // first fix, relative to the top of the folder's repository: the entries heal did not
  // make. Taken by the first ApplyFix where git tells them; while unset, every staged entry
  // counts as the developer's.
  std::optional<std::set<std::string>> developerStaged;
};

// The first fix of the strategy table for a failure text (Check left empty), or nothing.
// Prints nothing and touches nothing: safe to call from any caller.
std::optional<Fix> DiagnoseOutput(std::string_view output);

// Carries a fix out in folder. A write action writes its files (parents 0755, files
// 0644), refusing every path that is not inside folder, lies in .git or .brisko or is a
// tool's own configuration (heal/places.h), links followed, every file git ignores that no
// tool makes again (.env; heal/file_work.h) and every manifest or requirements file that
// would gain a package source outside folder (heal/manifests.h): then nothing is written;
// an entry without "=" is skipped. Any other action is split on white space and
// started without a shell in folder, with this program's standard output and error, and
// waited for up to fixCommandTimeout(). The files a "chmod" of the permission-denied
// strategy names must lie inside folder, and an AI-proposed command ("ai-cmd", "AI deep
// analysis") must pass confineAICommand; a command refused so carries kErrFixRefused.
// The files a write makes are added to the record's `written`, and before its first fix
// the record notes what the developer has staged; an AI's command is judged by the record
// (an empty one when absent). Errors: "empty fix action", "mkdir <dir>: ...", "write <file>: ...",
// the refusal, or the command's own failure.
Status ApplyFix(const std::string& folder, const Fix& fix, HealRecord* record = nullptr);

// Whether an AI-proposed command (split into words) may run in folder. An AI writes it
// from a prompt that carries the repository's own output, so it is held to what repairs a
// project: the program is one of a short list of project tools (heal/ai_tools.h: package
// managers, build and test tools, formatters, git add/mv/status/diff, file commands),
// found on PATH by its bare name or, named by a path, lying inside folder; each tool only
// with its listed sub-commands or tasks and without the options that start other programs, reach
// the user's configuration or another package index, proxy or certificate; every path it
// names, also as an option's or a "key=value" word's value, a package argument's source
// ("file:../pkg") or a place anywhere inside a word ("-DargLine=-javaagent:/x/a.jar", JSON),
// inside folder (symbolic links followed), outside .git and .brisko and no tool's own
// configuration;
// no address ("https://...") and no package from git ("owner/repo", "github:x/y"); no
// requirements file it reads naming such a source, and no file go reads for other files
// (-modfile, -overlay) naming one outside; for a tool told to follow links (cp -L), no
// link below an operand leading out; and for a whole-tree change (chmod -R, rm
// -r), no operand holding .git or .brisko. No word is shell syntax (">", "|", "&&"), which would do
// nothing without a shell. git keeps the developer's work (heal/git_work.h): checkout and
// restore put back, and add stages, only files in the record's `written`, read as git
// reads them, each git
// sub-command takes only the options it lists, and nothing discards uncommitted work,
// changes an index entry heal did not make, overwrites a file or moves HEAD or a branch.
// rm, mv and cp delete or overwrite no uncommitted work heal did not write, an ignored
// file no tool makes again included (heal/file_work.h). Options are read as the tool reads them, abbreviations included.
// The refusal reads "<program> refused: <why>" and carries kErrFixRefused.
Status confineAICommand(const std::string& folder, const std::vector<std::string>& argv,
                        const HealRecord& record = {});

// The code of a command refused by ApplyFix's confinement.
inline constexpr std::string_view kErrFixRefused = "fix-refused";

// The line of a fix that could not be applied: "heal: apply fix failed: <error>" through
// the standard logger.
void logApplyFailure(const Error& err);

// How long a fix command may run: BRISKO_HEAL_FIX_TIMEOUT, default 10m.
std::chrono::milliseconds fixCommandTimeout();

// --- AI fix ---

// The system text of the AI fix request.
inline constexpr std::string_view kAISystemPrompt =
    "You are a CI/CD self-healing agent.\n"
    "Given a failed check's output and relevant source files,\n"
    "return EXACTLY one fix. Use this format:\n"
    "\n"
    "FILE: <relative path>\n"
    "PATCH:\n"
    "<full corrected file content>\n"
    "\n"
    "If the fix is a command instead, use:\n"
    "CMD: <shell command to run>\n"
    "\n"
    "Be concise. No explanation needed.";

// The last n bytes of text (all of it when shorter).
std::string truncate(std::string_view text, size_t n);
// "Check: <check>\nOutput:\n<last 1200 bytes of output>\n\nSource files:\n<context>".
std::string buildAIPrompt(std::string_view check, std::string_view output, std::string_view context);
// The small source files directly in folder ("*.go", "*.ts", "*.py", "*.js", "*.json", each
// pattern in name order; files over 3000 bytes left out) as "--- <name> ---\n<content>\n",
// stopping once the text passes 6000 bytes. Only what the repository holds: no file git
// ignores, none through a link that leads outside folder or into .git or .brisko.
std::string gatherContext(const std::string& folder);
// The fix of a reply: the first line beginning "CMD:" ("ai-cmd"), else the "FILE:" and
// "PATCH:" block ("ai-patch", a write of that one file); nothing for any other reply.
std::optional<Fix> parseAIResponse(std::string_view reply);
std::optional<Fix> parseFilePatch(std::string_view reply);
// Asks the client for one fix of a failed result; nothing without a key, on an error or
// for a reply in neither format.
std::optional<Fix> aiFix(const ContextPtr& ctx, const ai::Client& client, const runner::Result& result,
                         const std::string& folder);

// --- the one-line AI fallback of the heal command ---

// "CI check '<check>' failed with output:\n<first 1500 bytes>\n\nSuggest a one-line shell
// command to fix this."
std::string fallbackPrompt(std::string_view check, std::string_view output);
// The command of a fallback reply: its first non-empty line, taken from inside the first
// fenced block when the reply has one; empty when there is none.
std::string fallbackCommand(std::string_view reply);
// Asks the client (no system text) for a one-line command for a failed result: a fix with
// Pattern "AI deep analysis"; nothing without a key, on an error or an empty reply.
std::optional<Fix> aiFallbackFix(const ContextPtr& ctx, const ai::Client& client, const runner::Result& result);

// --- the healing pass ---

class Healer {
 public:
  // An absent or unconfigured client means strategies only.
  std::optional<ai::Client> AI;

  // For each failed result in order: the strategy table's fix, else the AI fix; applied
  // in folder and noted in `record` (ApplyFix). Apply errors are logged ("heal: apply fix
  // failed: <error>") and the pass goes on. Never fails.
  HealResult Heal(const ContextPtr& ctx, const runner::Run& run, const std::string& folder,
                  HealRecord* record = nullptr) const;

 private:
  std::optional<Fix> diagnoseAndFix(const ContextPtr& ctx, const runner::Result& result,
                                    const std::string& folder) const;
};

Healer NewHealer(std::optional<ai::Client> client);

}  // namespace brisko::heal
