// A skill's marketplace statistics from the vendor API.
#include <cstdint>
#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/http.h"
#include "base/json.h"
#include "base/settings.h"
#include "base/strings.h"
#include "skill/skill.h"

namespace brisko::skill {

namespace {

using namespace std::chrono_literals;

// Every decode failure here starts with "decode stats: ", whether it comes from the JSON parser or
// from a field check.
Error decodeError(std::string_view what) { return Error(fmt::format("decode stats: {}", what)); }

// A whole number as a Go int reads it: a JSON integer within 64 bits; null leaves zero.
Status readWhole(const nlohmann::json& obj, const char* key, long long& out) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return ok();
  // The library marks non-negative integers as unsigned, so those are checked against the long
  // long maximum: 9223372036854775808 is out of range, and negatives take the signed branch.
  // Floats such as 3.5 and strings fail as not whole.
  if (it->is_number_unsigned()) {
    auto v = it->get<std::uint64_t>();
    if (v > static_cast<std::uint64_t>(std::numeric_limits<long long>::max())) {
      return fail(decodeError(fmt::format("{} out of range", key)));
    }
    out = static_cast<long long>(v);
    return ok();
  }
  if (it->is_number_integer()) {
    out = it->get<std::int64_t>();
    return ok();
  }
  return fail(decodeError(fmt::format("{} is not a whole number", key)));
}

// An absent or null key leaves out unchanged; any non-string is an error.
Status readText(const nlohmann::json& obj, const char* key, std::string& out) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return ok();
  if (!it->is_string()) return fail(decodeError(fmt::format("{} is not a string", key)));
  out = it->get<std::string>();
  return ok();
}

}  // namespace

std::chrono::milliseconds statsTimeout() { return settings::durationSetting("BRISKO_SKILL_STATS_TIMEOUT", 8s); }

Result<skillStats> decodeSkillStats(std::string_view body) {
  auto parsed = json::parse(body);
  if (!parsed) return fail(decodeError(parsed.error().message()));
  skillStats s;
  const nlohmann::json& j = *parsed;
  // A JSON null answer gives all-zero statistics with an empty id.
  if (j.is_null()) return s;
  if (!j.is_object()) return fail(decodeError("the answer is not a JSON object"));

  // The counts are read in this order, and the first bad one ends the decode.
  for (auto [key, field] : {std::pair{"upvotes_count", &s.UpvotesCount},
                            {"comments_count", &s.CommentsCount},
                            {"usage_count_30d", &s.UsageCount30d},
                            {"usage_count_all_time", &s.UsageCountAll},
                            {"my_usage_count", &s.MyUsageCount}}) {
    if (auto st = readWhole(j, key, *field); !st) return fail(st.error());
  }
  if (auto st = readText(j, "skill_id", s.SkillID); !st) return fail(st.error());

  auto users = j.find("top_users_30d");
  if (users == j.end() || users->is_null()) return s;
  if (!users->is_array()) return fail(decodeError("top_users_30d is not a list"));
  for (const auto& entry : *users) {
    skillTopUse use;
    // A null entry is kept as an empty user with 0 uses, so the list has as many entries as the
    // answer.
    if (!entry.is_null()) {
      if (!entry.is_object()) return fail(decodeError("an entry of top_users_30d is not an object"));
      if (auto st = readText(entry, "user_sub", use.UserSub); !st) return fail(st.error());
      if (auto st = readWhole(entry, "uses", use.Uses); !st) return fail(st.error());
    }
    s.TopUsers30d.push_back(std::move(use));
  }
  return s;
}

Result<skillStats> fetchSkillStats(std::string_view id, const std::string& token) {
  // The id becomes a path segment of a request that carries the login token.
  if (!ValidID(id)) return fail(InvalidIDError(id));
  std::string url = fmt::format("{}/api/skills/{}/stats", settings::vendorApiURL(), http::pathEscape(id));
  http::Headers headers;
  // An empty token sends the request without an Authorization header.
  if (!token.empty()) headers.emplace_back("Authorization", "Bearer " + token);

  http::Options opts;
  opts.timeout = statsTimeout();
  opts.maxBody = kStatsBodyLimit;
  // The body is read up to kStatsBodyLimit; the client flags a cut body as truncated rather than
  // failing.
  auto resp = http::Client(opts).get(std::move(url), std::move(headers));
  if (!resp) return fail(resp.error());
  if (resp->status >= 400) {
    // The body goes to the terminal: no escape sequence of the server's gets through.
    return fail(fmt::format("stats {}: {}", resp->status, escapeControls(trimSpace(resp->body), "\n\t")));
  }
  // Checked only after the status, so an error page that was cut short is still shown. With the 64
  // KiB limit the message reads "larger than 64 KiB".
  if (resp->truncated) return fail(decodeError(fmt::format("the answer is larger than {} KiB", kStatsBodyLimit >> 10)));
  return decodeSkillStats(resp->body);
}

}  // namespace brisko::skill
