// The run without a pipeline file, piece by piece: the stress argument and the semantic-heal
// hook.
#include "cmd/run_auto.h"

#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

#include "support/kit.h"

namespace brisko {
namespace {

using namespace std::chrono_literals;

using ::brisko::testkit::ScopedEnv;

runner::Run passingRun() {
  runner::Run run;
  run.Passed = true;
  run.Elapsed = 1234567891ns;
  run.Results = {
      {"/w/app/build", true, "ok", 1500ms},
      {"/w/app/test", true, "", 250123456ns},
  };
  return run;
}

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

TEST(RunAuto, SemanticHealIndexingOnlyWithTheSwitchOn) {
  int calls = 0;
  size_t seen = 0;
  setRunIndexer([&](const ContextPtr&, const runner::Run& run) {
    ++calls;
    seen = run.Results.size();
  });
  const std::pair<std::optional<std::string>, int> cases[] = {{std::nullopt, 0}, {"true", 0}, {"0", 0}, {"1", 1}};
  for (const auto& [value, want] : cases) {
    SCOPED_TRACE(value.value_or("<unset>"));
    calls = 0;
    ScopedEnv env("BRISKO_VECTOR_INDEX", value);
    maybeIndexRunForSemanticHeal(Context::background(), passingRun());
    EXPECT_EQ(calls, want);
  }
  EXPECT_EQ(seen, 2u);

  // Without an installed indexer the switch does nothing.
  setRunIndexer(nullptr);
  ScopedEnv env("BRISKO_VECTOR_INDEX", "1");
  maybeIndexRunForSemanticHeal(Context::background(), passingRun());
}

}  // namespace
}  // namespace brisko
