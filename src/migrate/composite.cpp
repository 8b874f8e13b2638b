#include "migrate/composite.h"

#include <set>

#include <fmt/format.h>
#include <re2/re2.h>

#include "base/strings.h"
#include "base/yaml.h"
#include "migrate/actions.h"
#include "migrate/node_text.h"
#include "migrate/shell_rules.h"

namespace brisko::migrate {

namespace {

// ${{ inputs.X }}: X a letter or underscore, then letters, digits, underscores or hyphens.
const RE2& inputsPattern() {
  static const RE2 re(R"(\$\{\{\s*inputs\.([A-Za-z_][A-Za-z0-9_-]*)\s*\}\})");
  return re;
}

struct parsedAction {
  std::string name;
  std::vector<std::string> inputs;
  std::string using_;
  std::vector<const yaml::Node*> steps;
};

// Each input name referenced in the text, in order, repeats included.
std::vector<std::string> scanInputRefs(std::string_view text) {
  std::vector<std::string> out;
  re2::StringPiece input(text.data(), text.size());
  std::string name;
  while (RE2::FindAndConsume(&input, inputsPattern(), &name)) out.push_back(name);
  return out;
}

// Every inputs expression replaced by "$" and the input's variable name.
std::string rewriteInputRefs(std::string_view text) {
  std::string out;
  re2::StringPiece groups[2];
  std::size_t pos = 0;
  while (pos <= text.size() &&
         inputsPattern().Match(re2::StringPiece(text.data(), text.size()), pos, text.size(), RE2::UNANCHORED, groups, 2)) {
    std::size_t start = static_cast<std::size_t>(groups[0].data() - text.data());
    out.append(text.substr(pos, start - pos));
    out += "$" + compositeEnvVarName(std::string_view(groups[1].data(), groups[1].size()));
    pos = start + groups[0].size();
  }
  if (pos < text.size()) out.append(text.substr(pos));
  return out;
}

class CompositeConverter {
 public:
  Planned<CompositeConvertResult> convert(std::string_view content) {
    auto root = yaml::parse(content);
    if (!root) return fail(root.error().message());
    if (std::string err = rootError(*root); !err.empty()) return fail(err);
    parsedAction action = parseCompositeAction(*root);
    out_.result.Name = action.name;
    if (lower(action.using_) != "composite") {
      out_.result.Warnings.push_back(
          fmt::format("runs.using: {} — not convertible; composite must be shell/JS", action.using_));
      return std::move(out_);
    }
    out_.result.InputsSeen = action.inputs;
    convertCompositeSteps(action);
    buildCompositeYAML();
    return std::move(out_);
  }

 private:
  Planned<CompositeConvertResult> fail(const std::string& message) {
    out_.result.Warnings.push_back("Failed to parse action.yml: " + message);
    return std::move(out_);
  }

  static parsedAction parseCompositeAction(const yaml::Node& root) {
    parsedAction a;
    a.name = asText(field(&root, "name")).value_or("");
    if (const yaml::Node* inputs = field(&root, "inputs"); isMap(inputs)) {
      for (const yaml::Pair& p : inputs->pairs) a.inputs.push_back(textForm(p.key));
    }
    const yaml::Node* runs = field(&root, "runs");
    if (!isMap(runs)) return a;
    a.using_ = asText(field(runs, "using")).value_or("");
    if (const yaml::Node* steps = field(runs, "steps"); isSeq(steps)) {
      for (const yaml::Node& step : steps->items) {
        if (step.isMap()) a.steps.push_back(&step);
      }
    }
    return a;
  }

  void convertCompositeSteps(const parsedAction& action) {
    for (const yaml::Node* step : action.steps) {
      // A blank command would leave a check without `run`, which runs its name instead.
      if (auto run = asText(step->get("run")); run && !trimSpace(*run).empty()) {
        convertCompositeShellStep(*step, *run);
      } else if (auto uses = asText(step->get("uses"))) {
        handleCompositeUses(*step, *uses);
      }
    }
  }

  void convertCompositeShellStep(const yaml::Node& step, const std::string& run) {
    for (const std::string& input : scanInputRefs(run)) {
      if (!reported_.insert(input).second) continue;
      out_.result.Warnings.push_back(fmt::format(
          "Input ${{{{ inputs.{} }}}} referenced — set {} env before brisko run or hardcode", input,
          compositeEnvVarName(input)));
    }
    if (run.find("$GITHUB_OUTPUT") != std::string::npos) {
      out_.result.Warnings.push_back(
          "Output setting via $GITHUB_OUTPUT — brisko stage outputs use 'outputs:' block, review manually");
    }
    std::string command = rewriteInputRefs(run);
    for (EnvVarRef& ref : extractSecretRefs(run, out_.result.Name)) out_.result.EnvVarsNeeded.push_back(std::move(ref));
    command = rewriteSecretRefs(command);
    ++out_.result.StepsKept;
    PlannedCheck check;
    // A composite step names its shell; Windows runners never reach this local run.
    std::optional<ShellRule> rule = gitHubShellRule(asText(step.get("shell")).value_or(""), false);
    std::string place = sanitizeName(out_.result.Name);
    if (place.empty()) place = "composite";
    check.run = convertScript(trimSpace(command), rule, place, out_.result.Warnings);
    check.workingDirectory = asText(step.get("working-directory")).value_or("");
    checks_.push_back(std::move(check));
  }

  void handleCompositeUses(const yaml::Node& step, const std::string& uses) {
    std::string command = mapAction(uses);
    if (command.empty()) {
      if (!isSkippedAction(uses)) {
        out_.result.Warnings.push_back(fmt::format(
            "Referenced action '{}' — keep as-is if migrating through act, else replace with brisko equivalent", uses));
      }
      ++out_.result.StepsRemoved;
      return;
    }
    PlannedCheck check;
    if (isSetupHint(command)) {
      out_.result.Warnings.push_back(setupHintWarning(asText(step.get("name")).value_or(uses), uses, command));
      check.comment = command;
    } else {
      check.run = command;
    }
    ++out_.result.StepsKept;
    checks_.push_back(std::move(check));
  }

  void buildCompositeYAML() {
    if (checks_.empty()) return;
    out_.plan.triggers = false;
    PlannedStage stage;
    stage.name = sanitizeName(out_.result.Name);
    if (stage.name.empty()) stage.name = "composite";
    int n = 0;
    for (PlannedCheck& check : checks_) {
      check.name = fmt::format("{}-{}", stage.name, ++n);
      stage.checks.push_back(std::move(check));
    }
    out_.plan.stages.push_back(std::move(stage));
    out_.result.BriskoYAML = renderPipeline(out_.plan);
  }

  Planned<CompositeConvertResult> out_;
  std::vector<PlannedCheck> checks_;
  std::set<std::string> reported_;  // inputs already warned about, once per action
};

}  // namespace

std::string compositeEnvVarName(std::string_view input) {
  std::string out = "BRISKO_INPUT_";
  for (char c : input) {
    if (c >= 'a' && c <= 'z') {
      out += static_cast<char>(c - 'a' + 'A');
    } else if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
      out += c;
    } else {
      out += '_';
    }
  }
  return out;
}

Planned<CompositeConvertResult> ConvertCompositePlanned(std::string_view content) {
  return CompositeConverter().convert(content);
}

CompositeConvertResult ConvertComposite(std::string_view content) { return ConvertCompositePlanned(content).result; }

}  // namespace brisko::migrate
