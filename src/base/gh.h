// The GitHub command-line tool, asked for the token of the account it is logged in to.
// Commands that talk to GitHub (trigger) or hand a token to a release tool (release) use
// it when GITHUB_TOKEN is not set.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "base/error.h"

namespace brisko::gh {

// gh is not on PATH.
inline constexpr std::string_view kErrNotInstalled = "gh-not-installed";

// What `gh auth token` prints, trimmed. An error when gh is not on PATH (code
// kErrNotInstalled), fails, prints nothing or has not answered within BRISKO_GH_TIMEOUT
// (10s by default; gh may wait on a keyring). The token never appears in an error.
Result<std::string> authToken();

std::chrono::milliseconds timeout();

}  // namespace brisko::gh
