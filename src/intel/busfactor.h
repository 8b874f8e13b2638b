// Bus-factor analytics over the git history: per file, who touched it how often, and
// which files only one person keeps changing.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/context_fwd.h"
#include "base/error.h"

namespace brisko::intel {

// Times are Unix seconds in UTC. kZeroTime is the year-1 "no time" value, written
// as 0001-01-01T00:00:00Z.
inline constexpr std::int64_t kZeroTime = -62135596800;

struct AuthorDistribution {
  std::string Path;                          // as git prints it, relative to the repository root
  std::map<std::string, long long> Authors;  // author name -> touches
  long long Total = 0;                       // touches (commit-file pairs)
  long long BusFactor = 0;                   // distinct authors
  std::int64_t LastTouched = kZeroTime;      // latest author time
};

using BusFactorTable = std::map<std::string, AuthorDistribution>;

// Decimal digits as Unix seconds; kZeroTime for any other character or a value too
// large for 64 bits. "" is 0 (the Unix epoch).
std::int64_t unixFromDigits(std::string_view digits);

// Counts one touch of path by author at time t.
void addTouch(BusFactorTable& table, const std::string& path, const std::string& author, std::int64_t t);

// Reads the output of git log --name-only --format=COMMIT%x00%an%x00%at. Files of a
// commit without an author name count for nobody.
BusFactorTable parseGitLog(std::string_view out);

// The git arguments for a look-back: nothing older than the local date of now minus the
// look-back; the whole history when the look-back is 0 or less.
std::vector<std::string> busFactorGitArgs(std::chrono::nanoseconds lookback,
                                          std::chrono::system_clock::time_point now);

// Runs git log in folder; a failing git (not a repository, no git) is the error.
Result<BusFactorTable> ComputeBusFactor(const std::string& folder, std::chrono::nanoseconds lookback,
                                        const ContextPtr& ctx = nullptr);

// The risky files: a single author and more than 5 touches, most touched first, equal
// totals by path; at most limit entries when 0 < limit.
std::vector<AuthorDistribution> Hotspots(const BusFactorTable& table, long long limit);

// The author with the most touches; among equal counts the first in name order.
std::string topAuthor(const AuthorDistribution& d);

// "2006-01-02T15:04:05Z".
std::string formatTimeUTC(std::int64_t unixSeconds);

// Compact JSON: the table as an object keyed by path; the list as an array (null
// when empty).
std::string busFactorJSON(const BusFactorTable& table);
std::string hotspotsJSON(const std::vector<AuthorDistribution>& list);

}  // namespace brisko::intel
