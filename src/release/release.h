// Local releases through the outside release tool goreleaser: the checks that the
// repository and machine are ready, the tokens the tool needs, its arguments, its run,
// and the price of the same build on hosted CI.
#pragma once

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "base/context_fwd.h"
#include "base/error.h"

namespace brisko::release {

using EnvList = std::vector<std::pair<std::string, std::string>>;

// The tag on the current commit of the repository in dir (the current folder when
// empty), "snapshot" when it has none.
std::string currentTag(const std::string& dir = "");

// Each check prints its line: a green mark and what was found, or the warnings and hints
// that go with its error.
Status checkGitClean(const std::string& dir);
Status checkTagExists(const std::string& dir);
Status checkGoreleaserInstalled(const std::string& dir);
Status checkGitHubToken(const std::string& dir);
Status checkGoreleaserConfig(const std::string& dir);
// The five checks in that order, up to the first that fails.
Status checkReleasePrereqs(const std::string& dir);

// The variables the release tool needs on top of this process's environment: GITHUB_TOKEN
// from gh when it is not set (announced on standard output), and HOMEBREW_TAP_GITHUB_TOKEN
// from GITHUB_TOKEN when only that is set. The process's own environment is left alone.
EnvList ensureReleaseTokens();

// "release", "--clean", then "--snapshot --skip=publish" for a dry run, else
// "--skip=publish" when publishing is skipped, else "--skip=scoop,homebrew" without brew.
std::vector<std::string> buildReleaseArgs(bool dryRun, bool skipPublish, bool skipBrew);

// Runs goreleaser in dir with the extra variables, its output going straight to this
// process's terminal; "goreleaser failed: <how it ended>" when it does not succeed.
Status runGoreleaser(const ContextPtr& ctx, const std::vector<std::string>& args, const std::string& dir,
                     const EnvList& env);

// Six hosted matrix builds at 0.008 a minute each for a build as long as elapsed, at
// least 0.5.
double hostedBuildCost(std::chrono::nanoseconds elapsed);

}  // namespace brisko::release
