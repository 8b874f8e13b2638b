// Indexing of finished runs for semantic healing: each result of a run of detected
// projects becomes a record of the local index of past runs (heal/vector.h), which
// `heal --semantic` searches for similar failures.
#pragma once

#include "base/context_fwd.h"
#include "heal/vector.h"
#include "runner/runner.h"

namespace brisko::heal {

// True when finished runs are indexed: BRISKO_VECTOR_INDEX is exactly "1".
bool semanticIndexEnabled();

// The record of one result: the check's name as stage and command, its output, "passed"
// or "failed" as status and outcome (exit code 0 or 1), and the curated fix DiagnoseOutput
// finds in the output as root cause and applied fix; stamped now, in UTC.
RunRecord recordOf(const runner::Result& result);

// When semanticIndexEnabled(), indexes every result of the run in the default index, with
// one write of the file for the whole run.
// Errors are ignored: indexing never changes what the run reports.
void maybeIndexRunForSemanticHeal(const ContextPtr& ctx, const runner::Run& run);

}  // namespace brisko::heal
