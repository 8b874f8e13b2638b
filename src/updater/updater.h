// The update check: a background refresh asks the npm registry for the latest release at
// most once a day and caches the answer; the banner shown at start-up reads only that
// cache, so no command ever waits on the network for it.
#pragma once

#include <array>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "base/context_fwd.h"
#include "base/error.h"

namespace brisko::updater {

using TimePoint = std::chrono::system_clock::time_point;

// ~/.brisko/update-check.json.
struct cacheEntry {
  std::string LatestVersion;
  std::optional<TimePoint> CheckedAt;  // unset when missing or unreadable
  std::string DismissedFor;
};

// How often the registry is asked.
inline constexpr std::chrono::hours kRefreshInterval{24};

// The notice for standard error, or "" when nothing is to be shown.
std::string Banner(std::string_view current);

// Refreshes the cache from the npm registry's latest-version document when it is due.
void Refresh(std::string_view current);
// The same against a given document address; `timeout` bounds the whole request.
void refreshWith(std::string_view current, const std::string& url, std::chrono::milliseconds timeout);
// The bound of the registry request: BRISKO_UPDATE_CHECK_TIMEOUT, 5s by default.
std::chrono::milliseconds fetchTimeout();

// True when the check is off for this process (opt-out, development build, CI, or
// standard error not a terminal; BRISKO_FORCE_UPDATE_CHECK=1 overrides the last three).
bool shouldSkip(std::string_view current);
bool isCI();
bool isDevBuild(std::string_view version);

using Semver = std::array<long long, 3>;
// "v1.2.3-rc1+meta" -> {1,2,3}; missing parts count as 0; anything else fails.
Result<Semver> parseSemver(std::string_view version);
// True when latest is a higher version than current; false when either does not parse.
bool isNewer(std::string_view latest, std::string_view current);

// Honours FORCE_COLOR, NO_COLOR and whether standard error is a terminal.
bool noColor();
std::string colorize(std::string_view code, std::string_view text);
std::string formatNotice(std::string_view current, std::string_view latest);

// The version text of the registry document at url.
Result<std::string> fetchLatest(const ContextPtr& ctx, const std::string& url, std::chrono::milliseconds timeout);

// An empty entry when the file is missing, unreadable or not valid JSON.
cacheEntry loadCache();
Status saveCache(const cacheEntry& entry);
Result<std::string> cachePath();

}  // namespace brisko::updater
