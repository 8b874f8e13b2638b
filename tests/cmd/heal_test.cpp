// The heal command's iteration limit.
#include "cmd/heal.h"

#include <gtest/gtest.h>

namespace brisko {
namespace {

TEST(Heal, MaxIterations) {
  const std::pair<Args, int> cases[] = {
      {{}, 5},
      {{"--max=3"}, 3},
      {{"--max=10"}, 5},
      {{"--max=0"}, 5},
      {{"--max=9"}, 9},
      {{"--max=", "--max=x"}, 5},
      {{"--max", "3"}, 5},              // only the "=" form
      {{"--max=2", "--max=7"}, 7},      // the last valid one
      {{"--max=2", "--max=70"}, 2},     // an invalid one later keeps it
      {{"--MAX=4", "-max=4"}, 5},
  };
  for (const auto& [args, want] : cases) EXPECT_EQ(parseMaxIterations(args), want) << testing::PrintToString(args);
}

}  // namespace
}  // namespace brisko
