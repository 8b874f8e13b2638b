/*
 * Runs `gh auth token` under a time limit and returns its trimmed output, turning a missing gh, a
 * timeout, a failed run or empty output each into its own error.
 */
#include "base/gh.h"

#include "base/gotext.h"
#include "base/process.h"
#include "base/settings.h"
#include "base/strings.h"

namespace brisko::gh {

std::chrono::milliseconds timeout() { return settings::durationSetting("BRISKO_GH_TIMEOUT", std::chrono::seconds(10)); }

Result<std::string> authToken() {
  if (!proc::lookPath("gh")) return fail("gh CLI not installed", std::string(kErrNotInstalled));
  proc::Options o;
  o.argv = {"gh", "auth", "token"};
  o.mergeOutput = false;  // what gh says on standard error is not the token
  o.timeout = timeout();
  proc::Result r = proc::run(o);
  // The timeout is checked before ok() so that a gh left waiting, on a keyring for instance, is
  // reported with the time limit rather than as a failed run.
  if (r.timedOut) return fail("gh auth token: no answer within " + gotext::formatDuration(timeout()));
  if (!r.ok()) return fail("gh auth token: " + r.describe());
  std::string token(trimSpace(r.out));
  if (token.empty()) return fail("gh auth token: no token printed");
  return token;
}

}  // namespace brisko::gh
