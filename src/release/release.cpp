/*
 * Runs the checks before a local goreleaser release, builds the tool's environment and arguments,
 * starts it, and prices the same build on hosted CI. checkReleasePrereqs runs the five checks in a
 * fixed order and stops at the first failure; each prints a check-marked line on success or its
 * hints on failure. A caller then combines ensureReleaseTokens, buildReleaseArgs and
 * runGoreleaser, and the tokens are laid over the inherited environment rather than set in it.
 * Every check takes the repository folder, empty meaning the working folder, though the tool and
 * token checks ignore it.
 */
#include "release/release.h"

#include <fmt/format.h>

#include "base/fs.h"
#include "base/gh.h"
#include "base/git.h"
#include "base/process.h"
#include "base/settings.h"
#include "base/strings.h"
#include "cli/cli.h"

namespace brisko::release {

namespace {

// Callers pass text that starts with a space, so the mark and the words stay apart.
void found(std::string_view what) { cli::Info(std::string(cli::CheckMark) + std::string(what)); }

// An empty dir means the working folder, so the bare name comes back; otherwise one slash joins
// them, e.g. "repo" and ".goreleaser.yml" give "repo/.goreleaser.yml".
std::string inDir(const std::string& dir, const std::string& name) { return dir.empty() ? name : dir + "/" + name; }

// Printed only when neither config name exists and just before the failure is returned, which is
// why that failure's message can point at "suggestions above".
void printConfigSuggestions() {
  cli::Print("\n");
  cli::Error(".goreleaser.yml not found");
  cli::Print("\n");
  cli::Info(cli::Bold("brisko release") + " is for distributing Go CLI binaries via goreleaser.");
  cli::Info("It cross-compiles for 6 platforms, creates a GitHub Release,");
  cli::Info("and updates the Homebrew tap. If that's not what you need:");
  cli::Print("\n");
  cli::Info("  " + cli::Blue("brisko run --with-deploy") + "  Run CI + deploy your app locally");
  cli::Info("  " + cli::Blue("brisko deploy") + "             Deploy only (skip CI stages)");
  cli::Info("  " + cli::Blue("goreleaser init") + "           Create a .goreleaser.yml if you DO want binary releases");
  cli::Print("\n");
}

}  // namespace

// --exact-match accepts only a tag on the current commit, not the nearest earlier one; an empty
// answer for any reason becomes "snapshot".
std::string currentTag(const std::string& dir) {
  std::string tag = git::gitQuery({"describe", "--tags", "--exact-match"}, dir);
  return tag.empty() ? "snapshot" : tag;
}

Status checkGitClean(const std::string& dir) {
  // No result at all means git itself failed, which is read as not a repository; porcelain output
  // has a line per changed or untracked file, so any non-blank output is unclean.
  auto status = git::gitOutput({"status", "--porcelain"}, dir);
  if (!status) return fail("not a git repository");
  if (!trimSpace(*status).empty()) return fail("working directory is not clean — commit or stash changes first");
  found(" Git working directory is clean");
  return {};
}

Status checkTagExists(const std::string& dir) {
  // Asks git directly instead of using currentTag, so an untagged commit fails here instead of
  // becoming "snapshot".
  if (!git::gitOutput({"describe", "--tags", "--exact-match"}, dir)) {
    cli::Warn("Current commit is not tagged");
    cli::Info("Create a tag first: git tag -a v1.0.0 -m \"release v1.0.0\"");
    return fail("no tag on current commit — run: git tag -a <version> -m \"<message>\"");
  }
  found(fmt::format(" Tag found: {}", cli::Bold(currentTag(dir))));
  return {};
}

Status checkGoreleaserInstalled(const std::string&) {
  if (!proc::lookPath("goreleaser")) {
    cli::Warn("goreleaser is not installed");
    cli::Info("Install with one of:");
    cli::Info("  brew install goreleaser");
    cli::Info("  go install github.com/goreleaser/goreleaser/v2@latest");
    return fail("goreleaser not found in PATH");
  }
  found(" goreleaser installed");
  return {};
}

Status checkGitHubToken(const std::string&) {
  // The environment variable wins and gh is asked only when it is empty; an empty value counts as
  // unset.
  if (!settings::env("GITHUB_TOKEN").empty()) {
    found(" GITHUB_TOKEN set");
    return {};
  }
  auto token = gh::authToken();
  if (token) {
    found(" GitHub token available via gh CLI");
    return {};
  }
  // The gh error separates a missing gh from one that is present but not logged in, so each gets
  // its own hint.
  if (token.error().is(gh::kErrNotInstalled)) return fail("GITHUB_TOKEN not set and gh CLI not installed");
  return fail("GITHUB_TOKEN not set — run: gh auth login");
}

Status checkGoreleaserConfig(const std::string& dir) {
  // Both spellings are accepted, .yml tried first; the first one present is reported.
  for (const char* name : {".goreleaser.yml", ".goreleaser.yaml"}) {
    if (fs::exists(inDir(dir, name))) {
      found(fmt::format(" Found {}", name));
      return {};
    }
  }
  printConfigSuggestions();
  return fail("no .goreleaser.yml — see suggestions above");
}

Status checkReleasePrereqs(const std::string& dir) {
  // Order matters: the first failing check's status is returned, and the later checks neither run
  // nor print.
  for (auto check : {checkGitClean, checkTagExists, checkGoreleaserInstalled, checkGitHubToken, checkGoreleaserConfig}) {
    if (auto st = check(dir); !st) return st;
  }
  return {};
}

EnvList ensureReleaseTokens() {
  EnvList env;
  std::string github = settings::env("GITHUB_TOKEN");
  if (github.empty()) {
    // A gh token is exported only when the process lacks GITHUB_TOKEN, since an existing one is
    // inherited anyway; a gh failure is silent and leaves it out.
    if (auto token = gh::authToken()) {
      github = *token;
      env.emplace_back("GITHUB_TOKEN", github);
      cli::Info("Using GitHub token from gh CLI");
    }
  }
  // Filled from the effective GitHub token of either source, and only when the tap variable is
  // unset.
  if (settings::env("HOMEBREW_TAP_GITHUB_TOKEN").empty() && !github.empty()) {
    env.emplace_back("HOMEBREW_TAP_GITHUB_TOKEN", github);
  }
  return env;
}

std::vector<std::string> buildReleaseArgs(bool dryRun, bool skipPublish, bool skipBrew) {
  // The flags are exclusive in this order: a dry run overrides both skips, and skipBrew counts
  // only when publishing is not skipped.
  std::vector<std::string> args{"release", "--clean"};
  if (dryRun) {
    args.insert(args.end(), {"--snapshot", "--skip=publish"});
  } else if (skipPublish) {
    args.emplace_back("--skip=publish");
  } else if (skipBrew) {
    args.emplace_back("--skip=scoop,homebrew");
  }
  return args;
}

Status runGoreleaser(const ContextPtr& ctx, const std::vector<std::string>& args, const std::string& dir,
                     const EnvList& env) {
  proc::Options o;
  o.argv = {"goreleaser"};
  o.argv.insert(o.argv.end(), args.begin(), args.end());
  o.dir = dir;
  // Overlay adds env on top of the inherited environment; output is not captured, so the error
  // carries only r.describe().
  o.envMode = proc::EnvMode::Overlay;
  o.env = env;
  o.inheritStdout = true;
  o.inheritStderr = true;
  o.ctx = ctx;
  proc::Result r = proc::run(o);
  if (!r.ok()) return fail("goreleaser failed: " + r.describe());
  return {};
}

// Minutes stay fractional: 90 s gives 1.5 minutes, 0.012 per build, times 6 is 0.072, raised to
// the 0.5 floor; 20 minutes gives 0.16 × 6 = 0.96.
double hostedBuildCost(std::chrono::nanoseconds elapsed) {
  using namespace std::chrono_literals;
  // Whole minutes come from exact integer division; only the remaining nanoseconds are turned into
  // a fraction of 60e9.
  const auto whole = elapsed / 1min;
  const auto rest = elapsed % 1min;
  const double minutes = static_cast<double>(whole) + static_cast<double>(rest.count()) / 60e9;
  double cost = 0.008 * minutes;
  cost *= 6;
  return cost < 0.5 ? 0.5 : cost;
}

}  // namespace brisko::release
