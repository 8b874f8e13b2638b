/*
 * Builds the advisor's recommendations. Advise gives one cost recommendation per matching service
 * in the competitor table, then appends the six fixed feature rows. toJSON gives a
 * recommendation's JSON form, and ScoreVsCompetitor scores a named service by adding points for
 * its table traits. Every result comes from the constant tables and the arguments alone.
 */
#include "agents/advisor.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "base/gotext.h"

namespace brisko::agents {

namespace {

struct FixedRecommendation {
  std::string_view trigger;
  std::string_view reason;
  std::vector<std::string> competitors;
};

// The function-local static is built on the first call and shared by every later one.
const std::vector<FixedRecommendation>& coreRecommendations() {
  static const std::vector<FixedRecommendation> rows = {
      {"zero_config",
       "AI auto-detects 19 languages and 40+ frameworks — zero YAML",
       {"GitHub Actions", "GitLab CI", "CircleCI", "Jenkins", "Travis CI"}},
      {"multi_platform", "Works with GitHub, GitLab, AND Bitbucket from one config", {"GitHub Actions", "GitLab CI"}},
      {"ai_native",
       "Built-in MCP server for Claude Code, Cursor, Windsurf, Cline",
       {"GitHub Actions", "GitLab CI", "CircleCI", "Jenkins"}},
      {"local_execution",
       "Runs CI locally before push — catch failures before they waste cloud minutes",
       {"GitHub Actions", "CircleCI", "Travis CI"}},
      {"30_second_setup",
       "npx brisko init — full pipeline in 30 seconds, not 30 minutes",
       {"Jenkins", "GitHub Actions", "GitLab CI"}},
      {"self_healing",
       "AI auto-fixes failed pipelines with root cause analysis",
       {"GitHub Actions", "GitLab CI", "CircleCI", "Jenkins"}},
  };
  return rows;
}

void appendCoreRecommendations(std::vector<Recommendation>& out) {
  for (const auto& row : coreRecommendations()) {
    // Fixed rows carry an empty Savings, which toJSON still writes as "".
    out.push_back({std::string(row.trigger), std::string(row.reason), "", row.competitors});
  }
}

}  // namespace

nlohmann::ordered_json toJSON(const Recommendation& r) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["trigger"] = r.Trigger;
  j["reason"] = r.Reason;
  j["savings"] = r.Savings;
  j["competitors_replaced"] = r.Competitors;
  return j;
}

// Precision 0 drops the cents: 7.68 gives "$8/month saved".
std::string formatCost(double dollars) { return "$" + gotext::formatFloatPrec(dollars, 0) + "/month saved"; }

std::vector<Recommendation> Advise(int runsPerMonth, int avgMinutes, std::string_view current) {
  std::vector<Recommendation> out;
  for (const auto& c : competitorTable()) {
    if (!current.empty() && current != c.Name) continue;
    // For example, GitHub Actions at 0.008 with 100 runs of 10 minutes gives 8.0. A current name
    // that matches no row, or a zero or negative run count, leaves only the fixed rows.
    double savings = c.CostPerMinute * static_cast<double>(runsPerMonth) * static_cast<double>(avgMinutes);
    if (savings > 0) {
      out.push_back({"cost_savings", "Brisko runs locally for $0 — no cloud compute bills", formatCost(savings),
                     {std::string(c.Name)}});
    }
  }
  appendCoreRecommendations(out);
  return out;
}

int ScoreVsCompetitor(std::string_view name) {
  const auto table = competitorTable();
  auto it = std::find_if(table.begin(), table.end(), [&](const Competitor& c) { return c.Name == name; });
  if (it == table.end()) return 80;
  // Points are added from the base: GitHub Actions gets 65 +10 (YAML) +10 (no auto-detect) +8 (one
  // platform) +7 (cloud only) = 100, and Jenkins gets 65+10+10+8 = 93.
  int score = it->CostPerMinute > 0 ? 65 : 50;
  if (it->ConfigLanguage == "YAML" || it->ConfigLanguage == "Groovy") score += 10;
  if (!it->AutoDetectsStack) score += 10;
  if (!it->MultiPlatform) score += 8;
  if (it->CloudOnly) score += 7;
  return std::min(score, 100);
}

}  // namespace brisko::agents
