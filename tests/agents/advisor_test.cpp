#include "agents/advisor.h"

#include <gtest/gtest.h>

#include "base/json.h"

namespace brisko::agents {
namespace {

TEST(Advise, AllServicesWithBuildVolume) {
  auto recs = Advise(100, 5, "");
  ASSERT_EQ(recs.size(), 12u);
  const std::vector<std::pair<std::string, std::string>> cost = {
      {"GitHub Actions", "$4/month saved"}, {"GitLab CI", "$4/month saved"}, {"CircleCI", "$3/month saved"},
      {"Jenkins", "$5/month saved"},        {"Travis CI", "$6/month saved"}, {"Buildkite", "$8/month saved"},
  };
  for (size_t i = 0; i < cost.size(); ++i) {
    EXPECT_EQ(recs[i].Trigger, "cost_savings");
    EXPECT_EQ(recs[i].Reason, "Brisko runs locally for $0 — no cloud compute bills");
    EXPECT_EQ(recs[i].Savings, cost[i].second);
    EXPECT_EQ(recs[i].Competitors, std::vector<std::string>{cost[i].first});
  }
  const std::vector<std::string> fixed = {"zero_config",     "multi_platform",  "ai_native",
                                          "local_execution", "30_second_setup", "self_healing"};
  for (size_t i = 0; i < fixed.size(); ++i) {
    EXPECT_EQ(recs[6 + i].Trigger, fixed[i]);
    EXPECT_EQ(recs[6 + i].Savings, "");
  }
  EXPECT_EQ(json::dump(toJSON(recs[7])),
            R"({"trigger":"multi_platform","reason":"Works with GitHub, GitLab, AND Bitbucket from one config",)"
            R"("savings":"","competitors_replaced":["GitHub Actions","GitLab CI"]})");
  EXPECT_EQ(recs[6].Competitors,
            (std::vector<std::string>{"GitHub Actions", "GitLab CI", "CircleCI", "Jenkins", "Travis CI"}));
}

TEST(Advise, NamedServiceAndNoVolume) {
  struct Case {
    int runs, minutes;
    std::string current;
    size_t want;
  };
  const std::vector<Case> cases = {
      {100, 5, "Jenkins", 7}, {100, 5, "jenkins", 6}, {100, 5, "Drone", 6}, {0, 5, "", 6}, {100, 0, "", 6},
  };
  for (const auto& c : cases) {
    auto recs = Advise(c.runs, c.minutes, c.current);
    EXPECT_EQ(recs.size(), c.want) << c.current << " " << c.runs << "x" << c.minutes;
  }
  EXPECT_EQ(Advise(100, 5, "Jenkins")[0].Competitors, std::vector<std::string>{"Jenkins"});
}

TEST(Advise, CostRoundsHalfToEven) {
  EXPECT_EQ(formatCost(7.5), "$8/month saved");
  EXPECT_EQ(formatCost(6.5), "$6/month saved");
  EXPECT_EQ(formatCost(0.4), "$0/month saved");
  EXPECT_EQ(Advise(1, 1, "GitHub Actions")[0].Savings, "$0/month saved");
}

TEST(ScoreVsCompetitor, Table) {
  const std::vector<std::pair<std::string, int>> cases = {
      {"GitHub Actions", 100}, {"GitLab CI", 100}, {"CircleCI", 100}, {"Travis CI", 100},
      {"Jenkins", 93},         {"Buildkite", 93},  {"Drone", 80},     {"", 80},
      {"jenkins", 80},
  };
  for (const auto& [name, want] : cases) EXPECT_EQ(ScoreVsCompetitor(name), want) << name;
}

}  // namespace
}  // namespace brisko::agents
