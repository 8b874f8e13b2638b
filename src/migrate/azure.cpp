#include "migrate/azure.h"

#include <algorithm>

#include <fmt/format.h>

#include "base/strings.h"
#include "base/yaml.h"
#include "migrate/node_text.h"
#include "migrate/shell_rules.h"
#include "migrate/tables.h"

namespace brisko::migrate {

namespace {

using Vars = std::vector<std::pair<std::string, std::string>>;

bool isMacroName(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
           c == '-';
  });
}

class AzureConverter {
 public:
  Planned<AzureConvertResult> run(std::string_view content) {
    auto parsed = yaml::parse(content);
    if (!parsed) return fail(parsed.error().message());
    const yaml::Node& root = *parsed;
    if (std::string err = rootError(root); !err.empty()) return fail(err);

    Vars vars = extractAzureGlobalVars(root);
    convertAzureStages(root);
    convertAzureJobs(root);
    convertAzureSimpleSteps(root);
    orderByDependencies(out_.plan.stages, out_.result.Warnings);
    appendAzureVarWarnings(vars);
    out_.result.BriskoYAML = renderPipeline(out_.plan);
    return std::move(out_);
  }

 private:
  Planned<AzureConvertResult> fail(const std::string& message) {
    out_.result.Warnings.push_back("Failed to parse azure-pipelines.yml: " + message);
    return std::move(out_);
  }

  void warn(std::string text) { out_.result.Warnings.push_back(std::move(text)); }

  Vars extractAzureGlobalVars(const yaml::Node& root) {
    Vars vars;
    const yaml::Node* node = field(&root, "variables");
    if (isMap(node)) {
      for (const yaml::Pair& p : node->pairs) setEnv(vars, textForm(p.key), textForm(p.value));
    } else if (isSeq(node)) {
      for (const yaml::Node& entry : node->items) {
        if (!entry.isMap()) continue;
        if (auto name = asText(entry.get("name"))) {
          if (const yaml::Node* value = entry.get("value")) setEnv(vars, *name, textForm(*value));
        }
        if (auto group = asText(entry.get("group"))) {
          warn(fmt::format("Variable group '{}' referenced — set vars locally", *group));
        }
      }
    }
    return vars;
  }

  void appendAzureVarWarnings(const Vars& vars) {
    if (vars.empty()) return;
    warn("");
    warn("Azure DevOps pipeline variables:");
    for (const auto& [name, value] : vars) {
      if (isLikelySecret(name)) {
        out_.result.EnvVarsNeeded.push_back(EnvVarRef{name, "azure-variable", "", true, secretSuggestion(name)});
      } else {
        warn(fmt::format("  {} = {} → add to stage env:", name, value));
      }
    }
  }

  void convertAzureStages(const yaml::Node& root) {
    const yaml::Node* stages = field(&root, "stages");
    if (!isSeq(stages)) return;
    std::string previous;
    for (const yaml::Node& element : stages->items) {
      if (!element.isMap()) continue;
      const yaml::Node* stageName = element.get("stage");
      std::string name = stageName != nullptr ? sanitizeName(textForm(*stageName)) : "";
      if (name.empty()) continue;
      PlannedStage stage;
      stage.name = name;
      if (auto condition = asText(element.get("condition"))) {
        if (condition->find("main") != std::string::npos) stage.onlyOn.push_back("main");
        if (condition->find("master") != std::string::npos) stage.onlyOn.push_back("master");
      }
      const yaml::Node* jobs = element.get("jobs");
      if (!isSeq(jobs)) continue;
      for (const yaml::Node& job : jobs->items) {
        if (job.isMap()) processAzureJob(job, stage);
      }
      if (!previous.empty()) stage.dependsOn.push_back(previous);
      out_.plan.stages.push_back(std::move(stage));
      ++out_.result.StagesConverted;
      previous = name;
    }
  }

  void convertAzureJobs(const yaml::Node& root) {
    const yaml::Node* jobs = field(&root, "jobs");
    if (!isSeq(jobs) || out_.result.StagesConverted != 0) return;
    for (const yaml::Node& job : jobs->items) {
      if (!job.isMap()) continue;
      const yaml::Node* jobName = job.get("job");
      std::string name = jobName != nullptr ? sanitizeName(textForm(*jobName)) : "";
      if (name.empty()) continue;
      PlannedStage stage;
      stage.name = name;
      processAzureJob(job, stage);
      writeAzureJobDeps(job, stage);
      out_.plan.stages.push_back(std::move(stage));
      ++out_.result.JobsConverted;
    }
  }

  static void writeAzureJobDeps(const yaml::Node& job, PlannedStage& stage) {
    const yaml::Node* deps = job.get("dependsOn");
    if (isSeq(deps)) {
      for (const yaml::Node& d : deps->items) stage.dependsOn.push_back(sanitizeName(textForm(d)));
    } else if (auto one = asText(deps)) {
      stage.dependsOn.push_back(sanitizeName(*one));
    }
  }

  void convertAzureSimpleSteps(const yaml::Node& root) {
    const yaml::Node* steps = field(&root, "steps");
    if (!isSeq(steps) || out_.result.StagesConverted != 0 || out_.result.JobsConverted != 0) return;
    PlannedStage stage;
    stage.name = "build";
    for (const yaml::Node& step : steps->items) processAzureStep(step, stage);
    out_.plan.stages.push_back(std::move(stage));
  }

  void processAzureJob(const yaml::Node& job, PlannedStage& stage) {
    if (auto image = asText(field(job.get("pool"), "vmImage"))) {
      warn(fmt::format("Job uses Azure pool: {} — runs locally in Brisko", *image));
    }
    if (const yaml::Node* steps = job.get("steps"); isSeq(steps)) {
      for (const yaml::Node& step : steps->items) processAzureStep(step, stage);
    }
  }

  void processAzureStep(const yaml::Node& step, PlannedStage& stage) {
    if (!step.isMap()) return;
    if (auto script = asText(step.get("script"))) {
      processAzureScript(*script, stage, true);
    } else if (auto bash = asText(step.get("bash"))) {
      processAzureScript(*bash, stage, false);
    } else if (auto task = asText(step.get("task"))) {
      processAzureTask(step, *task, stage);
    }
  }

  // Each non-empty, non-comment line of the script is one check. Azure runs a script with
  // bash (without -e), so the lines of a script of several run under bash too; a one-line
  // script stays as written.
  void processAzureScript(std::string_view script, PlannedStage& stage, bool collectRefs) {
    std::vector<std::string_view> lines;
    for (std::string_view raw : splitLines(trimSpace(script))) {
      std::string_view line = trimSpace(raw);
      if (!line.empty() && !line.starts_with('#')) lines.push_back(line);
    }
    const ShellRule rule = shellRule(ScriptSource::Azure);
    for (std::string_view line : lines) {
      if (collectRefs) {
        for (EnvVarRef& ref : extractVarRefs(line, stage.name)) out_.result.EnvVarsNeeded.push_back(std::move(ref));
      }
      const std::string command = azureVarReplace(line);
      ConvertedScript c = convertScript(command, rule);
      if (!c.machineWide.empty()) {
        out_.result.Warnings.push_back(machineWideWarning(stage.name, c.machineWide));
      } else if (lines.size() > 1) {
        c.run = underShell(command, rule);
      }
      addCheck(stage, std::move(c.run));
    }
  }

  void processAzureTask(const yaml::Node& step, const std::string& task, PlannedStage& stage) {
    std::string label = asText(step.get("displayName")).value_or("");
    if (label.empty()) label = task;
    const AzureTask* row = nullptr;
    for (const AzureTask& t : azureTasks()) {
      if (std::string_view(task).starts_with(t.key)) {
        row = &t;
        break;
      }
    }
    if (row == nullptr || row->command.empty()) {
      warn(fmt::format("Skipped Azure task: {} — no local equivalent", label));
      ++out_.result.StepsKept;
      return;
    }
    if (row->command.starts_with('#')) {
      // A "#" line would read as a comment and leave a check that runs its own name.
      std::string_view note = row->command;
      while (note.starts_with('#')) note.remove_prefix(1);
      warn(fmt::format("Azure task {} not converted — {}", label, trimSpace(note)));
      stage.checks.push_back(PlannedCheck{.comment = std::string(row->command)});
      ++out_.result.StepsKept;
      return;
    }
    addCheck(stage, std::string(row->command));
  }

  // Check numbers run on across the whole file.
  void addCheck(PlannedStage& stage, std::string command) {
    stage.checks.push_back(
        PlannedCheck{.name = fmt::format("{}-{}", stage.name, out_.result.StepsKept + 1), .run = std::move(command)});
    ++out_.result.StepsKept;
  }

  Planned<AzureConvertResult> out_;
};

}  // namespace

std::string azureVarReplace(std::string_view text) {
  std::string out(text);
  std::size_t from = 0;
  while (true) {
    std::size_t open = out.find("$(", from);
    if (open == std::string::npos) break;
    std::size_t close = out.find(')', open + 2);
    if (close == std::string::npos) break;
    std::string name = out.substr(open + 2, close - open - 2);
    if (!isMacroName(name)) {
      // Shell command substitution such as $(git rev-parse HEAD): keep it and look further.
      from = open + 2;
      continue;
    }
    out.replace(open, close - open + 1, "$" + name);
    from = open + 1 + name.size();
  }
  return out;
}

Planned<AzureConvertResult> ConvertAzurePipelinesPlanned(std::string_view content) {
  return AzureConverter().run(content);
}

AzureConvertResult ConvertAzurePipelines(std::string_view content) {
  return ConvertAzurePipelinesPlanned(content).result;
}

}  // namespace brisko::migrate
