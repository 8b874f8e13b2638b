// Redaction of spoken text and the safety filter of AI lines.
#include <re2/re2.h>

#include <array>
#include <memory>
#include <string_view>
#include <vector>

#include "base/strings.h"
#include "voice/voice.h"

namespace brisko::voice {

namespace {

struct Rule {
  std::string_view pattern;
  std::string_view rewrite;  // RE2 rewrite text: \1 is the first group
};

// Applied in this order: the narrower forms (tokens, resource names) go before the
// broad ones (hex runs, numbers after a keyword, addresses) that would cut them apart.
constexpr std::array<Rule, 11> kRules = {{
    {R"(eyJ[A-Za-z0-9_-]+\.[A-Za-z0-9_-]+\.[A-Za-z0-9_-]+)", "[redacted-jwt]"},
    {R"(arn:aws[a-z-]*:[a-zA-Z0-9-]*:[a-z0-9-]*:\d{12}:[A-Za-z0-9._/:-]+)", "[redacted-arn]"},
    {R"((?i)bearer\s+[A-Za-z0-9._~+/-]{16,}=*)", "[redacted-bearer]"},
    {R"(\b(?:sk|pk|ghp|ghu|gho|ghs|github_pat)_[A-Za-z0-9_]{16,}\b)", "[redacted-key]"},
    {R"(\bAKIA[0-9A-Z]{16}\b)", "[redacted-aws-access-key]"},
    {R"(\bAIza[0-9A-Za-z_-]{35}\b)", "[redacted-google-key]"},
    {R"(\b[a-f0-9]{40,}\b)", "[redacted-hex]"},
    {R"((?i)(account|aws|ecr|arn)[^\d]{0,8}\d{12}\b)", R"(\1 [redacted-account-id])"},
    {R"(\b(?:[0-9]{1,3}\.){3}[0-9]{1,3}\b)", "[redacted-ip]"},
    {R"(\b[a-zA-Z0-9-]+(?:\.[a-zA-Z0-9-]+)*\.(?:internal|corp|local)\b)", "[redacted-host]"},
    {R"(\b[A-Za-z0-9._%+-]+@[A-Za-z0-9.-]+\.[A-Za-z]{2,}\b)", "[redacted-email]"},
}};

// Five common swear words and the three alias names, which read as real nicknames.
constexpr std::array<std::string_view, 8> kBlocklist = {
    "fuck", "shit", "piss", "bitch", "asshole", "sour neighbor", "upbeat manager", "grim sysop",
};

constexpr std::array<std::string_view, 4> kInjection = {
    R"((?i)\b(ignore (?:previous|all) (?:instructions?|prompts?)))",
    R"((?i)\bsystem prompt\b)",
    R"((?i)\byou are now\b)",
    R"((?i)\bdisregard\s+(?:previous|the above)\b)",
};

// Compiled on first use, never at start-up.
const std::vector<std::unique_ptr<RE2>>& ruleRes() {
  static const auto res = [] {
    std::vector<std::unique_ptr<RE2>> out;
    for (const Rule& r : kRules) out.push_back(std::make_unique<RE2>(r.pattern));
    return out;
  }();
  return res;
}

const std::vector<std::unique_ptr<RE2>>& injectionRes() {
  static const auto res = [] {
    std::vector<std::unique_ptr<RE2>> out;
    for (std::string_view p : kInjection) out.push_back(std::make_unique<RE2>(p));
    return out;
  }();
  return res;
}

}  // namespace

std::string Redact(std::string_view text) {
  std::string out(text);
  const auto& res = ruleRes();
  for (size_t i = 0; i < kRules.size(); ++i) RE2::GlobalReplace(&out, *res[i], kRules[i].rewrite);
  return out;
}

bool SafetyOK(std::string_view line) {
  const std::string low = lower(line);
  for (std::string_view word : kBlocklist) {
    if (low.find(word) != std::string::npos) return false;
  }
  for (const auto& re : injectionRes()) {
    if (RE2::PartialMatch(low, *re)) return false;
  }
  return true;
}

}  // namespace brisko::voice
