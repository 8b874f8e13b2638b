// The switch of run indexing for semantic healing.
#include "heal/run_index.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/kit.h"

namespace brisko::heal {
namespace {

TEST(RunIndex, OnlyTheExactSwitchValueIndexes) {
  const std::pair<std::optional<std::string>, bool> cases[] = {
      {std::nullopt, false}, {"", false}, {"true", false}, {"0", false}, {" 1", false}, {"1", true},
  };
  for (const auto& [value, want] : cases) {
    testkit::ScopedEnv env("BRISKO_VECTOR_INDEX", value);
    EXPECT_EQ(semanticIndexEnabled(), want) << value.value_or("<unset>");
  }
}

}  // namespace
}  // namespace brisko::heal
