// brisko intel: bus-factor and hotspot views of the git history.
#pragma once

#include <chrono>
#include <string_view>

#include "base/flags.h"
#include "intel/busfactor.h"

namespace brisko {

inline constexpr std::string_view intelUsage =
    "Usage: brisko intel <bus-factor|hotspots> [--since=<duration>] [--top=N] [--json]";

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
