// Run-completion steps that belong to the voice subsystem: announcing the start of a run
// and speaking its result with "--voice". The narrator is not part of this build yet, so
// both are call points that do nothing; the other completion steps (skills, metrics
// record, notifications, security scan) are in completion.h.
#include "cmd/run.h"

namespace brisko {

void narrateEvent(const ContextPtr&, bool, const std::string&) {}

void speakResult(bool) {}

}  // namespace brisko
