// Stand-ins for the narrator's AI client and speaker.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "base/context.h"
#include "voice/voice.h"

namespace brisko::voice {

// Answers every question with `reply` (or `error`), recording what it was asked; with
// `hang` it waits until the request's context gives up.
struct FakeAI : AIClient {
  std::string reply;
  std::string error;
  bool configured = true;
  bool hang = false;
  mutable std::vector<std::pair<std::string, std::string>> asked;  // (system, user)

  explicit FakeAI(std::string r = "") : reply(std::move(r)) {}
  Result<std::string> AskWithSystem(const ContextPtr& ctx, std::string_view system,
                                    std::string_view user) const override {
    asked.emplace_back(system, user);
    if (hang) {
      ctx->wait();
      return fail(*ctx->err());
    }
    if (!error.empty()) return fail(error);
    return reply;
  }
  bool IsConfigured() const override { return configured; }
};

// Records what it is asked to say and answers with `result`.
struct RecordingSpeaker : Speaker {
  std::vector<std::pair<std::string, SayOptions>> said;
  Status result;

  std::string Name() const override { return "recording"; }
  Status Say(const ContextPtr&, std::string_view text, const SayOptions& opts) override {
    said.emplace_back(text, opts);
    return result;
  }
  std::vector<std::string> texts() const {
    std::vector<std::string> out;
    for (const auto& [t, o] : said) out.push_back(t);
    return out;
  }
};

}  // namespace brisko::voice
