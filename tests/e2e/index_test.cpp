// brisko index end to end: the report on a sample tree, help, and the graph upload.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "intel/git_history.h"
#include "support/fake_http.h"
#include "support/kit.h"

namespace brisko::testkit {
namespace {

// Printed last whenever nothing is uploaded; its leading newline leaves a blank line after the
// section before it.
const char* kTip = "\n  Tip: brisko login to upload and enable blast radius analysis\n";

// The report on the fixture up to its complexity section, shared by the git and non-git tests. Ten
// of the 16 symbols are listed, hence "and 6 more". Complexity runs highest first, with ties here
// in path order: svc before web at 2, engine before legacy at 1.
const char* kPolyglotReport =
    "════════════════════════════════════════\n"
    "   Brisko Index — Code Intelligence\n"
    "════════════════════════════════════════\n"
    "  ✓ Indexed 8 files, 16 symbols, 9 dependencies\n"
    "\n"
    "  i Languages:\n"
    "  ● go: 1 files\n"
    "  ● java: 1 files\n"
    "  ● python: 1 files\n"
    "  ● rust: 1 files\n"
    "  ● typescript: 4 files\n"
    "\n"
    "  i Exported symbols (sample):\n"
    "  ● function Engine (engine/src/lib.rs:3)\n"
    "  ● function start (engine/src/lib.rs:5)\n"
    "  ● class Main (legacy/Main.java:3)\n"
    "  ● type Server (svc/main.go:12)\n"
    "  ● function Run (svc/main.go:14)\n"
    "  ● const MaxSize (svc/main.go:25)\n"
    "  ● class Report (tools/report.py:5)\n"
    "  ● function render (tools/report.py:6)\n"
    "  ● function main (tools/report.py:13)\n"
    "  ● function main (web/src/app.ts:6)\n"
    "  ... and 6 more\n"
    "\n"
    "  i Highest complexity:\n"
    "  ● tools/report.py (complexity: 3)\n"
    "  ● svc/main.go (complexity: 2)\n"
    "  ● web/src/app.ts (complexity: 2)\n"
    "  ● engine/src/lib.rs (complexity: 1)\n"
    "  ● legacy/Main.java (complexity: 1)\n";

// The sample tree, committed three times: svc/main.go three times by two people,
// tools/report.py twice, everything else once.
void buildPolyglot(TempRepo& repo) {
  // Fixed timestamps give the same history on every run. Bob's commit touches both hotspot files,
  // so each has two authors, and svc/main.go, being in all three commits, counts 3 changes.
  repo.copyFixture("intel/polyglot");
  commitAs(repo, "Alice", 1700000000, {});
  commitAs(repo, "Bob", 1700000100, {"svc/main.go", "tools/report.py"});
  commitAs(repo, "Alice", 1700000200, {"svc/main.go"});
}

TEST(IndexCommand, ReportsGraphSymbolsComplexityAndHotspots) {
  TempRepo repo;
  buildPolyglot(repo);
  RunResult r = runBrisko({.args = {"index"}, .dir = repo.path()});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  // The hotspot section sits between complexity and the tip, and lists only the two files changed
  // more than once.
  EXPECT_EQ(stripAnsi(r.out), std::string(kPolyglotReport) +
                                  "\n"
                                  "  i Git hotspots (most changed files):\n"
                                  "  ● svc/main.go (3 changes, 2 authors)\n"
                                  "  ● tools/report.py (2 changes, 2 authors)\n" +
                                  kTip);
  // Progress goes to stderr as the pending line and then its finished form, so stdout holds the
  // report alone.
  EXPECT_EQ(stripAnsi(r.err), "  · Scanning codebase...\n  ✓ Scanning codebase...\n");
  // The symbol kind is green; the tip is dim with the command in blue.
  EXPECT_NE(r.out.find("\x1b[32mfunction\x1b[0m Engine"), std::string::npos);
  EXPECT_NE(r.out.find("\x1b[2m  Tip: \x1b[34mbrisko login\x1b[0m to upload"), std::string::npos);
}

TEST(IndexCommand, OutsideAGitRepositoryThereAreNoHotspots) {
  TempDir dir;
  // A plain copy with no .git, so the hotspot section is left out entirely; the extra upload
  // arguments change neither the output nor the exit status here.
  std::filesystem::copy(fixturesDir() + "/intel/polyglot", dir.path(), std::filesystem::copy_options::recursive);
  RunResult r = runBrisko({.args = {"index", "--upload", "whatever"}, .dir = dir.path()});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(stripAnsi(r.out), std::string(kPolyglotReport) + kTip);
}

TEST(IndexCommand, EmptyTreeAndCheckoutNamedLikeASkippedFolder) {
  TempDir empty;
  RunResult r = runBrisko({.args = {"index"}, .dir = empty.path()});
  EXPECT_EQ(r.exitCode, 0);
  // With no files, the language and complexity headings still print with nothing under them, while
  // the exported symbols heading is left out.
  EXPECT_EQ(stripAnsi(r.out),
            "════════════════════════════════════════\n"
            "   Brisko Index — Code Intelligence\n"
            "════════════════════════════════════════\n"
            "  ✓ Indexed 0 files, 0 symbols, 0 dependencies\n"
            "\n"
            "  i Languages:\n"
            "\n"
            "  i Highest complexity:\n" +
                std::string(kTip));

  // A checkout in a folder called "build" is indexed like any other.
  TempDir parent;
  // Only the checkout root carries the name build. The count of 1 file and 1 symbol (Main) shows
  // its contents were read.
  std::string root = parent.path() + "/build";
  writeFile(root, "main.go", "package main\n\nfunc Main() {}\n");
  r = runBrisko({.args = {"index"}, .dir = root});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_NE(stripAnsi(r.out).find("  ✓ Indexed 1 files, 1 symbols, 0 dependencies\n"), std::string::npos);
}

TEST(IndexCommand, HelpWordsInAnyCase) {
  // Help words are recognised in any case and after an unrelated argument; help goes to stdout
  // with exit 0 and nothing on stderr.
  for (const char* word : {"-h", "HELP", "--Help"}) {
    TempDir dir;
    dir.write("a.go", "func A() {}\n");
    RunResult r = runBrisko({.args = {"index", "x", word}, .dir = dir.path()});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(stripAnsi(r.out),
              "brisko index — Build a dependency graph and code intelligence index for blast radius analysis.\n"
              "\n"
              "Usage:  brisko index\n"
              "\n"
              "Examples:\n"
              "  brisko index\n"
              "  brisko index --upload\n"
              "\n")
        << word;
    EXPECT_EQ(r.err, "");
  }
}

// A repo whose app.ts imports util.ts, giving a graph with one edge, and whose origin yields
// acme/shop, the last part of the upload path.
class IndexUpload : public ::testing::Test {
 protected:
  void SetUp() override {
    repo.write("src/app.ts", "import { u } from './util';\nexport const A = 1;\n");
    repo.write("src/util.ts", "export const U = 2;\n");
    repo.commit("init");
    repo.git("remote", "add", "origin", "git@github.com:acme/shop.git");
  }

  // Every run points the API at this fixture's fake server; home is passed on only when a test
  // gives one.
  RunResult run(Env env, std::optional<std::string> home = {}) {
    env.emplace_back("BRISKO_VENDOR_API_URL", server.url());
    return runBrisko({.args = {"index"}, .dir = repo.path(), .env = env, .home = home});
  }

  // What follows the complexity section (whose lines are dropped).
  static std::string tail(const RunResult& r) {
    std::string out = stripAnsi(r.out);
    const std::string mark = "  i Highest complexity:\n";
    size_t p = out.find(mark);
    // Without the heading, the whole output is returned, so a failing comparison shows everything.
    if (p == std::string::npos) return out;
    p += mark.size();
    // A line is skipped only if it starts with a bullet and its "(complexity: " mark comes before
    // its own newline, so the first bullet of a later section stops the loop.
    while (out.compare(p, 4, "  ● ") == 0 && out.find("(complexity: ", p) < out.find('\n', p)) {
      p = out.find('\n', p) + 1;
    }
    return out.substr(p);
  }

  TempRepo repo;
  FakeHttpServer server;
};

TEST_F(IndexUpload, SendsTheGraphWithTheEnvironmentToken) {
  server.respond("POST", "/api/impact/graph/acme/shop", 200, "{}");
  RunResult r = run({{"BRISKO_TOKEN", "env-token"}});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(tail(r), "  ✓ Intelligence uploaded — blast radius + smart test selection enabled\n");
  EXPECT_NE(stripAnsi(r.err).find("  ✓ Uploading code intelligence...\n"), std::string::npos);
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].path, "/api/impact/graph/acme/shop");
  EXPECT_EQ(reqs[0].header("Authorization"), "Bearer env-token");
  EXPECT_EQ(reqs[0].header("Content-Type"), "application/json");
  // The body maps each file that has dependencies to them; util.ts imports nothing, so only app.ts
  // appears.
  EXPECT_EQ(reqs[0].body, R"({"graph":{"src/app.ts":["src/util.ts"]}})");
}

TEST_F(IndexUpload, UsesTheSavedLoginToken) {
  server.respond("POST", "/api/impact/graph/acme/shop", 200, "{}");
  TempDir home;
  // This run sets no BRISKO_TOKEN, so the token can only come from the saved config in the given
  // home.
  home.write(".brisko/config.json", R"({"token":"saved-token"})", 0600);
  RunResult r = run({}, home.path());
  EXPECT_EQ(r.exitCode, 0);
  ASSERT_EQ(server.requestCount(), 1u);
  EXPECT_EQ(server.requests()[0].header("Authorization"), "Bearer saved-token");
}

// A failed upload fails the command: a script must not read it as done.
TEST_F(IndexUpload, ServerErrorFailsTheCommand) {
  server.respond("POST", "/api/impact/graph/acme/shop", 500, "oops");
  RunResult r = run({{"BRISKO_TOKEN", "t"}});
  // Exit 1 with the status code in the message; the stderr spinner ends with a cross instead of a
  // check.
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(tail(r), "  ✗ Upload failed: api returned 500\n");
  EXPECT_NE(stripAnsi(r.err).find("  ✗ Uploading code intelligence...\n"), std::string::npos);
}

TEST_F(IndexUpload, HangingServerTimesOut) {
  server.hang("POST", "/api/impact/graph/acme/shop");
  // The server never answers, so the 300ms limit set in the environment ends the wait. The
  // 20-second bound leaves room for process start while catching a limit that is not kept.
  RunResult r = run({{"BRISKO_TOKEN", "t"}, {"BRISKO_UPLOAD_TIMEOUT", "300ms"}});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(tail(r), "  ✗ Upload failed: request timed out after 300ms\n");
  EXPECT_LT(r.elapsed, std::chrono::seconds(20));
}

// The token and the repository's paths stay with the API: a redirect within it is
// followed, one to another host gets nothing.
TEST_F(IndexUpload, RedirectsAreFollowedOnlyWithinTheApi) {
  FakeHttpServer elsewhere("127.0.0.2");
  server.redirect("POST", "/api/impact/graph/acme/shop", 307, elsewhere.url() + "/api/impact/graph/acme/shop");
  RunResult r = run({{"BRISKO_TOKEN", "t"}});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(tail(r), "  ✗ Upload failed: redirected to " + elsewhere.url() +
                         ", another server: nothing was sent there\n");
  // Only the original POST reached the API and nothing reached the other host, so the redirect was
  // refused before anything was sent.
  EXPECT_EQ(elsewhere.requestCount(), 0u);
  EXPECT_EQ(server.requestCount(), 1u);

  // Counts restart from zero. A 307 on the same host keeps the POST, and the followed request
  // carries the same token and body.
  server.clearRequests();
  server.redirect("POST", "/api/impact/graph/acme/shop", 307, server.url() + "/api/v2/graph");
  server.respond("POST", "/api/v2/graph", 200, "{}");
  r = run({{"BRISKO_TOKEN", "t"}});
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_EQ(tail(r), "  ✓ Intelligence uploaded — blast radius + smart test selection enabled\n");
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[1].path, "/api/v2/graph");
  EXPECT_EQ(reqs[1].header("Authorization"), "Bearer t");
  EXPECT_EQ(reqs[1].body, R"({"graph":{"src/app.ts":["src/util.ts"]}})");
}

// With no token, only the tip is shown. With a token but no origin there is no owner/repo, so the
// tip is shown again, and the server records no request across both runs.
TEST_F(IndexUpload, NoTokenOrNoOriginGivesTheTipAndSendsNothing) {
  RunResult r = run({});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(tail(r), kTip);

  repo.git("remote", "remove", "origin");
  r = run({{"BRISKO_TOKEN", "t"}});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(tail(r), kTip);
  EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(IndexUpload, RemoteThatWouldLeaveTheGraphPathIsRefused) {
  // The URL's last two segments are "../..", which would climb out of /api/impact/graph/, so the
  // upload is refused before any request.
  repo.git("remote", "set-url", "origin", "https://git.example/x/../..");
  RunResult r = run({{"BRISKO_TOKEN", "t"}});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(tail(r), "  ✗ Upload failed: repository \"../..\" is not of the form owner/repo\n");
  EXPECT_EQ(server.requestCount(), 0u);
}

}  // namespace
}  // namespace brisko::testkit
