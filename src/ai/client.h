// The AI client: one small value that hides the hosted model services (and a local
// llamafile server) behind one call. The provider is chosen from the environment alone.
//
// Three wire formats cover the providers: Anthropic Messages; OpenAI-compatible chat
// completions (Groq, DeepSeek, OpenAI, local); Gemini generateContent. Every question is
// one blocking POST with a JSON body, never streamed, retried or cached.
//
// Hosts come from settings (BRISKO_ANTHROPIC_URL, BRISKO_GROQ_URL, ...). Requests are
// bounded by BRISKO_AI_TIMEOUT (default 120s) besides the caller's context, so a stalled
// provider never hangs a command; the llamafile probe by BRISKO_LOCAL_PROBE_TIMEOUT
// (default 2s). Reply bodies are read up to BRISKO_AI_MAX_BODY bytes (default 4 MiB).
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/context_fwd.h"
#include "base/error.h"

namespace brisko::ai {

// The provider name: "anthropic", "groq", "deepseek", "openai", "gemini" or "local".
// An empty provider is served like "anthropic".
using Provider = std::string;

inline constexpr std::string_view kAnthropic = "anthropic";
inline constexpr std::string_view kGroq = "groq";
inline constexpr std::string_view kDeepSeek = "deepseek";
inline constexpr std::string_view kOpenAI = "openai";
inline constexpr std::string_view kGemini = "gemini";
inline constexpr std::string_view kLocal = "local";

// Every request asks for at most this many tokens.
inline constexpr int kMaxTokens = 2000;

inline constexpr std::string_view kNoProviderMessage =
    "no AI provider configured (set ANTHROPIC_API_KEY, GROQ_API_KEY, DEEPSEEK_API_KEY, OPEN_AI_KEY, or "
    "GEMINI_API_KEY)";

// Settings of the waits.
std::chrono::milliseconds requestTimeout();     // BRISKO_AI_TIMEOUT, default 120s
std::chrono::milliseconds localProbeTimeout();  // BRISKO_LOCAL_PROBE_TIMEOUT, default 2s
// The longest reply body read, BRISKO_AI_MAX_BODY in bytes, default 4 MiB; a longer reply
// is an error ("claude api: reply too large (over 4194304 bytes)"), never a cut-off text.
std::size_t maxReplySize();

class Client {
 public:
  // Not configured (Anthropic without a key).
  Client() = default;

  // Sends one question; the reply text or the provider's error. The context bounds the
  // request besides the request time-out; a null context means no cancellation.
  Result<std::string> AskWithSystem(const ContextPtr& ctx, std::string_view system, std::string_view user) const;
  Result<std::string> Ask(const ContextPtr& ctx, std::string_view user) const;

  // True when a key is set; nothing is contacted.
  bool IsConfigured() const { return !apiKey_.empty(); }
  const std::string& Provider() const { return provider_; }
  const std::string& Model() const { return model_; }
  // The chat-completions URL (OpenAI-compatible), the models collection (Gemini), or
  // empty (Anthropic, whose path is fixed under its host setting).
  const std::string& Endpoint() const { return endpoint_; }

 private:
  friend Client NewClient();
  friend std::optional<Client> forceProvider(std::string_view name);
  friend Client NewLocalClient();

  Client(std::string apiKey, std::string model, std::string endpoint, std::string provider)
      : apiKey_(std::move(apiKey)), model_(std::move(model)), endpoint_(std::move(endpoint)),
        provider_(std::move(provider)) {}

  Result<std::string> askAnthropic(const ContextPtr& ctx, std::string_view system, std::string_view user) const;
  Result<std::string> askOpenAI(const ContextPtr& ctx, std::string_view system, std::string_view user) const;
  Result<std::string> askGemini(const ContextPtr& ctx, std::string_view system, std::string_view user) const;

  std::string apiKey_;
  std::string model_;
  std::string endpoint_;
  std::string provider_;
};

// The client the environment asks for; never fails. BRISKO_AI_PROVIDER (any case) forces
// a provider ("claude" and "google" are aliases) even without its key; otherwise the first
// key set among GROQ_API_KEY, ANTHROPIC_API_KEY, DEEPSEEK_API_KEY, OPEN_AI_KEY /
// OPENAI_API_KEY, GEMINI_API_KEY decides; with none, an unconfigured Anthropic client.
Client NewClient();

// The client of one hosted provider named in lower case ("anthropic" or "claude",
// "gemini" or "google", "groq", "openai", "deepseek"), built from its key variable and
// BRISKO_AI_MODEL (unconfigured when the key is empty); nullopt for any other name.
std::optional<Client> forceProvider(std::string_view name);

// The llamafile server's client (key "local", model "local"); no probe.
Client NewLocalClient();

// The line getAIClient prints for a provider ("Using Anthropic Claude (ANTHROPIC_API_KEY)").
std::string ProviderLine(std::string_view provider);

// Probe of the local llamafile server.
class LlamafileClient {
 public:
  // True when the server answers its model list with status 200 within the probe time-out.
  bool IsConfigured() const;

  const std::string& endpoint() const { return endpoint_; }
  const std::string& model() const { return model_; }

 private:
  friend LlamafileClient NewLlamafileClient();
  std::string endpoint_;
  std::string model_;
};

LlamafileClient NewLlamafileClient();

}  // namespace brisko::ai
