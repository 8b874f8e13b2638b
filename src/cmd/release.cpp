// brisko release: a release built and published from this machine by goreleaser, after
// checking that the repository and machine are ready, with what it saved against hosted CI.
#include <chrono>

#include <fmt/format.h>

#include "base/flags.h"
#include "base/git.h"
#include "base/gotext.h"
#include "cli/cli.h"
#include "cmd/commands.h"
#include "release/release.h"

namespace brisko {

namespace {

using namespace std::chrono_literals;

// Checked before anything runs: a misspelt --dry-run must never publish. Words that are
// not flags are ignored.
const std::vector<flagSpec>& releaseFlags() {
  static const std::vector<flagSpec> flags = {
      {.name = "--dry-run", .aliases = {"-n"}, .help = "build but don't publish to GitHub/npm/brew"},
      {.name = "--skip-publish", .help = "skip npm + GitHub release publish"},
      {.name = "--skip-brew", .help = "skip Homebrew tap update"},
      // Accepted and ignored, as the run command's habit carried over; not on the page.
      {.name = "--verbose"},
  };
  return flags;
}

constexpr std::string_view kGitHubWeb = "https://github.com";

// What was published: nothing when publishing was skipped, no tap when brew was.
void printPublishTargets(const std::string& tag, bool skipBrew) {
  cli::Info("Published:");
  const std::string mark(cli::CheckMark);
  cli::Info("  " + mark + " GitHub Release");
  if (!skipBrew) cli::Info("  " + mark + " Homebrew tap");
  cli::Info("  " + mark + " Binary archives (linux/darwin/windows)");
  if (std::string slug = git::githubRepoSlug(); !slug.empty()) {
    cli::Info("\nRelease: " + cli::Blue(fmt::format("{}/{}/releases/tag/{}", kGitHubWeb, slug, tag)));
  }
}

void printCostSavings(std::chrono::nanoseconds elapsed) {
  const double cost = release::hostedBuildCost(elapsed);
  cli::Print("\n");
  cli::Info("Cost comparison:");
  cli::Info(fmt::format("  GitHub Actions (6 matrix builds): ~${:.2f}", cost));
  cli::Info("  Brisko (local):                   " + cli::Green("$0.00"));
  cli::Info("  Saved: " + cli::Green(cli::Bold(fmt::format("${:.2f}", cost))));
}

void printReleaseSummary(const std::string& tag, std::chrono::nanoseconds elapsed, bool dryRun, bool skipPublish,
                         bool skipBrew) {
  cli::Print("\n");
  cli::Header(dryRun ? "Dry Run Complete" : "Release Complete");
  cli::Info("Tag:      " + cli::Bold(tag));
  cli::Info("Duration: " + gotext::formatDuration(gotext::roundDuration(elapsed, 1s)));
  if (!dryRun && !skipPublish) printPublishTargets(tag, skipBrew);
  printCostSavings(elapsed);
}

}  // namespace

Status cmdRelease(const ContextPtr& ctx, const Args& args) {
  if (wantsHelp(args)) {
    printSubUsage("release", "brisko release [flags]", "Build and publish a release using GoReleaser locally ($0).",
                  releaseFlags(), {"brisko release --dry-run", "brisko release"});
    return {};
  }
  auto flags = validateFlags("release", args, releaseFlags());
  if (!flags) return fail(flags.error());
  cli::Header("Brisko Release");
  const std::string dir;  // the current folder
  const bool dryRun = flags->has("--dry-run");
  const bool skipPublish = flags->has("--skip-publish");
  const bool skipBrew = flags->has("--skip-brew");

  if (auto st = release::checkReleasePrereqs(dir); !st) return st;
  const release::EnvList env = release::ensureReleaseTokens();
  const std::vector<std::string> toolArgs = release::buildReleaseArgs(dryRun, skipPublish, skipBrew);
  const std::string tag = release::currentTag(dir);
  cli::Info("Releasing " + cli::Bold(tag) + "...");

  cli::Spinner spinner;
  spinner.Start("Running goreleaser...");
  const auto start = std::chrono::steady_clock::now();
  Status st = release::runGoreleaser(ctx, toolArgs, dir, env);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  spinner.Stop(st.has_value());
  if (!st) return st;
  printReleaseSummary(tag, std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed), dryRun, skipPublish,
                      skipBrew);
  return {};
}

}  // namespace brisko
