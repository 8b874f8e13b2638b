// The AI operations behind diagnose, generate and extend. They print nothing; the
// command handlers do.
#pragma once

#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "ai/client.h"
#include "base/context_fwd.h"
#include "base/error.h"
#include "detect/detect.h"
#include "runner/runner.h"

namespace brisko::ai {

// ---- diagnose ----

// One explained failure.
struct Diagnosis {
  std::string Check;
  std::string Explanation;
  std::string Suggestion;
  std::string Confidence;  // "ai" for a provider's answer, "pattern" for the offline table
};

// {"check", "explanation", "suggestion", "confidence"} in that order.
nlohmann::ordered_json toJSON(const Diagnosis& d);

// A diagnosis for every failed result, in result order; results that get none (the
// provider failed and no table row matched) are left out.
std::vector<Diagnosis> DiagnoseRun(const ContextPtr& ctx, const Client& client, const runner::Run& run);

// One row of the offline table: the first row whose pattern occurs in the output
// (case-sensitive) explains it.
struct PatternRow {
  std::string_view pattern;
  std::string_view explanation;
  std::string_view suggestion;
};
std::span<const PatternRow> patternTable();
std::optional<Diagnosis> patternDiagnosis(std::string_view check, std::string_view output);

// The question asked for one failed check (no system text); output is cut to its last
// 1500 bytes.
std::string buildPrompt(std::string_view check, std::chrono::nanoseconds duration, std::string_view output);
// The last n bytes of the text (all of it when shorter).
std::string truncateOutput(std::string_view output, size_t n = 1500);
// The first line beginning with "FIX:", without a leading "FIX: "; "" when there is none.
std::string extractSuggestion(std::string_view reply);

// ---- generate ----

struct GeneratedPipeline {
  std::string Text;             // pipeline YAML
  bool FromAI = false;          // the provider answered; otherwise Text is the default pipeline
  std::optional<Error> RequestError;  // why the provider's answer is missing, when it was asked
};

// A pipeline for the projects: the YAML of the provider's answer, or the default pipeline
// when the client has no key or the request failed. Never fails.
GeneratedPipeline GeneratePipeline(const ContextPtr& ctx, const Client& client,
                                   const std::vector<detect::Project>& projects);

// "- <stack> in <dir> (framework: x) [build: y]\n" per project.
std::string buildRepoSummary(const std::vector<detect::Project>& projects);
// The first ```yaml block (else the first ``` block, else the whole reply), unchanged.
std::string extractYAML(std::string_view reply);
// The built-in two-stage pipeline of the first project that is not a Docker one.
std::string defaultYAML(const std::vector<detect::Project>& projects);
const std::string& generateSystemPrompt();

// ---- extend ----

// The whole edited pipeline; the request's error unchanged, or "AI returned empty response".
Result<std::string> ExtendPipeline(const ContextPtr& ctx, const Client& client, std::string_view current,
                                   std::string_view instruction);
std::string_view extendSystemPrompt();

}  // namespace brisko::ai
