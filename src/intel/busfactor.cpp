/*
 * Builds per-file authorship counts from git history. ComputeBusFactor runs git log with
 * busFactorGitArgs, parseGitLog walks the output, and addTouch counts each file line under the
 * current commit's author and time. The resulting path-keyed table is filtered by Hotspots or
 * written out by busFactorJSON and hotspotsJSON. Times travel as Unix seconds and become ISO-8601
 * UTC text only in formatTimeUTC, which uses civilFromDays.
 */
#include "intel/busfactor.h"

#include <algorithm>
#include <ctime>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "base/git.h"
#include "base/json.h"
#include "base/process.h"
#include "base/strings.h"

namespace brisko::intel {

namespace {

// The explicit length 7 keeps the trailing NUL; a plain literal would stop at it and match any
// line starting with COMMIT.
constexpr std::string_view kHeader{"COMMIT\0", 7};

// Proleptic Gregorian date of a day count since 1970-01-01.
void civilFromDays(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
  // Day 0 traces to era 4, doe 135080, yoe 369, doy 306 and mp 10, so d = 1, m = 1 and y = 369 +
  // 1600 + 1 = 1970.
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y = static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2 ? 1 : 0);
}

// ordered_json keeps keys in insertion order: path, authors, total, bus_factor, last_touched.
nlohmann::ordered_json toJson(const AuthorDistribution& d) {
  nlohmann::ordered_json authors = nlohmann::ordered_json::object();
  for (const auto& [name, n] : d.Authors) authors[name] = n;
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["path"] = d.Path;
  j["authors"] = std::move(authors);
  j["total"] = d.Total;
  j["bus_factor"] = d.BusFactor;
  j["last_touched"] = formatTimeUTC(d.LastTouched);
  return j;
}

}  // namespace

std::int64_t unixFromDigits(std::string_view digits) {
  std::int64_t n = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return kZeroTime;
    // n * 10 + digit stays within INT64_MAX exactly when n <= (INT64_MAX - digit) / 10, so
    // overflow is caught before multiplying.
    if (n > (INT64_MAX - (c - '0')) / 10) return kZeroTime;
    n = n * 10 + (c - '0');
  }
  return n;
}

void addTouch(BusFactorTable& table, const std::string& path, const std::string& author, std::int64_t t) {
  // try_emplace creates the entry only on the first touch of a path, and Path is set only then.
  auto [it, fresh] = table.try_emplace(path);
  AuthorDistribution& d = it->second;
  if (fresh) d.Path = path;
  d.Authors[author]++;
  d.Total++;
  if (t > d.LastTouched) d.LastTouched = t;
  // Refreshed on every touch, BusFactor always equals the number of distinct author keys.
  d.BusFactor = static_cast<long long>(d.Authors.size());
}

BusFactorTable parseGitLog(std::string_view out) {
  BusFactorTable table;
  std::string author;
  std::int64_t when = kZeroTime;
  for (auto raw : splitLines(out)) {
    // Trimming lets the blank separator lines between commits be skipped.
    std::string_view line = trimUnicodeSpace(raw);
    if (line.empty()) continue;
    if (line.substr(0, kHeader.size()) == kHeader) {
      // COMMIT, the author, the time; the time keeps any further NUL bytes.
      size_t a = kHeader.size() - 1;
      size_t b = line.find('\0', a + 1);
      if (b == std::string_view::npos) continue;  // too few parts: nothing changes
      author = std::string(line.substr(a + 1, b - a - 1));
      // author and when stay set for the file lines that follow, up to the next header.
      when = unixFromDigits(line.substr(b + 1));
      continue;
    }
    // A file line seen before any header with an author is dropped.
    if (!author.empty()) addTouch(table, git::gitPath(line), author, when);
  }
  return table;
}

std::vector<std::string> busFactorGitArgs(std::chrono::nanoseconds lookback,
                                          std::chrono::system_clock::time_point now) {
  std::vector<std::string> args = {"log", "--name-only", "--format=COMMIT%x00%an%x00%at"};
  if (lookback.count() > 0) {
    auto from = now - std::chrono::duration_cast<std::chrono::system_clock::duration>(lookback);
    std::time_t t = std::chrono::system_clock::to_time_t(from);
    std::tm tm{};
    ::localtime_r(&t, &tm);
    args.push_back(fmt::format("--since={:04d}-{:02d}-{:02d}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday));
  }
  return args;
}

Result<BusFactorTable> ComputeBusFactor(const std::string& folder, std::chrono::nanoseconds lookback,
                                        const ContextPtr& ctx) {
  proc::Options o;
  o.argv = {"git"};
  auto args = git::gitPathArgs(busFactorGitArgs(lookback, std::chrono::system_clock::now()));
  o.argv.insert(o.argv.end(), args.begin(), args.end());
  o.dir = folder;
  // Standard error is kept apart so only git's standard output is parsed.
  o.mergeOutput = false;
  o.ctx = ctx;
  proc::Result r = proc::run(o);
  // On failure the error text comes from r.describe(), and no partial table is returned.
  if (!r.ok()) return fail(r.describe());
  return parseGitLog(r.out);
}

std::vector<AuthorDistribution> Hotspots(const BusFactorTable& table, long long limit) {
  std::vector<AuthorDistribution> out;
  for (const auto& [path, d] : table) {
    // addTouch always gives an entry at least one author, so BusFactor < 2 means exactly one.
    if (d.BusFactor < 2 && d.Total > 5) out.push_back(d);
  }
  // The table walk is in path order already; a stable sort keeps it for equal totals.
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.Total > b.Total; });
  // A limit of 0 or less keeps every entry.
  if (limit > 0 && static_cast<unsigned long long>(limit) < out.size()) out.resize(static_cast<size_t>(limit));
  return out;
}

std::string topAuthor(const AuthorDistribution& d) {
  std::string best;
  long long most = 0;
  for (const auto& [name, n] : d.Authors) {
    // The strict > keeps the earlier name on ties; an empty map gives "".
    if (n > most) {
      best = name;
      most = n;
    }
  }
  return best;
}

std::string formatTimeUTC(std::int64_t s) {
  std::int64_t days = s / 86400, rem = s % 86400;
  // Division truncates toward zero, so negative times are moved back one day: -1 gives days -1 and
  // rem 86399, that is 1969-12-31T23:59:59Z.
  if (rem < 0) {
    rem += 86400;
    --days;
  }
  std::int64_t y = 0;
  unsigned m = 0, d = 0;
  civilFromDays(days, y, m, d);
  return fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}Z", y, m, d, rem / 3600, rem / 60 % 60, rem % 60);
}

std::string busFactorJSON(const BusFactorTable& table) {
  // Written piece by piece: the table is already in key order, and an ordered JSON
  // object would look every key up linearly.
  std::string out = "{";
  for (const auto& [path, d] : table) {
    // Anything after the opening brace means an entry was written, so a comma is needed; an empty
    // table gives "{}".
    if (out.size() > 1) out += ',';
    out += json::quoteString(path);
    out += ':';
    out += json::dump(toJson(d));
  }
  out += '}';
  return out;
}

std::string hotspotsJSON(const std::vector<AuthorDistribution>& list) {
  // An empty list is written as null, not as an empty array.
  if (list.empty()) return "null";
  nlohmann::ordered_json j = nlohmann::ordered_json::array();
  for (const auto& d : list) j.push_back(toJson(d));
  return json::dump(j);
}

}  // namespace brisko::intel
