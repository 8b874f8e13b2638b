// GitHub composite action converter: the action.yml of a composite action becomes one
// stage named after the action, with a check per shell step and per step that uses a
// mapped marketplace action. The action's inputs become BRISKO_INPUT_<NAME> variables the
// user sets before running; secrets expressions become shell variables.
//
// Unlike the workflow converter the text has no trigger lines (it begins with "stages:"),
// and it is empty when no check results.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "migrate/pipeline_text.h"
#include "migrate/toolkit.h"

namespace brisko::migrate {

struct CompositeConvertResult {
  std::string Name;        // the action's name; empty when it has none or does not decode
  std::string BriskoYAML;  // empty when nothing was converted
  int StepsKept = 0;       // steps that became checks (set-up notes included)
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

}  // namespace brisko::migrate
