/*
 * Adapts the environment's AI provider client to the narrator's AIClient interface and keeps a
 * single lazily built narrator for a run. Run events and the final pass or fail result are spoken
 * through that narrator.
 */
#include "voice/narration.h"

#include "ai/client.h"
#include "base/context.h"
#include "base/settings.h"

namespace brisko::voice {

namespace {

// Forwards both calls unchanged to the ai::Client it holds.
class ProviderClient : public AIClient {
 public:
  explicit ProviderClient(ai::Client client) : client_(std::move(client)) {}
  Result<std::string> AskWithSystem(const ContextPtr& ctx, std::string_view system,
                                    std::string_view user) const override {
    return client_.AskWithSystem(ctx, system, user);
  }
  bool IsConfigured() const override { return client_.IsConfigured(); }

 private:
  ai::Client client_;
};

}  // namespace

std::shared_ptr<const AIClient> NewProviderClient() { return std::make_shared<ProviderClient>(ai::NewClient()); }

const Narrator& ensureNarrator() {
  // A function-local static, so the narrator is built once, on the first call. BRISKO_VOICE_AI is
  // read only at that moment, and later changes to it have no effect.
  static const Narrator narrator = [] {
    Narrator n = NewNarrator("");
    const std::string wantAI = settings::env("BRISKO_VOICE_AI");
    if (wantAI == "1" || wantAI == "true") n.AI = NewProviderClient();
    return n;
  }();
  return narrator;
}

void narrateEvent(const ContextPtr& ctx, bool voice, const std::string& event) {
  if (!voice) return;
  ensureNarrator().Event(ctx, event);
}

void speakResult(bool passed) {
  const Narrator& n = ensureNarrator();
  const ContextPtr ctx = Context::background();
  // On failure with a configured AI, the last commit's diff is joked about. An empty line falls
  // through to the persona's canned fail line. Any error from Say is discarded.
  if (!passed && n.AI && n.AI->IsConfigured()) {
    std::string line = JokeAboutDiff(ctx, n.AI.get(), n.Persona, "HEAD~1");
    if (!line.empty()) {
      (void)n.Say(ctx, line);
      return;
    }
  }
  n.Event(ctx, passed ? kEventPass : kEventFail);
}

}  // namespace brisko::voice
