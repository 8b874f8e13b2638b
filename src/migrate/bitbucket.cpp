#include "migrate/bitbucket.h"

#include <fmt/format.h>

#include "base/yaml.h"
#include "migrate/node_text.h"
#include "migrate/shell_rules.h"

namespace brisko::migrate {

namespace {

class BitbucketConverter {
 public:
  Planned<BitbucketConvertResult> run(std::string_view content) {
    auto parsed = yaml::parse(content);
    if (!parsed) return fail(parsed.error().message());
    const yaml::Node& root = *parsed;
    if (std::string err = rootError(root); !err.empty()) return fail(err);

    topImage_ = imageName(field(&root, "image"));
    const yaml::Node* pipelines = field(&root, "pipelines");
    if (isMap(pipelines)) {
      std::string lastDefault;
      if (const yaml::Node* def = pipelines->get("default"); isSeq(def)) {
        lastDefault = processBitbucketSteps(*def, "default");
      }
      convertBitbucketBranches(*pipelines, lastDefault);
      convertBitbucketPRs(*pipelines);
    }
    out_.result.BriskoYAML = renderPipeline(out_.plan);
    return std::move(out_);
  }

 private:
  Planned<BitbucketConvertResult> fail(const std::string& message) {
    out_.result.Warnings.push_back("Failed to parse bitbucket-pipelines.yml: " + message);
    return std::move(out_);
  }

  void warn(std::string text) { out_.result.Warnings.push_back(std::move(text)); }

  // The default pipeline's items; returns the name of the last single-step stage.
  std::string processBitbucketSteps(const yaml::Node& items, std::string_view prefix) {
    int counter = 0;
    std::string previous;
    for (const yaml::Node& item : items.items) {
      if (!item.isMap()) continue;
      if (const yaml::Node* step = item.get("step"); isMap(step)) {
        ++counter;
        previous = processSingleBitbucketStep(*step, prefix, counter, previous);
      } else if (const yaml::Node* group = item.get("parallel"); isSeq(group)) {
        counter = processParallelBitbucketSteps(*group, prefix, counter, previous);
      }
    }
    return previous;
  }

  std::string processSingleBitbucketStep(const yaml::Node& step, std::string_view prefix, int number,
                                         const std::string& previous) {
    PlannedStage stage;
    auto name = asText(step.get("name"));
    stage.name = name && !name->empty() ? sanitizeName(*name) : fmt::format("{}-{}", prefix, number);
    addScriptChecks(stage, &step, true);
    if (!previous.empty()) stage.dependsOn.push_back(previous);
    if (isSeq(step.get("caches"))) warn(fmt::format("Step '{}': caches — local filesystem cache", stage.name));
    if (isSeq(step.get("artifacts"))) warn(fmt::format("Step '{}': artifacts — use brisko artifacts push", stage.name));
    if (auto deployment = asText(step.get("deployment"))) stage.env.emplace_back("DEPLOYMENT_ENV", *deployment);
    if (const yaml::Node* services = step.get("services"); isSeq(services)) {
      for (const yaml::Node& s : services->items) {
        warn(fmt::format("Step '{}': service '{}' — ensure running locally", stage.name, textForm(s)));
      }
    }
    ++out_.result.PipelinesFound;
    std::string written = stage.name;
    out_.plan.stages.push_back(std::move(stage));
    return written;
  }

  int processParallelBitbucketSteps(const yaml::Node& group, std::string_view prefix, int counter,
                                    const std::string& previous) {
    for (const yaml::Node& item : group.items) {
      const yaml::Node* step = field(&item, "step");
      if (!isMap(step)) continue;
      int number = counter + 1;
      PlannedStage stage;
      const yaml::Node* name = step->get("name");
      stage.name = name != nullptr ? sanitizeName(textForm(*name)) : "";
      if (stage.name.empty()) stage.name = fmt::format("{}-parallel-{}", prefix, number);
      addScriptChecks(stage, step, false);
      if (!previous.empty()) stage.dependsOn.push_back(previous);
      stage.parallel = true;
      out_.plan.stages.push_back(std::move(stage));
      counter = number;
    }
    return counter;
  }

  void convertBitbucketBranches(const yaml::Node& pipelines, const std::string& lastDefault) {
    const yaml::Node* branches = pipelines.get("branches");
    if (!isMap(branches)) return;
    for (const yaml::Pair& p : branches->pairs) {
      if (!p.value.isSeq()) continue;
      std::string pattern = textForm(p.key);
      PlannedStage stage;
      stage.name = "deploy-" + sanitizeName(pattern);
      for (const yaml::Node& item : p.value.items) extractBitbucketStep(item, stage);
      if (!lastDefault.empty()) stage.dependsOn.push_back(lastDefault);
      stage.onlyOn.push_back(pattern);
      ++out_.result.PipelinesFound;
      out_.plan.stages.push_back(std::move(stage));
    }
  }

  void convertBitbucketPRs(const yaml::Node& pipelines) {
    const yaml::Node* prs = pipelines.get("pull-requests");
    if (!isMap(prs)) return;
    for (const yaml::Pair& p : prs->pairs) {
      if (!p.value.isSeq()) continue;
      PlannedStage stage;
      stage.name = "pr-" + sanitizeName(textForm(p.key));
      for (const yaml::Node& item : p.value.items) extractBitbucketStep(item, stage);
      ++out_.result.PipelinesFound;
      out_.plan.stages.push_back(std::move(stage));
    }
  }

  // One item of a branch or pull-request pipeline: its step's script, numbered from 1.
  void extractBitbucketStep(const yaml::Node& item, PlannedStage& stage) {
    const yaml::Node* step = field(&item, "step");
    if (isSeq(field(step, "script"))) addScriptChecks(stage, step, true);
  }

  // The step's script; a step's own image decides its shell, else the file's.
  void addScriptChecks(PlannedStage& stage, const yaml::Node* step, bool collectRefs) {
    const yaml::Node* script = field(step, "script");
    if (!isSeq(script)) return;
    std::string image = imageName(field(step, "image"));
    if (image.empty()) image = topImage_;
    int n = 0;
    for (const yaml::Node& element : script->items) {
      ++n;
      if (!element.isScalar()) {
        // A pipe or other structured entry has no shell form; written as text it would run
        // as a nonsense command.
        if (auto pipe = asText(field(&element, "pipe"))) {
          warn(fmt::format("Step '{}': pipe '{}' — no local equivalent, not converted", stage.name, *pipe));
        } else {
          warn(fmt::format("Step '{}': script entry {} is not a command — not converted", stage.name, n));
        }
        continue;
      }
      std::string command = textForm(element);
      // A blank command would leave a check without `run`, which runs its name instead.
      if (trimSpace(command).empty()) continue;
      if (collectRefs) {
        for (EnvVarRef& ref : extractVarRefs(command, stage.name)) out_.result.EnvVarsNeeded.push_back(std::move(ref));
      }
      ScriptSource source = imageHasBash(image) ? ScriptSource::BitbucketBash : ScriptSource::BitbucketSh;
      stage.checks.push_back(PlannedCheck{.name = fmt::format("{}-{}", stage.name, n),
                                          .run = convertScript(command, shellRule(source), stage.name,
                                                               out_.result.Warnings)});
      ++out_.result.StepsKept;
    }
  }

  Planned<BitbucketConvertResult> out_;
  std::string topImage_;
};

}  // namespace

Planned<BitbucketConvertResult> ConvertBitbucketPlanned(std::string_view content) {
  return BitbucketConverter().run(content);
}

BitbucketConvertResult ConvertBitbucket(std::string_view content) { return ConvertBitbucketPlanned(content).result; }

}  // namespace brisko::migrate
