// `brisko review` end to end: a real git range in a temporary repository, judged by
// scripted providers on loopback.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ai/ai_env.h"
#include "base/json.h"
#include "support/fake_http.h"
#include "support/kit.h"

namespace brisko::testkit {
namespace {

// Output with colours removed and latencies fixed.

using namespace std::chrono_literals;

// A repository whose last commit changes a.txt, with two providers that answer as told.
struct ReviewFixture {
  TempRepo repo;
  FakeHttpServer anthropic, gemini;

  // Builds two commits so that the default range HEAD~1..HEAD exists and holds exactly one change,
  // a.txt going from "one" to "two". It also scripts each fake provider's verdict text; with the
  // defaults, both approve.
  explicit ReviewFixture(const std::string& anthropicSays = "APPROVE", const std::string& geminiSays = "APPROVE") {
    repo.write("a.txt", "one\n");
    repo.commit("first");
    repo.write("a.txt", "two\n");
    repo.commit("second");
    // Anthropic answers on a fixed path. Gemini is matched with a wildcard because the model name
    // is part of its request path.
    anthropic.respond("POST", "/v1/messages", 200, anthropicReply(anthropicSays));
    gemini.respond("POST", "/v1beta/models/*", 200, geminiReply(geminiSays));
  }
  // Points both providers at their loopback fakes and gives each a non-empty key, so that neither
  // falls back to a real endpoint or reports a missing key.
  Env env() const {
    return {{"ANTHROPIC_API_KEY", "sk-a"},
            {"BRISKO_ANTHROPIC_URL", anthropic.url()},
            {"GEMINI_API_KEY", "g-key"},
            {"BRISKO_GEMINI_URL", gemini.url()}};
  }
  // Prepends the "review" subcommand and runs inside the temporary repository, so git resolves the
  // range against the fixture's commits.
  RunResult review(const std::vector<std::string>& args, Env extra = {}) const {
    Env e = env();
    // Entries in extra come after the base environment. ProviderNamesKeysAndEmptyLists relies on
    // its empty GEMINI_API_KEY taking effect over the base value.
    e.insert(e.end(), extra.begin(), extra.end());
    std::vector<std::string> all{"review"};
    all.insert(all.end(), args.begin(), args.end());
    return runBrisko({.args = all, .dir = repo.path(), .env = e});
  }
};

// With no --threshold, the threshold shown equals the number of providers, so both must approve
// for exit status 0.
TEST(Review, ConsensusDecidesTheExitStatus) {
  {
    ReviewFixture f;
    // No arguments: the default range and the default provider list "anthropic,gemini".
    RunResult r = f.review({});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    // steadyText turns each latency into "(T)", so the whole report can be compared verbatim.
    EXPECT_EQ(steadyText(r.out), headerText("Brisko Review — 2 providers") +
                                 "  ✓ [anthropic] APPROVE  (T)\n"
                                 "  ✓ [gemini] APPROVE  (T)\n"
                                 "\n"
                                 "  ✓ Consensus reached — 2/2 approved, 0 rejected, 0 errors (threshold 2)\n");
    // Both were shown the diff of the default range, HEAD~1..HEAD.
    ASSERT_EQ(f.anthropic.requestCount(), 1u);
    // The recorded request body is parsed to check that the prompt carries the diff of the range.
    auto body = json::parse(f.anthropic.requests()[0].body);
    ASSERT_TRUE(body);
    // The prompt is the content of the first message in the Anthropic request.
    std::string question = (*body)["messages"][0]["content"];
    EXPECT_TRUE(question.starts_with("Review this diff:\n\ndiff --git a/a.txt b/a.txt\n")) << question;
    // These hunk lines come from the two fixture commits, so they show the diff really is
    // HEAD~1..HEAD.
    EXPECT_NE(question.find("\n-one\n+two\n"), std::string::npos);
    EXPECT_EQ(f.gemini.requestCount(), 1u);
  }
  {
    // Gemini rejects with a reason; the text after "REJECT: " is shown as the reason.
    ReviewFixture f("APPROVE", "REJECT: null check missing");
    RunResult r = f.review({});
    // 1 approval against threshold 2 gives no consensus, so the exit status is 1 and the entry
    // point adds its "review panel rejected" line.
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(steadyText(r.out), headerText("Brisko Review — 2 providers") +
                                 "  ✓ [anthropic] APPROVE  (T)\n"
                                 "  ✗ [gemini] REJECT: null check missing  (T)\n"
                                 "\n"
                                 "  ✗ No consensus — 1/2 approved, 1 rejected, 0 errors (threshold 2)\n"
                                 "  ✗ review panel rejected\n");
    // One approval is enough when the threshold says so.
    RunResult one = f.review({"--threshold", "1"});
    // With --threshold 1, the same two verdicts reach consensus: 1 approval ≥ 1.
    EXPECT_EQ(one.exitCode, 0);
    EXPECT_NE(steadyText(one.out).find("Consensus reached — 1/2 approved, 1 rejected, 0 errors (threshold 1)"),
              std::string::npos);
  }
}

// Provider names are trimmed and lowercased, an unknown name becomes an error verdict rather than
// stopping the run, and a missing key is reported per provider.
TEST(Review, ProviderNamesKeysAndEmptyLists) {
  // A bare "REJECT" with nothing after it is shown as "no reason given".
  ReviewFixture f("REJECT");
  // A single dash with "=" is accepted. " foo " is trimmed to foo and "Anthropic" matches
  // anthropic. The empty key disables gemini for this run only.
  RunResult r = f.review({"-providers=Anthropic, foo ,gemini", "--threshold=1"}, {{"GEMINI_API_KEY", ""}});
  // Errors count neither as approvals nor as rejections: 0 approved against threshold 1 fails,
  // giving "0/3 approved, 1 rejected, 2 errors".
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(steadyText(r.out), headerText("Brisko Review — 3 providers") +
                               "  ✗ [anthropic] REJECT: no reason given  (T)\n"
                               "  ● [foo] error: unknown provider: foo\n"
                               "  ● [gemini] error: gemini: no API key set\n"
                               "\n"
                               "  ✗ No consensus — 0/3 approved, 1 rejected, 2 errors (threshold 1)\n"
                               "  ✗ review panel rejected\n");
  // The missing key is detected before any request, so the gemini fake sees nothing.
  EXPECT_EQ(f.gemini.requestCount(), 0u);

  // A list of only commas and spaces yields zero providers. With no approvals there is no
  // consensus, and the printed threshold is 0. stripAnsi is enough here because no latencies
  // appear.
  RunResult none = f.review({"--providers", " , ,"});
  EXPECT_EQ(none.exitCode, 1);
  EXPECT_EQ(stripAnsi(none.out), headerText("Brisko Review — 0 providers") +
                                     "\n"
                                     "  ✗ No consensus — 0/0 approved, 0 rejected, 0 errors (threshold 0)\n"
                                     "  ✗ review panel rejected\n");
  // In JSON mode with no providers, "verdicts" is null rather than an empty array. The error line
  // still follows the document on stdout.
  RunResult noneJSON = f.review({"--providers", ",", "--json"});
  EXPECT_EQ(noneJSON.exitCode, 1);
  EXPECT_EQ(stripAnsi(noneJSON.out),
            "{\n  \"approved\": 0,\n  \"rejected\": 0,\n  \"errors\": 0,\n  \"threshold\": 0,\n"
            "  \"consensus\": false,\n  \"verdicts\": null\n}\n"
            "  ✗ review panel rejected\n");
}

// --json replaces the banner and verdict lines with one JSON document, followed only by the entry
// point's error line on failure.
TEST(Review, JsonPrintsOnlyTheDocument) {
  ReviewFixture f("APPROVE", "REJECT - a < b & c");
  // Three providers, no --threshold: the document shows threshold 3, so one approval, one
  // rejection and one error fail.
  RunResult r = f.review({"--json", "--providers", "anthropic,gemini,foo"});
  EXPECT_EQ(r.exitCode, 1);
  // Each verdict carries "reason" only when it has one and "error" only on an error. An approval
  // carries neither; latency_ms reads N after steadyText.
  const std::string doc =
      "{\n"
      "  \"approved\": 1,\n"
      "  \"rejected\": 1,\n"
      "  \"errors\": 1,\n"
      "  \"threshold\": 3,\n"
      "  \"consensus\": false,\n"
      "  \"verdicts\": [\n"
      "    {\n"
      "      \"provider\": \"anthropic\",\n"
      "      \"approved\": true,\n"
      "      \"latency_ms\": N\n"
      "    },\n"
      "    {\n"
      "      \"provider\": \"gemini\",\n"
      "      \"approved\": false,\n"
      "      \"reason\": \"a \\u003c b \\u0026 c\",\n"
      "      \"latency_ms\": N\n"
      "    },\n"
      "    {\n"
      "      \"provider\": \"foo\",\n"
      "      \"approved\": false,\n"
      "      \"error\": \"unknown provider: foo\",\n"
      "      \"latency_ms\": N\n"
      "    }\n"
      "  ]\n"
      "}\n";
  // The document, then the entry point's one error line.
  EXPECT_EQ(steadyText(r.out), doc + "  ✗ review panel rejected\n");

  // A single approving provider reaches consensus. Here the whole stdout must parse as JSON, so
  // nothing else may be printed and stderr stays empty.
  RunResult agreed = f.review({"--json", "--providers", "anthropic"});
  EXPECT_EQ(agreed.exitCode, 0);
  auto parsed = json::parse(agreed.out);
  ASSERT_TRUE(parsed) << agreed.out;
  EXPECT_EQ((*parsed)["consensus"], true);
  EXPECT_EQ(agreed.err, "");
}

// HEAD..HEAD has an empty diff, which counts as success without asking any provider.
TEST(Review, RangesThatGiveNothingToReview) {
  ReviewFixture f;
  // The same plain message is printed with and without --json.
  for (bool asJSON : {false, true}) {
    SCOPED_TRACE(asJSON);
    std::vector<std::string> args{"--diff", "HEAD..HEAD"};
    if (asJSON) args.push_back("--json");
    RunResult r = f.review(args);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(stripAnsi(r.out), "  ● Empty diff — nothing to review\n");
  }
  // A range naming no commit, or naming a file, fails with git's own words.
  for (const std::string range : {"nosuch", "a.txt"}) {
    // A bad revision or a file name fails the run, and git's exit status 128 and its message are
    // passed through in one line.
    RunResult r = f.review({"--diff", range});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(stripAnsi(r.out),
              "  ✗ git diff " + range + ": exit status 128: fatal: bad revision '" + range + "'\n");
  }
  // An option in place of a range is read as a (bad) revision, never as an option of git.
  RunResult opt = f.review({"--diff=--output=" + f.repo.file("written")});
  // "--output=…" is given as the range itself; if git took it as an option, it would create the
  // file checked below.
  EXPECT_EQ(opt.exitCode, 1);
  EXPECT_FALSE(std::filesystem::exists(f.repo.file("written")));
  // The fixture is shared by every run in this test, so this zero covers the empty, bad and
  // option-like ranges together.
  EXPECT_EQ(f.anthropic.requestCount() + f.gemini.requestCount(), 0u);
}

TEST(Review, ParserHelpAndProblems) {
  ReviewFixture f;
  // Help counts as a flag error: the usage goes to stderr, exit status 1, and stdout gets the
  // entry point's error line.
  RunResult help = f.review({"--help"});
  EXPECT_EQ(help.exitCode, 1);
  // Flags are listed alphabetically with a single dash. A threshold of 0 is documented as
  // unanimous.
  EXPECT_EQ(help.err,
            "Usage of review:\n"
            "  -diff string\n"
            "    \tgit revision range (default \"HEAD~1..HEAD\")\n"
            "  -json\n"
            "    \temit JSON only — no banner\n"
            "  -providers string\n"
            "    \tcomma-separated provider list (default \"anthropic,gemini\")\n"
            "  -threshold int\n"
            "    \tmin approvers (0 = unanimous)\n");
  EXPECT_EQ(stripAnsi(help.out), "  ✗ flag: help requested\n");

  // A non-integer threshold is a parse error, reported before the usage text on stderr.
  RunResult bad = f.review({"--threshold", "two"});
  EXPECT_EQ(bad.exitCode, 1);
  EXPECT_TRUE(bad.err.starts_with("invalid value \"two\" for flag -threshold: parse error\nUsage of review:\n"))
      << bad.err;
  // Flag errors stop the command before any provider is asked.
  EXPECT_EQ(f.anthropic.requestCount(), 0u);
}

TEST(Review, AHangingProviderIsAnErrorVerdictInBoundedTime) {
  ReviewFixture f;
  // Gemini accepts any POST but never answers, so only the client-side timeout can end its call.
  f.gemini.hang("POST", "*");
  // The answering provider has to make it within the same limit on a loaded machine.
  RunResult r = f.review({}, {{"BRISKO_AI_TIMEOUT", "5s"}});
  // The run ends on its own within runBrisko's limit: BRISKO_AI_TIMEOUT (5s) bounds the hanging
  // call.
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, 1);
  // The hang becomes an error verdict, counted as an error and not a rejection. 1/2 approved
  // against threshold 2 still fails.
  EXPECT_EQ(steadyText(r.out), headerText("Brisko Review — 2 providers") +
                               "  ✓ [anthropic] APPROVE  (T)\n"
                               "  ● [gemini] error: gemini api: request timed out after 5s\n"
                               "\n"
                               "  ✗ No consensus — 1/2 approved, 0 rejected, 1 errors (threshold 2)\n"
                               "  ✗ review panel rejected\n");
}

TEST(Review, BinaryAndLargeDiffsAreSent) {
  ReviewFixture f;
  // The explicit length 4 keeps the leading NUL in the string. The NUL bytes make git report the
  // file as binary.
  f.repo.write("blob.bin", std::string("\x00\x01\x02\xff", 4) + std::string(100, '\0'));
  std::string big;
  // Lines are appended until big reaches at least 20u << 20 = 20,971,520 bytes (20 MiB).
  for (int i = 0; big.size() < (20u << 20); ++i) big += "line " + std::to_string(i) + " of a large generated file\n";
  f.repo.write("big.txt", big);
  f.repo.commit("large");
  // A provider refusing the size is that provider's error verdict, not a crash.
  f.gemini.respond("POST", "/v1beta/models/*", 413, R"({"error":{"message":"request too large"}})");
  // Tens of megabytes through git, JSON and HTTP twice: slow on a loaded machine.
  RunResult r = runBrisko({.args = {"review"}, .dir = f.repo.path(), .env = f.env(), .timeout = std::chrono::minutes(4)});
  EXPECT_EQ(r.exitCode, 1);
  std::string out = steadyText(r.out);
  EXPECT_NE(out.find("  ✓ [anthropic] APPROVE  (T)\n"), std::string::npos) << out;
  // A 413 reply becomes gemini's error verdict with the status in its text, while anthropic still
  // approves.
  EXPECT_NE(out.find("  ● [gemini] error: gemini api 413: "), std::string::npos) << out;
  ASSERT_EQ(f.anthropic.requestCount(), 1u);
  auto body = json::parse(f.anthropic.requests()[0].body);
  ASSERT_TRUE(body);
  std::string question = (*body)["messages"][0]["content"];
  // git's binary-file notice is part of the prompt in place of the blob's bytes.
  EXPECT_NE(question.find("Binary files /dev/null and b/blob.bin differ\n"), std::string::npos);
  // The prompt is larger than the generated file alone, so the large diff is sent whole and not
  // cut down.
  EXPECT_GT(question.size(), 20u << 20);
}

}  // namespace
}  // namespace brisko::testkit
