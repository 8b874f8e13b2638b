// The command shell end to end: usage, version, unknown commands and flags, help pages.
#include <gtest/gtest.h>

#include "support/kit.h"

namespace brisko::testkit {
namespace {

const char* kUsagePlain =
    "brisko — AI-native CI/CD\n"
    "\n"
    "Usage:  brisko <command> [flags]\n"
    "\n"
    "Commands:\n"
    "  init         Detect stack and generate brisko.yml\n"
    "  run          Execute pipeline checks\n"
    "  deploy       Deploy to target environment\n"
    "  diagnose     AI-diagnose failed runs\n"
    "  extend       AI-edit brisko.yml via natural language\n"
    "  status       Show last run results\n"
    "  secret       Manage encrypted secrets\n"
    "  heal         AI self-heal broken pipeline\n"
    "  ask          Natural language CI commands\n"
    "  generate     AI-generate brisko.yml\n"
    "  migrate      Convert GitHub Actions workflow\n"
    "  trigger      Fire GitHub workflow_dispatch event via REST API\n"
    "  mcp          Start MCP server for AI agents\n"
    "  agent        Start webhook agent server\n"
    "  index        Build dependency graph for blast radius analysis\n"
    "  skill        Install/list/remove marketplace skills\n"
    "  login        Authenticate with Brisko\n"
    "  logout       Remove saved credentials\n"
    "  doctor       Check environment health\n"
    "  troubleshoot Diagnose issues with actionable fixes\n"
    "  trace        View Perfetto performance traces\n"
    "  release      Build & publish release locally ($0)\n"
    "  promote      Register with AI registries & search engines\n"
    "  uninstall    Remove hooks, config, and .brisko from project\n"
    "  version      Print version\n"
    "\n"
    "Run brisko <command> --help for details.\n"
    "https://brisko.example\n";

TEST(Shell, UsageForNoArgumentsAndHelpWords) {
  // The first element is spelled out as a full std::vector so the braced list deduces a list of
  // vectors; each case must give the same page with exit 0 and an empty stderr.
  for (std::vector<std::string> args : {std::vector<std::string>{}, {"help"}, {"-h"}, {"--help"}}) {
    RunResult r = runBrisko({.args = args});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(stripAnsi(r.out), kUsagePlain);
    EXPECT_EQ(r.err, "");
  }
  // Colours are written even into a pipe.
  RunResult r = runBrisko({.args = {"help"}});
  // rfind from position 0 is a prefix check: it returns 0 only when the raw output starts with the
  // bold title, so colour is written even though stdout is a pipe here.
  EXPECT_EQ(r.out.rfind("\x1b[1mbrisko\x1b[0m — AI-native CI/CD\n", 0), 0u);
  EXPECT_NE(r.out.find("  \x1b[32mrun         \x1b[0m Execute pipeline checks\n"), std::string::npos);
}

// BRISKO_VERSION is a macro joined to the literals by string concatenation, so the expected line
// follows whatever version the test binary was built with.
TEST(Shell, Version) {
  for (const char* word : {"--version", "-v", "version"}) {
    RunResult r = runBrisko({.args = {word}});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "brisko " BRISKO_VERSION "\n");
  }
}

// "Run" with a capital R is not matched to "run": the result is exit 1, a red error line, and then
// the whole usage page.
TEST(Shell, UnknownCommandIsCaseSensitive) {
  RunResult r = runBrisko({.args = {"Run"}});
  EXPECT_EQ(r.exitCode, 1);
  // The substring up to and including the first newline isolates the error line with its escape
  // codes intact; the rest is compared, after stripping colour, with the plain usage page.
  EXPECT_EQ(r.out.substr(0, r.out.find('\n') + 1), "  \x1b[31m✗\x1b[0m \x1b[31munknown command: Run\x1b[0m\n");
  EXPECT_EQ(stripAnsi(r.out.substr(r.out.find('\n') + 1)), kUsagePlain);
}

// "--dry-rn" is one edit away from "--dry-run", so a suggestion is printed; "--zzzzzzzzzz" is
// close to no flag, so the sentence ends after "for \"run\"." and the flag list follows directly.
TEST(Shell, UnknownFlagSuggestsNearest) {
  RunResult r = runBrisko({.args = {"run", "--dry-rn"}});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(stripAnsi(r.out),
            "  ✗ unknown flag \"--dry-rn\" for \"run\". Did you mean \"--dry-run\"?\n"
            "Available flags: --dry-run, -n, --parallel, -p, --stage, -s, --trace, --security, --with-deploy, "
            "--verbose, -v, --continue-on-failure, --all, --stress, --voice\n");
  r = runBrisko({.args = {"run", "--zzzzzzzzzz"}});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.out.find("unknown flag \"--zzzzzzzzzz\" for \"run\".\nAvailable flags:"), std::string::npos);
}

// Help words in any case and any position take priority: "--HELP" before an unknown flag, and
// "Help" after "-s x", both print the run help page with exit 0 instead of an unknown-flag error.
TEST(Shell, RunHelpWinsOverUnknownFlags) {
  for (std::vector<std::string> args : {std::vector<std::string>{"--HELP", "--bogus"}, {"-s", "x", "Help"}}) {
    std::vector<std::string> full{"run"};
    full.insert(full.end(), args.begin(), args.end());
    RunResult r = runBrisko({.args = full});
    EXPECT_EQ(r.exitCode, 0);
    std::string plain = stripAnsi(r.out);
    // The first paragraph of the page, up to the first blank line, must be exactly the title line.
    EXPECT_EQ(plain.substr(0, plain.find("\n\n")),
              "brisko run — Execute the brisko.yml pipeline (or auto-detect if missing).");
    EXPECT_NE(plain.find("Usage:  brisko run [flags]\n\nFlags:\n"
                         "  --dry-run, -n          print the plan (stages + commands) without executing anything\n"),
              std::string::npos)
        << plain;
    EXPECT_NE(plain.find("  --stress <n>           run each check n times to detect flakes\n"), std::string::npos);
    EXPECT_NE(plain.find("Examples:\n  brisko run\n  brisko run --dry-run\n  brisko run --stage test\n\n"),
              std::string::npos);
  }
}

}  // namespace
}  // namespace brisko::testkit
