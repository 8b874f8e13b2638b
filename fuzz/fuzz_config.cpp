// Pipeline-file reader: never crashes or hangs on any text, and a model it reads writes
// back to text that reads as the same model (its count of guarded checks and its warnings
// aside).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "config/config.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto model = brisko::config::Parse(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!model) return 0;
  // The guarded checks a stage counts are comment lines, which the writer leaves to init.
  for (brisko::config::Stage& s : model->Stages) s.Guarded = 0;
  // Warnings are about the text (a later document is not written), not the model.
  model->Warnings.clear();
  std::string text = brisko::config::Marshal(*model);
  auto again = brisko::config::Parse(text);
  if (again) again->Warnings.clear();
  if (!again || !(*again == *model)) {
    std::fprintf(stderr, "written model does not read back:\n%s\n%s\n", text.c_str(),
                 again ? "(different model)" : again.error().message().c_str());
    std::abort();
  }
  return 0;
}
