/*
 * Checks that a deployed address answers as expected, and extracts that address from a tool's
 * output. verifyDeployment builds a matcher from spec.expect once, then calls checkVerifyOnce up
 * to spec.attempts times through one shared client. Each step is reported through the reporter:
 * Started first, Retrying after each failed attempt that is not the last, and finally Passed,
 * Failed or Cancelled. Between attempts, pauseEnded waits in 100 ms slices, so an interrupt or an
 * ended context stops the loop within about one slice.
 */
#include "deploy/verify.h"

#include <re2/re2.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <limits>
#include <memory>
#include <optional>

#include <fmt/format.h>

#include "base/context.h"
#include "base/http.h"
#include "base/process.h"
#include "base/settings.h"

namespace brisko::deploy {

namespace {

// The maximum body size given to the shared client as maxBody: 64 KiB.
constexpr size_t kVerifyBodyLimit = 64 * 1024;
// Characters that end an address in command output (ESC starts a colour code).
constexpr std::string_view kURLEnd = " \t\"')]\r\x1b";

// Waits the interval between attempts in short waits: true when the context ended, or an
// interrupt that the run catches (base/process.h) came, either of which ends it.
bool pauseEnded(const ContextPtr& ctx, Context::Duration interval) {
  using Clock = std::chrono::steady_clock;
  constexpr std::chrono::milliseconds kSlice{100};
  // The deadline is fixed once, and the last slice is shortened: an interval of 250 ms sleeps 100,
  // 100, then 50 ms.
  const auto until = Clock::now() + interval;
  for (;;) {
    // The interrupt check runs before every slice, so an interrupt is noticed within about 100 ms.
    if (proc::interrupted() != 0) return true;
    const auto left = until - Clock::now();
    if (left <= Clock::duration::zero()) return false;
    if (ctx->sleepFor(std::min<Context::Duration>(left, kSlice))) return true;
  }
}

const http::Client& verifyClient() {
  // Built on the first call only, so BRISKO_VERIFY_TIMEOUT is read once; later changes to it have
  // no effect on this client.
  static const http::Client client(http::Options{
      .timeout = verifyRequestTimeout(),
      .followRedirects = true,
      .maxBody = kVerifyBodyLimit,
  });
  return client;
}

// Go's strconv.Atoi: optional sign, decimal digits, no blanks, within int range.
std::optional<int> parseInt(std::string_view s) {
  if (s.empty()) return std::nullopt;
  bool neg = false;
  if (s[0] == '+' || s[0] == '-') {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  // Rejects "", "+", "-", "+-5" and " 5"; the sign has already been removed, so from_chars sees
  // only digits.
  if (s.empty() || s[0] < '0' || s[0] > '9') return std::nullopt;
  long long v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // A trailing non-digit ("12a") leaves end short of the end and is rejected; a number too large
  // for long long gives out_of_range and is rejected too.
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  if (neg) v = -v;
  // "3000000000" fits in long long but not in int, so it gives nullopt.
  if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max()) return std::nullopt;
  return static_cast<int>(v);
}

}  // namespace

std::chrono::milliseconds verifyRequestTimeout() {
  // Defaults to 10 seconds when the setting is absent.
  return settings::durationSetting("BRISKO_VERIFY_TIMEOUT", std::chrono::seconds(10));
}

std::string extractDeployURL(std::string_view output) {
  std::string found;
  size_t start = 0;
  while (start <= output.size()) {
    size_t nl = output.find('\n', start);
    std::string_view line = output.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    size_t at = line.find("https://");
    if (at != std::string_view::npos) {
      std::string_view token = line.substr(at);
      size_t end = token.find_first_of(kURLEnd);
      found = std::string(token.substr(0, end));
    }
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return found;
}

namespace {

// Any 2xx or 3xx status counts as a good answer.
bool goodStatus(int status) { return status >= 200 && status < 400; }

}  // namespace

ExpectMatcher buildExpectMatcher(const std::string& expect) {
  if (expect.empty()) {
    return [](int status, std::string_view) { return std::pair{goodStatus(status), fmt::format("status={}", status)}; };
  }
  // Text that parses as a whole integer ("200", "+200") compares the status exactly; " 200" fails
  // to parse and is treated as a regex.
  if (auto want = parseInt(expect)) {
    return [want = *want](int status, std::string_view) {
      return std::pair{status == want, fmt::format("status={} want {}", status, want)};
    };
  }
  RE2::Options opts;
  opts.set_log_errors(false);
  auto re = std::make_shared<RE2>(expect, opts);
  // An invalid pattern gives a matcher that always fails, so every attempt fails with the same
  // message and the run ends in Failed.
  if (!re->ok()) {
    return [expect](int, std::string_view) { return std::pair{false, "invalid expect regex: " + expect}; };
  }
  // An error page can hold the expected text ("NOT OK" holds "OK"): the body counts only
  // on an answer that is not an error.
  return [re, expect](int status, std::string_view body) {
    // The body is checked before the status, so an error page whose body does not match reports
    // "body no match" rather than the status range.
    if (!RE2::PartialMatch(body, *re)) return std::pair{false, fmt::format("status={} body no match", status)};
    if (!goodStatus(status)) return std::pair{false, fmt::format("status={} want 200-399", status)};
    return std::pair{true, "body matches " + expect};
  };
}

std::pair<bool, std::string> checkVerifyOnce(const ContextPtr& ctx, const std::string& url,
                                             const ExpectMatcher& matcher) {
  auto resp = verifyClient().get(url, {}, ctx);
  // A request that gets no answer fails the attempt, with the client's error as its message.
  if (!resp) return {false, resp.error().message()};
  return matcher(resp->status, resp->body);
}

bool verifyDeployment(const ContextPtr& ctx, const VerifySpec& spec, const VerifyReporter& report) {
  using Kind = VerifyEvent::Kind;
  ExpectMatcher matcher = buildExpectMatcher(spec.expect);
  report({Kind::Started, 0, ""});
  // Attempts count from 1; with spec.attempts of 0 or less, one attempt still runs. Example: with
  // 3 attempts that all fail, attempts 1 and 2 are reported as Retrying and attempt 3 as Failed.
  for (std::int64_t a = 1;; ++a) {
    auto [ok, msg] = checkVerifyOnce(ctx, spec.url, matcher);
    if (ok) {
      report({Kind::Passed, a, std::move(msg)});
      return true;
    }
    if (a >= spec.attempts) {
      report({Kind::Failed, a, std::move(msg)});
      return false;
    }
    report({Kind::Retrying, a, std::move(msg)});
    // No pause follows the last attempt, since the Failed branch above has already returned.
    if (pauseEnded(ctx, std::chrono::duration_cast<Context::Duration>(spec.interval))) {
      report({Kind::Cancelled, a, ""});
      return false;
    }
  }
}

}  // namespace brisko::deploy
