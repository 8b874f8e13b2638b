// Semantic diagnosis of a failure text: the curated strategy that matches it and the most
// similar failures of the local index of past runs. Everything runs locally.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context_fwd.h"
#include "base/error.h"
#include "heal/heal.h"
#include "heal/vector.h"

namespace brisko::heal {

struct SemanticDiagnosis {
  std::optional<heal::Fix> Fix;
  std::vector<SimilarRun> Similar;
};

// Where the report goes.
using Writer = std::function<void(std::string_view)>;

// All of standard input (fd), keeping its last 10 MiB; empty when it is a terminal or
// another character device (/dev/null), or cannot be examined or read. Read to its end
// so that a program piping into brisko is never cut off.
std::string readStdinAll(int fd = 0);

// DiagnoseOutput of the text and, with a querier, its k most similar past failures; the
// report goes to out. A search error is returned and nothing is written.
Result<SemanticDiagnosis> runHealSemantic(const ContextPtr& ctx, const vectorQuerier* querier, std::string_view text,
                                          int k, const Writer& out);

// The curated match (or "No curated pattern matched."), then the numbered hits and the
// note that nothing left the machine, or the lines saying there is no history yet.
void writeSemanticDiagnosis(const Writer& out, const SemanticDiagnosis& diagnosis);

// "<stderr, first 60 bytes then "..."> -> fixed by <applied fix or "(no fix applied)"> [<outcome>]".
std::string formatHit(const SimilarRun& hit);

}  // namespace brisko::heal
