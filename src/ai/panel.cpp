/*
 * Asks each named provider for a one-line review verdict, turns each answer into a Verdict, counts
 * them into a PanelResult and renders that as JSON. Review builds the user text once, starts one
 * thread per provider, each calling askOne into its own slot, joins them all, then calls
 * aggregate. askOne resolves the name with forceProvider, times only the request and hands the
 * reply to parseVerdict. The threads share the context, the provider list and the user text
 * read-only, and write disjoint verdict slots.
 */
#include "ai/panel.h"

#include <algorithm>
#include <system_error>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/strings.h"

namespace brisko::ai {

Verdict askOne(const ContextPtr& ctx, std::string_view name, std::string_view user) {
  Verdict v;
  // forceProvider only knows lower-case names, so "Claude" is lowered to "claude" first and
  // resolves to the Anthropic client.
  std::optional<Client> client = forceProvider(lower(name));
  if (!client) {
    v.Provider = std::string(name);
    v.Err = Error(fmt::format("unknown provider: {}", name));
    return v;
  }
  v.Provider = client->Provider();
  if (!client->IsConfigured()) {
    v.Err = Error(fmt::format("{}: no API key set", v.Provider));
    return v;
  }
  // The clock starts after the name and key checks, so error verdicts that made no request keep a
  // Latency of 0.
  auto start = std::chrono::steady_clock::now();
  auto answer = client->AskWithSystem(ctx, kReviewSystem, user);
  v.Latency = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start);
  if (!answer) {
    v.Err = answer.error();
    return v;
  }
  auto [approved, reason] = parseVerdict(*answer);
  v.Approved = approved;
  v.Reason = std::move(reason);
  return v;
}

std::pair<bool, std::string> parseVerdict(std::string_view answer) {
  std::string_view line = answer.substr(0, answer.find('\n'));
  line = trimUnicodeSpace(line);
  // Only the first seven characters are uppercased, enough for "APPROVE". So "approved." approves,
  // and "Reject - too broad" rejects: substr(6) gives " - too broad", trimming gives "- too
  // broad", and dropping the leading ":- " characters leaves "too broad".
  const std::string head = upper(line.substr(0, 7));
  if (head.starts_with("APPROVE")) return {true, ""};
  if (head.starts_with("REJECT")) {
    std::string_view reason = trimUnicodeSpace(line.substr(6));
    // When the reason holds only those characters, find_first_not_of gives npos and min clamps it
    // to size, leaving an empty reason.
    reason.remove_prefix(std::min(reason.find_first_not_of(":- "), reason.size()));
    return {false, std::string(reason)};
  }
  return {false, "unparseable verdict: " + std::string(line)};
}

PanelResult aggregate(std::vector<Verdict> verdicts, long long threshold) {
  PanelResult r;
  r.Threshold = threshold;
  for (const Verdict& v : verdicts) {
    if (v.Err) {
      ++r.Errors;
    } else if (v.Approved) {
      ++r.Approved;
    } else {
      ++r.Rejected;
    }
  }
  // With a threshold of 2, answers approve/approve/reject give consensus; approve/approve/error do
  // not, despite two approvals.
  r.Consensus = r.Errors == 0 && r.Approved >= threshold;
  r.Verdicts = std::move(verdicts);
  return r;
}

PanelResult Panel::Review(const ContextPtr& ctx, std::string_view diff) const {
  if (Providers.empty()) return PanelResult{};
  const std::string user = "Review this diff:\n\n" + std::string(diff);
  std::vector<Verdict> verdicts(Providers.size());
  // Example: Threshold 0 with three providers requires all three approvals.
  const long long threshold = Threshold > 0 ? Threshold : static_cast<long long>(Providers.size());

  std::vector<std::thread> tasks;
  tasks.reserve(Providers.size());
  for (size_t i = 0; i < Providers.size(); ++i) {
    // The lambda captures verdicts, Providers, user and ctx by reference; the references stay
    // valid because every thread is joined before the function returns.
    auto ask = [&, i] { verdicts[i] = askOne(ctx, Providers[i], user); };
    try {
      tasks.emplace_back(ask);
    } catch (const std::system_error&) {
      ask();  // no thread to be had: this provider is asked here, the others still run
    }
  }
  for (std::thread& t : tasks) t.join();
  return aggregate(std::move(verdicts), threshold);
}

nlohmann::ordered_json toJSON(const PanelResult& result) {
  nlohmann::ordered_json doc = nlohmann::ordered_json::object();
  doc["approved"] = result.Approved;
  doc["rejected"] = result.Rejected;
  doc["errors"] = result.Errors;
  doc["threshold"] = result.Threshold;
  doc["consensus"] = result.Consensus;
  if (result.Verdicts.empty()) {
    doc["verdicts"] = nullptr;
    return doc;
  }
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const Verdict& v : result.Verdicts) {
    nlohmann::ordered_json item = nlohmann::ordered_json::object();
    item["provider"] = v.Provider;
    item["approved"] = v.Approved;
    if (!v.Reason.empty()) item["reason"] = v.Reason;
    if (v.Err && !v.Err->message().empty()) item["error"] = v.Err->message();
    // Latency is truncated to whole milliseconds: 1,999,999 ns becomes 1.
    item["latency_ms"] = std::chrono::duration_cast<std::chrono::milliseconds>(v.Latency).count();
    list.push_back(std::move(item));
  }
  doc["verdicts"] = std::move(list);
  return doc;
}

}  // namespace brisko::ai
