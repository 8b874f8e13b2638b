#include "migrate/circleci.h"

#include <algorithm>
#include <map>

#include <fmt/format.h>

#include "base/yaml.h"
#include "migrate/node_text.h"
#include "migrate/shell_rules.h"
#include "migrate/tables.h"

namespace brisko::migrate {

namespace {

class CircleCIConverter {
 public:
  Planned<CircleCIConvertResult> run(std::string_view content) {
    // CircleCI reads several "<<" merges in one mapping ("<<: *defaults" then
    // "<<: *install_steps"), merged in order.
    auto parsed = yaml::parse(content, yaml::ParseOptions{.repeatedMergeKeys = true});
    if (!parsed) return fail(parsed.error().message());
    const yaml::Node& root = *parsed;
    if (std::string err = rootError(root); !err.empty()) return fail(err);

    const yaml::Node* jobs = field(&root, "jobs");
    if (!isMap(jobs)) jobs = nullptr;
    extractCircleCIWorkflows(field(&root, "workflows"));
    if (order_.empty() && jobs != nullptr) {
      for (const yaml::Pair& p : jobs->pairs) order_.push_back(textForm(p.key));
    }
    if (jobs != nullptr) {
      for (const std::string& name : order_) {
        if (const yaml::Node* job = jobs->get(name)) convertCircleCIJob(name, *job);
      }
    }
    orderByDependencies(out_.plan.stages, out_.result.Warnings);
    out_.result.BriskoYAML = renderPipeline(out_.plan);
    return std::move(out_);
  }

 private:
  Planned<CircleCIConvertResult> fail(const std::string& message) {
    out_.result.Warnings.push_back("Failed to parse CircleCI config: " + message);
    return std::move(out_);
  }

  // Job names in the order the workflows list them (repeats kept) and each job's requires.
  void extractCircleCIWorkflows(const yaml::Node* workflows) {
    if (!isMap(workflows)) return;
    for (const yaml::Pair& wf : workflows->pairs) {
      const yaml::Node* list = field(&wf.value, "jobs");
      if (!isSeq(list)) continue;
      for (const yaml::Node& item : list->items) {
        if (auto name = asText(&item)) {
          order_.push_back(*name);
          continue;
        }
        if (!item.isMap()) continue;
        for (const yaml::Pair& p : item.pairs) {
          std::string name = textForm(p.key);
          order_.push_back(name);
          if (const yaml::Node* req = field(&p.value, "requires"); isSeq(req)) {
            auto& required = requires_[name];
            for (const yaml::Node& r : req->items) required.push_back(textForm(r));
          }
        }
      }
    }
  }

  void convertCircleCIJob(const std::string& name, const yaml::Node& job) {
    warnCircleCIDocker(name, job);
    std::vector<std::pair<std::string, std::string>> env = extractCircleCIEnv(job);
    std::vector<std::string> commands = extractCircleCISteps(name, job);
    if (commands.empty()) return;
    PlannedStage stage;
    stage.name = name;
    writeCircleCISteps(stage, commands);
    if (auto it = requires_.find(name); it != requires_.end()) stage.dependsOn = it->second;
    std::sort(env.begin(), env.end());
    stage.env = std::move(env);
    out_.plan.stages.push_back(std::move(stage));
    ++out_.result.JobsConverted;
  }

  void warnCircleCIDocker(const std::string& name, const yaml::Node& job) {
    const yaml::Node* docker = field(&job, "docker");
    if (!isSeq(docker)) return;
    for (const yaml::Node& item : docker->items) {
      if (auto image = asText(field(&item, "image"))) {
        out_.result.Warnings.push_back(
            fmt::format("Job '{}' uses Docker image: {} — ensure it's available locally", name, *image));
      }
    }
  }

  static std::vector<std::pair<std::string, std::string>> extractCircleCIEnv(const yaml::Node& job) {
    std::vector<std::pair<std::string, std::string>> env;
    if (const yaml::Node* e = field(&job, "environment"); isMap(e)) {
      for (const yaml::Pair& p : e->pairs) setEnv(env, textForm(p.key), textForm(p.value));
    }
    return env;
  }

  std::vector<std::string> extractCircleCISteps(const std::string& name, const yaml::Node& job) {
    std::vector<std::string> commands;
    const yaml::Node* steps = field(&job, "steps");
    if (!isSeq(steps)) return commands;
    for (const yaml::Node& step : steps->items) {
      if (auto text = asText(&step)) {
        if (*text == "checkout") {
          ++out_.result.StepsRemoved;
        } else if (!trimSpace(*text).empty()) {
          commands.push_back(*text);
          ++out_.result.StepsKept;
        }
        continue;
      }
      if (step.isMap()) extractCircleCIMapStep(name, step, commands);
    }
    return commands;
  }

  void extractCircleCIMapStep(const std::string& name, const yaml::Node& step, std::vector<std::string>& commands) {
    const yaml::Node* run = step.get("run");
    std::optional<std::string> command = isMap(run) ? asText(run->get("command")) : asText(run);
    // A blank command would leave a check without `run`, which runs its name instead.
    if (command && !trimSpace(*command).empty()) {
      commands.push_back(*command);
      ++out_.result.StepsKept;
      for (EnvVarRef& ref : extractVarRefs(*command, name)) out_.result.EnvVarsNeeded.push_back(std::move(ref));
    }
    for (const yaml::Pair& p : step.pairs) {
      for (const CircleCIDroppedStep& dropped : circleCIDroppedSteps()) {
        if (p.key.isScalar() && p.key.value == dropped.key) {
          out_.result.Warnings.push_back(fmt::format(fmt::runtime(dropped.warning), name, dropped.key));
          ++out_.result.StepsRemoved;
        }
      }
    }
  }

  // One check per command, run as CircleCI runs it (bash -eo pipefail): the lines of a
  // command share one shell, so a failing line stops it and cd, variables and multi-line
  // constructs carry over. Machine-wide lines are commented out, with one warning per command.
  void writeCircleCISteps(PlannedStage& stage, const std::vector<std::string>& commands) {
    const std::optional<ShellRule> rule = shellRule(ScriptSource::CircleCI);
    int n = 0;
    for (const std::string& command : commands) {
      stage.checks.push_back(PlannedCheck{
          .name = fmt::format("{}-{}", stage.name, ++n),
          .run = convertScript(trimSpace(command), rule, stage.name, out_.result.Warnings)});
    }
  }

  Planned<CircleCIConvertResult> out_;
  std::vector<std::string> order_;
  std::map<std::string, std::vector<std::string>> requires_;
};

}  // namespace

Planned<CircleCIConvertResult> ConvertCircleCIPlanned(std::string_view content) {
  return CircleCIConverter().run(content);
}

CircleCIConvertResult ConvertCircleCI(std::string_view content) { return ConvertCircleCIPlanned(content).result; }

}  // namespace brisko::migrate
