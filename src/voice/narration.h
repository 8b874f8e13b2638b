// Narration of a run ("brisko run --voice"): the run command announces the start and
// speaks the result. The narrator (personas, speakers, AI commentary) is not part of this
// build yet, so these call points do nothing.
#pragma once

#include <string>

#include "base/context.h"

namespace brisko::voice {

// With voice set, the narrator speaks the event ("start", "stage", "pass", "fail",
// "deploy", "rollback"); errors are ignored.
void narrateEvent(const ContextPtr& ctx, bool voice, const std::string& event);

// Called only with "--voice" when the run command returns: the narrator speaks the
// result (a line about the changes when the run failed and AI commentary is on).
void speakResult(bool passed);

}  // namespace brisko::voice
