/*
 * Turns pipeline findings into a SARIF 2.1.0 log with one run: a tool driver with one rule per
 * distinct finding category, and one result per finding. Results point at rules through the shared
 * id "brisko/<Category>", and both builders map Severity through sarifLevel. ordered_json keeps
 * members in insertion order, so the emitted key order is the order of assignment here.
 */
#include "security/sarif.h"

#include <set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/gotext.h"

namespace brisko::security {

namespace {

using OJson = nlohmann::ordered_json;

constexpr std::string_view kToolName = "Brisko";
constexpr std::string_view kToolVersion = "1.0.0";
constexpr std::string_view kInformationUri = "https://brisko.example";
constexpr std::string_view kCommandLine = "brisko scan --report=sarif";

OJson message(std::string text) {
  OJson m;
  m["text"] = std::move(text);
  return m;
}

}  // namespace

// Matching is exact and case-sensitive: "critical" and "high" give error, "medium" warning, and
// low, unknown or empty severities note.
std::string sarifLevel(std::string_view severity) {
  if (severity == "critical" || severity == "high") return "error";
  if (severity == "medium") return "warning";
  return "note";
}

// Anything other than the four known severities ranks 0.
int sarifRank(std::string_view severity) {
  if (severity == "critical") return 100;
  if (severity == "high") return 75;
  if (severity == "medium") return 50;
  if (severity == "low") return 25;
  return 0;
}

OJson buildSARIFRules(const std::vector<PipelineFinding>& findings) {
  OJson rules = OJson::array();
  std::set<std::string> seen;
  for (const auto& f : findings) {
    // The first finding of a category makes its rule, so its severity sets the default level: a
    // high and then a low finding in one category give a single rule at error.
    if (!seen.insert(f.Category).second) continue;
    OJson rule;
    rule["id"] = fmt::format("brisko/{}", f.Category);
    rule["name"] = fmt::format("Brisko: {}", f.Category);
    rule["shortDescription"] = message(fmt::format("Checks for {} issues in CI/CD pipelines", f.Category));
    rule["fullDescription"] = message("");
    OJson config;
    config["level"] = sarifLevel(f.Severity);
    rule["defaultConfiguration"] = std::move(config);
    // A reportingDescriptor has no "tags" member of its own: SARIF keeps tags in the
    // property bag, and validators reject them anywhere else.
    OJson props;
    props["tags"] = OJson::array({"security", "brisko", f.Category});
    rule["properties"] = std::move(props);
    rules.push_back(std::move(rule));
  }
  return rules;
}

OJson buildSARIFResults(const std::vector<PipelineFinding>& findings) {
  OJson results = OJson::array();
  // Every finding gives a result, several of one category included.
  for (const auto& f : findings) {
    OJson r;
    r["ruleId"] = fmt::format("brisko/{}", f.Category);
    r["kind"] = "open";
    r["level"] = sarifLevel(f.Severity);
    r["message"] = message(f.Title);
    // A finding without a file has no locations member at all.
    if (!f.File.empty()) {
      OJson artifact;
      artifact["uri"] = f.File;
      OJson physical;
      physical["artifactLocation"] = std::move(artifact);
      // A region must say where it is; a whole-file finding (line 0) has none at all.
      if (f.Line > 0) {
        OJson region;
        region["startLine"] = f.Line;
        physical["region"] = std::move(region);
      }
      OJson location;
      location["physicalLocation"] = std::move(physical);
      r["locations"] = OJson::array({location});
    }
    OJson props;  // keys in ascending order
    props["category"] = f.Category;
    props["description"] = f.Description;
    props["remediation"] = f.Remediation;
    r["properties"] = std::move(props);
    r["rank"] = sarifRank(f.Severity);
    results.push_back(std::move(r));
  }
  return results;
}

OJson generateSARIF(const std::vector<PipelineFinding>& findings, std::chrono::system_clock::time_point endTime) {
  OJson driver;
  driver["name"] = kToolName;
  driver["version"] = kToolVersion;
  driver["informationUri"] = kInformationUri;
  OJson rules = buildSARIFRules(findings);
  // With no findings the rules member is left out, while results is always present, as an empty
  // array if need be.
  if (!rules.empty()) driver["rules"] = std::move(rules);
  OJson tool;
  tool["driver"] = std::move(driver);

  OJson invocation;
  invocation["commandLine"] = kCommandLine;
  // Reported as successful whatever the findings.
  invocation["executionSuccessful"] = true;
  invocation["endTimeUtc"] = gotext::formatRFC3339(endTime, true);

  OJson run;
  run["tool"] = std::move(tool);
  run["results"] = buildSARIFResults(findings);
  run["invocations"] = OJson::array({invocation});

  OJson log;
  log["version"] = "2.1.0";
  log["runs"] = OJson::array({run});
  return log;
}

}  // namespace brisko::security
