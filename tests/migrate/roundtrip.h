// Round-trip harness for the converters in GoogleTest form: the generated pipeline text,
// loaded through the pipeline-file reader, must hold exactly what the converter planned to
// write (see roundtrip_core.h).
#pragma once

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
