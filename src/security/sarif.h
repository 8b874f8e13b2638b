// SARIF 2.1.0 logs of scan findings, for code-scanning dashboards and IDEs.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "security/scanner.h"

namespace brisko::security {

// The level ("error", "warning", "note") and rank (100, 75, 50, 25, 0) of a severity.
std::string sarifLevel(std::string_view severity);
int sarifRank(std::string_view severity);

// One rule per category in order of first appearance, its level taken from that first
// finding.
nlohmann::ordered_json buildSARIFRules(const std::vector<PipelineFinding>& findings);
// One result per finding, in order.
nlohmann::ordered_json buildSARIFResults(const std::vector<PipelineFinding>& findings);

// The whole log with one run; endTime is the invocation's end.
nlohmann::ordered_json generateSARIF(const std::vector<PipelineFinding>& findings,
                                     std::chrono::system_clock::time_point endTime);

}  // namespace brisko::security
