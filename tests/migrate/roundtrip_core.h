// Round-trip check of the converters without a test framework, shared by the tests and
// the fuzz targets: the generated pipeline text, loaded through the pipeline-file reader,
// must hold exactly what the converter planned to write: every stage, and every check's
// name and command byte for byte.
#pragma once

#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/gotext.h"
#include "config/config.h"
#include "migrate/pipeline_text.h"
#include "migrate/toolkit.h"

namespace brisko::migrate::testing {

inline std::string show(const std::string& s) { return gotext::quote(s); }

// Compares one loaded stage with its plan; returns the first difference, or "".
inline std::string stageDifference(const config::Stage& got, const PlannedStage& want) {
  if (got.Name != want.name) return fmt::format("stage name {} != {}", show(got.Name), show(want.name));
  const std::string where = "stage " + show(want.name);
  if (got.Dir != want.dir) return fmt::format("{}: dir {} != {}", where, show(got.Dir), show(want.dir));
  std::vector<const PlannedCheck*> checks;
  for (const PlannedCheck& c : want.checks) {
    if (!c.isComment()) checks.push_back(&c);
  }
  if (got.Checks.size() != checks.size()) {
    return fmt::format("{}: {} checks loaded, {} planned", where, got.Checks.size(), checks.size());
  }
  for (std::size_t i = 0; i < checks.size(); ++i) {
    const config::Check& g = got.Checks[i];
    const PlannedCheck& w = *checks[i];
    if (g.Name != w.name) return fmt::format("{}: check {} name {} != {}", where, i, show(g.Name), show(w.name));
    std::string run = w.run.value_or("");
    if (g.Run != run) return fmt::format("{}: check {} run {} != {}", where, show(w.name), show(g.Run), show(run));
    // A check whose command is blank runs its own name instead.
    if (w.run && trimSpace(*w.run).empty()) return fmt::format("{}: check {} has a blank command", where, show(w.name));
  }
  if (got.DependsOn != want.dependsOn) {
    return fmt::format("{}: depends_on {} != {}", where, got.DependsOn, want.dependsOn);
  }
  if (got.OnlyOn != want.onlyOn) return fmt::format("{}: only_on {} != {}", where, got.OnlyOn, want.onlyOn);
  if (got.Parallel != want.parallel) return fmt::format("{}: parallel differs", where);
  std::map<std::string, std::string> env(want.env.begin(), want.env.end());
  if (env.size() != want.env.size()) return fmt::format("{}: planned env repeats a key", where);
  if (got.Env != env) return fmt::format("{}: env {} != {}", where, got.Env, env);
  return "";
}

// The first difference between the text, loaded, and the plan; "" when there is none.
inline std::string planDifference(const std::string& text, const PipelinePlan& plan) {
  std::string header = plan.preamble + std::string(plan.triggers ? kTriggersHeader : "") +
                       std::string(plan.inClone ? kWorkspaceCloneHeader : "") + std::string(kStagesKey);
  if (!text.starts_with(header)) return "text does not begin with the header";
  auto loaded = config::Parse(text);
  if (!loaded) return "load failed: " + loaded.error().message();
  if (loaded->RunsInClone() != plan.inClone) return "the workspace line differs from the plan";
  std::vector<std::string> triggers;
  if (plan.triggers) triggers = {"push", "pull_request"};
  if (loaded->On != triggers) return fmt::format("triggers differ: {}", loaded->On);
  if (loaded->Stages.size() != plan.stages.size()) {
    return fmt::format("{} stages loaded, {} planned", loaded->Stages.size(), plan.stages.size());
  }
  for (std::size_t i = 0; i < plan.stages.size(); ++i) {
    if (std::string diff = stageDifference(loaded->Stages[i], plan.stages[i]); !diff.empty()) return diff;
  }
  return "";
}

// For a converter's Planned<...> result: an empty text (nothing converted) must come with
// an empty plan; any other text must load as planned.
template <class Planned>
std::string roundTripDifference(const Planned& converted) {
  if (converted.result.BriskoYAML.empty()) {
    return converted.plan.stages.empty() ? "" : "empty text but planned stages";
  }
  return planDifference(converted.result.BriskoYAML, converted.plan);
}

}  // namespace brisko::migrate::testing
