// Small git queries shared by several commands.
#pragma once

#include <string>
#include <string_view>

namespace brisko {

// "owner/repo" of the origin remote of the current folder's repository; "" when it
// cannot be told.
std::string gitRemoteRepo();
// The slug of one remote address (the parsing half of gitRemoteRepo).
std::string repoSlugFromRemote(std::string_view remote);

// The current branch of the current folder; "main" when git fails.
std::string currentBranch();
// The current branch of a folder; "unknown" when git fails ("HEAD" on a detached head).
std::string gitBranch(const std::string& dir);

}  // namespace brisko
