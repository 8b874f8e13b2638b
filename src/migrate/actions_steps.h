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
#include "migrate/pipeline_text.h"

namespace brisko::migrate {

// Variables as (name, shell word) pairs, in the order they are exported.
using EnvWords = std::vector<std::pair<std::string, std::string>>;

// The runs a local run stands in for: the push and pull-request events that start the
// workflow, on any branch, or on each of `branches` when the stage runs only there.
struct LocalRuns {
  std::vector<std::string> events = {"push", "pull_request"};
  std::vector<std::string> branches;
};

// The push and pull-request events of a workflow's `on:` ("push", "pull_request",
// "pull_request_target"); both push and pull_request when it names none of them.
std::vector<std::string> localEvents(const yaml::Node* on);

// Whether an `if:` condition (with or without "${{ }}") holds in every passing run of
// `runs`. Status functions read as in a passing run (success() and always() hold,
// failure() and cancelled() do not), github.event_name as each event, github.ref as the
// branch; anything else is unknown, and a condition that depends on it does not hold.
bool holdsInEveryPassingRun(std::string_view condition, const LocalRuns& runs = {});

// The condition of an `if:` value as a guard shows it: "if: " and the text, line breaks
// folded into blanks.
std::string ifGuard(const yaml::Node& condition);

// "on: <triggers>" written compactly, when a workflow's `on:` never starts it for a branch
// push or a pull request (tags, releases, schedules, manual or other events only, or a
// push of tags only); "" when it does, or declares no trigger.
std::string triggerGuard(const yaml::Node* on);

// The variable an expression's inner text (between "${{" and "}}", trimmed) stands for, or
// nothing when it is no variable the user provides.
using ExpressionVariable = std::function<std::optional<std::string>(std::string_view inner)>;

// secrets.NAME (upper-case names, as the secret rewrite takes them) stands for NAME.
std::optional<std::string> secretVariable(std::string_view inner);

// The shell word for an env value, which the source passes literally: the text
// POSIX-quoted, with each expression that stands for a variable as "$NAME" instead.
std::string envWord(std::string_view value, const ExpressionVariable& variable);

// Sets a variable's word, replacing an earlier one of the same name in place. A variable
// set to itself ("$NAME") is left to the environment: exporting it would change nothing
// but the look of every command.
void setEnvWord(EnvWords& env, std::string name, std::string word);

// Each "${{ … }}" in the text, once, in order of first appearance.
std::vector<std::string> expressionsIn(std::string_view text);

// Adds one warning per expression of the text not yet reported for this place.
class ExpressionReport {
 public:
  void add(std::string_view place, std::string_view text, std::vector<std::string>& warnings);

 private:
  std::vector<std::pair<std::string, std::string>> seen_;
};


// A check and what its step runs with, before the stage is written.
struct StepCheck {
  PlannedCheck check;  // run: the converted command, without the variables and folder
  EnvWords env;
  std::string dir;
};

// Appends the checks to the stage. A folder that every check runs in (relative, without
// expressions) becomes the stage's dir; other folders and the variables are carried into
// each command.
void placeChecks(PlannedStage& stage, std::vector<StepCheck> checks);

// Where a `uses` step stands in a warning: "Step '<name>'", or "Job '<job>'" for a step
// without a name.
std::string usesPlace(const yaml::Node& step, std::string_view job);

// "<place> uses the local action \"<uses>\" — not converted (<reason>); its steps do not
// run here"
std::string localActionWarning(std::string_view place, std::string_view uses, std::string_view reason);

}  // namespace brisko::migrate
