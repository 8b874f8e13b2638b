#include "migrate/actions.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/strings.h"
#include "base/yaml.h"
#include "migrate/actions_outputs.h"
#include "migrate/actions_steps.h"
#include "migrate/actions_table.h"
#include "migrate/composite.h"
#include "migrate/guards.h"
#include "migrate/matrix.h"
#include "migrate/node_text.h"
#include "migrate/shell_rules.h"
#include "migrate/shell_script.h"
#include "migrate/shell_words.h"
#include "migrate/step_context.h"

namespace brisko::migrate {

namespace {

using Env = std::vector<std::pair<std::string, std::string>>;

struct parsedJob {
  std::string name;
  std::vector<std::string> needs;
  std::vector<StepCheck> checks;
  Env env;  // the job's own
  std::vector<std::string> onlyOn;
  std::vector<std::string> matrix;
  std::string shell;  // defaults.run.shell of the job, else of the workflow
  bool windows = false;  // runs-on names a Windows runner, whose default shell is pwsh
  bool allowFailure = false;  // continue-on-error: true
  std::string dir;  // defaults.run.working-directory of the job, else of the workflow
  // The conditions every step of the job runs under (the workflow's triggers, the job's
  // `if:`, its Windows runner), claimed by the workflow or the job when it has any.
  Guard guard;
  LocalRuns runs;  // what the job's conditions are judged against
  // The job's variables (the workflow's under the job's own): the literal ones go to the
  // stage's env, which no shell expands; those naming a secret go into each command.
  Env stageEnv;
  EnvWords commandEnv;
  Assignments known;  // the job's variables (the workflow's under the job's own) as written
  bool pushValues = false;  // it runs on a push, with the values a push fixes (putJobPushValues)
  std::optional<std::size_t> decider;       // the step whose outputs say whether later steps run
  std::optional<std::size_t> deciderCheck;  // its check
  std::vector<std::string> said;  // what its steps said, given after the job's own warnings
};

std::string defaultShell(const yaml::Node* node) {
  return asText(field(field(field(node, "defaults"), "run"), "shell")).value_or("");
}

std::string defaultDir(const yaml::Node* node) {
  return asText(field(field(field(node, "defaults"), "run"), "working-directory")).value_or("");
}

// The values of the job's matrix variable `name`, when the matrix lists them.
std::vector<std::string> matrixValues(const yaml::Node* job, std::string_view name) {
  std::vector<std::string> out;
  const yaml::Node* values = field(field(field(job, "strategy"), "matrix"), std::string(name));
  if (isSeq(values)) {
    for (const yaml::Node& item : values->items) out.push_back(textForm(item));
  } else if (auto one = asText(values)) {
    out.push_back(*one);
  }
  return out;
}

// "runs-on: <labels>" when the job runs on Windows: a label names a Windows runner, or
// it is a matrix variable every value of which does; "" otherwise.
std::string windowsRunner(const yaml::Node* job) {
  const yaml::Node* runsOn = field(job, "runs-on");
  std::vector<std::string> labels;
  if (isSeq(runsOn)) {
    for (const yaml::Node& item : runsOn->items) labels.push_back(textForm(item));
  } else if (auto one = asText(runsOn)) {
    labels.push_back(*one);
  }
  for (const std::string& l : labels) {
    if (namesWindows(l)) return "runs-on: " + join(labels, ", ");
  }
  if (labels.size() != 1) return {};
  std::string_view label = trimSpace(labels.front());
  if (!label.starts_with("${{") || !label.ends_with("}}")) return {};
  std::string_view inner = trimSpace(label.substr(3, label.size() - 5));
  if (!inner.starts_with("matrix.")) return {};
  std::vector<std::string> values = matrixValues(job, inner.substr(7));
  if (values.empty() || !std::all_of(values.begin(), values.end(), [](const std::string& v) { return namesWindows(v); })) {
    return {};
  }
  return fmt::format("runs-on: {} ({})", label, join(values, ", "));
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

bool namesSecret(std::string_view value) { return !extractSecretRefs(value, "").empty(); }

bool namesWorkspace(std::string_view value) { return rewriteWorkspaceRefs(value) != value; }

bool namesRunValue(std::string_view value) { return withRunValues(value) != value; }

// A text as its expression warnings read it: with what the converter rewrites rewritten.
std::string asRead(std::string_view value) { return withRunValues(withKnownRefs(value)); }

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

// The branches a job's `if:` names: main, master and develop where the text holds them,
// then each branch it tests for with && (the job runs there only).
std::vector<std::string> parseJobConditions(const yaml::Node* job) {
  std::vector<std::string> out;
  if (auto cond = asText(field(job, "if"))) {
    for (std::string_view branch : {"main", "master", "develop"}) {
      if (cond->find(branch) != std::string::npos) out.emplace_back(branch);
    }
    for (std::string& branch : branchTests(*cond)) {
      if (std::find(out.begin(), out.end(), branch) == out.end()) out.push_back(std::move(branch));
    }
  }
  return out;
}

// The `if:` of a step or job as a guard, when it may not hold in a local run.
std::string conditionGuard(const yaml::Node* cond, const LocalRuns& runs) {
  if (cond == nullptr || cond->isNull() || holdsOnLocalRun(textForm(*cond), runs)) return {};
  return ifGuard(*cond);
}

// A job's container image: the text, or the `image` of a mapping.
std::string containerImage(const yaml::Node* node) {
  if (auto text = asText(node)) return *text;
  return asText(field(node, "image")).value_or("");
}

class ActionsConverter {
 public:
  ActionsConverter(std::string root, ScriptContext& scripts) : root_(std::move(root)), scripts_(scripts) {}

  Planned<ConvertResult> fromYAML(std::string_view content) {
    auto root = yaml::parse(content);
    if (!root) return fail(root.error().message());
    if (std::string err = rootError(*root); !err.empty()) return fail(err);
    workflow_ = Guard().with(triggerGuard(field(&*root, "on")));
    global_ = extractMapStrings(field(&*root, "env"));
    if (yaml::Node* env = root->get("env"); env != nullptr && !workflow_.active()) {
      putPushValues(*env);
      globalPushed_ = extractMapStrings(env);
    }
    const yaml::Node* jobs = field(&*root, "jobs");
    if (!isMap(jobs)) {
      out_.result.Warnings.push_back("No jobs found in workflow");
      return std::move(out_);
    }
    workflowShell_ = defaultShell(&*root);
    workflowDir_ = defaultDir(&*root);
    workflow_.claim("Workflow");
    events_ = localEvents(field(&*root, "on"));
    pushBranches_ = pushBranches(field(&*root, "on"));
    std::vector<parsedJob> parsed = parseActionsJobs(*jobs);
    // What starts the workflow comes before anything said about its jobs, and only when a
    // job keeps a check.
    std::vector<std::string> head;
    if (!parsed.empty()) {
      const FindingSink said{head, findings_};
      workflow_.note(said);
      notePushFilters(said, field(&*root, "on"));
    }
    warnings().insert(warnings().begin(), head.begin(), head.end());
    buildActionsYAML(parsed);
    findings_.merge(warnings());
    return std::move(out_);
  }

 private:
  Planned<ConvertResult> fail(const std::string& message) {
    out_.result.Warnings.push_back("Failed to parse workflow: " + message);
    return std::move(out_);
  }

  std::vector<std::string>& warnings() { return out_.result.Warnings; }

  // What of the push filters a run applies, and what it does not.
  void notePushFilters(const FindingSink& said, const yaml::Node* on) const {
    if (!pushBranches_.any()) {
      const std::string shown = pushBranches_.shown();
      said.add("Workflow", pushBranches_.names()
                               ? fmt::format("Workflow runs only on pushes to branches {} — its stages run only there "
                                             "(only_on)",
                                             shown)
                               : fmt::format("Workflow runs only on pushes to branches {} — each check runs only there "
                                             "and says it skipped itself on other branches",
                                             shown));
    }
    if (std::string paths = pathsFilterWarning(on, events_); !paths.empty()) said.add("Workflow", paths);
  }

  // The branches a job runs on: those its `if:` names (parseJobConditions), within the
  // plain branch names the workflow's push runs on.
  std::vector<std::string> jobBranches(const yaml::Node* job) const {
    std::vector<std::string> own = parseJobConditions(job);
    const std::optional<std::vector<std::string>> names = pushBranches_.names();
    if (!names) return own;
    if (own.empty()) return *names;
    std::vector<std::string> both;
    for (const std::string& b : own) {
      if (std::find(names->begin(), names->end(), b) != names->end()) both.push_back(b);
    }
    // None in common: the job's condition never holds on a push, and guards it.
    return both.empty() ? own : both;
  }
  // Where findings (findings.h) about the workflow's jobs, or about one job's steps, go.
  FindingSink said() { return {warnings(), findings_}; }
  FindingSink said(parsedJob& job) { return {job.said, findings_}; }

  std::vector<parsedJob> parseActionsJobs(const yaml::Node& jobs) {
    std::vector<parsedJob> out;
    for (const yaml::Pair& entry : jobs.pairs) {
      parsedJob job;
      job.name = textForm(entry.key);
      // A matrix job runs once, with its chosen combination's values in its text, and the
      // values a push fixes; a combination the job's own step turns away is passed over.
      job.decider = deciderStep(entry.value);
      const std::optional<MatrixChoice> matrix =
          gitHubMatrixChoice(entry.value, job.decider ? accepting(entry.value) : MatrixAccepts());
      yaml::Node withValues = entry.value;
      if (matrix) putGitHubMatrixValues(withValues, matrix->values);
      job.pushValues = putJobPushValues(withValues, matrix ? &matrix->values : nullptr);
      if (job.decider) {
        putDecidedOutputs(withValues, LocalRuns{events_, jobBranches(&withValues)});
        // The steps its outputs let run get the values a push fixes too.
        putJobPushValues(withValues, matrix ? &matrix->values : nullptr);
      }
      const yaml::Node* value = &withValues;
      job.needs = parseJobNeeds(value);
      job.env = extractMapStrings(field(value, "env"));
      job.onlyOn = jobBranches(value);
      job.shell = defaultShell(value);
      if (job.shell.empty()) job.shell = workflowShell_;
      const std::string windows = windowsRunner(value);
      job.windows = !windows.empty();
      job.allowFailure = continuesOnError(field(value, "continue-on-error"));
      job.dir = defaultDir(value);
      if (job.dir.empty()) job.dir = workflowDir_;
      parseJobMatrix(job, value, matrix);
      if (auto uses = asText(field(value, "uses"))) {
        warnings().push_back(fmt::format(
            "Job '{}' calls the reusable workflow \"{}\" — not converted; its jobs do not run here", job.name, *uses));
      }
      // The branch mapping above keeps a job that runs on main (master, develop) as a
      // stage with only_on; the condition is judged on those branches.
      job.runs = LocalRuns{events_, job.onlyOn};
      // A Windows runner's steps are written for Windows; here they would run under sh. Its
      // warning is the job's own, below.
      job.guard = workflow_.with(conditionGuard(field(value, "if"), job.runs)).withNamed(windows);
      const std::string jobPlace = fmt::format("Job '{}'", job.name);
      const bool claimed = job.guard.claim(jobPlace);
      splitJobEnv(job);
      parseJobSteps(job, value, &entry.value);
      guardIdleDecider(job, value);
      // The job's own warnings come before what its steps said, and only when it keeps a check.
      if (!job.checks.empty()) {
        if (claimed) job.guard.note(said());
        if (!windows.empty()) said().add(jobPlace, windowsWarning(jobPlace, windows));
        if (job.allowFailure) said().add(jobPlace, allowedFailureWarning(jobPlace));
      }
      warnings().insert(warnings().end(), job.said.begin(), job.said.end());
      if (job.checks.empty()) continue;
      reportJobLosses(job, value);
      out.push_back(std::move(job));
    }
    return out;
  }

  // Whether the job, as written, runs its steps for a combination: whether its own step
  // decides, with the combination's values, that every later step runs not.
  MatrixAccepts accepting(const yaml::Node& written) const {
    return [this, &written](const MatrixCombination& c) {
      yaml::Node job = written;
      putGitHubMatrixValues(job, c);
      putJobPushValues(job, &c);
      const LocalRuns runs{events_, jobBranches(&job)};
      return !turnsAway(job, putDecidedOutputs(job, runs), runs);
    };
  }

  // A step that only decides whether the job's later steps run, none of which runs here,
  // is written guarded too, so the stage says it has nothing to run rather than passing
  // having tested nothing.
  void guardIdleDecider(parsedJob& job, const yaml::Node* value) {
    if (!job.deciderCheck || *job.deciderCheck + 1 >= job.checks.size()) return;
    const yaml::Node* steps = field(value, "steps");
    const std::optional<std::string> script = asText(field(&steps->items[*job.decider], "run"));
    if (!script || !onlyDecides(*script)) return;
    PlannedCheck& decider = job.checks[*job.deciderCheck].check;
    if (decider.isComment()) return;
    for (std::size_t i = *job.deciderCheck + 1; i < job.checks.size(); ++i) {
      if (!job.checks[i].check.isComment()) return;
    }
    decider.guard = "nothing left to run: the steps after it, which read its outputs, do not run here";
    const std::string place = fmt::format("Step '{}'", decider.name);
    said(job).add(place, fmt::format("{} only decides whether the job's later steps run, and none of them runs here "
                                     "— written commented out (marked \"{}\") rather than as a check that passes "
                                     "having run nothing",
                                     place, trimSpace(kGuardMarker)));
  }

  // The values a push fixes, in what of the job runs on a push: nothing of a job whose
  // workflow or condition may not run it then, or that runs on Windows, nor of a step whose
  // own condition may not hold, whose text stays as written for the reader who enables it.
  // Returns whether the job runs on a push.
  bool putJobPushValues(yaml::Node& job, const MatrixCombination* matrix) const {
    if (workflow_.active() || !windowsRunner(&job).empty()) return false;
    const LocalRuns runs{events_, jobBranches(&job)};
    if (!conditionGuard(job.get("if"), runs).empty()) return false;
    for (yaml::Pair& p : job.pairs) {
      if (!p.key.isScalar() || p.key.value == "strategy" || p.key.value == "if") continue;
      if (p.key.value != "steps" || !p.value.isSeq()) {
        putPushValues(p.value, matrix);
        continue;
      }
      for (yaml::Node& step : p.value.items) {
        if (step.isMap() && stepCondition(step.get("if"), runs).guard.empty()) putPushValues(step, matrix);
      }
    }
    return true;
  }

  void parseJobMatrix(parsedJob& job, const yaml::Node* value, const std::optional<MatrixChoice>& choice) {
    const yaml::Node* matrix = field(field(value, "strategy"), "matrix");
    if (!isMap(matrix)) return;
    for (const yaml::Pair& p : matrix->pairs) job.matrix.push_back(textForm(p.key) + ": " + textForm(p.value));
    std::string text = fmt::format("Job '{}' has matrix strategy ({}) — runs sequentially in Brisko", job.name,
                                   fmt::join(job.matrix, ", "));
    if (choice) text += "; " + matrixWarning("", "", *choice);
    warnings().push_back(std::move(text));
  }

  void splitJobEnv(parsedJob& job) {
    addKnownValues(job.known, mergeEnvs(globalFor(job), job.env));
    for (auto& [name, value] : mergeEnvs(globalFor(job), job.env)) {
      // Only variable names are carried (brisko.yml refuses others); reportJobLosses says so.
      if (!isShellName(name)) continue;
      // A stage's env is taken literally; what names a variable goes into each command.
      if (!namesSecret(value) && !namesWorkspace(value) && !(job.pushValues && namesRunValue(value))) {
        job.stageEnv.emplace_back(name, value);
      } else {
        setEnv(job.commandEnv, name, exportedWord(name, envWord(value, knownVariable, job.pushValues)));
      }
    }
  }

  // The workflow's variables as the job reads them.
  const Env& globalFor(const parsedJob& job) const { return job.pushValues ? globalPushed_ : global_; }

  // Where a variable of the job's environment was set.
  std::string envPlace(const parsedJob& job, const std::string& name) const {
    bool own = std::any_of(job.env.begin(), job.env.end(), [&](const auto& e) { return e.first == name; });
    return own ? fmt::format("Job '{}'", job.name) : std::string("Workflow");
  }

  // What a kept job has that a local run cannot carry, and the secrets its variables name.
  // A job none of whose checks runs as written says nothing about how it would run: its
  // guard warning asks for a review already.
  void reportJobLosses(const parsedJob& job, const yaml::Node* value) {
    const bool runs = std::any_of(job.checks.begin(), job.checks.end(),
                                  [](const StepCheck& c) { return !c.check.isComment(); });
    const std::string jobPlace = fmt::format("Job '{}'", job.name);
    if (std::string image = containerImage(field(value, "container")); runs && !image.empty()) {
      said().add(jobPlace, fmt::format("{} runs in the container \"{}\" — its steps run on this machine instead",
                                       jobPlace, image));
    }
    const yaml::Node* services = field(value, "services");
    if (runs && isMap(services) && !services->pairs.empty()) {
      std::vector<std::string> names;
      for (const yaml::Pair& p : services->pairs) names.push_back(textForm(p.key));
      said().add(jobPlace, fmt::format("{} uses services ({}) — they are not started; start them before brisko run",
                                       jobPlace, join(names, ", ")));
    }
    for (const auto& [name, value] : mergeEnvs(globalFor(job), job.env)) {
      std::string place = envPlace(job, name);
      if (namesSecret(value)) {
        for (EnvVarRef& ref : extractSecretRefs(value, job.name)) out_.result.EnvVarsNeeded.push_back(std::move(ref));
      }
      if (!isShellName(name)) {
        if (reportedUnexportable_.insert(place + "\n" + name).second) {
          warnings().push_back(unexportableWarning(place, name));
        }
        continue;
      }
      if (runs) noteExpressionsIn(expressions_, place, asRead(value), said());
    }
  }

  // The job's steps; `written` is the job as the workflow writes it, before a matrix's
  // values went in, whose conditions a guard names.
  void parseJobSteps(parsedJob& job, const yaml::Node* value, const yaml::Node* written) {
    const yaml::Node* steps = field(value, "steps");
    if (!isSeq(steps)) return;
    const yaml::Node* writtenSteps = field(written, "steps");
    for (std::size_t i = 0; i < steps->items.size(); ++i) {
      const yaml::Node& step = steps->items[i];
      if (!step.isMap()) continue;
      StepCondition condition = stepCondition(step.get("if"), job.runs);
      if (const yaml::Node* cond = isSeq(writtenSteps) ? field(&writtenSteps->items[i], "if") : nullptr;
          cond != nullptr && !condition.guard.empty()) {
        condition.guard = ifGuard(*cond);
      }
      const std::string& own = condition.guard;
      const std::size_t first = job.checks.size();
      if (job.decider == i) job.deciderCheck = first;
      if (auto run = asText(step.get("run"))) {
        processRunStep(job, step, *run, own);
      } else {
        if (auto uses = asText(step.get("uses"))) {
          if (uses->starts_with("./")) {
            processLocalAction(job, step, *uses, own, condition.branches);
          } else {
            processUsesStep(job, step, *uses, own);
          }
        }
        scanStepEnv(job, step);
      }
      // A branch test runs what the step wrote on its branches only.
      if (!condition.branches.empty()) {
        for (std::size_t i = first; i < job.checks.size(); ++i) job.checks[i].branches = condition.branches;
      }
    }
  }

  static std::string nextName(const parsedJob& job) { return fmt::format("{}-{}", job.name, job.checks.size() + 1); }

  // The step's own condition, and its Windows shell, joined to the job's; the step claims
  // them, and warns, unless the job or the workflow did.
  void addGuard(parsedJob& job, PlannedCheck& check, const std::string& own, const std::string& shell = "") {
    const std::string windows = windowsShellGuard(shell);
    Guard guard = job.guard.with(own).withNamed(windows);
    const std::string place = fmt::format("Step '{}'", check.name);
    if (guard.claim(place)) guard.note(said(job));
    if (!windows.empty() && !job.guard.claimed()) said(job).add(place, windowsWarning(place, windows));
    check.guard = guard.condition();
  }

  // The job's command variables with the step's own laid over them.
  EnvWords stepEnv(parsedJob& job, const yaml::Node& step, const std::string& place, bool guarded, bool pushed) {
    const StepEnvRules rules{.variable = knownVariable, .runValues = pushed, .asRead = asRead, .seen = [&](std::string_view value) {
      for (EnvVarRef& ref : extractSecretRefs(value, job.name)) out_.result.EnvVarsNeeded.push_back(std::move(ref));
    }};
    return stepEnvWords(job.commandEnv, step, place, guarded, rules, expressions_, said(job));
  }

  // A step its source lets fail, or any step of such a job.
  void addAllowedFailure(parsedJob& job, const yaml::Node& step, std::vector<PlannedCheck*> checks,
                         const std::string& place) {
    if (!job.allowFailure && !continuesOnError(step.get("continue-on-error"))) return;
    for (PlannedCheck* check : checks) check->allowFailure = true;
    if (!job.allowFailure && !checks.empty()) said(job).add(place, allowedFailureWarning(place));
  }

  void processRunStep(parsedJob& job, const yaml::Node& step, const std::string& run, const std::string& own) {
    // A blank command would leave a check without `run`, which runs its name instead.
    if (trimSpace(run).empty()) return;
    for (EnvVarRef& ref : extractSecretRefs(run, job.name)) out_.result.EnvVarsNeeded.push_back(std::move(ref));
    const std::string shell = asText(step.get("shell")).value_or(job.shell);
    std::optional<ShellRule> rule = gitHubShellRule(shell, job.windows);
    const bool posix = rule && (rule->shell == ScriptShell::Sh || rule->shell == ScriptShell::Bash);
    // A step its condition runs on a push gets the run's values of a push.
    const bool pushed = job.pushValues && own.empty();
    std::string command = withKnownRefs(posix ? openSingleQuotes(pushed ? withRunValues(run) : run) : run);
    StepCheck c;
    c.check.name = nextName(job);
    const std::string place = fmt::format("Step '{}'", c.check.name);
    addGuard(job, c.check, own, shell);
    Assignments known = job.known;
    addKnownValues(known, step.get("env"));
    const ConvertedScript script = convertScript(command, rule, job.name, said(job), known, &scripts_);
    c.check.run = script.run;
    // A step guarded already names its condition; enabling it is the reader's call.
    if (c.check.guard.empty()) guardOnlyNoOps(c.check, script, place, said(job));
    if (c.check.guard.empty()) guardOutsideSystems(c.check, script, "", place, said(job), known, &scripts_);
    const bool guarded = !c.check.guard.empty();
    setStepDir(c, step, job.dir);
    addAllowedFailure(job, step, {&c.check}, place);
    if (!guarded) {
      noteExpressionsIn(expressions_, place, command, said(job));
      noteExpressionsIn(expressions_, place, c.dir, said(job));
    }
    c.env = stepEnv(job, step, place, guarded, pushed);
    job.checks.push_back(std::move(c));
    ++out_.result.StepsKept;
  }

  void processUsesStep(parsedJob& job, const yaml::Node& step, const std::string& uses, const std::string& own) {
    std::string label = asText(step.get("name")).value_or(uses);
    std::string command = mapAction(uses);
    if (command.empty()) {
      ++out_.result.StepsRemoved;
      job.said.push_back(fmt::format("Skipped action: {} ({}) — handled by Brisko auto-detect", label, uses));
      return;
    }
    StepCheck c;
    c.check.name = nextName(job);
    // A "#" line would read as a comment and leave a check that runs its own name.
    if (isSetupHint(command)) {
      job.said.push_back(setupHintWarning(label, uses, command));
      c.check.comment = command;
    } else {
      const std::string place = fmt::format("Step '{}'", c.check.name);
      addGuard(job, c.check, own);
      c.check.run = command;
      // A step guarded already names its condition; enabling it is the reader's call.
      if (c.check.guard.empty()) guardOutsideSystems(c.check, place, said(job));
      addAllowedFailure(job, step, {&c.check}, place);
      // An action runs in the workspace; the job's default folder is for run steps.
      c.env = stepEnv(job, step, place, !c.check.guard.empty(), job.pushValues && own.empty());
    }
    job.checks.push_back(std::move(c));
    ++out_.result.StepsKept;
  }

  void processLocalAction(parsedJob& job, const yaml::Node& step, const std::string& uses, const std::string& own,
                          const std::vector<std::string>& branches) {
    const std::string place = usesPlace(step, job.name);
    CompositeCall call;
    call.stage = job.name;
    call.firstNumber = static_cast<int>(job.checks.size()) + 1;
    call.root = root_;
    call.windows = job.windows;
    // The calling step claims nothing: each step of the action names what it runs under.
    call.guard = job.guard.with(own);
    call.runs = job.runs;
    // The action's steps are judged on the branches the calling step runs on.
    if (!branches.empty()) call.runs.branches = branches;
    call.env = stepEnv(job, step, place, call.guard.active(), job.pushValues && own.empty());
    call.known = job.known;
    addKnownValues(call.known, step.get("env"));
    call.findings = &findings_;
    call.scripts = &scripts_;
    LocalActionSteps local = ConvertLocalAction(uses, call);
    if (!local.converted) {
      ++out_.result.StepsRemoved;
      said(job).add(place, localActionWarning(place, uses, local.reason));
      return;
    }
    CompositeConvertResult& r = local.result;
    out_.result.StepsKept += r.StepsKept;
    out_.result.StepsRemoved += r.StepsRemoved;
    job.said.insert(job.said.end(), r.Warnings.begin(), r.Warnings.end());
    out_.result.EnvVarsNeeded.insert(out_.result.EnvVarsNeeded.end(), r.EnvVarsNeeded.begin(), r.EnvVarsNeeded.end());
    std::vector<PlannedCheck*> checks;
    for (StepCheck& c : local.checks) {
      if (!c.check.comment) checks.push_back(&c.check);
    }
    addAllowedFailure(job, step, checks, place);
    for (StepCheck& c : local.checks) job.checks.push_back(std::move(c));
  }

  void scanStepEnv(const parsedJob& job, const yaml::Node& step) {
    for (const auto& [key, value] : extractMapStrings(step.get("env"))) {
      if (value.find("secrets.") == std::string::npos) continue;
      out_.result.EnvVarsNeeded.push_back(EnvVarRef{key, "github-secret", job.name, true, secretSuggestion(key)});
    }
  }

  void buildActionsYAML(std::vector<parsedJob>& jobs) {
    for (parsedJob& job : jobs) {
      PlannedStage stage;
      stage.name = job.name;
      withStepFiles(job.checks, job.name);
      placeChecks(stage, std::move(job.checks), kWorkspaceVariables);
      // Branch patterns only_on cannot hold: each check tests the run's branch.
      if (!pushBranches_.names()) {
        for (PlannedCheck& c : stage.checks) {
          if (c.run) c.run = onPushBranchesOnly(*c.run, c.name, pushBranches_);
        }
      }
      stage.dependsOn = job.needs;
      stage.env = job.stageEnv;
      stage.onlyOn = job.onlyOn;
      out_.plan.stages.push_back(std::move(stage));
      ++out_.result.StagesConverted;
    }
    orderByDependencies(out_.plan.stages, said());
    out_.result.BriskoYAML = renderPipeline(out_.plan);
  }

  Planned<ConvertResult> out_;
  std::string root_;
  ScriptContext& scripts_;  // the repository's files and the moved writes the steps' scripts are read against
  Env global_;
  Env globalPushed_;  // the same with the values a push fixes, for the jobs that run on one
  std::string workflowShell_;
  std::string workflowDir_;
  Guard workflow_;  // what starts the workflow, claimed by it
  std::vector<std::string> events_;  // the push and pull-request events that start the workflow
  PushBranches pushBranches_;        // the branches its push runs on, where it starts on pushes only
  ExpressionNotes expressions_;
  Findings findings_;
  std::set<std::string> reportedUnexportable_;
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

Planned<ConvertResult> ConvertActionsPlanned(Workflow workflow) {
  if (workflow.Content.empty()) return {buildBriskoYAML(workflow), {}};
  // The files below the root, where none are given.
  std::optional<FolderFiles> own;
  const RepositoryFiles* files = workflow.Files;
  if (files == nullptr && !workflow.Root.empty()) files = &own.emplace(workflow.Root);
  return convertKnowingMovedWrites(files, [&](ScriptContext& scripts) {
    return ActionsConverter(workflow.Root, scripts).fromYAML(workflow.Content);
  });
}

ConvertResult ConvertActions(Workflow workflow) { return ConvertActionsPlanned(std::move(workflow)).result; }

}  // namespace brisko::migrate
