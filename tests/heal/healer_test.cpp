// The AI side of healing and the healing pass: the request it sends, how replies become
// fixes, and what the pass applies, logs and skips.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "ai/ai_env.h"
#include "base/fs.h"
#include "base/json.h"
#include "heal/heal.h"
#include "support/fake_http.h"
#include "support/kit.h"

namespace brisko::heal {
namespace {

using testkit::AiEnv;
using testkit::anthropicReply;
using testkit::FakeHttpServer;
using testkit::TempDir;

// Builds a failing result with zero duration; the tests hand it the check name and the captured
// output that the strategies and the AI prompt both read.
runner::Result failed(std::string check, std::string output) {
  return runner::Result{.Check = std::move(check), .Passed = false, .Output = std::move(output), .Duration = {}};
}

// Wraps the results in a run marked as not passed, which is the shape the healing pass is given.
runner::Run runOf(std::vector<runner::Result> results) {
  runner::Run run;
  run.Results = std::move(results);
  run.Passed = false;
  return run;
}

// A provider on loopback that answers every question the same way.
struct Provider {
  FakeHttpServer server;
  // Sets a test key and points the provider URL at the fake server. Members are built in
  // declaration order, so server must stay above env: server.url() has to exist when env is built.
  AiEnv env;
  explicit Provider(const std::string& reply)
      : env({{"ANTHROPIC_API_KEY", "sk-test"}, {"BRISKO_ANTHROPIC_URL", server.url()}}) {
    // Every POST to the messages path gets the same 200 reply, however many times the code under
    // test asks.
    server.respond("POST", "/v1/messages", 200, anthropicReply(reply));
  }
  // Parses the body of the i-th recorded request; at() throws if fewer requests arrived, and a
  // body that does not parse comes back as JSON null.
  nlohmann::json request(size_t i) const { return json::parse(server.requests().at(i).body).value_or(nullptr); }
};

// The first case shows a CMD line winning over a FILE/PATCH pair, with trailing spaces trimmed.
// The second shows the path trimmed to "src/a.go" and the patch text with its leading and trailing
// blank lines removed. FilesChanged then holds "path=content" and Action holds "write:path". Check
// stays empty because the parser does not know which check failed.
TEST(AIReply, ReadingTheTwoFormats) {
  struct Case {
    std::string reply;
    std::optional<Fix> want;
  } cases[] = {
      {"FILE: a.go\nPATCH:\npackage a\nCMD: go mod tidy  \n",
       Fix{.Check = "", .Pattern = "ai-cmd", .Action = "go mod tidy", .FilesChanged = {}}},
      {"Here you go.\nFILE:  src/a.go \nPATCH:\n\n  package a\n\nfunc A() {}\n\n",
       Fix{.Check = "", .Pattern = "ai-patch", .Action = "write:src/a.go", .FilesChanged = {"src/a.go=package a\n\nfunc A() {}"}}},
      {"FILE: a.go", std::nullopt},                    // no line after FILE
      {"FILE: a.go\nno patch marker here", std::nullopt},
      {"  CMD: indented lines do not count", std::nullopt},
      {"Try restarting your computer.", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    // SCOPED_TRACE prints the reply with any failure, since several cases expect the same nullopt.
    EXPECT_EQ(parseAIResponse(c.reply), c.want);
  }
  // A "CMD:" line with nothing after it is still a command fix; applying it fails.
  EXPECT_EQ(parseAIResponse("CMD:")->Action, "");
}

TEST(AIReply, PromptAndContext) {
  // The system prompt's length is pinned at 296 bytes, so any edit to its wording is caught here.
  EXPECT_EQ(kAISystemPrompt.size(), 296u);
  // For 2000 bytes of output, buildAIPrompt keeps the last 1200 (200 'a' plus 1000 'b'), while
  // fallbackPrompt keeps the first 1500 (1000 'a' plus 500 'b').
  const std::string output = std::string(1000, 'a') + std::string(1000, 'b');
  EXPECT_EQ(buildAIPrompt("p/build", output, "CTX"),
            "Check: p/build\nOutput:\n" + std::string(200, 'a') + std::string(1000, 'b') + "\n\nSource files:\nCTX");
  EXPECT_EQ(fallbackPrompt("p/test", output),
            "CI check 'p/test' failed with output:\n" + std::string(1000, 'a') + std::string(500, 'b') +
                "\n\nSuggest a one-line shell command to fix this.");

  TempDir d;
  d.write("b.go", "package b");
  d.write("a.go", "package a");
  d.write("x.json", "{}");
  d.write("big.ts", std::string(3001, 'x'));  // over 3000 bytes: left out
  d.write("sub/c.go", "nested files are not read");
  d.write("notes.md", "other patterns are not read");
  // Files are listed in name order, each under a "--- name ---" header and followed by a newline.
  // Only top-level files with the shown extensions are read, and those over 3000 bytes are left
  // out.
  EXPECT_EQ(gatherContext(d.path()), "--- a.go ---\npackage a\n--- b.go ---\npackage b\n--- x.json ---\n{}\n");

  // Gathering stops once the text passes 6000 bytes, after the file that passed it.
  TempDir many;
  // Each entry takes 13 header bytes, 2500 content bytes and a newline, so 2514 in all. After a
  // and b the text is 5028 bytes; c takes it to 7542, past 6000, so c is kept and d is never read.
  for (char c : std::string("abcdef")) many.write(std::string(1, c) + ".py", std::string(2500, c));
  const std::string ctx = gatherContext(many.path());
  EXPECT_EQ(ctx.find("--- d.py ---"), std::string::npos);
  EXPECT_NE(ctx.find("--- c.py ---"), std::string::npos);
}

// The context holds what the repository holds: no file git ignores, whether a tool makes
// it again or not, and nothing a link leads to outside the folder or into .git or .brisko.
TEST(AIPrompt, ContextReadsOnlyWhatTheRepositoryHolds) {
  TempDir home;
  // This file sits outside the repository and is reachable only through the key.json link.
  home.write("secret.json", "{\"private_key\": \"home\"}");
  testkit::TempRepo repo;
  repo.write(".gitignore", "sa-key.json\n.env*\nbuild/\n");
  repo.write("main.go", "package main");
  repo.write("sa-key.json", "{\"private_key\": \"ignored\"}");
  repo.write(".env.json", "{\"TOKEN\": \"env\"}");
  repo.write(".brisko/secrets.json", "{\"sealed\": 1}");
  // Three links point outside the folder, at a file git ignores, and into .brisko. They are
  // committed, so being tracked does not get them read.
  std::filesystem::create_symlink(home.file("secret.json"), repo.file("key.json"));
  std::filesystem::create_symlink("sa-key.json", repo.file("alias.json"));
  std::filesystem::create_symlink(".brisko/secrets.json", repo.file("state.json"));
  repo.write("package.json", "{}");
  repo.commit("links committed");
  // An untracked file that no ignore rule matches is still read, as the expected output shows.
  repo.write("new.go", "package main // untracked, not ignored");
  EXPECT_EQ(gatherContext(repo.path()), "--- main.go ---\npackage main\n--- new.go ---\npackage main // untracked, not "
                                        "ignored\n--- package.json ---\n{}\n");
}

TEST(AIReply, FallbackCommandLine) {
  const std::pair<std::string, std::string> cases[] = {
      {"npm install\n", "npm install"},
      {"\n\n  go mod tidy  \nthen rerun", "go mod tidy"},
      {"Run this:\n```bash\n\ngo get example.com/x\n```\nThat should work.", "go get example.com/x"},
      {"```\nnpm ci", "npm ci"},                    // a fence that is never closed
      {"```sh\n```\nafter", ""},                     // an empty block
      {"   \n\t\n", ""},
  };
  // The first non-blank line is trimmed and returned. Inside a code fence it is the first
  // non-blank line of the block, and an empty block gives "".
  for (const auto& [reply, want] : cases) EXPECT_EQ(fallbackCommand(reply), want) << reply;
}

TEST(Healer, StrategyFixesAreAppliedAndFailuresLogged) {
  AiEnv noKeys;
  TempDir d;
  testkit::LogCapture logs;
  // With no key in the environment, only the curated strategies run.
  const Healer healer = NewHealer(ai::NewClient());  // no key: strategies only
  // p/db fires the missing-column row and writes a migration under the root. p/ok is skipped
  // because it passed, even though its output names a SQLite error. The chmod for p/perm is
  // refused and logged, and p/unknown matches nothing and is passed over without a log line.
  auto result = healer.Heal(nullptr,
                            runOf({failed("p/db", "D1_ERROR: no such column: users.email"),
                                   runner::Result{.Check = "p/ok", .Passed = true, .Output = "SQLITE_ERROR: x", .Duration = {}},
                                   failed("p/perm", "permission denied: /etc/shadow"),
                                   failed("p/unknown", "segmentation fault")}),
                            d.path());
  ASSERT_EQ(result.Fixes.size(), 1u);
  EXPECT_TRUE(result.Fixed);
  EXPECT_EQ(result.Fixes[0].Check, "p/db");
  EXPECT_EQ(d.read("packages/db/migrations/fix_add_users_email.sql"), "ALTER TABLE users ADD COLUMN email TEXT;");
  ASSERT_EQ(logs.lines().size(), 1u);
  EXPECT_NE(logs.lines()[0].find("heal: apply fix failed: chmod refused: path \"/etc/shadow\" is outside"),
            std::string::npos)
      << logs.lines()[0];
}

TEST(Healer, AIFixWhenNoStrategyFires) {
  TempDir d;
  d.write("main.go", "package main\nfunc main() { undefinedCall() }\n");
  // The failure text matches no strategy, so the pass falls through to the provider, whose reply
  // rewrites main.go.
  Provider p("FILE: main.go\nPATCH:\npackage main\nfunc main() {}\n");
  const Healer healer = NewHealer(ai::NewClient());
  auto result = healer.Heal(nullptr, runOf({failed("p/build", "main.go:2: undefined: undefinedCall")}), d.path());
  ASSERT_TRUE(result.Fixed);
  // Check is filled in from the failing result, because the parser leaves it empty.
  EXPECT_EQ(result.Fixes[0], (Fix{.Check = "p/build", .Pattern = "ai-patch", .Action = "write:main.go",
                                   .FilesChanged = {"main.go=package main\nfunc main() {}"}}));
  EXPECT_EQ(d.read("main.go"), "package main\nfunc main() {}");

  // Exactly one request is made. Its user message is buildAIPrompt with the short output kept
  // whole, and the context is the one file plus the blank line that follows it.
  ASSERT_EQ(p.server.requestCount(), 1u);
  auto body = p.request(0);
  EXPECT_EQ(body["system"], std::string(kAISystemPrompt));
  EXPECT_EQ(body["messages"][0]["content"],
            "Check: p/build\nOutput:\nmain.go:2: undefined: undefinedCall\n\nSource files:\n--- main.go ---\n"
            "package main\nfunc main() { undefinedCall() }\n\n");
}

TEST(Healer, HostileAIRepliesTouchNothingOutside) {
  TempDir outer;
  const std::string root = outer.path() + "/repo";
  ASSERT_TRUE(fs::mkdirAll(root));
  testkit::LogCapture logs;
  // The reply asks to write one level above the root. The write is refused, the sibling file is
  // never created, the run is not marked fixed, and one line is logged.
  Provider p("FILE: ../escaped.txt\nPATCH:\nowned\n");
  auto result = NewHealer(ai::NewClient()).Heal(nullptr, runOf({failed("p/x", "weird failure")}), root);
  EXPECT_FALSE(result.Fixed);
  EXPECT_FALSE(fs::exists(outer.file("escaped.txt")));
  ASSERT_EQ(logs.lines().size(), 1u);
  EXPECT_NE(logs.lines()[0].find("heal: apply fix failed: write refused: path \"../escaped.txt\""), std::string::npos);
}

TEST(Healer, NoKeyMeansNoRequest) {
  FakeHttpServer server;
  // The provider URL is set but no key is, so neither the pass nor aiFallbackFix sends anything.
  AiEnv env({{"BRISKO_ANTHROPIC_URL", server.url()}});
  TempDir d;
  auto result = NewHealer(ai::NewClient()).Heal(nullptr, runOf({failed("p/x", "nothing known")}), d.path());
  EXPECT_FALSE(result.Fixed);
  EXPECT_EQ(server.requestCount(), 0u);
  EXPECT_FALSE(aiFallbackFix(nullptr, ai::NewClient(), failed("p/x", "nothing known")));
  EXPECT_EQ(server.requestCount(), 0u);
}

TEST(Healer, FallbackAsksWithoutSystemText) {
  // The fenced command in the reply becomes the Action under the pattern "AI deep analysis". The
  // fallback request carries no system field, only the fallbackPrompt text.
  Provider p("Sure:\n```bash\nnpm ci\n```");
  auto fix = aiFallbackFix(nullptr, ai::NewClient(), failed("web/build", "boom"));
  ASSERT_TRUE(fix);
  EXPECT_EQ(*fix, (Fix{.Check = "web/build", .Pattern = "AI deep analysis", .Action = "npm ci", .FilesChanged = {}}));
  auto body = p.request(0);
  EXPECT_FALSE(body.contains("system"));
  EXPECT_EQ(body["messages"][0]["content"],
            "CI check 'web/build' failed with output:\nboom\n\nSuggest a one-line shell command to fix this.");
}

}  // namespace
}  // namespace brisko::heal
