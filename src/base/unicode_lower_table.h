// The data behind lowerUnicode (base/strings.h): Unicode's simple lower-case mappings.
#pragma once

#include <cstdint>
#include <span>

namespace brisko::unicode {

struct LowerRun {
  char32_t lo;
  char32_t hi;
  std::uint8_t step;  // 0: lo alone; otherwise every step-th code point from lo to hi
  std::int32_t delta;
};

// The runs in ascending, non-overlapping order.
std::span<const LowerRun> lowerRuns();

}  // namespace brisko::unicode
