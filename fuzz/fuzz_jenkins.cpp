// Jenkinsfile converter: never crashes or hangs, and its text loads as planned.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "check.h"
#include "migrate/jenkins.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  requireRoundTrip(brisko::migrate::ConvertJenkinsfilePlanned(std::string_view(reinterpret_cast<const char*>(data), size)));
  return 0;
}
