#include "migrate/actions.h"

#include <algorithm>
#include <map>
#include <optional>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/yaml.h"
#include "migrate/node_text.h"
#include "migrate/shell_rules.h"
#include "migrate/tables.h"

namespace brisko::migrate {

namespace {

using Env = std::vector<std::pair<std::string, std::string>>;

struct Command {
  std::string text;
  bool hint = false;  // a set-up note, written as a comment
  std::optional<ShellRule> rule;  // how the source runs a run step; none: another shell
};

struct parsedJob {
  std::string name;
  std::vector<std::string> needs;
  std::vector<Command> steps;
  Env env;
  std::vector<std::string> onlyOn;
  std::vector<std::string> matrix;
  std::string shell;  // defaults.run.shell of the job, else of the workflow
  bool windows = false;  // runs-on names a Windows runner, whose default shell is pwsh
};

std::string defaultShell(const yaml::Node* node) {
  return asText(field(field(field(node, "defaults"), "run"), "shell")).value_or("");
}

bool runsOnWindows(const yaml::Node* job) {
  const yaml::Node* runsOn = field(job, "runs-on");
  std::vector<std::string> labels;
  if (isSeq(runsOn)) {
    for (const yaml::Node& item : runsOn->items) labels.push_back(textForm(item));
  } else if (auto one = asText(runsOn)) {
    labels.push_back(*one);
  }
  return std::any_of(labels.begin(), labels.end(),
                     [](const std::string& l) { return lower(l).find("windows") != std::string::npos; });
}


// A mapping's entries with their values as text.
Env extractMapStrings(const yaml::Node* node) {
  Env out;
  if (!isMap(node)) return out;
  for (const yaml::Pair& p : node->pairs) setEnv(out, textForm(p.key), textForm(p.value));
  return out;
}

// Job entries replace global ones of the same name; the result is sorted by name.
Env mergeEnvs(const Env& global, const Env& job) {
  std::map<std::string, std::string> merged(global.begin(), global.end());
  for (const auto& [k, v] : job) merged[k] = v;
  return Env(merged.begin(), merged.end());
}

std::vector<std::string> parseJobNeeds(const yaml::Node* job) {
  std::vector<std::string> out;
  const yaml::Node* needs = field(job, "needs");
  if (isSeq(needs)) {
    for (const yaml::Node& item : needs->items) out.push_back(textForm(item));
  } else if (auto one = asText(needs)) {
    out.push_back(*one);
  }
  return out;
}

std::vector<std::string> parseJobConditions(const yaml::Node* job) {
  std::vector<std::string> out;
  if (auto cond = asText(field(job, "if"))) {
    for (std::string_view branch : {"main", "master", "develop"}) {
      if (cond->find(branch) != std::string::npos) out.emplace_back(branch);
    }
  }
  return out;
}

class ActionsConverter {
 public:
  Planned<ConvertResult> fromYAML(std::string_view content) {
    auto root = yaml::parse(content);
    if (!root) return fail(root.error().message());
    if (std::string err = rootError(*root); !err.empty()) return fail(err);
    Env global = extractMapStrings(field(&*root, "env"));
    const yaml::Node* jobs = field(&*root, "jobs");
    if (!isMap(jobs)) {
      out_.result.Warnings.push_back("No jobs found in workflow");
      return std::move(out_);
    }
    workflowShell_ = defaultShell(&*root);
    std::vector<parsedJob> parsed = parseActionsJobs(*jobs);
    buildActionsYAML(parsed, global);
    return std::move(out_);
  }

 private:
  Planned<ConvertResult> fail(const std::string& message) {
    out_.result.Warnings.push_back("Failed to parse workflow: " + message);
    return std::move(out_);
  }

  std::vector<parsedJob> parseActionsJobs(const yaml::Node& jobs) {
    std::vector<parsedJob> out;
    for (const yaml::Pair& entry : jobs.pairs) {
      parsedJob job;
      job.name = textForm(entry.key);
      const yaml::Node* value = &entry.value;
      job.needs = parseJobNeeds(value);
      job.env = extractMapStrings(field(value, "env"));
      job.onlyOn = parseJobConditions(value);
      job.shell = defaultShell(value);
      if (job.shell.empty()) job.shell = workflowShell_;
      job.windows = runsOnWindows(value);
      parseJobMatrix(job, value);
      parseJobSteps(job, value);
      if (!job.steps.empty()) out.push_back(std::move(job));
    }
    return out;
  }

  void parseJobMatrix(parsedJob& job, const yaml::Node* value) {
    const yaml::Node* matrix = field(field(value, "strategy"), "matrix");
    if (!isMap(matrix)) return;
    for (const yaml::Pair& p : matrix->pairs) job.matrix.push_back(textForm(p.key) + ": " + textForm(p.value));
    out_.result.Warnings.push_back(fmt::format("Job '{}' has matrix strategy ({}) — runs sequentially in Brisko",
                                               job.name, fmt::join(job.matrix, ", ")));
  }

  void parseJobSteps(parsedJob& job, const yaml::Node* value) {
    const yaml::Node* steps = field(value, "steps");
    if (!isSeq(steps)) return;
    for (const yaml::Node& step : steps->items) {
      if (!step.isMap()) continue;
      if (auto run = asText(step.get("run"))) {
        processRunStep(job, *run, asText(step.get("shell")).value_or(job.shell));
        continue;
      }
      if (auto uses = asText(step.get("uses"))) processUsesStep(job, step, *uses);
      scanStepEnv(job, step);
    }
  }

  void processRunStep(parsedJob& job, const std::string& run, const std::string& shell) {
    // A blank command would leave a check without `run`, which runs its name instead.
    if (trimSpace(run).empty()) return;
    for (EnvVarRef& ref : extractSecretRefs(run, job.name)) out_.result.EnvVarsNeeded.push_back(std::move(ref));
    job.steps.push_back(Command{rewriteSecretRefs(run), false, gitHubShellRule(shell, job.windows)});
    ++out_.result.StepsKept;
  }

  void processUsesStep(parsedJob& job, const yaml::Node& step, const std::string& uses) {
    std::string label = asText(step.get("name")).value_or(uses);
    std::string command = mapAction(uses);
    if (command.empty()) {
      ++out_.result.StepsRemoved;
      out_.result.Warnings.push_back(
          fmt::format("Skipped action: {} ({}) — handled by Brisko auto-detect", label, uses));
      return;
    }
    if (isSetupHint(command)) out_.result.Warnings.push_back(setupHintWarning(label, uses, command));
    job.steps.push_back(Command{command, isSetupHint(command)});
    ++out_.result.StepsKept;
  }

  void scanStepEnv(const parsedJob& job, const yaml::Node& step) {
    for (const auto& [key, value] : extractMapStrings(step.get("env"))) {
      if (value.find("secrets.") == std::string::npos) continue;
      out_.result.EnvVarsNeeded.push_back(EnvVarRef{key, "github-secret", job.name, true, secretSuggestion(key)});
    }
  }

  void buildActionsYAML(const std::vector<parsedJob>& jobs, const Env& global) {
    for (const parsedJob& job : jobs) {
      PlannedStage stage;
      stage.name = job.name;
      int n = 0;
      for (const Command& c : job.steps) {
        ++n;
        PlannedCheck check;
        check.name = fmt::format("{}-{}", job.name, n);
        // A "#" line would read as a comment and leave a check that runs its own name.
        if (c.hint) {
          check.comment = c.text;
        } else {
          check.run = convertScript(c.text, c.rule, job.name, out_.result.Warnings);
        }
        stage.checks.push_back(std::move(check));
      }
      stage.dependsOn = job.needs;
      stage.env = mergeEnvs(global, job.env);
      stage.onlyOn = job.onlyOn;
      out_.plan.stages.push_back(std::move(stage));
      ++out_.result.StagesConverted;
    }
    orderByDependencies(out_.plan.stages, out_.result.Warnings);
    out_.result.BriskoYAML = renderPipeline(out_.plan);
  }

  Planned<ConvertResult> out_;
  std::string workflowShell_;
};

// Values inside "on: [...]" also end at "," and the brackets.
std::string flowScalar(std::string_view value) {
  if (value.find_first_of(",[]{}:") != std::string_view::npos) return yaml::quoted(value);
  return yaml::scalar(value);
}

// The pre-parsed form: one flat list of top-level checks, each command as a check name.
ConvertResult buildBriskoYAML(const Workflow& workflow) {
  ConvertResult r;
  std::vector<std::string> on;
  for (const std::string& t : workflow.On) on.push_back(flowScalar(t));
  std::string text = fmt::format("name: {}\non: [{}]\nchecks:\n",
                                 workflow.Name.empty() ? std::string() : yaml::scalar(workflow.Name),
                                 fmt::join(on, ", "));
  for (const WorkflowJob& job : workflow.Jobs) {
    for (const WorkflowStep& step : job.Steps) {
      std::string command = step.Run.empty() ? mapAction(step.Uses) : step.Run;
      if (command.empty()) {
        ++r.StepsRemoved;
        if (!step.Uses.empty()) r.Warnings.push_back(fmt::format("Skipped: {} (uses: {})", step.Name, step.Uses));
        continue;
      }
      ++r.StepsKept;
      if (step.Run.empty() && isSetupHint(command)) {
        r.Warnings.push_back(setupHintWarning(step.Name.empty() ? step.Uses : step.Name, step.Uses, command));
        text += fmt::format("  {}\n", command);
        continue;
      }
      text += fmt::format("  - {}\n", yaml::scalar(command));
    }
  }
  r.BriskoYAML = std::move(text);
  return r;
}

}  // namespace

bool isSetupHint(std::string_view command) { return command.starts_with('#'); }

std::string setupHintWarning(std::string_view label, std::string_view uses, std::string_view hint) {
  while (hint.starts_with('#')) hint.remove_prefix(1);
  return fmt::format("{} ({}) needs manual set-up — {}", label, uses, trimSpace(hint));
}

bool isSkippedAction(std::string_view uses) {
  for (std::string_view prefix : droppedActions()) {
    if (uses.starts_with(prefix)) return true;
  }
  return false;
}

std::string mapAction(std::string_view uses) {
  if (isSkippedAction(uses)) return {};
  for (const MappedAction& row : mappedActions()) {
    if (uses.starts_with(row.prefix)) return std::string(row.command);
  }
  return {};
}

Planned<ConvertResult> ConvertActionsPlanned(Workflow workflow) {
  if (workflow.Content.empty()) return {buildBriskoYAML(workflow), {}};
  return ActionsConverter().fromYAML(workflow.Content);
}

ConvertResult ConvertActions(Workflow workflow) { return ConvertActionsPlanned(std::move(workflow)).result; }

}  // namespace brisko::migrate
