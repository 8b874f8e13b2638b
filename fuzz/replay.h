// The fuzz targets the replay program holds, each under its own name.
#pragma once

#include <cstddef>
#include <cstdint>

struct ReplayTarget {
  const char* name;  // "gitlab" for fuzz_gitlab.cpp
  int (*run)(const std::uint8_t* data, std::size_t size);
};

extern const ReplayTarget kReplayTargets[];
extern const std::size_t kReplayTargetCount;
