// Reading back the trace files that runs leave in ".brisko/traces".
#pragma once

#include <string>
#include <vector>

#include "base/error.h"
#include "observe/tracer.h"

namespace brisko::observe {

// The ".json" files (not folders) of <dir>/.brisko/traces, newest run first (descending
// byte order); the folder's read error unchanged.
Result<std::vector<std::string>> ListTraceFiles(const std::string& dir);

// The complete events of a tracer with their durations, as a table on standard output.
void PrintTraceSummary(const Tracer& tracer);
// The same table as text.
std::string TraceSummaryText(const Tracer& tracer);

}  // namespace brisko::observe
