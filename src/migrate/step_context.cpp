#include "migrate/step_context.h"

#include "migrate/node_text.h"

namespace brisko::migrate {

void ExpressionNotes::note(std::string_view place, std::string_view expression, std::vector<std::string>& warnings) {
  if (seen_.emplace(std::string(place), std::string(expression)).second) {
    warnings.push_back(expressionWarning(place, expression));
  }
}

void eachExportable(const yaml::Node* variables, std::string_view place, std::vector<std::string>& warnings,
                    const std::function<void(std::string name, std::string value)>& take,
                    const std::function<void(std::string_view value)>& seen) {
  if (!isMap(variables)) return;
  for (const yaml::Pair& p : variables->pairs) {
    std::string name = textForm(p.key);
    std::string value = textForm(p.value);
    if (seen) seen(value);
    if (!isShellName(name)) {
      warnings.push_back(unexportableWarning(place, name));
      continue;
    }
    take(std::move(name), std::move(value));
  }
}

}  // namespace brisko::migrate
