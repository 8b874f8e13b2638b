#include "heal/run_index.h"

#include "base/settings.h"
#include "heal/heal.h"

namespace brisko::heal {

bool semanticIndexEnabled() { return settings::env("BRISKO_VECTOR_INDEX") == "1"; }

RunRecord recordOf(const runner::Result& result) {
  RunRecord r;
  r.Status = result.Passed ? "passed" : "failed";
  r.Outcome = r.Status;
  r.Stage = result.Check;
  r.Command = result.Check;
  r.ExitCode = result.Passed ? 0 : 1;
  r.Stderr = result.Output;
  if (auto fix = DiagnoseOutput(result.Output)) {
    r.RootCause = fix->Pattern;
    r.AppliedFix = fix->Action;
  }
  r.Timestamp = std::chrono::system_clock::now();
  return r;
}

void maybeIndexRunForSemanticHeal(const ContextPtr& ctx, const runner::Run& run) {
  if (!semanticIndexEnabled()) return;
  auto store = Open();
  if (!store) return;
  for (const auto& result : run.Results) (void)store->Index(ctx, recordOf(result));
}

}  // namespace brisko::heal
