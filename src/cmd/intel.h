// brisko intel: bus-factor and hotspot views of the git history.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "base/flags.h"
#include "intel/busfactor.h"

namespace brisko {

// The flags after the sub-command; values only in the "--name=value" form.
const std::vector<flagSpec>& intelFlagSpecs();
// "Usage: brisko intel <bus-factor|hotspots> [--since=<duration>] [--top=N] [--json]".
std::string intelUsage();

struct intelOptions {
  std::chrono::nanoseconds since = std::chrono::hours(8760);
  long long top = 20;
  bool json = false;
};

// Reads "--since=<duration>", "--top=N" and "--json" from the words after the
// subcommand; other words and unusable values are ignored.
intelOptions parseIntelFlags(const Args& rest);

Status renderBusFactor(const intel::BusFactorTable& table, long long top, bool asJson);
Status renderHotspots(const intel::BusFactorTable& table, long long top, bool asJson);

}  // namespace brisko
