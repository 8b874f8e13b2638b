// What a step runs under, carried from the workflow, job or stage down to its check. The
// converters that nest (GitHub Actions, composite actions, Azure, CircleCI, Jenkins) keep
// these rules in one place each, so a warning rule changes once:
//   guards       Guard (guards.h): conditions added on the way down (with, or withNamed
//                for one whose warning the caller words, as a Windows runner's); the
//                outermost unit with one claims it (claim says whether this call did,
//                claimed whether any unit did) and gives its one warning (note).
//   expressions  ExpressionNotes::note(place, expression): one warning per place and
//                expression of the source system left in a command or variable; GitHub's
//                scan of a text for ${{ }} is noteExpressionsIn (actions_steps.h) over it.
//   variables    eachExportable walks a variables mapping with a value hook, warning
//                about names no shell exports; setEnv (pipeline_text.h) sets one,
//                replacing an earlier value in place, or removes it given none. GitHub's
//                and composite steps' `env` is one walk, stepEnvWords (actions_steps.h).
//   folders      placeChecks: a folder every check of a stage shares becomes the stage's,
//                unless one is a folder brisko cannot tell (StepCheck::unknownDir);
//                withStepContext carries the rest into each command.
//   workspace    withWorkspaceVariables: the source's checkout-folder variables, set to
//                the repository's root in the commands that name them (placeChecks
//                takes the converter's names).
//   outside      guardOutsideSystems: a command that publishes, deploys, logs in or
//                changes a remote system is taken out as a no-op where its step does
//                other work; a step with nothing else is written guarded.
//   no-ops       guardOnlyNoOps: a step with nothing left that works (its commands taken
//                out, the rest only setting variables or folders, or printing) is written
//                guarded.
//   findings     the warnings of these rules go through a FindingSink (findings.h), so a
//                conversion gives each distinct one once.
//   windows      guardOnWindows: a job for a Windows machine, told by the names of its
//                machine (namesWindows) or a script only PowerShell reads (powerShellScript).
//   branches     onBranchesOnly: a step its source runs on some branches only runs there.
//   failures     PlannedCheck::allowFailure (pipeline_text.h): a step the source lets fail.
#pragma once

#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/yaml.h"
#include "migrate/findings.h"
#include "migrate/guards.h"
#include "migrate/pipeline_text.h"
#include "migrate/shell_rules.h"
#include "migrate/shell_script.h"

namespace brisko::migrate {

// Variables as (name, shell word) pairs, in the order they are exported.
using EnvWords = std::vector<std::pair<std::string, std::string>>;

// A check and what its step runs with, before the stage is written.
struct StepCheck {
  PlannedCheck check;  // run: the converted command, without the variables and folder
  EnvWords env;
  std::string dir;
  bool unknownDir = false;  // dir is a folder brisko cannot tell, which no stage can take
  std::string before;       // shell lines that go before the variables (withStepFiles)
  // The branches its source runs the step on, where the step tests for them (onBranchesOnly);
  // empty for every branch.
  std::vector<std::string> branches;
};

// A step's own variables and working folder carried into its check's command, which is
// where the pipeline model can hold them for one check: an "export" line of the variables,
// a "cd <dir> || exit 1" line, then the command. Each value is a shell word as the caller
// formed it (shellQuote for a literal, "$NAME" for a secret the user provides); the folder
// is quoted here. With neither, the command is returned unchanged.
std::string withStepContext(std::string_view run, const EnvWords& env, std::string_view dir);

// Appends the checks to the stage. A folder that every check runs in (relative, and one
// brisko can tell) becomes the stage's dir; other folders and the variables are carried
// into each command (withStepContext), commands that name one of the workspace variables
// set it (withWorkspaceVariables), and a check with branches runs on those only
// (onBranchesOnly).
void placeChecks(PlannedStage& stage, std::vector<StepCheck> checks, std::span<const std::string_view> workspace);

// Variables a source system sets to the folder of its checkout (CI_PROJECT_DIR, ...). A
// command that names one of them ($NAME or ${NAME}) gets a line first that exports it as
// the repository's root, which is where a local run has the checkout; a command that
// names none is returned unchanged, byte for byte.
std::string withWorkspaceVariables(std::string_view command, std::span<const std::string_view> names);

// The command of the step `step` ("build-2") run only when the branch the run stands for
// is one of branches (BRISKO_RUN_BRANCH, which `brisko run` sets to the branch only_on is
// matched against); on another the check says the step was skipped and passes. The
// command is returned unchanged when branches is empty.
std::string onBranchesOnly(std::string_view command, std::string_view step, std::span<const std::string> branches);
// The same for any shell test of the run's branch: the command when `test` passes (after
// the lines `before`, which may decide it), else the check prints "<said> (this run:
// <branch>) — skipped" and passes.
std::string onRunBranchTest(std::string_view command, std::string_view before, std::string_view test,
                            std::string_view said);

// A planned check whose command reaches an outside system (outside_systems.h) is written
// guarded: its guard gains the first such command's condition after its own, and each
// command found is warned about at place ("Step 'deploy-2'"). known is what the step's
// variables set, where one names a program; context gives the repository's files, where
// the targets and scripts a command runs are read. Returns whether it did.
bool guardOutsideSystems(PlannedCheck& check, std::string_view place, const FindingSink& warnings,
                         const Assignments& known = {}, const ScriptContext* context = nullptr);

// The same for a check whose script convertScript wrote: each command that reaches an
// outside system and was taken out as a no-op beside other work (ConvertedScript::outside)
// is warned about at place (outsideNoOpWarning), and the check runs the rest. Where nothing
// else is left (ConvertedScript::outsideOnly), or the script was not read as shell, the
// check is written guarded as above, judged on `source` (the step's own lines, where the
// converted command wraps them in a shell or the step's context), or on what the writer
// found where that finds none or none is given (else on the check's command). Returns whether it guarded
// the check.
bool guardOutsideSystems(PlannedCheck& check, const ConvertedScript& script, std::string_view source,
                         std::string_view place, const FindingSink& warnings, const Assignments& known = {},
                         const ScriptContext* context = nullptr);

// A planned check whose script has nothing left to run (ConvertedScript::nothingLeft: its
// commands that work were taken out as no-ops, machine-wide or other, and the rest only
// sets variables, options or folders, or prints) is written guarded rather than as a check
// that passes having run nothing: its guard gains "nothing left to run: its commands are
// taken out (machine-wide)" (each table's name), or "nothing left to run: it only sets
// variables, options or folders, or prints" where nothing was taken out, after its own,
// with a warning at place that names the commands. Returns whether it did.
bool guardOnlyNoOps(PlannedCheck& check, const ConvertedScript& script, std::string_view place,
                    const FindingSink& warnings);

// A job or step that runs on Windows, which sh cannot stand in for: each of its checks is
// written guarded under `what` ("vmImage: windows-latest"), with one warning at place
// naming the OS.
void guardOnWindows(std::span<PlannedCheck> checks, std::string_view place, std::string_view what,
                    const FindingSink& warnings);

// Whether a name a source gives the machine a job runs on (a runner tag or label, an image,
// a pool, an executor or resource class) names Windows: it holds "windows", "servercore"
// or "nanoserver", or one of its words (split at anything but a letter or digit) is "win"
// or begins with "win" and a digit ("win32", "win64", "win2012r2"), case aside. A longer word that only
// holds "win" ("darwin", "winery", "twine") names nothing.
bool namesWindows(std::string_view name);

// What shows that a script is written for PowerShell, which sh cannot stand in for:
// "PowerShell: " and the first line only PowerShell reads (a cmdlet such as Write-Host or
// Get-ChildItem, `$name = …`, `$env:NAME`, `& "program"`, `.\script`, `[Type]::Member`),
// when no line reads as a POSIX shell's only (export, source, set -e, NAME=value, [ … ],
// then/fi/do/done, a here-document, a line continued by "\", /dev/null, a .sh script).
// "" when the script is not clearly PowerShell's.
std::string powerShellScript(std::string_view script);

// The warning for an expression of the source system left in a command or variable, which
// reaches the shell as written: place names where it stands ("Step 'build-2'").
std::string expressionWarning(std::string_view place, std::string_view expression);

// The expressions already reported, by place.
class ExpressionNotes {
 public:
  // Adds expressionWarning(place, shown) to warnings the first time this place reports
  // this expression; shown is how the warning writes it, the expression itself unless given.
  void note(std::string_view place, std::string_view expression, const FindingSink& warnings,
            std::optional<std::string_view> shown = std::nullopt);

 private:
  std::set<std::pair<std::string, std::string>> seen_;
};

// What variables set, as the walker reads a variable in a program's place (Assignments,
// shell_expand.h): each name's value as written, replacing what known held for it, so that
// the step's variables are laid over the job's.
template <class Variables>
void addKnownValues(Assignments& known, const Variables& variables) {
  for (const auto& [name, value] : variables) known[std::string(name)] = {std::string(value)};
}
// The same for each entry of a variables mapping, its value as text.
void addKnownValues(Assignments& known, const yaml::Node* variables);

// The warning for a variable that no shell can export, set at place ("Step 'build-2'").
std::string unexportableWarning(std::string_view place, std::string_view name);

// The variables walk of a step: each entry of a variables mapping, in order, with its name
// and value as text. Every value goes to `seen` first, when given (where a converter
// collects the secrets and inputs a value names, carried or not); an entry whose name no
// shell can export gets unexportableWarning at place; the others go to `take`.
void eachExportable(const yaml::Node* variables, std::string_view place, std::vector<std::string>& warnings,
                    const std::function<void(std::string name, std::string value)>& take,
                    const std::function<void(std::string_view value)>& seen = {});

}  // namespace brisko::migrate
