#include "migrate/azure.h"

#include <algorithm>
#include <cctype>
#include <set>

#include <fmt/format.h>

#include "base/mask.h"
#include "base/strings.h"
#include "base/yaml.h"
#include "migrate/azure_expressions.h"
#include "migrate/ci_source.h"
#include "migrate/guards.h"
#include "migrate/matrix.h"
#include "migrate/node_text.h"
#include "migrate/shell_rules.h"
#include "migrate/shell_script.h"
#include "migrate/shell_words.h"
#include "migrate/step_context.h"
#include "migrate/tables.h"

namespace brisko::migrate {

namespace {

using Vars = std::vector<std::pair<std::string, std::string>>;

class AzureConverter {
 public:
  explicit AzureConverter(ScriptContext& scripts) : scripts_(scripts) {}

  Planned<AzureConvertResult> run(std::string_view content) {
    auto parsed = yaml::parse(content);
    if (!parsed) return fail(parsed.error().message());
    const yaml::Node& root = *parsed;
    if (std::string err = rootError(root); !err.empty()) return fail(err);
    root_ = &root;

    Vars vars = extractAzureGlobalVars(root);
    addKnownValues(known_, vars);
    Guard pipeline = pipelineGuard(root);
    convertAzureStages(root, pipeline);
    convertAzureJobs(root, pipeline);
    convertAzureSimpleSteps(root, pipeline);
    orderByDependencies(out_.plan.stages, said());
    inheritBranches(out_.plan.stages);
    appendAzureVarWarnings(vars);
    out_.result.BriskoYAML = renderPipeline(out_.plan);
    findings_.merge(out_.result.Warnings);
    return std::move(out_);
  }

 private:
  Planned<AzureConvertResult> fail(const std::string& message) {
    out_.result.Warnings.push_back("Failed to parse azure-pipelines.yml: " + message);
    return std::move(out_);
  }

  void warn(std::string text) { out_.result.Warnings.push_back(std::move(text)); }
  FindingSink said() { return {out_.result.Warnings, findings_}; }

  // Azure skips a stage or job whose dependency was skipped unless its condition says to
  // run anyway: one that depends on a stage run on certain branches only runs on those
  // branches too, and one whose condition runs anyway no longer waits for it.
  void inheritBranches(std::vector<PlannedStage>& stages) const {
    for (PlannedStage& s : stages) {
      if (!s.onlyOn.empty()) continue;
      for (const std::string& dep : s.dependsOn) {
        auto it = std::find_if(stages.begin(), stages.end(), [&](const PlannedStage& o) { return o.name == dep; });
        if (it == stages.end() || it->onlyOn.empty()) continue;
        if (runsAfterSkipped_.contains(s.name)) {
          std::erase(s.dependsOn, dep);
        } else {
          s.onlyOn = it->onlyOn;
        }
        break;
      }
    }
  }

  // Notes a stage or job whose condition runs it when an earlier one was skipped: a
  // condition that does not ask that the earlier ones succeeded.
  void noteCondition(const std::string& name, const yaml::Node& unit) {
    if (auto condition = azure::conditionOf(unit);
        condition && lower(*condition).find("succeeded()") == std::string::npos) {
      runsAfterSkipped_.insert(name);
    }
  }

  // A pipeline that neither pushes nor pull requests start runs only by hand or on a
  // schedule.
  static Guard pipelineGuard(const yaml::Node& root) {
    Guard g;
    auto none = [&](std::string_view key) {
      auto text = asText(root.get(key));
      return text && trimSpace(*text) == "none";
    };
    if (none("trigger") && none("pr")) {
      g = g.with("trigger: none; pr: none");
      g.claim("Workflow");
    }
    return g;
  }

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
      if (mask::isLikelySecret(name)) {
        out_.result.EnvVarsNeeded.push_back(EnvVarRef{name, "azure-variable", "", true, secretSuggestion(name)});
      } else {
        warn(fmt::format("  {} = {} → add to stage env:", name, value));
      }
    }
  }

  // One warning per distinct template reference: a list of jobs calling one template with
  // different parameters says the same thing each time.
  void warnTemplate(std::string_view kind, std::string_view name, std::string_view tpl) {
    std::string text =
        fmt::format("{} '{}' uses the template \"{}\" — not converted; its steps do not run here", kind, name, tpl);
    if (templatesWarned_.insert(text).second) warn(std::move(text));
  }

  void convertAzureStages(const yaml::Node& root, const Guard& pipeline) {
    const yaml::Node* stages = field(&root, "stages");
    if (!isSeq(stages)) return;
    std::string previous;
    convertStageList(*stages, pipeline, previous);
  }

  void convertStageList(const yaml::Node& list, const Guard& outer, std::string& previous) {
    for (const yaml::Node& element : list.items) {
      if (!element.isMap()) continue;
      if (auto ins = azure::insertionOf(element)) {
        convertStageList(*ins->items, outer.with(ins->expression), previous);
        continue;
      }
      const yaml::Node* stageName = element.get("stage");
      if (auto tpl = asText(element.get("template")); tpl && stageName == nullptr) {
        warnTemplate("Stage", *tpl, *tpl);
        continue;
      }
      std::string name = stageName != nullptr ? sanitizeName(textForm(*stageName)) : "";
      if (name.empty()) continue;
      PlannedStage stage;
      stage.name = name;
      Guard guard = outer;
      if (auto condition = azure::conditionOf(element)) {
        azure::Effect e = azure::effectOf(*condition);
        if (e.kind == azure::Effect::Kind::Branches && !e.branches.empty()) {
          stage.onlyOn = e.branches;
        } else if (e.kind != azure::Effect::Kind::Always) {
          guard = guard.with(azure::guardText(*condition));
        }
      }
      const yaml::Node* jobs = element.get("jobs");
      if (!isSeq(jobs)) continue;
      noteCondition(name, element);
      guard.claim(fmt::format("Stage '{}'", name));
      if (!previous.empty()) stage.dependsOn.push_back(previous);
      stagePool_ = element.get("pool");
      std::vector<PlannedStage> ownRules;
      convertJobList(*jobs, stage, guard, ownRules);
      stagePool_ = nullptr;
      out_.plan.stages.push_back(std::move(stage));
      for (PlannedStage& s : ownRules) out_.plan.stages.push_back(std::move(s));
      ++out_.result.StagesConverted;
      previous = name;
    }
  }

  // The jobs of one stage, whose checks all go into that stage. A job that runs on certain
  // branches only, which the stage's other jobs do not, gets a stage of its own beside it
  // ("<stage>-<job>") with that only_on, so the other jobs keep running everywhere.
  void convertJobList(const yaml::Node& list, PlannedStage& stage, const Guard& outer,
                      std::vector<PlannedStage>& ownRules) {
    for (const yaml::Node& job : list.items) {
      if (!job.isMap()) continue;
      if (auto ins = azure::insertionOf(job)) {
        convertJobList(*ins->items, stage, outer.with(ins->expression), ownRules);
        continue;
      }
      if (auto tpl = asText(job.get("template")); tpl && job.get("job") == nullptr) {
        warnTemplate("Stage", stage.name, *tpl);
        continue;
      }
      std::string name = jobName(job);
      std::vector<std::string> branches = jobBranches(job);
      if (branches.empty() || !stage.onlyOn.empty()) {
        processAzureJob(job, stage, outer, name.empty() ? stage.name : name);
        continue;
      }
      if (list.items.size() == 1 && stage.checks.empty()) {
        stage.onlyOn = std::move(branches);
        processAzureJob(job, stage, outer, name.empty() ? stage.name : name);
        continue;
      }
      PlannedStage own;
      own.name = sanitizeName(stage.name + "-" + (name.empty() ? "job" : name));
      own.dependsOn = stage.dependsOn;
      own.onlyOn = std::move(branches);
      processAzureJob(job, own, outer, name.empty() ? stage.name : name);
      if (!own.checks.empty()) ownRules.push_back(std::move(own));
    }
  }

  // The branches a job's condition runs it on, or none when it has no branch condition.
  static std::vector<std::string> jobBranches(const yaml::Node& job) {
    auto condition = azure::conditionOf(job);
    if (!condition) return {};
    azure::Effect e = azure::effectOf(*condition);
    return e.kind == azure::Effect::Kind::Branches ? e.branches : std::vector<std::string>{};
  }

  static std::string jobName(const yaml::Node& job) {
    for (const char* key : {"job", "deployment"}) {
      if (const yaml::Node* n = job.get(key); n != nullptr && n->isScalar()) {
        if (std::string s = sanitizeName(textForm(*n)); !s.empty()) return s;
      }
    }
    return "";
  }

  void convertAzureJobs(const yaml::Node& root, const Guard& pipeline) {
    const yaml::Node* jobs = field(&root, "jobs");
    if (!isSeq(jobs) || out_.result.StagesConverted != 0) return;
    convertTopJobList(*jobs, pipeline);
  }

  void convertTopJobList(const yaml::Node& list, const Guard& outer) {
    for (const yaml::Node& job : list.items) {
      if (!job.isMap()) continue;
      if (auto ins = azure::insertionOf(job)) {
        convertTopJobList(*ins->items, outer.with(ins->expression));
        continue;
      }
      const yaml::Node* jobNode = job.get("job");
      if (auto tpl = asText(job.get("template")); tpl && jobNode == nullptr) {
        warnTemplate("Job", *tpl, *tpl);
        continue;
      }
      std::string name = jobNode != nullptr ? sanitizeName(textForm(*jobNode)) : "";
      if (name.empty()) continue;
      PlannedStage stage;
      stage.name = name;
      stage.onlyOn = jobBranches(job);
      noteCondition(name, job);
      processAzureJob(job, stage, outer, name);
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

  void convertAzureSimpleSteps(const yaml::Node& root, const Guard& pipeline) {
    const yaml::Node* steps = field(&root, "steps");
    if (!isSeq(steps) || out_.result.StagesConverted != 0 || out_.result.JobsConverted != 0) return;
    PlannedStage stage;
    stage.name = "build";
    // A pipeline of bare steps is one job, which may name its container and services at the top.
    warnContainers(root, stage.name);
    processStepList(*steps, stage, pipeline, stage.name);
    if (std::string pool = windowsPool(root); !pool.empty()) {
      guardOnWindows(stage.checks, "Workflow", pool, said());
    }
    out_.plan.stages.push_back(std::move(stage));
  }

  void processAzureJob(const yaml::Node& listed, PlannedStage& stage, const Guard& outer, const std::string& name) {
    yaml::Node withValues;
    const yaml::Node& job = matrixJob(listed, name, withValues);
    if (auto image = asText(field(job.get("pool"), "vmImage"))) {
      warn(fmt::format("Job uses Azure pool: {} — runs locally in Brisko", *image));
    }
    warnContainers(job, name);
    Guard guard = outer;
    // A branch condition is the job's stage's only_on (jobBranches); others guard it.
    if (auto condition = azure::conditionOf(job)) {
      azure::Effect e = azure::effectOf(*condition);
      if (e.kind == azure::Effect::Kind::Other ||
          (e.kind == azure::Effect::Kind::Branches && stage.onlyOn != e.branches)) {
        guard = guard.with(azure::guardText(*condition));
      }
    }
    guard.claim(fmt::format("Job '{}'", name));
    const std::size_t first = stage.checks.size();
    jobAllowsFailure_ = literalTrue(job.get("continueOnError"));
    if (jobAllowsFailure_) warnAllowedFailure(fmt::format("Job '{}'", name));
    if (const yaml::Node* steps = job.get("steps"); isSeq(steps)) processStepList(*steps, stage, guard, name);
    jobAllowsFailure_ = false;
    if (std::string pool = windowsPool(job); !pool.empty()) {
      guardOnWindows(std::span(stage.checks).subspan(first), fmt::format("Job '{}'", name), pool,
                     said());
    }
    if (job.get("deployment") != nullptr && job.get("strategy") != nullptr) {
      // Its steps deploy to an environment, behind the environment's own checks.
      warn(fmt::format("Job '{}' is a deployment job — its strategy steps are not converted; they do not run here",
                       name));
    }
    matrixEnv_.clear();
  }

  // A job Azure runs once per entry of its `strategy: matrix` runs once here, with the
  // variables of the first entry whose pool is Linux (or names no OS): in place of their
  // $(name) macros in the job, kept in `withValues`, and set in each of its scripts, as
  // Azure sets a job's variables in their environment. The job as written when it has no
  // matrix brisko reads.
  const yaml::Node& matrixJob(const yaml::Node& job, const std::string& name, yaml::Node& withValues) {
    const yaml::Node* matrix = field(field(&job, "strategy"), "matrix");
    if (matrix == nullptr) return job;
    const std::string place = fmt::format("Job '{}'", name);
    std::vector<std::string> entries;
    if (matrix->isMap()) {
      for (const yaml::Pair& p : matrix->pairs) entries.push_back(textForm(p.key));
    }
    const std::string what =
        "strategy: matrix (" + (matrix->isMap() ? join(entries, ", ") : flowText(*matrix)) + ")";
    const MatrixRun run = runMatrixOnce(azureMatrix(*matrix), [&](const MatrixCombination& c) {
      yaml::Node resolved = job;
      putAzureMatrixValues(resolved, c);
      if (!windowsPool(resolved).empty()) return RunnerOs::Windows;
      return runnerOs(asText(field(resolved.get("pool"), "vmImage")).value_or(""));
    }, place, what);
    warn(run.warning);
    if (!run.choice) return job;
    for (const auto& [key, value] : run.choice->values) {
      // Azure's name for a variable in the environment: upper case, dots and blanks as "_".
      std::string variable = upper(key);
      std::replace_if(variable.begin(), variable.end(), [](char c) { return c == '.' || c == ' '; }, '_');
      if (isShellName(variable)) setEnv(matrixEnv_, variable, shellQuote(textForm(value)));
    }
    withValues = job;
    putAzureMatrixValues(withValues, run.choice->values);
    return withValues;
  }

  // What says the pool a job runs on is Windows ("vmImage: windows-latest", "pool: win-agents",
  // "demands: Agent.OS -equals Windows_NT"), or "" when it runs elsewhere. The job's own pool
  // decides, else its stage's, else the pipeline's: the first that names an image, a pool
  // or demands.
  std::string windowsPool(const yaml::Node& job) const {
    for (const yaml::Node* pool : {job.get("pool"), stagePool_, field(root_, "pool")}) {
      if (pool == nullptr) continue;
      if (auto image = asText(field(pool, "vmImage"))) return namesWindows(*image) ? "vmImage: " + *image : "";
      auto name = isMap(pool) ? asText(pool->get("name")) : asText(pool);
      const yaml::Node* demands = field(pool, "demands");
      if (!name && (demands == nullptr || demands->isNull())) continue;
      if (name && namesWindows(*name)) return "pool: " + *name;
      if (demands != nullptr && namesWindows(flowText(*demands))) return "demands: " + flowText(*demands);
      return "";
    }
    return "";
  }

  static bool literalTrue(const yaml::Node* n) {
    if (n == nullptr || !n->isScalar()) return false;
    auto b = yaml::toBool(*n);
    return b && *b;
  }

  void warnAllowedFailure(const std::string& place) {
    said().add(place, fmt::format("{} may fail (continueOnError: true) — written with allow_failure: true; a failure is "
                                  "shown and the stage goes on",
                                  place));
  }

  // The image a `container:` value names: itself, its `image`, or the image of the
  // resources container it refers to.
  std::string containerImage(const yaml::Node* container) const {
    if (auto text = asText(container)) {
      if (const yaml::Node* list = field(field(root_, "resources"), "containers"); isSeq(list)) {
        for (const yaml::Node& c : list->items) {
          if (asText(field(&c, "container")) == *text) {
            if (auto image = asText(c.get("image"))) return *image;
          }
        }
      }
      return *text;
    }
    return asText(field(container, "image")).value_or("");
  }

  // The steps run on this machine, not in the job's container, and its service containers
  // are not started.
  void warnContainers(const yaml::Node& job, const std::string& name) {
    const std::string place = fmt::format("Job '{}'", name);
    if (std::string image = containerImage(job.get("container")); !image.empty()) {
      said().add(place, fmt::format("{} runs in the container \"{}\" — its steps run on this machine instead", place,
                                    image));
    }
    if (const yaml::Node* services = job.get("services"); isMap(services) && !services->pairs.empty()) {
      std::vector<std::string> names;
      for (const yaml::Pair& p : services->pairs) names.push_back(textForm(p.key));
      said().add(place, fmt::format("{} uses services ({}) — they are not started; start them before brisko run",
                                    place, join(names, ", ")));
    }
  }

  void processStepList(const yaml::Node& list, PlannedStage& stage, const Guard& outer, const std::string& job) {
    for (const yaml::Node& step : list.items) {
      if (auto ins = azure::insertionOf(step)) {
        processStepList(*ins->items, stage, outer.with(ins->expression), job);
        continue;
      }
      if (auto tpl = asText(field(&step, "template"))) {
        warnTemplate("Job", job, *tpl);
        continue;
      }
      processAzureStep(step, stage, outer);
    }
  }

  void processAzureStep(const yaml::Node& step, PlannedStage& stage, const Guard& outer) {
    if (!step.isMap()) return;
    Guard guard = outer;
    stepBranches_.clear();
    if (auto condition = azure::conditionOf(step)) {
      azure::Effect e = azure::effectOf(*condition);
      if (e.kind == azure::Effect::Kind::Branches) stepBranches_ = azure::branchesOf(e, stage.onlyOn);
      if (e.kind == azure::Effect::Kind::Other || (e.kind == azure::Effect::Kind::Branches && stepBranches_.empty() &&
                                                   !azure::covers(e.branches, stage.onlyOn))) {
        guard = guard.with(azure::guardText(*condition));
      }
    }
    guard.claim(fmt::format("Step '{}'", nextCheckName(stage)));
    stepAllowsFailure_ = literalTrue(step.get("continueOnError"));
    if (stepAllowsFailure_ && !jobAllowsFailure_ &&
        (step.get("script") != nullptr || step.get("bash") != nullptr || step.get("task") != nullptr)) {
      warnAllowedFailure(fmt::format("Step '{}'", nextCheckName(stage)));
    }
    if (auto script = asText(step.get("script"))) {
      processAzureScript(step, *script, stage, true, guard);
    } else if (auto bash = asText(step.get("bash"))) {
      processAzureScript(step, *bash, stage, false, guard);
    } else if (auto task = asText(step.get("task"))) {
      processAzureTask(step, *task, stage, guard);
    }
  }

  // A script is one check whose lines share one shell, so multi-line constructs (if, case,
  // here-documents) and cd or variables carry over. Azure runs it with bash, where only the
  // last command's status counts; here, as when each line was a check of its own, a failing
  // line fails the check, so -e is added and the first failing line ends it. A script of one
  // command line converts as that line.
  void processAzureScript(const yaml::Node& step, std::string_view script, PlannedStage& stage, bool collectRefs,
                          const Guard& guard) {
    std::vector<std::string_view> lines;
    for (std::string_view raw : splitLines(trimSpace(script))) {
      std::string_view line = trimSpace(raw);
      if (!line.empty() && !line.starts_with('#')) lines.push_back(line);
    }
    if (lines.empty()) return;
    if (collectRefs) {
      for (std::string_view line : lines) {
        for (EnvVarRef& ref : extractVarRefs(line, stage.name)) out_.result.EnvVarsNeeded.push_back(std::move(ref));
      }
    }
    const std::string place = fmt::format("Step '{}'", nextCheckName(stage));
    Assignments known = known_;
    addKnownValues(known, step.get("env"));
    ConvertedScript run;
    if (lines.size() == 1) {
      run = convertScript(azureVarReplace(lines.front()), sourceShell("azure"), stage.name, said(), known,
                          &scripts_);
    } else {
      ShellRule rule = sourceShell("azure");
      rule.flags += rule.flags.empty() ? "-e" : " -e";
      run = convertScript(azureVarReplace(trimSpace(script)), rule, stage.name, said(), known, &scripts_);
    }
    noteExpressions(place, script);
    Vars env = matrixEnv_;
    for (auto& [key, word] : stepEnv(step, place, stage.name)) setEnv(env, key, std::move(word));
    std::string dir = stepDir(step, place);
    addCheck(stage, withStepContext(run.run, env, dir), guard, azureVarReplace(trimSpace(script)), &run, known);
  }

  // A step's `env`, each value as a shell word: its text literally, with each $(NAME) macro
  // as a reference to the variable the user provides.
  Vars stepEnv(const yaml::Node& step, const std::string& place, const std::string& usedIn) {
    Vars env;
    eachExportable(step.get("env"), place, out_.result.Warnings, [&](std::string name, std::string value) {
      noteExpressions(place, value);
      for (EnvVarRef& ref : extractVarRefs(azureVarReplace(value), usedIn)) {
        out_.result.EnvVarsNeeded.push_back(std::move(ref));
      }
      setEnv(env, std::move(name), azure::envWord(value));
    });
    return env;
  }

  // A step's `workingDirectory` as a folder of the repository; "" for its root.
  std::string stepDir(const yaml::Node& step, const std::string& place) {
    auto wd = asText(step.get("workingDirectory"));
    if (!wd) return "";
    std::string dir(trimSpace(*wd));
    for (std::string_view root : azure::kSourceRoots) {
      if (azure::startsWithFold(dir, root)) {
        dir = dir.substr(root.size());
        while (dir.starts_with('/') || dir.starts_with('\\')) dir.erase(0, 1);
        break;
      }
    }
    while (dir.starts_with("./")) dir.erase(0, 2);
    while (dir.size() > 1 && dir.ends_with('/')) dir.pop_back();
    if (dir.empty() || dir == ".") return "";
    bool outside = dir.starts_with('/') || dir.starts_with('~') || dir.starts_with('\\') ||
                   (dir.size() > 1 && dir[1] == ':') || dir.find("$(") != std::string::npos ||
                   dir.find("$[") != std::string::npos || dir.find("${{") != std::string::npos;
    if (outside) {
      said().add(place, fmt::format("{} runs in \"{}\", a folder of the CI machine — it runs in the repository root "
                                    "here",
                                    place, *wd));
      return "";
    }
    return dir;
  }

  void noteExpressions(const std::string& place, std::string_view text) {
    for (const std::string& e : azure::expressionsIn(text)) {
      expressions_.note(place, e, said());
    }
  }

  void processAzureTask(const yaml::Node& step, const std::string& task, PlannedStage& stage, const Guard& guard) {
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
    addCheck(stage, std::string(row->command), guard);
  }

  // Check numbers run on across the whole file.
  std::string nextCheckName(const PlannedStage& stage) const {
    return fmt::format("{}-{}", stage.name, out_.result.StepsKept + 1);
  }

  // The checkout folders' variables are set in the checks that name them; a check whose
  // script (when given) has nothing left to run, or that reaches an outside system, is
  // written guarded.
  // The outside systems are looked for in the script as written (`source`, when given), not
  // the shell it is wrapped in, with what the step's variables set (`known`).
  void addCheck(PlannedStage& stage, std::string command, const Guard& guard, std::string source = "",
                const ConvertedScript* script = nullptr, const Assignments& known = {}) {
    guard.note(said());
    const std::string name = nextCheckName(stage);
    PlannedCheck check{
        .name = name,
        .run = onBranchesOnly(withWorkspaceVariables(command, azure::kWorkspaceVariables), name, stepBranches_),
        .guard = guard.condition(),
        .allowFailure = jobAllowsFailure_ || stepAllowsFailure_};
    const std::string place = fmt::format("Step '{}'", check.name);
    if (script != nullptr) guardOnlyNoOps(check, *script, place, said());
    // A command given without its script (a task) is judged whole.
    guardOutsideSystems(check, script != nullptr ? *script : ConvertedScript{}, source.empty() ? command : source,
                        place, said(), known, &scripts_);
    stage.checks.push_back(std::move(check));
    ++out_.result.StepsKept;
  }

  const yaml::Node* root_ = nullptr;
  const yaml::Node* stagePool_ = nullptr;  // the pool of the stage being converted
  bool jobAllowsFailure_ = false;
  bool stepAllowsFailure_ = false;
  std::vector<std::string> stepBranches_;  // the branches the step being converted runs on, none for all
  Vars matrixEnv_;  // the chosen matrix entry's variables, set in each script of the job being converted
  std::set<std::string> templatesWarned_;
  std::set<std::string> runsAfterSkipped_;  // stage names, see noteCondition
  ExpressionNotes expressions_;
  Assignments known_;  // what the pipeline's variables set, as written
  Findings findings_;
  ScriptContext& scripts_;  // the repository's files and the moved writes the steps' scripts are read against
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
    if (!azure::isMacroName(name)) {
      // Shell command substitution such as $(git rev-parse HEAD): keep it and look further.
      from = open + 2;
      continue;
    }
    name = azure::macroVariable(name);
    out.replace(open, close - open + 1, "$" + name);
    from = open + 1 + name.size();
  }
  return out;
}

Planned<AzureConvertResult> ConvertAzurePipelinesPlanned(std::string_view content, const RepositoryFiles* files) {
  return convertKnowingMovedWrites(files, [&](ScriptContext& scripts) { return AzureConverter(scripts).run(content); });
}

AzureConvertResult ConvertAzurePipelines(std::string_view content, const RepositoryFiles* files) {
  return ConvertAzurePipelinesPlanned(content, files).result;
}

}  // namespace brisko::migrate
