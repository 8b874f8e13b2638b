// `brisko agent` end to end: the agent loop in a temporary repository with a scripted
// provider on loopback, the real git, and `brisko run` from the folder or from PATH.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "ai/ai_env.h"
#include "base/json.h"
#include "support/fake_http.h"
#include "support/kit.h"

namespace brisko::testkit {
namespace {

// The patch as an AI answer ends it: trimmed, without the final line end.
const std::string kPatch =
    "diff --git a/a.txt b/a.txt\n"
    "--- a/a.txt\n"
    "+++ b/a.txt\n"
    "@@ -1 +1 @@\n"
    "-one\n"
    "+two";

const std::string kAnswer = "- change one to two\n- keep the rest\n\n```diff\n" + kPatch + "\n```";

// One provider plays both parts: the planner (asked with the agent's system text) and the
// reviewer (asked with the review system text).
struct AgentFixture {
  TempRepo repo;
  FakeHttpServer ai;
  FakeBin bin;
  // The handler reads plan and verdict through the captured this each time a request arrives, so a
  // test may change them after construction, as long as it does so before calling agent().
  std::string plan = kAnswer;
  std::string verdict = "APPROVE";

  // The pipeline's only check passes when a.txt contains "two". A `brisko run` on the committed
  // tree therefore fails, and only the patched tree passes.
  AgentFixture() {
    repo.write("a.txt", "one\n");
    repo.write("brisko.yml",
               "on: [push]\n"
               "stages:\n"
               "  - name: test\n"
               "    checks:\n"
               "      - name: patched\n"
               "        run: grep -q two a.txt\n");
    repo.commit("first");
    // A planner request is recognised by the prefix of its system text, and every other request
    // gets the verdict. A body that does not parse gives empty system text, so it also gets the
    // verdict.
    ai.on("POST", "/v1/messages", [this](const RecordedRequest& r) {
      auto body = json::parse(r.body);
      std::string system = body ? (*body)["system"].get<std::string>() : "";
      std::string answer = system.starts_with("You are a senior engineer.") ? plan : verdict;
      return FakeResponse{200, anthropicReply(answer), {}, "application/json"};
    });
    // `brisko run` of the loop: a fake that notes the folder it ran in.
    bin.add("brisko", {.script = "pwd > \"$0.ran-in\""});
  }
  // Requests whose system text is the review's.
  size_t reviews() const {
    // Counts on the raw request body rather than parsed JSON. Any request whose text contains the
    // review system wording counts once.
    size_t n = 0;
    for (const auto& r : ai.requests()) n += contains(r.body, "You review code diffs") ? 1 : 0;
    return n;
  }
  // The fixed key and the loopback URL come first and the extra entries follow.
  // WithoutAProviderKey relies on a later ANTHROPIC_API_KEY entry taking effect over the earlier
  // one.
  RunResult agent(const std::vector<std::string>& args, Env extra = {}) const {
    Env env = {{"ANTHROPIC_API_KEY", "sk-a"}, {"BRISKO_ANTHROPIC_URL", ai.url()}};
    env.insert(env.end(), extra.begin(), extra.end());
    std::vector<std::string> all{"agent"};
    all.insert(all.end(), args.begin(), args.end());
    // Runs in the repository, with PATH taken from bin.pathWith(). That is how the loop's `brisko
    // run` reaches the fake, or the symlink that replaces it.
    return runBrisko({.args = all, .dir = repo.path(), .env = env, .path = bin.pathWith()});
  }
};

// The default budget line. TaskAndOptions shows the flags changing both numbers, for example
// --max-wall-clock=90m printing as 1h30m0s.
const std::string kOpening = headerText("Brisko Agent — autonomous loop") +
                             "  i Budget: 50 tool calls, 6h0m0s wall clock (advisory)\n";

TEST(AgentRun, AppliesReviewsAndRunsThePipeline) {
  AgentFixture f;
  // The program found on PATH is the real brisko, so the pipeline really runs on the patched tree.
  std::filesystem::remove(f.bin.dir() + "/brisko");
  std::filesystem::create_symlink(BRISKO_BINARY, f.bin.dir() + "/brisko");

  RunResult r = f.agent({"run", "--task", "  make a.txt say two  ", "--review", "anthropic"});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(f.repo.read("a.txt"), "two\n");
  std::string out = steadyText(r.out);
  EXPECT_TRUE(out.starts_with(kOpening)) << out;
  EXPECT_TRUE(contains(out, "\n" + headerText("Summary") +
                                "  i Plan:\n"
                                "  - change one to two\n"
                                "  - keep the rest\n"
                                "  ✓ Patch applied — 1 files changed\n"
                                "  ✓ [anthropic] APPROVE  (T)\n"
                                "  ✓ `brisko run` passed\n"))
      << out;
  // The word "patched" is the pipeline check's name. It can only appear if the real binary ran the
  // pipeline.
  EXPECT_TRUE(contains(out, "patched")) << out;  // the pipeline's own output came through

  // The planner was asked with the ticket; the reviewer with the trimmed diff.
  ASSERT_EQ(f.ai.requestCount(), 2u);
  auto ask = json::parse(f.ai.requests()[0].body);
  ASSERT_TRUE(ask);
  EXPECT_EQ((*ask)["messages"][0]["content"], "Ticket:\n\nmake a.txt say two");
  EXPECT_EQ(f.reviews(), 1u);
  // The body is raw JSON text, so the diff's newlines appear as escaped \n. That is why the
  // expected text doubles the backslashes.
  EXPECT_TRUE(contains(f.ai.requests()[1].body, "Review this diff:\\n\\ndiff --git a/a.txt b/a.txt"));
}

// Each answer gives the loop nothing it can apply. The first two cases have no diff at all, and
// git apply refuses the last two.
TEST(AgentRun, AnswersWithoutAUsableDiff) {
  struct Case {
    std::string name;
    std::string answer;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"no diff", "I cannot do this from the ticket alone.",
       "agent: AI returned a plan but no diff — refusing to apply nothing"},
      {"empty diff fence", "plan\n```diff\n```", "agent: AI returned a plan but no diff — refusing to apply nothing"},
      {"context that does not match", "plan\n```diff\n--- a/a.txt\n+++ b/a.txt\n@@ -1 +1 @@\n-zzz\n+two\n```",
       "git apply: exit status 1: error: patch failed: a.txt:1\nerror: a.txt: patch does not apply"},
      {"a path outside the tree", "plan\n```diff\n--- /dev/null\n+++ b/../escaped.txt\n@@ -0,0 +1 @@\n+x\n```",
       "git apply: exit status 128: error: invalid path '../escaped.txt'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AgentFixture f;
    f.plan = c.answer;
    RunResult r = f.agent({"run", "--task", "do it"});
    EXPECT_EQ(r.exitCode, 1);
    // The same error text is printed twice: first as the loop's failure line, then as the
    // command's own final error.
    EXPECT_EQ(stripAnsi(r.out), kOpening + "  ✗ Agent loop failed: " + c.error + "\n  ✗ " + c.error + "\n");
    EXPECT_EQ(f.reviews(), 0u);
    EXPECT_TRUE(f.bin.calls("brisko").empty());
    // Empty porcelain status means git sees no modified or untracked file. A refused patch
    // therefore leaves nothing behind.
    EXPECT_EQ(f.repo.git("status", "--porcelain"), "");
    // The parent of the repository is checked, because that is where `../escaped.txt` would land
    // if the path had been accepted.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(f.repo.path()).parent_path() / "escaped.txt"));
  }
}

TEST(AgentRun, NoClosingFenceStillApplies) {
  AgentFixture f;
  // The fence is opened but never closed. The diff still runs to the end of the answer and
  // applies.
  f.plan = "plan\n```diff\n" + kPatch;
  RunResult r = f.agent({"run", "--task", "do it", "--review", "anthropic"});
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_EQ(f.repo.read("a.txt"), "two\n");
  // `brisko run` from PATH ran in the repository.
  ASSERT_EQ(f.bin.calls("brisko").size(), 1u);
  EXPECT_EQ(f.bin.calls("brisko")[0].args, std::vector<std::string>{"run"});
  // The fake's script writes pwd to a file next to itself in the bin folder. That output is
  // compared with the canonical repository path plus a newline.
  EXPECT_EQ(readFile(f.bin.dir() + "/brisko.ran-in"), std::filesystem::canonical(f.repo.path()).string() + "\n");
}

TEST(AgentRun, DryRunKeepsTheTreeButReviewsAndRuns) {
  AgentFixture f;
  // Naming the same provider twice asks two reviews of the one fake. The result is two review
  // requests and two APPROVE lines.
  RunResult r = f.agent({"run", "--task", "do it", "--dry-run", "--review", "anthropic,anthropic"});
  EXPECT_EQ(r.exitCode, 0) << r.out;
  // A dry run leaves a.txt unchanged and git status clean, yet the reviews and the single `brisko
  // run` still happen.
  EXPECT_EQ(f.repo.read("a.txt"), "one\n");
  EXPECT_EQ(f.repo.git("status", "--porcelain"), "");
  EXPECT_TRUE(contains(steadyText(r.out), "  ✓ [anthropic] APPROVE  (T)\n  ✓ [anthropic] APPROVE  (T)\n"));
  EXPECT_TRUE(contains(steadyText(r.out), "  - keep the rest\n"
                                      "  ● Dry run — patch printed below, not applied\n" +
                                          kPatch + "\n"));
  EXPECT_EQ(f.reviews(), 2u);
  EXPECT_EQ(f.bin.calls("brisko").size(), 1u);
}

TEST(AgentRun, ARejectedReviewStillRunsThePipelineAndFails) {
  AgentFixture f;
  f.verdict = "REJECT: no tests";
  RunResult r = f.agent({"run", "--task", "do it", "--review", "anthropic"});
  EXPECT_EQ(r.exitCode, 1);
  // The rejected patch stays in the tree. The pipeline still runs and passes, but the missing
  // consensus turns the exit code to 1.
  EXPECT_EQ(f.repo.read("a.txt"), "two\n");  // nothing is reverted
  EXPECT_TRUE(contains(steadyText(r.out), "  ✓ Patch applied — 1 files changed\n"
                                      "  ✗ [anthropic] REJECT: no tests  (T)\n"
                                      "  ✓ `brisko run` passed\n"
                                      "  ✗ agent loop did not reach consensus\n"))
      << r.out;
  EXPECT_EQ(f.bin.calls("brisko").size(), 1u);
}

TEST(AgentRun, WhichBriskoRuns) {
  {
    // A ./brisko in the working folder wins over the one on PATH.
    AgentFixture f;
    // Mode 0755 makes the script executable. It records its arguments in local-ran and exits 1, so
    // the local run fails.
    f.repo.write("brisko", "#!/bin/sh\necho \"$@\" > local-ran\nexit 1\n", 0755);
    RunResult r = f.agent({"run", "--task", "do it", "--review", "anthropic"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(f.repo.read("local-ran"), "run\n");
    EXPECT_TRUE(f.bin.calls("brisko").empty());
    EXPECT_TRUE(contains(stripAnsi(r.out), "  ✗ `brisko run` failed\n  ✗ agent loop did not reach consensus\n"));
  }
  {
    // No brisko anywhere: the run failed, the summary is still printed.
    AgentFixture f;
    // With the fake removed, no brisko is left for the loop to start. The run fails, and the
    // summary line must still appear.
    std::filesystem::remove(f.bin.dir() + "/brisko");
    RunResult r = f.agent({"run", "--task", "do it", "--review", "anthropic"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(contains(stripAnsi(r.out), "  ✗ `brisko run` failed\n"));
  }
  {
    // Skipped tests run nothing and print nothing about them.
    AgentFixture f;
    // With --skip-tests, nothing is run and "brisko run" appears nowhere in the output, so the
    // exit stays 0.
    RunResult r = f.agent({"run", "--task", "do it", "--review", "anthropic", "--skip-tests"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_FALSE(contains(r.out, "brisko run"));
    EXPECT_TRUE(f.bin.calls("brisko").empty());
  }
}

TEST(AgentRun, TaskAndOptions) {
  AgentFixture f;
  f.repo.write("ticket.md", "\n  # Ticket\nmake it two\n\n");
  // Writing a file inside tickets makes tickets a directory. Reading it as a ticket must then
  // fail.
  f.repo.write("tickets/readme", "x");
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  const std::vector<Case> cases = {
      {{"run", "--task", "x", "--ticket", "ticket.md"}, "  ✗ --ticket and --task are mutually exclusive\n"},
      {{"run"}, "  ✗ provide --ticket <path> or --task <text>\n"},
      {{"run", "--task", "   "}, "  ✗ provide --ticket <path> or --task <text>\n"},
      {{"run", "--ticket", "missing.md"}, "  ✗ read ticket: open missing.md: no such file or directory\n"},
      {{"run", "--ticket", "tickets"}, "  ✗ read ticket: read tickets: is a directory\n"},
  };
  for (const auto& c : cases) {
    // The trace label is the first option, or "none" for the bare run.
    SCOPED_TRACE(c.args.size() > 1 ? c.args[1] : "none");
    RunResult r = f.agent(c.args);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(stripAnsi(r.out), c.out);
  }
  // Every rejected form fails before any request reaches the provider.
  EXPECT_EQ(f.ai.requestCount(), 0u);

  // Single-dash and --name=value forms are accepted alike. The numbers 7 and 90m show up as "7
  // tool calls" and "1h30m0s" in the budget line.
  RunResult r = f.agent({"run", "-ticket=ticket.md", "-max-tool-calls", "7", "--max-wall-clock=90m", "--skip-tests",
                         "--review", "anthropic"});
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_TRUE(stripAnsi(r.out).starts_with(headerText("Brisko Agent — autonomous loop") +
                                           "  i Budget: 7 tool calls, 1h30m0s wall clock (advisory)\n"));
  auto ask = json::parse(f.ai.requests()[0].body);
  ASSERT_TRUE(ask);
  EXPECT_EQ((*ask)["messages"][0]["content"], "Ticket:\n\n# Ticket\nmake it two");

  // Help goes to stderr as flag usage, while stdout carries only the error line, and the exit code
  // is 1.
  RunResult help = f.agent({"run", "-h"});
  EXPECT_EQ(help.exitCode, 1);
  EXPECT_TRUE(help.err.starts_with("Usage of agent run:\n  -dry-run\n")) << help.err;
  EXPECT_TRUE(contains(help.err, "  -max-wall-clock duration\n    \tadvisory wall-clock budget (default 6h0m0s)\n"));
  EXPECT_EQ(stripAnsi(help.out), "  ✗ flag: help requested\n");
}

TEST(AgentRun, WithoutAProviderKey) {
  AgentFixture f;
  // An empty key counts as no key, so the loop stops before asking anything.
  RunResult r = f.agent({"run", "--task", "do it"}, {{"ANTHROPIC_API_KEY", ""}});
  EXPECT_EQ(r.exitCode, 1);
  const std::string error = "agent: no AI provider configured (set ANTHROPIC_API_KEY, GROQ_API_KEY, etc.)";
  EXPECT_EQ(stripAnsi(r.out), kOpening + "  ✗ Agent loop failed: " + error + "\n  ✗ " + error + "\n");
}

TEST(Agent, OtherFormsGoToTheAgentServer) {
  AgentFixture f;
  // A listen address that cannot be used ends the server at once, after its header.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, {"serve"}, {"--tailscale=off"}, {"Run", "--task", "x"}, {"--help"}}) {
    // An unusable listen address makes every server form stop right after its header, so the test
    // never waits on a listener.
    RunResult r = f.agent(args, {{"BRISKO_AGENT_LISTEN", "nope"}});
    EXPECT_EQ(r.exitCode, 1);
    std::string out = stripAnsi(r.out);
    EXPECT_TRUE(out.starts_with(headerText("Brisko Agent"))) << out;
    EXPECT_TRUE(out.ends_with("  ✗ invalid listen address nope\n")) << out;
  }
  EXPECT_EQ(f.ai.requestCount(), 0u);
}

}  // namespace
}  // namespace brisko::testkit
