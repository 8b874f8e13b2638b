// The run without a pipeline file: the stress argument.
#include "cmd/run_auto.h"

#include <gtest/gtest.h>

namespace brisko {
namespace {

TEST(RunAuto, StressCount) {
  struct Case {
    Args args;
    int want;
  };
  const Case cases[] = {
      {{"--stress", "3"}, 3},
      {{"--stress", "+2"}, 2},
      {{"--dry-run", "--stress", "2"}, 2},
      {{"--stress=3"}, 0},  // only the separate next argument counts
      {{"--stress", "0"}, 0},
      {{"--stress", "-2"}, 0},
      {{"--stress", "abc"}, 0},
      {{"--stress", "3x"}, 0},
      {{"--stress", ""}, 0},
      {{"--stress", " 3"}, 0},
      {{"--stress", "99999999999999999999"}, 0},
      {{"--stress"}, 0},
      {{}, 0},
      // The first "--stress" with a following argument decides, even when that is not a number.
      {{"--stress", "x", "--stress", "4"}, 0},
      {{"--parallel", "--stress", "5", "--stress", "7"}, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    EXPECT_EQ(parseStressFlag(c.args), c.want);
  }
}

}  // namespace
}  // namespace brisko
