/*
 * Finds the act executable, asks it for its version and reads the version number from the reply.
 * Version runs `act --version` as a child process, bounded by a time-out and an output cap. It
 * then hands the merged output to parseVersion. InstallHint only builds the text shown to a user
 * who has no act.
 */
#include <re2/re2.h>

#include "actions/actions.h"
#include "base/context.h"
#include "base/gotext.h"
#include "base/process.h"
#include "base/settings.h"

namespace brisko::actions {

namespace {

// 10000 ms, used when BRISKO_ACT_VERSION_TIMEOUT does not set another bound.
constexpr std::chrono::milliseconds kDefaultVersionTimeout{10000};
// act prints one short line; a broken binary that floods must not fill memory.
constexpr std::size_t kVersionOutputLimit = 64 * 1024;

}  // namespace

Result<std::string> ActBinary() {
  auto path = proc::lookPath("act");
  if (!path) return fail(ErrActNotFound());
  return *path;
}

Result<ActVersion> parseVersion(std::string_view output) {
  // Compiled once on the first call and never freed. PartialMatch finds the pattern anywhere in
  // the output, so "act version 0.2.61\n" gives 0, 2 and 61.
  static const RE2* const re = new RE2(R"(act version (\d+)\.(\d+)\.(\d+))");
  ActVersion v;
  // A number too large for an int fails the match as well.
  if (!RE2::PartialMatch(output, *re, &v.major, &v.minor, &v.patch)) {
    return fail("could not parse act version from " + gotext::quote(output));
  }
  return v;
}

Result<ActVersion> Version(const ContextPtr& ctx) {
  auto act = ActBinary();
  if (!act) return fail(act.error());
  proc::Options o;
  o.argv = {*act, "--version"};
  o.mergeOutput = true;
  o.tailLimit = kVersionOutputLimit;
  // A null context falls back to the background context, so the time-out still applies.
  o.ctx = (ctx ? ctx : Context::background())
              ->withTimeout(settings::durationSetting("BRISKO_ACT_VERSION_TIMEOUT", kDefaultVersionTimeout));
  proc::Result r = proc::run(o);
  if (!r.ok()) {
    // For a time-out or cancellation, the context's own error message is reported when it has one;
    // otherwise the process result describes the failure.
    const bool ended = (r.timedOut || r.cancelled) && o.ctx->err();
    return fail("act --version failed: " + (ended ? o.ctx->err()->message() : r.describe()));
  }
  // Standard error is merged into out, so the version line is found whichever stream act writes it
  // to.
  return parseVersion(r.out);
}

std::string InstallHint() {
  return "Brisko workflow execution requires the `act` runtime.\n"
         "Install it with one of:\n"
         "  brew install act                       # macOS\n"
         "  gh extension install nektos/gh-act     # GitHub CLI\n"
         "  curl -fsSL " +
         std::string(settings::kDefaultGitHubRawURL) +
         "/nektos/act/master/install.sh | sudo bash\n"
         "Then re-run your command.";
}

}  // namespace brisko::actions
