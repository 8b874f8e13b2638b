// GitHub composite action converter: the action.yml of a composite action becomes one
// stage named after the action, with a check per shell step and per step that uses a
// mapped marketplace action. The action's inputs become BRISKO_INPUT_<NAME> variables the
// user sets before running; secrets expressions become shell variables. A step's `env`
// and `working-directory` go with its check, and a step whose `if:` may not hold is
// written guarded.
//
// Unlike the workflow converter the text has no trigger lines (it begins with "stages:"),
// and it is empty when no check results.
//
// The same conversion runs in place of a workflow step that uses a local action
// (`uses: ./path`), whose checks then join the workflow job's stage.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/yaml.h"
#include "migrate/actions_steps.h"
#include "migrate/guards.h"
#include "migrate/pipeline_text.h"
#include "migrate/shell_script.h"
#include "migrate/toolkit.h"

namespace brisko::migrate {

struct CompositeConvertResult {
  std::string Name;        // the action's name; empty when it has none or does not decode
  std::string BriskoYAML;  // empty when nothing was converted
  int StepsKept = 0;       // steps that became checks (set-up notes and guarded steps included)
  int StepsRemoved = 0;    // `uses` steps that were dropped
  std::vector<std::string> Warnings;
  std::vector<std::string> InputsSeen;   // declared inputs, in file order
  std::vector<EnvVarRef> EnvVarsNeeded;  // secrets of shell steps, used in the action
};

CompositeConvertResult ConvertComposite(std::string_view content);
Planned<CompositeConvertResult> ConvertCompositePlanned(std::string_view content);

// "BRISKO_INPUT_" and the input's name with lower-case ASCII letters upper-cased, upper-case
// letters and digits kept, and every other byte turned into "_".
std::string compositeEnvVarName(std::string_view input);

// Where a workflow step's local action is converted in place.
struct CompositeCall {
  std::string stage;     // the job: checks are named "<stage>-<n>"
  int firstNumber = 1;   // n of the first check
  std::string root;      // the repository root, where local actions are read
  bool windows = false;  // the job runs on a Windows runner
  EnvWords env;          // the calling step's variables, under each step's own
  // The conditions of the workflow, job and calling steps: claimed when the workflow or the
  // job named them, else each step of the action claims them with its own.
  Guard guard;
  LocalRuns runs;  // what the steps' conditions are judged against
  std::vector<std::string> active;  // the action files being converted, outermost first
  Assignments known;  // what the job's and calling step's variables set, as written
  Findings* findings = nullptr;  // the workflow's, where the steps' findings are noted
  ScriptContext* scripts = nullptr;  // the workflow's, where the steps' scripts are read against
};

struct LocalActionSteps {
  bool converted = false;  // false: reason says why nothing was
  std::string reason;
  CompositeConvertResult result;  // counters, warnings and secrets (used in the job)
  std::vector<StepCheck> checks;
};

// Where a step that uses a local action stands in a warning: "Step '<name>'", or
// "Job '<job>'" for a step without a name.
std::string usesPlace(const yaml::Node& step, std::string_view job);

// Converts the local action `uses` ("./path": path/action.yml or action.yaml under
// call.root, which it may not leave, not even through a symbolic link).
LocalActionSteps ConvertLocalAction(std::string_view uses, const CompositeCall& call);

}  // namespace brisko::migrate
