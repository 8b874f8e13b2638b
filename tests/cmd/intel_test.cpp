// The intel command's options: what the words after the subcommand set.
#include "cmd/intel.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace brisko {
namespace {

TEST(IntelFlags, ParseIntelFlags) {
  using namespace std::chrono;
  // Defaults are 8760h and 20 with json off. since takes durations in hours, minutes and seconds
  // ("1h30m" is 90 minutes, "0s" is zero); "30d" and an empty value keep the default, and a later
  // bad value keeps an earlier good one. top needs a positive integer that fits ("+7" does; 0,
  // negatives and overflow do not). Values as separate words, other letter case and a switch given
  // a value are ignored.
  struct Case {
    Args args;
    nanoseconds since;
    long long top;
    bool json;
  } cases[] = {
      {{}, hours(8760), 20, false},
      {{"--since=720h", "--top=3", "--json"}, hours(720), 3, true},
      {{"--since=1h30m"}, minutes(90), 20, false},
      {{"--since=30d"}, hours(8760), 20, false},
      {{"--since="}, hours(8760), 20, false},
      {{"--since=0s"}, nanoseconds(0), 20, false},
      {{"--since=1h", "--since=bad"}, hours(1), 20, false},
      {{"--top=0"}, hours(8760), 20, false},
      {{"--top=x"}, hours(8760), 20, false},
      {{"--top=-4"}, hours(8760), 20, false},
      {{"--top=+7"}, hours(8760), 7, false},
      {{"--top=99999999999999999999"}, hours(8760), 20, false},
      {{"--top", "5", "--since", "1h", "--JSON", "json"}, hours(8760), 20, false},
      {{"--json=true", "--top=2=3"}, hours(8760), 20, false},  // a switch takes no value
  };
  for (const auto& c : cases) {
    intelOptions o = parseIntelFlags(c.args);
    // Only the first argument labels a failure, which is enough to tell the cases apart.
    std::string label = c.args.empty() ? "(none)" : c.args[0];
    EXPECT_EQ(o.since, c.since) << label;
    EXPECT_EQ(o.top, c.top) << label;
    EXPECT_EQ(o.json, c.json) << label;
  }
}

}  // namespace
}  // namespace brisko
