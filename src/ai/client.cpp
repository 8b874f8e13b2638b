/*
 * Talks to the AI providers. It picks a provider from environment settings, builds a client with
 * that provider's key, model and endpoint, and sends one system-plus-user prompt per request in
 * the provider's own JSON shape. Each request masks outgoing secrets in the user text and posts
 * through an HTTP client that never follows redirects and caps the reply size. A truncated reply
 * is refused, and the key is scrubbed from error bodies. Replies are decoded strictly: a field of
 * the wrong kind is a decoding error, while an absent or null field reads as empty.
 */
#include "ai/client.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

#include "base/context.h"
#include "base/http.h"
#include "base/json.h"
#include "base/mask.h"
#include "base/paths.h"
#include "base/settings.h"
#include "base/strings.h"

namespace brisko::ai {

namespace {

using Json = nlohmann::json;
using OJson = nlohmann::ordered_json;

// A non-empty BRISKO_AI_MODEL replaces the default model of whichever provider is chosen.
std::string modelOr(std::string_view dflt) {
  std::string m = settings::env("BRISKO_AI_MODEL");
  return m.empty() ? std::string(dflt) : m;
}

// OPEN_AI_KEY wins when both it and OPENAI_API_KEY are set.
std::string openAIKey() {
  std::string k = settings::env("OPEN_AI_KEY");
  return k.empty() ? settings::env("OPENAI_API_KEY") : k;
}

// Provider error bodies sometimes quote the credential they rejected; the key never
// reaches an error text. The body is the provider's text and ends on the terminal, so it
// carries no control sequence either.
std::string scrub(std::string text, const std::string& key) {
  text = stripControls(text);
  // A key shorter than four characters is left in the text, so only control characters are
  // removed.
  if (key.size() < 4) return text;
  for (size_t pos = 0; (pos = text.find(key, pos)) != std::string::npos;) {
    text.replace(pos, key.size(), "***");
    // The search resumes after the inserted "***", so the marker itself is never searched again.
    pos += 3;
  }
  return text;
}

// Requests carry the key in a header, so they never follow a redirect: a redirect to
// another host would hand it the key.
http::Client httpClient() {
  http::Options o;
  o.timeout = requestTimeout();
  o.followRedirects = false;
  o.maxBody = maxReplySize();
  return http::Client(o);
}

// A reply cut at the size cap is refused whole: half a pipeline must not pass for one.
Status wholeReply(const http::Response& resp, std::string_view label) {
  if (!resp.truncated) return ok();
  return fail(fmt::format("{} api: reply too large (over {} bytes)", label, maxReplySize()));
}

// A null context becomes the background one, so requests without a caller context still get one.
ContextPtr orBackground(const ContextPtr& ctx) { return ctx ? ctx : Context::background(); }

const Json* member(const Json& obj, std::string_view key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  // A null value is treated as an absent field, so every field helper below reads it as empty.
  if (it == obj.end() || it->is_null()) return nullptr;
  return &*it;
}

// The value of a text field; an absent or null field is empty, another kind is a
// decoding error.
Result<std::string> textField(const Json& obj, std::string_view key) {
  const Json* v = member(obj, key);
  if (v == nullptr) return std::string();
  if (!v->is_string()) return fail(fmt::format("cannot decode field \"{}\": not a string", key));
  return v->get<std::string>();
}

// The elements of a list field; absent or null is empty, another kind is an error.
Result<std::vector<Json>> listField(const Json& obj, std::string_view key) {
  const Json* v = member(obj, key);
  if (v == nullptr) return std::vector<Json>{};
  if (!v->is_array()) return fail(fmt::format("cannot decode field \"{}\": not a list", key));
  // The elements are copied out, so the result does not depend on obj staying alive.
  return v->get<std::vector<Json>>();
}

Result<Json> objectField(const Json& obj, std::string_view key) {
  const Json* v = member(obj, key);
  if (v == nullptr) return Json::object();
  if (!v->is_object()) return fail(fmt::format("cannot decode field \"{}\": not an object", key));
  return *v;
}

Result<Json> decodeObject(std::string_view body) {
  auto r = brisko::json::parse(body);
  if (!r) return fail(r.error());
  if (!r->is_object() && !r->is_null()) return fail("cannot decode response: not an object");
  // A body of JSON null decodes to an empty object, whose fields then read as empty; any other
  // non-object is an error.
  return r->is_null() ? Json::object() : *r;
}

OJson geminiContent(std::string_view role, std::string_view text) {
  OJson c = OJson::object();
  // An empty role leaves the field out, which is the form used for the system instruction.
  if (!role.empty()) c["role"] = role;
  OJson part = OJson::object();
  part["text"] = text;
  c["parts"] = OJson::array({part});
  return c;
}

}  // namespace

std::chrono::milliseconds requestTimeout() {
  // Two minutes unless BRISKO_AI_TIMEOUT sets another duration.
  return settings::durationSetting("BRISKO_AI_TIMEOUT", std::chrono::seconds(120));
}

std::chrono::milliseconds localProbeTimeout() {
  return settings::durationSetting("BRISKO_LOCAL_PROBE_TIMEOUT", std::chrono::seconds(2));
}

// 4 << 20 is 4194304 bytes (4 MiB) unless BRISKO_AI_MAX_BODY says otherwise.
std::size_t maxReplySize() { return settings::sizeSetting("BRISKO_AI_MAX_BODY", std::size_t{4} << 20); }

// ---------------------------------------------------------------------------
// Provider choice

std::optional<Client> forceProvider(std::string_view name) {
  // Names are compared exactly, so callers pass them in lower case; any name not listed gives
  // nullopt.
  if (name == "groq") {
    return Client(settings::env("GROQ_API_KEY"), modelOr("llama-3.3-70b-versatile"),
                  settings::groqURL() + "/v1/chat/completions", std::string(kGroq));
  }
  if (name == "claude" || name == "anthropic") {
    // The endpoint is left empty because askAnthropic builds its URL from settings::anthropicURL()
    // itself.
    return Client(settings::env("ANTHROPIC_API_KEY"), modelOr("claude-haiku-4-5"), "", std::string(kAnthropic));
  }
  if (name == "gemini" || name == "google") {
    return Client(settings::env("GEMINI_API_KEY"), modelOr("gemini-flash-latest"),
                  settings::geminiURL() + "/v1beta/models", std::string(kGemini));
  }
  if (name == "openai") {
    return Client(openAIKey(), modelOr("gpt-4o-mini"), settings::openaiURL() + "/v1/chat/completions",
                  std::string(kOpenAI));
  }
  if (name == "deepseek") {
    return Client(settings::env("DEEPSEEK_API_KEY"), modelOr("deepseek-chat"),
                  settings::deepseekURL() + "/v1/chat/completions", std::string(kDeepSeek));
  }
  return std::nullopt;
}

Client NewClient() {
  std::string forced = lower(settings::env("BRISKO_AI_PROVIDER"));
  if (!forced.empty()) {
    // A recognised forced name is used even when its key is empty, and an unknown one falls
    // through to the key order below.
    if (auto c = forceProvider(forced)) return *c;
  }
  // The first provider with a non-empty key wins, in this order: Groq, Anthropic, DeepSeek,
  // OpenAI, Gemini. Each dereference relies on the constant being a name forceProvider accepts.
  if (!settings::env("GROQ_API_KEY").empty()) return *forceProvider(kGroq);
  if (!settings::env("ANTHROPIC_API_KEY").empty()) return *forceProvider(kAnthropic);
  if (!settings::env("DEEPSEEK_API_KEY").empty()) return *forceProvider(kDeepSeek);
  if (!openAIKey().empty()) return *forceProvider(kOpenAI);
  if (!settings::env("GEMINI_API_KEY").empty()) return *forceProvider(kGemini);
  // With no key at all, the client still exists, but AskWithSystem refuses every request because
  // the key is empty.
  return Client("", "claude-haiku-4-5", "", std::string(kAnthropic));
}

Client NewLocalClient() {
  // The key "local" is non-empty, so it passes AskWithSystem's key check.
  return Client("local", "local", settings::localAiURL() + "/v1/chat/completions", std::string(kLocal));
}

std::string ProviderLine(std::string_view provider) {
  if (provider == kGroq) return "Using Groq Llama 3.3 70B (GROQ_API_KEY)";
  if (provider == kDeepSeek) return "Using DeepSeek (DEEPSEEK_API_KEY)";
  if (provider == kOpenAI) return "Using OpenAI gpt-4o-mini (OPEN_AI_KEY)";
  if (provider == kGemini) return "Using Gemini Flash (GEMINI_API_KEY)";
  if (provider == kLocal) return "Using local llamafile (offline AI)";
  // Any other provider value, including an empty one, gets the Anthropic line.
  return "Using Anthropic Claude (ANTHROPIC_API_KEY)";
}

LlamafileClient NewLlamafileClient() {
  LlamafileClient c;
  c.endpoint_ = settings::localAiURL() + "/v1/chat/completions";
  c.model_ = "local";
  return c;
}

bool LlamafileClient::IsConfigured() const {
  http::Options o;
  o.timeout = localProbeTimeout();
  o.followRedirects = false;
  // 64 << 10 is 65536 bytes.
  o.maxBody = 64 << 10;  // only the status counts
  http::Client client(o);
  auto r = client.get(settings::localAiURL() + "/v1/models");
  // A transport failure, a timeout or any status other than 200 counts as not configured.
  return r && r->status == 200;
}

// ---------------------------------------------------------------------------
// Requests

Result<std::string> Client::Ask(const ContextPtr& ctx, std::string_view user) const {
  return AskWithSystem(ctx, "", user);
}

// Every prompt of every command leaves the machine here: a check's output or a source
// file may hold a token or a .env value, which the provider must never see. The values
// are registered afresh per request (a run between two requests may resolve more). The
// user text carries what was read; the system text is the program's own instructions,
// which masking could only garble (a .env value "production" inside them).
Result<std::string> Client::AskWithSystem(const ContextPtr& ctx, std::string_view system,
                                          std::string_view user) const {
  if (apiKey_.empty()) return fail(std::string(kNoProviderMessage));
  // Secrets are looked up from the current folder, or from "." when that folder cannot be read.
  mask::addOutgoingSecrets(fs::currentDir().value_or("."));
  const std::string masked = mask::apply(user);
  // An empty provider is handled as Anthropic.
  if (provider_.empty() || provider_ == kAnthropic) return askAnthropic(ctx, system, masked);
  if (provider_ == kGroq || provider_ == kDeepSeek || provider_ == kOpenAI || provider_ == kLocal) {
    return askOpenAI(ctx, system, masked);
  }
  if (provider_ == kGemini) return askGemini(ctx, system, masked);
  return fail("unknown ai provider: " + provider_);
}

Result<std::string> Client::askAnthropic(const ContextPtr& ctx, std::string_view system,
                                         std::string_view user) const {
  OJson body = OJson::object();
  body["model"] = model_;
  body["max_tokens"] = kMaxTokens;
  if (!system.empty()) body["system"] = system;
  OJson msg = OJson::object();
  msg["role"] = "user";
  msg["content"] = user;
  body["messages"] = OJson::array({msg});

  auto resp = httpClient().postJson(settings::anthropicURL() + "/v1/messages", brisko::json::dump(body),
                                    {{"x-api-key", apiKey_}, {"anthropic-version", "2023-06-01"}},
                                    orBackground(ctx));
  if (!resp) return fail(Error::wrap("claude api", resp.error()));
  if (auto whole = wholeReply(*resp, "claude"); !whole) return fail(whole.error());
  // The error body is scrubbed before it goes into the message, so the key and control characters
  // do not reach the error text.
  if (resp->status != 200) {
    return fail(fmt::format("claude api {}: {}", resp->status, scrub(resp->body, apiKey_)));
  }
  // An undecodable answer counts as an empty one.
  auto parsed = brisko::json::parse(resp->body);
  if (parsed) {
    const Json* content = member(*parsed, "content");
    if (content != nullptr && content->is_array()) {
      // Blocks of any type other than "text", or without string text, are skipped, and the first
      // non-empty text wins.
      for (const auto& block : *content) {
        const Json* type = member(block, "type");
        const Json* text = member(block, "text");
        if (type == nullptr || !type->is_string() || type->get<std::string>() != "text") continue;
        if (text == nullptr || !text->is_string()) continue;
        std::string t = text->get<std::string>();
        if (!t.empty()) return t;
      }
    }
  }
  // Reached on a body that failed to parse, on a missing content list, or when no block gives
  // text.
  return fail("empty response");
}

Result<std::string> Client::askOpenAI(const ContextPtr& ctx, std::string_view system,
                                      std::string_view user) const {
  const std::string& label = provider_;
  OJson body = OJson::object();
  body["model"] = model_;
  OJson messages = OJson::array();
  if (!system.empty()) {
    OJson m = OJson::object();
    m["role"] = "system";
    m["content"] = system;
    messages.push_back(m);
  }
  OJson m = OJson::object();
  m["role"] = "user";
  m["content"] = user;
  messages.push_back(m);
  body["messages"] = messages;
  body["max_tokens"] = kMaxTokens;

  auto resp = httpClient().postJson(endpoint_, brisko::json::dump(body), {{"Authorization", "Bearer " + apiKey_}},
                                    orBackground(ctx));
  if (!resp) return fail(Error::wrap(label + " api", resp.error()));
  if (auto whole = wholeReply(*resp, label); !whole) return fail(whole.error());
  if (resp->status != 200) {
    return fail(fmt::format("{} api {}: {}", label, resp->status, scrub(resp->body, apiKey_)));
  }
  // Captured by reference so the provider label is wrapped around every decoding error.
  auto decodeFail = [&](const Error& e) { return fail(Error::wrap(label + " decode", e)); };
  auto obj = decodeObject(resp->body);
  if (!obj) return decodeFail(obj.error());
  auto choices = listField(*obj, "choices");
  if (!choices) return decodeFail(choices.error());
  // Only the kind of the "error" member is checked here; its contents are never read on this path.
  if (auto e = objectField(*obj, "error"); !e) return decodeFail(e.error());
  // Every choice is checked before the first is used, so a malformed later choice fails the whole
  // reply.
  for (const auto& choice : *choices) {
    if (!choice.is_object() && !choice.is_null()) return decodeFail(Error("cannot decode choice: not an object"));
    auto message = objectField(choice, "message");
    if (!message) return decodeFail(message.error());
    auto content = textField(*message, "content");
    if (!content) return decodeFail(content.error());
  }
  if (choices->empty()) return fail(label + " empty response");
  // These dereferences cannot fail because the loop above already decoded every choice.
  std::string content = *textField(*objectField((*choices)[0], "message"), "content");
  if (content.empty()) return fail(label + " empty response");
  return content;
}

Result<std::string> Client::askGemini(const ContextPtr& ctx, std::string_view system,
                                      std::string_view user) const {
  OJson body = OJson::object();
  if (!system.empty()) body["systemInstruction"] = geminiContent("", system);
  body["contents"] = OJson::array({geminiContent("user", user)});

  // The key goes in a header, never in the URL, where proxies and logs would keep it.
  std::string url = fmt::format("{}/{}:generateContent", endpoint_, model_);
  auto resp = httpClient().postJson(url, brisko::json::dump(body), {{"x-goog-api-key", apiKey_}}, orBackground(ctx));
  if (!resp) return fail(Error::wrap("gemini api", resp.error()));
  if (auto whole = wholeReply(*resp, "gemini"); !whole) return fail(whole.error());
  if (resp->status != 200) {
    return fail(fmt::format("gemini api {}: {}", resp->status, scrub(resp->body, apiKey_)));
  }
  auto decodeFail = [](const Error& e) { return fail(Error::wrap("gemini decode", e)); };
  auto obj = decodeObject(resp->body);
  if (!obj) return decodeFail(obj.error());
  auto candidates = listField(*obj, "candidates");
  if (!candidates) return decodeFail(candidates.error());
  auto error = objectField(*obj, "error");
  if (!error) return decodeFail(error.error());
  // Decode the first candidate's parts fully before judging them.
  std::vector<Json> parts;
  if (!candidates->empty()) {
    const Json& first = (*candidates)[0];
    // Only the first candidate is decoded; later candidates are not checked.
    if (!first.is_object() && !first.is_null()) return decodeFail(Error("cannot decode candidate: not an object"));
    auto content = objectField(first, "content");
    if (!content) return decodeFail(content.error());
    auto p = listField(*content, "parts");
    if (!p) return decodeFail(p.error());
    parts = std::move(*p);
    for (const auto& part : parts) {
      if (!part.is_object() && !part.is_null()) return decodeFail(Error("cannot decode part: not an object"));
      if (auto t = textField(part, "text"); !t) return decodeFail(t.error());
    }
  }
  // An error member is reported ahead of any candidates, but only after all of them decoded.
  if (member(*obj, "error") != nullptr) {
    auto msg = textField(*error, "message");
    // A missing or non-string message yields an empty text after the prefix.
    return fail("gemini api error: " + scrub(msg ? *msg : std::string(), apiKey_));
  }
  if (candidates->empty()) return fail("gemini empty response (no candidates)");
  if (parts.empty()) return fail("gemini empty response (no text parts)");
  // Only the first part's text is returned; an empty first part fails even if later parts hold
  // text.
  std::string text = *textField(parts[0], "text");
  if (text.empty()) return fail("gemini empty response (no text parts)");
  return text;
}

}  // namespace brisko::ai
