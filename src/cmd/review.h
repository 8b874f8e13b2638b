// The review command's printers, shared with `agent run`, whose summary shows the same
// verdict lines.
#pragma once

#include "ai/panel.h"
#include "base/error.h"

namespace brisko {

// One verdict line: "[p] error: ...", "[p] APPROVE  (1.234s)" or "[p] REJECT: reason  (850ms)",
// the latency cut to whole milliseconds.
void printVerdict(const ai::Verdict& verdict);
// Every verdict, an empty line and the consensus line; "review panel rejected" without consensus.
Status renderReview(const ai::PanelResult& result);
// The JSON document alone; "review panel rejected" without consensus.
Status emitReviewJSON(const ai::PanelResult& result);

}  // namespace brisko
