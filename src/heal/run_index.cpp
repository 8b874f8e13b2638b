/*
 * Turns each result of a finished run into a RunRecord and appends them all to the local run index
 * in one IndexAll call, when the environment switch allows it.
 */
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
  // Root cause and applied fix stay empty when no curated strategy matches the output.
  if (auto fix = DiagnoseOutput(result.Output)) {
    r.RootCause = fix->Pattern;
    r.AppliedFix = fix->Action;
  }
  r.Timestamp = std::chrono::system_clock::now();
  return r;
}

void maybeIndexRunForSemanticHeal(const ContextPtr& ctx, const runner::Run& run) {
  if (!semanticIndexEnabled()) return;
  // An index that cannot be opened skips indexing without a message.
  auto store = Open("", /*loadEntries=*/false);
  if (!store) return;
  std::vector<RunRecord> records;
  records.reserve(run.Results.size());
  for (const auto& result : run.Results) records.push_back(recordOf(result));
  (void)store->IndexAll(ctx, std::move(records));  // one read and one write of the file per run
}

}  // namespace brisko::heal
