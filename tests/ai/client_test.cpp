// The AI client: provider choice from the environment, the three wire formats against a
// scripted provider, answer parsing and error texts.
#include "ai/client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "ai/ai_env.h"
#include "base/context.h"
#include "support/fake_http.h"

namespace brisko::ai {
namespace {

using namespace std::chrono_literals;
using testkit::AiEnv;
using testkit::FakeHttpServer;
using testkit::FakeResponse;
using testkit::RecordedRequest;

TEST(ProviderChoice, Matrix) {
  struct Case {
    std::string name;
    testkit::Env env;
    std::string provider;
    std::string model;
    bool configured;
  };
  const std::vector<Case> cases = {
      {"nothing set", {}, "anthropic", "claude-haiku-4-5", false},
      {"forced Claude alias", {{"BRISKO_AI_PROVIDER", "Claude"}, {"ANTHROPIC_API_KEY", "a"}}, "anthropic",
       "claude-haiku-4-5", true},
      {"forced google without key", {{"BRISKO_AI_PROVIDER", "google"}, {"GROQ_API_KEY", "g"}}, "gemini",
       "gemini-flash-latest", false},
      {"forced OPENAI wins over groq key", {{"BRISKO_AI_PROVIDER", "OPENAI"}, {"GROQ_API_KEY", "g"}}, "openai",
       "gpt-4o-mini", false},
      {"bogus value ignored", {{"BRISKO_AI_PROVIDER", "bogus"}, {"GEMINI_API_KEY", "k"}}, "gemini",
       "gemini-flash-latest", true},
      {"groq before anthropic", {{"GROQ_API_KEY", "g"}, {"ANTHROPIC_API_KEY", "a"}}, "groq",
       "llama-3.3-70b-versatile", true},
      {"anthropic before deepseek", {{"ANTHROPIC_API_KEY", "a"}, {"DEEPSEEK_API_KEY", "d"}}, "anthropic",
       "claude-haiku-4-5", true},
      {"deepseek before openai", {{"DEEPSEEK_API_KEY", "d"}, {"OPENAI_API_KEY", "o"}}, "deepseek", "deepseek-chat",
       true},
      {"OPENAI_API_KEY alone", {{"OPENAI_API_KEY", "o"}}, "openai", "gpt-4o-mini", true},
      {"openai before gemini", {{"OPEN_AI_KEY", "o"}, {"GEMINI_API_KEY", "k"}}, "openai", "gpt-4o-mini", true},
      {"BRISKO_AI_MODEL replaces the model", {{"GROQ_API_KEY", "g"}, {"BRISKO_AI_MODEL", "mixtral"}}, "groq",
       "mixtral", true},
      {"empty BRISKO_AI_MODEL keeps the default", {{"GEMINI_API_KEY", "k"}, {"BRISKO_AI_MODEL", ""}}, "gemini",
       "gemini-flash-latest", true},
      {"empty key does not count", {{"GROQ_API_KEY", ""}, {"DEEPSEEK_API_KEY", "d"}}, "deepseek", "deepseek-chat",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AiEnv env(c.env);
    Client client = NewClient();
    EXPECT_EQ(client.Provider(), c.provider);
    EXPECT_EQ(client.Model(), c.model);
    EXPECT_EQ(client.IsConfigured(), c.configured);
  }
}

TEST(ProviderChoice, LinesNameTheDefaultModelWhateverWasUsed) {
  EXPECT_EQ(ProviderLine("anthropic"), "Using Anthropic Claude (ANTHROPIC_API_KEY)");
  EXPECT_EQ(ProviderLine(""), "Using Anthropic Claude (ANTHROPIC_API_KEY)");
  EXPECT_EQ(ProviderLine("groq"), "Using Groq Llama 3.3 70B (GROQ_API_KEY)");
  EXPECT_EQ(ProviderLine("deepseek"), "Using DeepSeek (DEEPSEEK_API_KEY)");
  EXPECT_EQ(ProviderLine("openai"), "Using OpenAI gpt-4o-mini (OPEN_AI_KEY)");
  EXPECT_EQ(ProviderLine("gemini"), "Using Gemini Flash (GEMINI_API_KEY)");
  EXPECT_EQ(ProviderLine("local"), "Using local llamafile (offline AI)");
}

TEST(ProviderChoice, ForceProviderNamesOnlyHostedProviders) {
  AiEnv env({{"ANTHROPIC_API_KEY", "a"}});
  for (const char* name : {"anthropic", "claude", "gemini", "google", "groq", "openai", "deepseek"}) {
    EXPECT_TRUE(forceProvider(name).has_value()) << name;
  }
  for (const char* name : {"local", "Claude", "", "mistral"}) EXPECT_FALSE(forceProvider(name).has_value()) << name;
}

TEST(AskWithSystem, UnconfiguredClientSendsNothing) {
  FakeHttpServer server;
  AiEnv env({{"BRISKO_ANTHROPIC_URL", server.url()}});
  auto r = NewClient().AskWithSystem(nullptr, "s", "u");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), kNoProviderMessage);
  EXPECT_EQ(server.requestCount(), 0u);
}

// The exact request of each wire format, with and without a system text.
TEST(AskWithSystem, RequestsPerFormat) {
  struct Case {
    std::string name;
    testkit::Env env;  // the server URL is appended to the *_URL entry
    std::string urlVar;
    std::string urlSuffix;
    std::string system;
    std::string path;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::string answer;
  };
  const std::string openAIAnswer = R"({"choices":[{"message":{"content":"ok"}}]})";
  const std::string geminiAnswer = R"({"candidates":[{"content":{"parts":[{"text":"ok"}]}}]})";
  const std::vector<Case> cases = {
      {"anthropic with system",
       {{"ANTHROPIC_API_KEY", "sk-ant-1"}},
       "BRISKO_ANTHROPIC_URL",
       "",
       "be brief",
       "/v1/messages",
       {{"x-api-key", "sk-ant-1"}, {"anthropic-version", "2023-06-01"}, {"Content-Type", "application/json"}},
       R"({"model":"claude-haiku-4-5","max_tokens":2000,"system":"be brief","messages":[{"role":"user","content":"a\u003cb\u003e \u0026 c"}]})",
       testkit::anthropicReply("ok")},
      {"anthropic without system",
       {{"ANTHROPIC_API_KEY", "sk-ant-1"}},
       "BRISKO_ANTHROPIC_URL",
       "",
       "",
       "/v1/messages",
       {{"x-api-key", "sk-ant-1"}},
       R"({"model":"claude-haiku-4-5","max_tokens":2000,"messages":[{"role":"user","content":"a\u003cb\u003e \u0026 c"}]})",
       testkit::anthropicReply("ok")},
      {"groq with system",
       {{"GROQ_API_KEY", "gsk-1"}},
       "BRISKO_GROQ_URL",
       "/openai",
       "be brief",
       "/openai/v1/chat/completions",
       {{"Authorization", "Bearer gsk-1"}, {"Content-Type", "application/json"}},
       R"({"model":"llama-3.3-70b-versatile","messages":[{"role":"system","content":"be brief"},{"role":"user","content":"a\u003cb\u003e \u0026 c"}],"max_tokens":2000})",
       openAIAnswer},
      {"deepseek without system",
       {{"DEEPSEEK_API_KEY", "ds-1"}, {"BRISKO_AI_MODEL", "deepseek-reasoner"}},
       "BRISKO_DEEPSEEK_URL",
       "",
       "",
       "/v1/chat/completions",
       {{"Authorization", "Bearer ds-1"}},
       R"({"model":"deepseek-reasoner","messages":[{"role":"user","content":"a\u003cb\u003e \u0026 c"}],"max_tokens":2000})",
       openAIAnswer},
      {"openai key order",
       {{"OPEN_AI_KEY", "first"}, {"OPENAI_API_KEY", "second"}},
       "BRISKO_OPENAI_URL",
       "",
       "",
       "/v1/chat/completions",
       {{"Authorization", "Bearer first"}},
       R"({"model":"gpt-4o-mini","messages":[{"role":"user","content":"a\u003cb\u003e \u0026 c"}],"max_tokens":2000})",
       openAIAnswer},
      {"gemini with system",
       {{"GEMINI_API_KEY", "AIza-1"}},
       "BRISKO_GEMINI_URL",
       "",
       "be brief",
       "/v1beta/models/gemini-flash-latest:generateContent",
       {{"x-goog-api-key", "AIza-1"}, {"Content-Type", "application/json"}},
       R"({"systemInstruction":{"parts":[{"text":"be brief"}]},"contents":[{"role":"user","parts":[{"text":"a\u003cb\u003e \u0026 c"}]}]})",
       geminiAnswer},
      {"gemini without system",
       {{"GEMINI_API_KEY", "AIza-1"}},
       "BRISKO_GEMINI_URL",
       "",
       "",
       "/v1beta/models/gemini-flash-latest:generateContent",
       {{"x-goog-api-key", "AIza-1"}},
       R"({"contents":[{"role":"user","parts":[{"text":"a\u003cb\u003e \u0026 c"}]}]})",
       geminiAnswer},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeHttpServer server;
    server.respond("POST", c.path, 200, c.answer);
    AiEnv env(c.env);
    env.set(c.urlVar, server.url() + c.urlSuffix);
    auto reply = NewClient().AskWithSystem(nullptr, c.system, "a<b> & c");
    ASSERT_TRUE(reply) << reply.error().message();
    EXPECT_EQ(*reply, "ok");
    auto reqs = server.requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].method, "POST");
    EXPECT_EQ(reqs[0].path, c.path);
    EXPECT_EQ(reqs[0].query, "") << "nothing travels in the URL";
    for (const auto& [k, v] : c.headers) EXPECT_EQ(reqs[0].header(k), v) << k;
    EXPECT_EQ(reqs[0].body, c.body);
  }
}

TEST(AskWithSystem, LocalProviderUsesTheOpenAIFormat) {
  FakeHttpServer server;
  server.respond("POST", "/v1/chat/completions", 200, R"({"choices":[{"message":{"content":"offline"}}]})");
  AiEnv env({{"BRISKO_LOCAL_AI_URL", server.url()}, {"BRISKO_AI_MODEL", "ignored"}});
  Client c = NewLocalClient();
  EXPECT_EQ(c.Provider(), "local");
  EXPECT_EQ(c.Model(), "local");
  auto reply = c.Ask(nullptr, "hi");
  ASSERT_TRUE(reply) << reply.error().message();
  EXPECT_EQ(*reply, "offline");
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].header("Authorization"), "Bearer local");
  EXPECT_EQ(reqs[0].body, R"({"model":"local","messages":[{"role":"user","content":"hi"}],"max_tokens":2000})");
}

// How each format reads an answer, and the error texts of bad ones.
TEST(AskWithSystem, AnswerParsing) {
  struct Case {
    std::string name;
    std::string provider;  // anthropic, deepseek or gemini
    int status;
    std::string body;
    std::string reply;  // expected reply, or
    std::string error;  // expected error text (prefix when it ends with "*")
  };
  const std::vector<Case> cases = {
      {"anthropic skips other blocks and empty text", "anthropic", 200,
       R"({"content":[{"type":"tool_use","text":"no"},{"type":"text","text":""},{"type":"text","text":"yes"},{"type":"text","text":"later"}]})",
       "yes", ""},
      {"anthropic no text block", "anthropic", 200, R"({"content":[{"type":"image"}]})", "", "empty response"},
      {"anthropic undecodable", "anthropic", 200, "<html>", "", "empty response"},
      {"anthropic 429", "anthropic", 429, R"({"error":"rate_limited"})", "",
       R"(claude api 429: {"error":"rate_limited"})"},
      {"openai first choice", "deepseek", 200,
       R"({"choices":[{"message":{"content":"one"}},{"message":{"content":"two"}}]})", "one", ""},
      {"openai error object not consulted", "deepseek", 200,
       R"({"error":{"message":"x","type":"y"},"choices":[{"message":{"content":"fine"}}]})", "fine", ""},
      {"openai no choices", "deepseek", 200, R"({"choices":[]})", "", "deepseek empty response"},
      {"openai empty content", "deepseek", 200, R"({"choices":[{"message":{"content":""}}]})", "",
       "deepseek empty response"},
      {"openai undecodable", "deepseek", 200, "not json", "", "deepseek decode: *"},
      {"openai wrong shape", "deepseek", 200, R"({"choices":{"a":1}})", "", "deepseek decode: *"},
      {"openai 429", "deepseek", 429, "slow down", "", "deepseek api 429: slow down"},
      {"gemini first candidate only", "gemini", 200,
       R"({"candidates":[{"content":{"parts":[{"text":"first"}]}},{"content":{"parts":[{"text":"second"}]}}]})",
       "first", ""},
      {"gemini empty first part fails", "gemini", 200,
       R"({"candidates":[{"content":{"parts":[{"text":""},{"text":"later"}]}}]})", "",
       "gemini empty response (no text parts)"},
      {"gemini no parts", "gemini", 200, R"({"candidates":[{"content":{"role":"model"}}]})", "",
       "gemini empty response (no text parts)"},
      {"gemini no candidates", "gemini", 200, R"({"candidates":[]})", "", "gemini empty response (no candidates)"},
      {"gemini error in a 200", "gemini", 200, R"({"error":{"code":400,"message":"bad request","status":"X"}})", "",
       "gemini api error: bad request"},
      {"gemini undecodable", "gemini", 200, "{", "", "gemini decode: *"},
      {"gemini 429", "gemini", 429, "quota", "", "gemini api 429: quota"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeHttpServer server;
    server.on("POST", "/*", [&](const RecordedRequest&) {
      FakeResponse r;
      r.status = c.status;
      r.body = c.body;
      r.contentType = "application/json";
      return r;
    });
    AiEnv env({{"ANTHROPIC_API_KEY", "k1"},
               {"DEEPSEEK_API_KEY", "k2"},
               {"GEMINI_API_KEY", "k3"},
               {"BRISKO_AI_PROVIDER", c.provider},
               {"BRISKO_ANTHROPIC_URL", server.url()},
               {"BRISKO_DEEPSEEK_URL", server.url()},
               {"BRISKO_GEMINI_URL", server.url()}});
    auto r = NewClient().AskWithSystem(nullptr, "", "q");
    if (c.error.empty()) {
      ASSERT_TRUE(r) << r.error().message();
      EXPECT_EQ(*r, c.reply);
    } else {
      ASSERT_FALSE(r) << *r;
      if (c.error.back() == '*') {
        EXPECT_EQ(r.error().message().rfind(c.error.substr(0, c.error.size() - 1), 0), 0u) << r.error().message();
      } else {
        EXPECT_EQ(r.error().message(), c.error);
      }
    }
  }
}

// Transport failures, refused redirects and echoed keys: the error names the provider
// and never the URL or the key.
TEST(AskWithSystem, ErrorsHoldNoURLOrKey) {
  const std::string key = "secret-key-123456";
  {
    FakeHttpServer closed;
    std::string url = closed.url();
    closed.stop();
    AiEnv env({{"GEMINI_API_KEY", key}, {"BRISKO_GEMINI_URL", url}});
    auto r = NewClient().Ask(nullptr, "q");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message().rfind("gemini api: ", 0), 0u) << r.error().message();
    EXPECT_EQ(r.error().message().find("127.0.0.1"), std::string::npos);
    EXPECT_EQ(r.error().message().find(key), std::string::npos);
  }
  {
    FakeHttpServer server;
    server.respond("POST", "/v1/chat/completions", 401,
                   R"({"error":{"message":"Incorrect API key provided: )" + key + R"("}})");
    AiEnv env({{"OPEN_AI_KEY", key}, {"BRISKO_OPENAI_URL", server.url()}});
    auto r = NewClient().Ask(nullptr, "q");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), R"(openai api 401: {"error":{"message":"Incorrect API key provided: ***"}})");
  }
  {
    // A redirect would carry the key header to another place; it is reported instead.
    FakeHttpServer server;
    server.redirect("POST", "/v1/messages", 307, server.url() + "/elsewhere");
    AiEnv env({{"ANTHROPIC_API_KEY", key}, {"BRISKO_ANTHROPIC_URL", server.url()}});
    auto r = NewClient().Ask(nullptr, "q");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message().rfind("claude api 307: ", 0), 0u) << r.error().message();
    EXPECT_EQ(server.requestCount(), 1u);
  }
}

// A reply is read up to BRISKO_AI_MAX_BODY bytes; a longer one is an error, never a cut text.
TEST(AskWithSystem, RepliesOverTheBodyCapAreRefused) {
  const std::string text(3000, 'y');
  struct Case {
    std::string keyVar, urlVar, path, body, label;
  };
  const std::vector<Case> cases = {
      {"ANTHROPIC_API_KEY", "BRISKO_ANTHROPIC_URL", "/v1/messages", testkit::anthropicReply(text), "claude"},
      {"GROQ_API_KEY", "BRISKO_GROQ_URL", "/v1/chat/completions",
       R"({"choices":[{"message":{"content":")" + text + R"("}}]})", "groq"},
      {"GEMINI_API_KEY", "BRISKO_GEMINI_URL", "/v1beta/models/gemini-flash-latest:generateContent",
       R"({"candidates":[{"content":{"parts":[{"text":")" + text + R"("}]}}]})", "gemini"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    FakeHttpServer server;
    server.respond("POST", c.path, 200, c.body);
    AiEnv env({{c.keyVar, "k-1"}, {c.urlVar, server.url()}, {"BRISKO_AI_MAX_BODY", "2048"}});
    auto r = NewClient().Ask(nullptr, "q");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), c.label + " api: reply too large (over 2048 bytes)");
    env.set("BRISKO_AI_MAX_BODY", std::to_string(c.body.size()));
    auto whole = NewClient().Ask(nullptr, "q");
    ASSERT_TRUE(whole) << whole.error().message();
    EXPECT_EQ(*whole, text);
  }
  AiEnv env;
  EXPECT_EQ(maxReplySize(), std::size_t{4} << 20);
}

TEST(AskWithSystem, StalledProviderTimesOut) {
  {
    AiEnv env;
    EXPECT_EQ(requestTimeout(), std::chrono::milliseconds(120000));
  }
  FakeHttpServer server;
  server.hang("POST", "/v1/messages");
  AiEnv env({{"ANTHROPIC_API_KEY", "k"}, {"BRISKO_ANTHROPIC_URL", server.url()}, {"BRISKO_AI_TIMEOUT", "300ms"}});
  auto r = NewClient().Ask(nullptr, "q");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message().rfind("claude api: ", 0), 0u) << r.error().message();
  EXPECT_NE(r.error().message().find("timed out"), std::string::npos) << r.error().message();
}

TEST(AskWithSystem, CancelledContextEndsTheRequest) {
  FakeHttpServer server;
  server.hang("POST", "/v1/messages");
  AiEnv env({{"ANTHROPIC_API_KEY", "k"}, {"BRISKO_ANTHROPIC_URL", server.url()}});
  auto ctx = Context::background()->withTimeout(300ms);
  auto r = NewClient().Ask(ctx, "q");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(kErrDeadline)) << r.error().message();
}

TEST(Llamafile, ProbeNeedsStatus200InTime) {
  EXPECT_EQ(localProbeTimeout(), std::chrono::milliseconds(2000));
  {
    FakeHttpServer server;
    server.respond("GET", "/v1/models", 200, R"({"data":[]})");
    AiEnv env({{"BRISKO_LOCAL_AI_URL", server.url()}});
    EXPECT_TRUE(NewLlamafileClient().IsConfigured());
    EXPECT_EQ(NewLlamafileClient().endpoint(), server.url() + "/v1/chat/completions");
  }
  {
    FakeHttpServer server;
    server.respond("GET", "/v1/models", 503, "loading");
    AiEnv env({{"BRISKO_LOCAL_AI_URL", server.url()}});
    EXPECT_FALSE(NewLlamafileClient().IsConfigured());
  }
  {
    FakeHttpServer server;
    server.hang("GET", "/v1/models");
    AiEnv env({{"BRISKO_LOCAL_AI_URL", server.url()}, {"BRISKO_LOCAL_PROBE_TIMEOUT", "200ms"}});
    EXPECT_FALSE(NewLlamafileClient().IsConfigured());
  }
  {
    FakeHttpServer closed;
    std::string url = closed.url();
    closed.stop();
    AiEnv env({{"BRISKO_LOCAL_AI_URL", url}});
    EXPECT_FALSE(NewLlamafileClient().IsConfigured());
  }
}

}  // namespace
}  // namespace brisko::ai
