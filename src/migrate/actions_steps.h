// What a GitHub Actions step carries besides its command, shared by the workflow and the
// composite-action converters: the conditions it runs under, the variables and folder it
// runs with, and the expressions nobody can evaluate here.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/yaml.h"
#include "migrate/actions_expressions.h"
#include "migrate/matrix.h"
#include "migrate/pipeline_text.h"
#include "migrate/step_context.h"

namespace brisko::migrate {

// The push and pull-request events of a workflow's `on:` ("push", "pull_request",
// "pull_request_target"); both push and pull_request when it names none of them.
std::vector<std::string> localEvents(const yaml::Node* on);

// What a step's `if:` asks of a local run of `runs`: nothing when it holds (holdsOnLocalRun);
// the branches it runs the step on when it is a branch test (branchTests, among the branches
// of `runs` where it names some) that holds on each of them, so the step runs there and is
// skipped elsewhere (onBranchesOnly); else the guard it is written under (ifGuard).
struct StepCondition {
  std::string guard;
  std::vector<std::string> branches;
};
StepCondition stepCondition(const yaml::Node* condition, const LocalRuns& runs);

// "shell: <shell>" for a step shell that exists only on Windows (cmd, powershell,
// msys2 {0}); "" for any other.
std::string windowsShellGuard(std::string_view shell);

// The warning for a job or step written guarded because it runs on Windows; condition is
// what says so ("runs-on: windows-latest", "shell: cmd").
std::string windowsWarning(std::string_view place, std::string_view condition);

// Whether `continue-on-error` is true as written (an expression is not known to be).
bool continuesOnError(const yaml::Node* value);
// The warning for a step or job whose failure the source lets pass.
std::string allowedFailureWarning(std::string_view place);

// The condition of an `if:` value as a guard shows it: "if: " and the text, line breaks
// folded into blanks.
std::string ifGuard(const yaml::Node& condition);

// "on: <triggers>" written compactly, when a workflow's `on:` never starts it for a branch
// push or a pull request (tags, releases, schedules, manual or other events only, or a
// push of tags only); "" when it does, or declares no trigger.
std::string triggerGuard(const yaml::Node* on);

// The branches a push must come from to start a workflow, where its `on.push` names them
// (`branches`, which may hold "!" negations, or `branches-ignore`) and no pull request
// starts it (a developer may open one from any branch). Patterns as GitHub reads them:
// "*" any run of characters but "/", "**" any run, "?" and "+" the character before zero
// or one and one or more times, "[…]" one character of a set, "\" a special character
// as itself; a later pattern decides over an earlier one.
struct PushBranches {
  std::vector<std::string> patterns;  // as written
  bool ignore = false;                // the patterns are branches-ignore's
  bool any() const { return patterns.empty(); }
  // The branch names when the patterns are `branches` of plain names only, which only_on
  // holds exactly.
  std::optional<std::vector<std::string>> names() const;
  // How the patterns read in a message: "release, stable", "other than gh-pages".
  std::string shown() const;
};
PushBranches pushBranches(const yaml::Node* on);

// A branch pattern as a POSIX extended regular expression for the whole branch name.
std::string branchPatternRegex(std::string_view pattern);

// The check's command run only when the run's branch (BRISKO_RUN_BRANCH) is one the
// filter lets through; on another the check says the step was skipped, and passes.
std::string onPushBranchesOnly(std::string_view command, std::string_view step, const PushBranches& filter);

// "Workflow runs only for pushes that change certain files (push: paths-ignore: [docs/**])
// — …", naming each push or pull-request event's paths filters, which a local run does not
// apply; "" when there are none.
std::string pathsFilterWarning(const yaml::Node* on, const std::vector<std::string>& events);

// The variable an expression's inner text (between "${{" and "}}", trimmed) stands for, or
// nothing when it is no variable the user provides.
using ExpressionVariable = std::function<std::optional<std::string>(std::string_view inner)>;

// secrets.NAME (upper-case names, as the secret rewrite takes them) stands for NAME.
std::optional<std::string> secretVariable(std::string_view inner);
// github.workspace stands for GITHUB_WORKSPACE, which each command that names it sets to
// the repository's root (withWorkspaceVariables).
std::optional<std::string> workspaceVariable(std::string_view inner);
// Either of the two.
std::optional<std::string> knownVariable(std::string_view inner);

// The checkout folder's variable, as withWorkspaceVariables takes it.
inline constexpr std::string_view kWorkspaceVariables[] = {"GITHUB_WORKSPACE"};

// Each "${{ github.workspace }}" of the text as "$GITHUB_WORKSPACE".
std::string rewriteWorkspaceRefs(std::string_view text);
// The text with the secrets (rewriteSecretRefs) and the workspace as variables: what a
// command runs, and what its expression warnings read.
std::string withKnownRefs(std::string_view text);
// A working-directory under "${{ github.workspace }}" as the folder relative to the
// repository (the rest unchanged).
std::string workspaceDir(std::string_view dir);

// A POSIX shell script with each expression that stands for a variable (knownVariable)
// and sits inside single quotes closed around it ('"${{ secrets.X }}"'), so that once
// rewritten to "$X" it still expands.
std::string openSingleQuotes(std::string_view script);

// The shell word for an env value, which the source passes literally: the text
// POSIX-quoted, with each expression that stands for a variable as "$NAME" instead, and
// with runValues each value of the run as its shell text (runValue), double-quoted.
std::string envWord(std::string_view value, const ExpressionVariable& variable, bool runValues = false);

// The word a variable is exported with (setEnv), or none for a word that only re-reads the
// variable itself ("$NAME"): that one is left to the environment, since exporting it would
// change nothing but the look of every command.
std::optional<std::string> exportedWord(std::string_view name, std::string word);

// How a converter reads a step's `env` values: the variable an expression stands for (for
// envWord), the value as its expression warnings read it (with the expressions the
// converter rewrites rewritten), and what sees every value first (eachExportable).
struct StepEnvRules {
  ExpressionVariable variable;
  bool runValues = false;  // the values of the run are given too (envWord): the step runs on a push
  std::function<std::string(std::string_view value)> asRead;
  std::function<void(std::string_view value)> seen;
};

// The outer variables with the step's `env` laid over them (exportedWord). Unless the step is
// guarded, which names its condition instead, each value's expressions are noted at place.
EnvWords stepEnvWords(EnvWords outer, const yaml::Node& step, std::string_view place, bool guarded,
                      const StepEnvRules& rules, ExpressionNotes& notes, const FindingSink& warnings);

// Notes each "${{ … }}" of the text, in order of first appearance, shown on one line.
void noteExpressionsIn(ExpressionNotes& notes, std::string_view place, std::string_view text,
                       const FindingSink& warnings);

// The files a step hands to the runner ($GITHUB_OUTPUT, $GITHUB_ENV, $GITHUB_PATH,
// $GITHUB_STEP_SUMMARY) as private files of the run, one set per job under
// $BRISKO_RUN_TMP: set in each check that names one of them, and in each check after one
// that writes $GITHUB_ENV or $GITHUB_PATH, which first loads what earlier steps wrote
// there (NAME=value and NAME<<DELIMITER lines; folders put first on PATH).
void withStepFiles(std::vector<StepCheck>& checks, std::string_view job);

// The step's working-directory (else `fallback`) as its check's folder (workspaceDir); one
// that keeps an expression is a folder brisko cannot tell.
void setStepDir(StepCheck& c, const yaml::Node& step, std::string_view fallback);

// "<place> uses the local action \"<uses>\" — not converted (<reason>); its steps do not
// run here"
std::string localActionWarning(std::string_view place, std::string_view uses, std::string_view reason);

}  // namespace brisko::migrate
