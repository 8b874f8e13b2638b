// Round-trip harness for the converters in GoogleTest form: the generated pipeline text,
// loaded through the pipeline-file reader, must hold exactly what the converter planned to
// write (see roundtrip_core.h).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "roundtrip_core.h"

namespace brisko::migrate::testing {

// The names of a plan's stages, in order.
inline std::vector<std::string> stageNames(const PipelinePlan& plan) {
  std::vector<std::string> out;
  for (const PlannedStage& s : plan.stages) out.push_back(s.name);
  return out;
}

// A check as "name=run", or its comment when it is one.
inline std::string checkText(const PlannedCheck& c) { return c.isComment() ? *c.comment : c.name + "=" + *c.run; }

// Every check of a plan as checkText, in order.
inline std::vector<std::string> checkLines(const PipelinePlan& plan) {
  std::vector<std::string> out;
  for (const PlannedStage& s : plan.stages) {
    for (const PlannedCheck& c : s.checks) out.push_back(checkText(c));
  }
  return out;
}

// The checks of a plan with their guards, comments left out: "name=run" or
// "name=run [guard]".
inline std::vector<std::string> guardedLines(const PipelinePlan& plan) {
  std::vector<std::string> out;
  for (const PlannedStage& s : plan.stages) {
    for (const PlannedCheck& c : s.checks) {
      if (c.comment) continue;
      out.push_back(c.name + "=" + c.run.value_or("") + (c.guard.empty() ? "" : " [" + c.guard + "]"));
    }
  }
  return out;
}

// A plan's stages, one line each: "name<dependency,...", then " parallel" and " continue"
// where set, then, when `check` is given, ": " and what it says of each check, joined by
// ", ".
inline std::vector<std::string> stageLines(const PipelinePlan& plan,
                                           const std::function<std::string(const PlannedCheck&)>& check = nullptr) {
  std::vector<std::string> out;
  for (const PlannedStage& s : plan.stages) {
    std::string line = fmt::format("{}<{}", s.name, fmt::join(s.dependsOn, ","));
    if (s.parallel) line += " parallel";
    if (s.continueOnError) line += " continue";
    if (check) {
      std::vector<std::string> checks;
      for (const PlannedCheck& c : s.checks) checks.push_back(check(c));
      line += fmt::format(": {}", fmt::join(checks, ", "));
    }
    out.push_back(std::move(line));
  }
  return out;
}

inline ::testing::AssertionResult LoadsAsPlanned(const std::string& text, const PipelinePlan& plan) {
  if (std::string diff = planDifference(text, plan); !diff.empty()) {
    return ::testing::AssertionFailure() << diff << "\n" << text;
  }
  return ::testing::AssertionSuccess();
}

template <class Planned>
::testing::AssertionResult RoundTrips(const Planned& converted) {
  if (std::string diff = roundTripDifference(converted); !diff.empty()) {
    return ::testing::AssertionFailure() << diff << "\n" << converted.result.BriskoYAML;
  }
  return ::testing::AssertionSuccess();
}

// The warnings that name a guarded step, job or workflow, in order.
inline std::vector<std::string> guardWarningsIn(const std::vector<std::string>& warnings) {
  std::vector<std::string> out;
  for (const std::string& w : warnings) {
    if (w.find(" runs only when ") != std::string::npos) out.push_back(w);
  }
  return out;
}

}  // namespace brisko::migrate::testing
