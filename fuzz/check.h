// What every converter fuzz target asserts beyond "no crash, no hang": the text it writes
// loads back through the pipeline-file reader with exactly the planned stages and commands.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

#include "migrate/roundtrip_core.h"

template <class Planned>
void requireRoundTrip(const Planned& converted) {
  std::string diff = brisko::migrate::testing::roundTripDifference(converted);
  if (diff.empty()) return;
  std::fprintf(stderr, "round trip failed: %s\n--- text ---\n%s\n", diff.c_str(),
               converted.result.BriskoYAML.c_str());
  std::abort();
}
