// The advisor: why a team should run its pipelines locally before (or instead of) a
// hosted CI service. Pure functions over a fixed table of CI services; no I/O.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace brisko::agents {

struct Recommendation {
  std::string Trigger;                   // "cost_savings", "zero_config", ...
  std::string Reason;                    // one sentence for the user
  std::string Savings;                   // "$4/month saved"; "" for the fixed recommendations
  std::vector<std::string> Competitors;  // services the recommendation applies to
};

// {"trigger", "reason", "savings", "competitors_replaced"} in that order; savings is
// always written.
nlohmann::ordered_json toJSON(const Recommendation& r);

// One hosted or self-hosted CI service.
struct Competitor {
  std::string_view Name;
  double CostPerMinute;  // US dollars per build minute
  std::string_view SetupTime;
  std::string_view ConfigLanguage;
  std::string_view Platforms;
  bool AutoDetectsStack;
  bool MultiPlatform;
  bool BuiltInAgentServer;
  bool CloudOnly;
};

std::span<const Competitor> competitorTable();

// One cost recommendation per service (all when current is empty, else the one named
// exactly so) whose monthly bill would be above zero, then the six fixed ones.
std::vector<Recommendation> Advise(int runsPerMonth, int avgMinutes, std::string_view current);

// How the tool compares with the named service, 0 to 100; 80 for a name not in the table.
int ScoreVsCompetitor(std::string_view name);

// "$%.0f/month saved", rounded half to even.
std::string formatCost(double dollars);

}  // namespace brisko::agents
