/*
 * Chooses the AI commands' client. It uses the local llamafile server when it is asked for and
 * answers, otherwise the environment's configured provider, and otherwise it returns an error
 * listing the keys that could be set.
 */
#include <algorithm>

#include "cli/cli.h"
#include "cmd/aicmd.h"
#include "base/settings.h"

namespace brisko {

std::string noProviderGuidance() {
  return "AI features require one of:\n"
         "  1. Set ANTHROPIC_API_KEY   — highest quality diagnosis\n"
         "  2. Set GROQ_API_KEY        — fastest latency, 30 req/min free\n"
         "  3. Set DEEPSEEK_API_KEY    — cheapest OpenAI-compatible\n"
         "  4. Set OPEN_AI_KEY         — gpt-4o-mini\n"
         "  5. Set GEMINI_API_KEY      — Google 1500 req/day free\n"
         "  6. Use " +
         cli::Blue("--local") + " with llamafile for offline AI\n";
}

Result<ai::Client> getLocalClient() {
  // Probes the local server first, so an unreachable one fails with start-up instructions instead
  // of a client.
  if (!ai::NewLlamafileClient().IsConfigured()) {
    return fail(
        "--local: llamafile not running at localhost:8080\n"
        "  Start it: llamafile -m model.gguf --port 8080\n"
        "  Download: https://github.com/Mozilla-Ocho/llamafile/releases");
  }
  cli::Info(ai::ProviderLine(ai::kLocal));
  return ai::NewLocalClient();
}

Result<ai::Client> getAIClient(const Args& args) {
  // Only an argument exactly equal to "--local", or the variable exactly "true", selects local
  // mode.
  if (std::find(args.begin(), args.end(), "--local") != args.end() || settings::env("BRISKO_LOCAL") == "true") {
    return getLocalClient();
  }
  ai::Client client = ai::NewClient();
  if (!client.IsConfigured()) return fail(noProviderGuidance());
  // The chosen provider's line is printed before the client is returned.
  cli::Info(ai::ProviderLine(client.Provider()));
  return client;
}

}  // namespace brisko
