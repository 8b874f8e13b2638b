// Indexing of finished runs for semantic healing: each result of a run of detected
// projects becomes a record of the local index of past runs, which healing searches for
// similar failures.
#pragma once

#include "base/context.h"
#include "runner/runner.h"

namespace brisko::heal {

// True when finished runs are indexed: BRISKO_VECTOR_INDEX is exactly "1".
bool semanticIndexEnabled();

// When semanticIndexEnabled(), turns each result into a record of the index of past runs
// (check name as stage and command, output, diagnosed root cause and fix) and indexes
// it, ignoring errors. The index of past runs is not part of this build yet: until it is,
// this call point of the run command does nothing.
void maybeIndexRunForSemanticHeal(const ContextPtr& ctx, const runner::Run& run);

}  // namespace brisko::heal
