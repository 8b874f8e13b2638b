// brisko release with fake goreleaser and gh programs on PATH.
#include <gtest/gtest.h>

#include <re2/re2.h>

#include <functional>
#include <string>
#include <vector>

#include "support/kit.h"

namespace brisko::testkit {
namespace {

// The banner that starts every release output except flag errors and help.
const std::string kReleaseHeader = headerText("Brisko Release");

// A clean repository whose commit carries tag v1.2.0 and whose origin is on GitHub.
void tagged(TempRepo& repo, const std::string& config = ".goreleaser.yml",
            const std::string& origin = "git@github.com:acme/my.tool.git") {
  repo.write(config, "project_name: tool\n");
  repo.commit("first");
  repo.git("tag", "v1.2.0");
  repo.git("remote", "add", "origin", origin);
}

// run keeps the raw result, so a test can still look for colour codes there.
struct Release {
  RunResult run;
  std::string out;  // standard output without colours, the duration made fixed
};

// Puts the fake bin directory on PATH so the fake goreleaser and gh are found. Calls on the same
// FakeBin add up across runs.
Release release(const TempRepo& repo, const FakeBin& bin, std::vector<std::string> args = {},
                Env env = {}) {
  args.insert(args.begin(), "release");
  RunResult r = runBrisko({.args = args, .dir = repo.path(), .env = std::move(env), .path = bin.pathWith()});
  std::string out = stripAnsi(r.out);
  // Normalises the duration so whole-output comparisons do not fail on a run that crossed a
  // second.
  RE2::GlobalReplace(&out, R"(Duration: \d+s\n)", "Duration: 0s\n");  // a slow machine may take a second
  return {std::move(r), std::move(out)};
}

// Returns "<unset>" so an absent variable is told apart from one set to an empty text.
std::string env(const FakeCall& call, const std::string& name) {
  auto it = call.env.find(name);
  return it == call.env.end() ? "<unset>" : it->second;
}

TEST(ReleaseCommand, PublishesWithTheTokenFromGhAndSummarises) {
  TempRepo repo;
  tagged(repo, ".goreleaser.yaml");
  FakeBin bin;
  // gh prints the token with a trailing newline. The token handed to goreleaser is the trimmed
  // "gho_fromgh".
  bin.add("gh", {.stdoutText = "gho_fromgh\n"});
  bin.add("goreleaser", {.stdoutText = "  • building binaries\n"});
  Release r = release(repo, bin, {"--verbose"});
  ASSERT_EQ(r.run.exitCode, 0) << r.out;
  EXPECT_EQ(r.out, kReleaseHeader +
                       "  i ✓ Git working directory is clean\n"
                       "  i ✓ Tag found: v1.2.0\n"
                       "  i ✓ goreleaser installed\n"
                       "  i ✓ GitHub token available via gh CLI\n"
                       "  i ✓ Found .goreleaser.yaml\n"
                       "  i Using GitHub token from gh CLI\n"
                       "  i Releasing v1.2.0...\n"
                       "  • building binaries\n"
                       "\n" +
                       headerText("Release Complete") +
                       "  i Tag:      v1.2.0\n"
                       "  i Duration: 0s\n"
                       "  i Published:\n"
                       "  i   ✓ GitHub Release\n"
                       "  i   ✓ Homebrew tap\n"
                       "  i   ✓ Binary archives (linux/darwin/windows)\n"
                       "  i \nRelease: https://github.com/acme/my.tool/releases/tag/v1.2.0\n"
                       "\n"
                       "  i Cost comparison:\n"
                       "  i   GitHub Actions (6 matrix builds): ~$0.50\n"
                       "  i   Brisko (local):                   $0.00\n"
                       "  i   Saved: $0.50\n");
  // On the raw output, the release link is wrapped in blue colour codes.
  EXPECT_NE(r.run.out.find("\x1b[34mhttps://github.com/acme/my.tool/releases/tag/v1.2.0\x1b[0m"), std::string::npos);
  // The goreleaser spinner goes to standard error: first a start line, then a tick.
  EXPECT_EQ(stripAnsi(r.run.err), "  · Running goreleaser...\n  ✓ Running goreleaser...\n");
  auto calls = bin.calls("goreleaser");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].args, (std::vector<std::string>{"release", "--clean"}));
  EXPECT_EQ(env(calls[0], "GITHUB_TOKEN"), "gho_fromgh");
  // With only gh as the source, the tap token is the same gh token.
  EXPECT_EQ(env(calls[0], "HOMEBREW_TAP_GITHUB_TOKEN"), "gho_fromgh");
  // The token never appears in the printed output.
  EXPECT_EQ(r.out.find("gho_fromgh"), std::string::npos);
}

TEST(ReleaseCommand, FlagsChooseTheToolArgumentsAndTheSummary) {
  TempRepo repo;
  tagged(repo);
  FakeBin bin;
  bin.add("goreleaser");
  struct Case {
    std::vector<std::string> flags;
    std::vector<std::string> toolArgs;
    std::string title;
    bool published;
    bool tap;
  };
  // -n and --dry-run map to the same snapshot run. With --skip-publish, --skip-brew adds nothing
  // beyond --skip=publish. Alone, --skip-brew becomes --skip=scoop,homebrew. A bare word without
  // dashes is ignored.
  const Case cases[] = {
      {{"-n", "--skip-brew"}, {"release", "--clean", "--snapshot", "--skip=publish"}, "Dry Run Complete", false, false},
      {{"--dry-run"}, {"release", "--clean", "--snapshot", "--skip=publish"}, "Dry Run Complete", false, false},
      {{"--skip-publish", "--skip-brew"}, {"release", "--clean", "--skip=publish"}, "Release Complete", false, false},
      {{"--skip-brew"}, {"release", "--clean", "--skip=scoop,homebrew"}, "Release Complete", true, false},
      {{"skip-brew"}, {"release", "--clean"}, "Release Complete", true, true},  // a word, not the flag
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flags.front());
    // Both tokens come from the environment, so gh is never consulted. The tap token is passed
    // through as given rather than copied from GITHUB_TOKEN.
    Release r = release(repo, bin, c.flags, {{"GITHUB_TOKEN", "ghp_env"}, {"HOMEBREW_TAP_GITHUB_TOKEN", "tap"}});
    ASSERT_EQ(r.run.exitCode, 0) << r.out;
    auto calls = bin.calls("goreleaser");
    ASSERT_FALSE(calls.empty());
    // calls.back() is used because every case shares one FakeBin and its calls add up.
    EXPECT_EQ(calls.back().args, c.toolArgs);
    EXPECT_EQ(env(calls.back(), "GITHUB_TOKEN"), "ghp_env");
    EXPECT_EQ(env(calls.back(), "HOMEBREW_TAP_GITHUB_TOKEN"), "tap");
    EXPECT_NE(r.out.find("  i ✓ GITHUB_TOKEN set\n"), std::string::npos);
    EXPECT_NE(r.out.find(" " + c.title + "\n"), std::string::npos);
    EXPECT_EQ(r.out.find("Published:") != std::string::npos, c.published);
    EXPECT_EQ(r.out.find("Homebrew tap") != std::string::npos, c.tap);
    EXPECT_EQ(r.out.find("Using GitHub token from gh CLI"), std::string::npos);
  }
}

// A flag the command does not know stops it before anything runs: a misspelt dry run
// must not become a real, public release.
TEST(ReleaseCommand, RefusesUnknownFlagsBeforeAnythingRuns) {
  TempRepo repo;
  tagged(repo);
  FakeBin bin;
  bin.add("goreleaser");
  bin.add("gh", {.stdoutText = "gho_x\n"});
  const std::string known = "Available flags: --dry-run, -n, --skip-publish, --skip-brew, --verbose\n";
  struct Case {
    std::vector<std::string> flags;
    std::string error;
  };
  // The suggestion matches a known flag regardless of case: "--Dry-Run" and "-N" get suggestions,
  // and an unrelated name gets none. A valid flag before the bad one does not stop the refusal.
  const Case cases[] = {
      {{"--dryrun"}, "  ✗ unknown flag \"--dryrun\" for \"release\". Did you mean \"--dry-run\"?\n" + known},
      {{"--skip-brew", "--Dry-Run"}, "  ✗ unknown flag \"--Dry-Run\" for \"release\". Did you mean \"--dry-run\"?\n" + known},
      {{"-N"}, "  ✗ unknown flag \"-N\" for \"release\". Did you mean \"-n\"?\n" + known},
      {{"--publish-everything"}, "  ✗ unknown flag \"--publish-everything\" for \"release\".\n" + known},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flags.back());
    Release r = release(repo, bin, c.flags, {{"GITHUB_TOKEN", "ghp_env"}});
    EXPECT_EQ(r.run.exitCode, 1);
    // The output is only the error and the flag list, with no banner, so flags are checked before
    // anything else prints.
    EXPECT_EQ(r.out, c.error);
  }
  // Checked after all four cases: none of them called either tool.
  EXPECT_TRUE(bin.calls("goreleaser").empty());
  EXPECT_TRUE(bin.calls("gh").empty());

  // Spelt right, the dry run still builds, without publishing.
  Release r = release(repo, bin, {"--dry-run"}, {{"GITHUB_TOKEN", "ghp_env"}});
  ASSERT_EQ(r.run.exitCode, 0) << r.out;
  ASSERT_EQ(bin.calls("goreleaser").size(), 1u);
  EXPECT_EQ(bin.calls("goreleaser")[0].args,
            (std::vector<std::string>{"release", "--clean", "--snapshot", "--skip=publish"}));
  EXPECT_EQ(r.out.find("Published:"), std::string::npos);
}

TEST(ReleaseCommand, TapTokenFollowsGitHubToken) {
  TempRepo repo;
  // A non-GitHub origin with only GITHUB_TOKEN set.
  tagged(repo, ".goreleaser.yml", "https://gitlab.com/acme/tool.git");
  FakeBin bin;
  bin.add("goreleaser");
  Release r = release(repo, bin, {}, {{"GITHUB_TOKEN", "ghp_env"}});
  ASSERT_EQ(r.run.exitCode, 0) << r.out;
  // With no tap token in the environment, the tap token copies GITHUB_TOKEN.
  EXPECT_EQ(env(bin.calls("goreleaser").at(0), "HOMEBREW_TAP_GITHUB_TOKEN"), "ghp_env");
  // Not on GitHub: the block without a release link.
  EXPECT_NE(r.out.find("  i   ✓ Binary archives (linux/darwin/windows)\n\n  i Cost comparison:\n"), std::string::npos);
  EXPECT_EQ(r.out.find("Release: "), std::string::npos);
}

TEST(ReleaseCommand, UntaggedRepositoryStopsBeforeLookingForTheTool) {
  TempRepo repo;
  repo.write(".goreleaser.yml", "x: 1\n");
  repo.commit("first");
  FakeBin bin;
  bin.add("goreleaser");
  bin.add("gh", {.stdoutText = "gho_x\n"});
  // The run stops right after the clean-tree check, before PATH is searched for either tool.
  Release r = release(repo, bin);
  EXPECT_EQ(r.run.exitCode, 1);
  EXPECT_EQ(r.out, kReleaseHeader +
                       "  i ✓ Git working directory is clean\n"
                       "  ● Current commit is not tagged\n"
                       "  i Create a tag first: git tag -a v1.0.0 -m \"release v1.0.0\"\n"
                       "  ✗ no tag on current commit — run: git tag -a <version> -m \"<message>\"\n");
  EXPECT_TRUE(bin.calls("goreleaser").empty());
  EXPECT_TRUE(bin.calls("gh").empty());
}

TEST(ReleaseCommand, EachCheckStopsTheReleaseWithItsOwnError) {
  struct Case {
    std::string name;
    std::function<void(TempRepo&, FakeBin&)> setup;
    Env env;
    std::string tail;  // the end of standard output
  };
  // Each case sets up its own repository and fake programs. Only the end of standard output is
  // compared, which is the last check that passed followed by that case's error.
  const Case cases[] = {
      {"dirty tree",
       [](TempRepo& repo, FakeBin&) {
         tagged(repo);
         repo.write("new.txt", "x");
       },
       {},
       "  ✗ working directory is not clean — commit or stash changes first\n"},
      {"no goreleaser",
       [](TempRepo& repo, FakeBin&) { tagged(repo); },
       {},
       "  i ✓ Tag found: v1.2.0\n"
       "  ● goreleaser is not installed\n"
       "  i Install with one of:\n"
       "  i   brew install goreleaser\n"
       "  i   go install github.com/goreleaser/goreleaser/v2@latest\n"
       "  ✗ goreleaser not found in PATH\n"},
      {"no token, no gh",
       [](TempRepo& repo, FakeBin& bin) {
         tagged(repo);
         bin.add("goreleaser");
       },
       {{"GITHUB_TOKEN", ""}},
       "  i ✓ goreleaser installed\n  ✗ GITHUB_TOKEN not set and gh CLI not installed\n"},
      {"gh logged out",
       [](TempRepo& repo, FakeBin& bin) {
         tagged(repo);
         bin.add("goreleaser");
         // gh exits 1, so no token is obtained and the advice is to log in.
         bin.add("gh", {.stderrText = "You are not logged in\n", .exitCode = 1});
       },
       {},
       "  i ✓ goreleaser installed\n  ✗ GITHUB_TOKEN not set — run: gh auth login\n"},
      {"no configuration",
       [](TempRepo& repo, FakeBin& bin) {
         // This repository has no configuration file and no origin, but is clean and tagged, so
         // every earlier check passes.
         repo.write("main.go", "package main\n");
         repo.commit("first");
         repo.git("tag", "v1.2.0");
         bin.add("goreleaser");
       },
       {{"GITHUB_TOKEN", "t"}},
       "  i ✓ GITHUB_TOKEN set\n"
       "\n"
       "  ✗ .goreleaser.yml not found\n"
       "\n"
       "  i brisko release is for distributing Go CLI binaries via goreleaser.\n"
       "  i It cross-compiles for 6 platforms, creates a GitHub Release,\n"
       "  i and updates the Homebrew tap. If that's not what you need:\n"
       "\n"
       "  i   brisko run --with-deploy  Run CI + deploy your app locally\n"
       "  i   brisko deploy             Deploy only (skip CI stages)\n"
       "  i   goreleaser init           Create a .goreleaser.yml if you DO want binary releases\n"
       "\n"
       "  ✗ no .goreleaser.yml — see suggestions above\n"},
      {"goreleaser fails",
       [](TempRepo& repo, FakeBin& bin) {
         tagged(repo);
         // The tool's exit status 3 is reported in the error line.
         bin.add("goreleaser", {.stderrText = "  ⨯ release failed\n", .exitCode = 3});
       },
       {{"GITHUB_TOKEN", "t"}},
       "  i Releasing v1.2.0...\n  ✗ goreleaser failed: exit status 3\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempRepo repo;
    FakeBin bin;
    c.setup(repo, bin);
    Release r = release(repo, bin, {}, c.env);
    EXPECT_EQ(r.run.exitCode, 1);
    // Guards the substr below: without it, size minus tail size would wrap around as an unsigned
    // value.
    ASSERT_GE(r.out.size(), c.tail.size()) << r.out;
    EXPECT_EQ(r.out.substr(r.out.size() - c.tail.size()), c.tail) << r.out;
    // No failing case prints either completion title.
    EXPECT_EQ(r.out.find("Complete"), std::string::npos);
  }
}

TEST(ReleaseCommand, NotARepository) {
  TempDir dir;
  FakeBin bin;
  // Cuts the path at its last slash, so /tmp/abc gives /tmp. As the ceiling directory, that parent
  // stops git from finding a repository above the temporary directory.
  const std::string parent = dir.path().substr(0, dir.path().rfind('/'));
  RunResult r = runBrisko({.args = {"release"}, .dir = dir.path(), .env = {{"GIT_CEILING_DIRECTORIES", parent}},
                           .path = bin.pathWith()});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(stripAnsi(r.out), kReleaseHeader + "  ✗ not a git repository\n");
}

TEST(ReleaseCommand, HelpWordAnywhere) {
  // The help word is recognised in any case and after other flags. It prints usage with exit 0 and
  // no banner.
  for (const char* word : {"--help", "HELP", "-h"}) {
    RunResult r = runBrisko({.args = {"release", "--dry-run", word}});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(stripAnsi(r.out),
              "brisko release — Build and publish a release using GoReleaser locally ($0).\n\n"
              "Usage:  brisko release [flags]\n\n"
              "Flags:\n"
              "  --dry-run, -n          build but don't publish to GitHub/npm/brew\n"
              "  --skip-publish         skip npm + GitHub release publish\n"
              "  --skip-brew            skip Homebrew tap update\n\n"
              "Examples:\n"
              "  brisko release --dry-run\n"
              "  brisko release\n\n");
  }
}

}  // namespace
}  // namespace brisko::testkit
