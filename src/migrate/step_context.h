// What a step runs under, carried from the workflow, job or stage down to its check. The
// converters that nest (GitHub Actions, composite actions, Azure, CircleCI, Jenkins) keep
// these rules in one place each, so a warning rule changes once:
//   guards       Guard (guards.h): conditions added on the way down; the outermost unit
//                with one claims it and its one warning (claim, note).
//   expressions  ExpressionNotes::note(place, expression): one warning per place and
//                expression of the source system left in a command or variable.
//   variables    eachExportable (shell_rules.h) walks a variables mapping with a value
//                hook, warning about names no shell exports; setEnv (pipeline_text.h)
//                sets one, replacing an earlier value in place.
//   folders      placeChecks (actions_steps.h): a folder every check of a stage shares
//                becomes the stage's; withStepContext carries the rest into each command.
#pragma once

#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/yaml.h"
#include "migrate/guards.h"
#include "migrate/pipeline_text.h"
#include "migrate/shell_rules.h"

namespace brisko::migrate {

// The expressions already reported, by place.
class ExpressionNotes {
 public:
  // Adds expressionWarning(place, expression) to warnings the first time this place
  // reports this expression.
  void note(std::string_view place, std::string_view expression, std::vector<std::string>& warnings);

 private:
  std::set<std::pair<std::string, std::string>> seen_;
};

// The variables walk of a step: each entry of a variables mapping, in order, with its name
// and value as text. Every value goes to `seen` first, when given (where a converter
// collects the secrets and inputs a value names, carried or not); an entry whose name no
// shell can export gets unexportableWarning at place; the others go to `take`.
void eachExportable(const yaml::Node* variables, std::string_view place, std::vector<std::string>& warnings,
                    const std::function<void(std::string name, std::string value)>& take,
                    const std::function<void(std::string_view value)>& seen = {});

}  // namespace brisko::migrate
