// Narration of a run ("brisko run --voice") and the AI client the narrator asks for lines.
#pragma once

#include <memory>
#include <string>

#include "base/context_fwd.h"
#include "voice/voice.h"

namespace brisko::voice {

// The provider client of the environment (ai::NewClient), configured or not, seen
// through the narrator's interface.
std::shared_ptr<const AIClient> NewProviderClient();

// The process-wide narrator of a run, made on first use with the default persona; it
// asks the AI for lines when BRISKO_VOICE_AI is exactly "1" or "true".
const Narrator& ensureNarrator();

// With voice set, the narrator speaks the event ("start", "stage", "pass", "fail",
// "deploy", "rollback"); errors are ignored.
void narrateEvent(const ContextPtr& ctx, bool voice, const std::string& event);

// Called only with "--voice" when the run command returns: after a failed run with AI
// commentary on, an AI line about the last commit's changes; otherwise (or when the AI
// gives nothing usable) a pass or fail line of the persona.
void speakResult(bool passed);

}  // namespace brisko::voice
