// Helpers of the AI tests: a clean provider environment and scripted provider answers.
#pragma once

#include <cstdlib>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/kit.h"

namespace brisko::testkit {

// Clears every variable that steers the AI client, sets the given ones, and restores
// the process environment at the end of the scope.
class AiEnv {
 public:
  AiEnv() : AiEnv(Env{}) {}
  AiEnv(std::initializer_list<std::pair<std::string, std::string>> set) : AiEnv(Env(set)) {}
  explicit AiEnv(const Env& set) {
    for (const char* name : {"GROQ_API_KEY", "ANTHROPIC_API_KEY", "DEEPSEEK_API_KEY", "OPEN_AI_KEY", "OPENAI_API_KEY",
                             "GEMINI_API_KEY", "BRISKO_AI_PROVIDER", "BRISKO_AI_MODEL", "BRISKO_LOCAL",
                             "BRISKO_ANTHROPIC_URL", "BRISKO_OPENAI_URL", "BRISKO_GROQ_URL", "BRISKO_DEEPSEEK_URL",
                             "BRISKO_GEMINI_URL", "BRISKO_LOCAL_AI_URL", "BRISKO_AI_TIMEOUT",
                             "BRISKO_LOCAL_PROBE_TIMEOUT", "BRISKO_AI_MAX_BODY"}) {
      remember(name);
      ::unsetenv(name);
    }
    for (const auto& [k, v] : set) this->set(k, v);
  }
  ~AiEnv() {
    for (const auto& [k, v] : saved_) {
      if (v) {
        ::setenv(k.c_str(), v->c_str(), 1);
      } else {
        ::unsetenv(k.c_str());
      }
    }
  }
  AiEnv(const AiEnv&) = delete;
  AiEnv& operator=(const AiEnv&) = delete;

  void set(const std::string& k, const std::string& v) {
    remember(k);
    ::setenv(k.c_str(), v.c_str(), 1);
  }

 private:
  void remember(const std::string& k) {
    if (saved_.contains(k)) return;
    const char* v = std::getenv(k.c_str());
    saved_[k] = v ? std::optional<std::string>(v) : std::nullopt;
  }
  std::map<std::string, std::optional<std::string>> saved_;
};

// The body of an Anthropic answer with one text block.
inline std::string anthropicReply(const std::string& text) {
  return nlohmann::json{{"content", {{{"type", "text"}, {"text", text}}}}}.dump();
}

// The body of a Gemini answer with one candidate of one text part.
inline std::string geminiReply(const std::string& text) {
  return nlohmann::json{{"candidates", {{{"content", {{"parts", {{{"text", text}}}}}}}}}}.dump();
}

}  // namespace brisko::testkit
