// After a deploy: the address the deploy printed, and the HTTP verification of a deployed
// address. Nothing here prints; a verification reports its progress through a callback.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "base/context_fwd.h"

namespace brisko::deploy {

// The last https:// address in a command's output; "" when there is none.
std::string extractDeployURL(std::string_view output);

// Verdict and message of one verification answer (status code, body).
using ExpectMatcher = std::function<std::pair<bool, std::string>(int status, std::string_view body)>;
// Empty: status 200-399; an integer: that status; otherwise an RE2 expression the body
// must match, on a status of 200-399; an expression that does not compile never passes.
ExpectMatcher buildExpectMatcher(const std::string& expect);

// One GET of url; transport errors become a failed verdict with the error's text.
std::pair<bool, std::string> checkVerifyOnce(const ContextPtr& ctx, const std::string& url,
                                             const ExpectMatcher& matcher);

// Bound on each verification request (BRISKO_VERIFY_TIMEOUT, default 10s).
std::chrono::milliseconds verifyRequestTimeout();

struct VerifySpec {
  std::string url;
  std::string expect;  // buildExpectMatcher's rule
  std::chrono::nanoseconds interval{};
  std::int64_t attempts = 1;
};

// A step of a verification, as it happens.
struct VerifyEvent {
  enum class Kind {
    Started,    // before the first attempt
    Passed,     // an attempt matched; the last event
    Retrying,   // an attempt did not match and another follows after the interval
    Failed,     // the last attempt did not match; the last event
    Cancelled,  // the context ended, or an interrupt came, during the interval; the last event
  };
  Kind kind = Kind::Started;
  std::int64_t attempt = 0;  // 1-based; 0 with Started
  std::string message;       // the attempt's verdict message (Passed, Retrying, Failed)
};
using VerifyReporter = std::function<void(const VerifyEvent&)>;

// GETs spec.url until an answer matches, at most spec.attempts times and spec.interval
// apart; true when one matched.
bool verifyDeployment(const ContextPtr& ctx, const VerifySpec& spec, const VerifyReporter& report);

}  // namespace brisko::deploy
