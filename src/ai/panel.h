// The review panel: several AI providers asked at once whether a diff may be accepted,
// and whether enough of them approved.
//
// Each provider is asked on a thread of its own that writes only its own verdict slot;
// the slots are read after every thread was joined. The panel has no time-out of its
// own: each request is bounded by the client's (BRISKO_AI_TIMEOUT), so a provider that
// never answers becomes an error verdict instead of holding the panel.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "ai/client.h"
#include "base/context_fwd.h"
#include "base/error.h"

namespace brisko::ai {

// The system text of every review request.
inline constexpr std::string_view kReviewSystem =
    "You review code diffs for correctness, security, and obvious bugs. Respond with one line: either "
    "\"APPROVE\" or \"REJECT: <one-sentence reason>\". No preamble. No markdown. No code blocks.";

// One provider's answer.
struct Verdict {
  std::string Provider;  // the client's provider name, or the name as written when unknown
  bool Approved = false;
  std::string Reason;  // the rejection reason or the unparseable answer
  std::chrono::nanoseconds Latency{0};  // of the request alone
  std::optional<Error> Err;             // set when the provider gave no verdict
};

struct PanelResult {
  std::vector<Verdict> Verdicts;  // one per provider, in the panel's order
  int Approved = 0;
  int Rejected = 0;
  int Errors = 0;
  long long Threshold = 0;  // the threshold applied: the number of providers when the panel's is 0 or less
  bool Consensus = false;
};

struct Panel {
  std::vector<std::string> Providers;  // names as the user wrote them
  long long Threshold = 0;             // approvals needed; 0 or less: all providers

  // Asks every provider about the diff at once and aggregates their verdicts. Without
  // providers: no verdicts, threshold 0, no consensus.
  PanelResult Review(const ContextPtr& ctx, std::string_view diff) const;
};

// Asks one provider (any case of "anthropic"/"claude", "gemini"/"google", "groq", "openai",
// "deepseek"). An unknown name or a missing key gives an error verdict without a request.
Verdict askOne(const ContextPtr& ctx, std::string_view name, std::string_view user);

// The verdict of an answer's first line: "APPROVE..." approves; "REJECT..." rejects with
// what follows as the reason; anything else rejects as "unparseable verdict: <line>".
std::pair<bool, std::string> parseVerdict(std::string_view answer);

// Counts the verdicts: an error is an error whatever else it says; consensus needs no
// error and at least `threshold` approvals.
PanelResult aggregate(std::vector<Verdict> verdicts, long long threshold);

// The document of `review --json`: "approved", "rejected", "errors", "threshold",
// "consensus", "verdicts" (null without providers), each verdict with "provider",
// "approved", "reason" and "error" (left out when empty) and "latency_ms".
nlohmann::ordered_json toJSON(const PanelResult& result);

}  // namespace brisko::ai
