/*
 * Pins two helpers of the release step with tables: which arguments go to the release tool for
 * each flag mix, and what a hosted build of a given length is estimated to cost.
 */
#include "release/release.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

namespace brisko::release {
namespace {

using namespace std::chrono_literals;

// The arguments always start with release and --clean, then take one addition. Dry run wins with
// --snapshot --skip=publish, skip-publish comes next, and skip-brew alone gives
// --skip=scoop,homebrew.
TEST(ReleaseArgs, OneAdditionChosenByPrecedence) {
  struct Case {
    bool dryRun, skipPublish, skipBrew;
    std::vector<std::string> extra;
  } cases[] = {
      {false, false, false, {}},
      {false, false, true, {"--skip=scoop,homebrew"}},
      {false, true, false, {"--skip=publish"}},
      {false, true, true, {"--skip=publish"}},
      {true, false, false, {"--snapshot", "--skip=publish"}},
      {true, true, true, {"--snapshot", "--skip=publish"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> want{"release", "--clean"};
    want.insert(want.end(), c.extra.begin(), c.extra.end());
    EXPECT_EQ(buildReleaseArgs(c.dryRun, c.skipPublish, c.skipBrew), want)
        << c.dryRun << c.skipPublish << c.skipBrew;
  }
}

// Cost is minutes × 6 × 0.008 with a floor of 0.50. 15 min gives 0.72; 11 min gives 0.528, shown
// as 0.53; 1h30s gives 2.904, shown as 2.90; 10s gives about 0.008, raised to 0.50.
TEST(ReleaseCost, SixBuildsPerMinuteWithAFloor) {
  struct Case {
    std::chrono::nanoseconds elapsed;
    const char* shown;
  } cases[] = {
      {10s, "0.50"},  // under the floor
      {0s, "0.50"},
      {15min, "0.72"},
      {11min, "0.53"},
      {1h + 30s, "2.90"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fmt::format("{:.2f}", hostedBuildCost(c.elapsed)), c.shown) << c.elapsed.count();
  }
  EXPECT_DOUBLE_EQ(hostedBuildCost(15min), 0.008 * 15 * 6);
}

}  // namespace
}  // namespace brisko::release
