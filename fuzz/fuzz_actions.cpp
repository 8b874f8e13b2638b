// GitHub Actions workflow converter: never crashes or hangs, and its text loads as planned.
#include <cstddef>
#include <cstdint>
#include <string>

#include "check.h"
#include "migrate/actions.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string content(reinterpret_cast<const char*>(data), size);
  if (content.empty()) return 0;  // the pre-parsed form, which writes no stages
  requireRoundTrip(brisko::migrate::ConvertActionsPlanned(brisko::migrate::Workflow{.Content = content}));
  return 0;
}
