#include "voice/narration.h"

namespace brisko::voice {

void narrateEvent(const ContextPtr&, bool, const std::string&) {}

void speakResult(bool) {}

}  // namespace brisko::voice
