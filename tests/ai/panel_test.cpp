// The review panel: verdict parsing, counting, one provider's question, and a whole panel
// against scripted providers on loopback.
#include "ai/panel.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "ai/ai_env.h"
#include "base/json.h"
#include "support/fake_http.h"

namespace brisko::ai {
namespace {

using namespace std::chrono_literals;
using testkit::AiEnv;
using testkit::FakeHttpServer;

TEST(ParseVerdict, FirstLineDecides) {
  struct Case {
    std::string answer;
    bool approved;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"approve", true, ""},
      {"APPROVED.", true, ""},
      {"Approve \xe2\x80\x94 looks fine", true, ""},
      {"  APPROVE\nbut REJECT on the next line", true, ""},
      {"REJECT: null check missing", false, "null check missing"},
      {"Reject - too broad", false, "too broad"},
      {"REJECT", false, ""},
      {"REJECT:\nthe reason is on the next line", false, ""},
      {"LGTM", false, "unparseable verdict: LGTM"},
      {"\n", false, "unparseable verdict: "},
      {"I would approve this", false, "unparseable verdict: I would approve this"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    auto [approved, reason] = parseVerdict(c.answer);
    EXPECT_EQ(approved, c.approved);
    EXPECT_EQ(reason, c.reason);
  }
}

Verdict approve(std::string p) { return {std::move(p), true, "", 0ns, std::nullopt}; }
Verdict reject(std::string p) { return {std::move(p), false, "no", 0ns, std::nullopt}; }
Verdict broken(std::string p) { return {std::move(p), false, "", 0ns, Error("boom")}; }

TEST(Aggregate, ThresholdAndErrors) {
  struct Case {
    std::string name;
    std::vector<Verdict> verdicts;
    long long threshold;
    int approved, rejected, errors;
    bool consensus;
  };
  const std::vector<Case> cases = {
      {"unanimous", {approve("a"), approve("b"), approve("c")}, 3, 3, 0, 0, true},
      {"unanimous missing one", {approve("a"), approve("b"), reject("c")}, 3, 2, 1, 0, false},
      {"two of three with a reject", {approve("a"), reject("b"), approve("c")}, 2, 2, 1, 0, true},
      {"two of three with an error", {approve("a"), broken("b"), approve("c")}, 2, 2, 0, 1, false},
      {"an error that also says approved", {approve("a"), {"b", true, "", 0ns, Error("x")}}, 1, 1, 0, 1, false},
      {"no providers", {}, 0, 0, 0, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PanelResult r = aggregate(c.verdicts, c.threshold);
    EXPECT_EQ(r.Approved, c.approved);
    EXPECT_EQ(r.Rejected, c.rejected);
    EXPECT_EQ(r.Errors, c.errors);
    EXPECT_EQ(r.Threshold, c.threshold);
    EXPECT_EQ(r.Consensus, c.consensus);
    ASSERT_EQ(r.Verdicts.size(), c.verdicts.size());
  }
}

// The user text of an Anthropic request.
std::string anthropicQuestion(const testkit::RecordedRequest& r) {
  auto j = json::parse(r.body);
  return j ? (*j)["messages"][0]["content"].get<std::string>() + "|" + (*j)["system"].get<std::string>() : "?";
}

TEST(AskOne, ProviderNamesAndMissingKeys) {
  FakeHttpServer server;
  server.respond("POST", "/v1/messages", 200, testkit::anthropicReply("REJECT: too broad"));
  AiEnv env{{"ANTHROPIC_API_KEY", "sk-test"}, {"BRISKO_ANTHROPIC_URL", server.url()}};

  // Any case of the name, or its alias, asks the Anthropic client and labels it so.
  for (const char* name : {"Anthropic", "CLAUDE"}) {
    Verdict v = askOne(nullptr, name, "Review this diff:\n\nx");
    EXPECT_EQ(v.Provider, "anthropic");
    EXPECT_FALSE(v.Err);
    EXPECT_FALSE(v.Approved);
    EXPECT_EQ(v.Reason, "too broad");
    EXPECT_GT(v.Latency, 0ns);
  }
  ASSERT_EQ(server.requestCount(), 2u);
  EXPECT_EQ(anthropicQuestion(server.requests()[0]), "Review this diff:\n\nx|" + std::string(kReviewSystem));
  EXPECT_EQ(kReviewSystem.size(), 184u);

  Verdict unknown = askOne(nullptr, "Foo", "x");
  EXPECT_EQ(unknown.Provider, "Foo");
  ASSERT_TRUE(unknown.Err);
  EXPECT_EQ(unknown.Err->message(), "unknown provider: Foo");

  Verdict nokey = askOne(nullptr, "google", "x");
  EXPECT_EQ(nokey.Provider, "gemini");
  ASSERT_TRUE(nokey.Err);
  EXPECT_EQ(nokey.Err->message(), "gemini: no API key set");
  EXPECT_EQ(nokey.Latency, 0ns);
  EXPECT_EQ(server.requestCount(), 2u);  // neither of these sent anything
}

TEST(Panel, AsksEveryProviderAtOnce) {
  FakeHttpServer anthropic, gemini;
  // Each provider approves only once the other one has been asked too: asked one after
  // the other, the first would wait in vain and reject.
  anthropic.on("POST", "/v1/messages", [&](const testkit::RecordedRequest&) {
    bool together = gemini.waitForRequests(1, 5s);
    return testkit::FakeResponse{200, testkit::anthropicReply(together ? "APPROVE" : "REJECT: asked alone"), {},
                                 "application/json"};
  });
  gemini.on("POST", "/v1beta/models/*", [&](const testkit::RecordedRequest&) {
    bool together = anthropic.waitForRequests(1, 5s);
    return testkit::FakeResponse{200, testkit::geminiReply(together ? "APPROVE." : "REJECT: asked alone"), {},
                                 "application/json"};
  });
  AiEnv env{{"ANTHROPIC_API_KEY", "a"}, {"BRISKO_ANTHROPIC_URL", anthropic.url()},
            {"GEMINI_API_KEY", "g"},    {"BRISKO_GEMINI_URL", gemini.url()}};

  Panel panel{{"gemini", "anthropic", "nope"}, 1};
  PanelResult r = panel.Review(nullptr, "diff --git a/x b/x\n");
  ASSERT_EQ(r.Verdicts.size(), 3u);
  EXPECT_EQ(r.Verdicts[0].Provider, "gemini");
  EXPECT_EQ(r.Verdicts[1].Provider, "anthropic");
  EXPECT_TRUE(r.Verdicts[0].Approved) << r.Verdicts[0].Reason;
  EXPECT_TRUE(r.Verdicts[1].Approved) << r.Verdicts[1].Reason;
  EXPECT_EQ(r.Verdicts[2].Err->message(), "unknown provider: nope");
  EXPECT_EQ(r.Approved, 2);
  EXPECT_EQ(r.Rejected, 0);
  EXPECT_EQ(r.Errors, 1);
  EXPECT_EQ(r.Threshold, 1);
  EXPECT_FALSE(r.Consensus);  // enough approvals, but an error
  ASSERT_EQ(anthropic.requestCount(), 1u);
  ASSERT_EQ(gemini.requestCount(), 1u);
  EXPECT_EQ(anthropicQuestion(anthropic.requests()[0]).substr(0, 38), "Review this diff:\n\ndiff --git a/x b/x\n");

  // A threshold of 0 or less means every provider.
  EXPECT_EQ((Panel{{"anthropic", "anthropic"}, 0}.Review(nullptr, "d").Threshold), 2);
  EXPECT_EQ((Panel{{"anthropic"}, -3}.Review(nullptr, "d").Threshold), 1);
  PanelResult none = Panel{{}, 2}.Review(nullptr, "d");
  EXPECT_TRUE(none.Verdicts.empty());
  EXPECT_EQ(none.Threshold, 0);
  EXPECT_FALSE(none.Consensus);
}

TEST(Panel, AHangingProviderBecomesAnErrorVerdict) {
  FakeHttpServer server;
  server.hang("POST", "*");
  AiEnv env{{"ANTHROPIC_API_KEY", "a"}, {"BRISKO_ANTHROPIC_URL", server.url()}, {"BRISKO_AI_TIMEOUT", "300ms"}};
  PanelResult r = Panel{{"anthropic"}, 0}.Review(nullptr, "d");
  ASSERT_EQ(r.Verdicts.size(), 1u);
  ASSERT_TRUE(r.Verdicts[0].Err);
  EXPECT_EQ(r.Verdicts[0].Err->message(), "claude api: request timed out after 300ms");
  EXPECT_EQ(r.Errors, 1);
  EXPECT_FALSE(r.Consensus);
}

TEST(PanelJSON, KeysInOrderAndEmptiesLeftOut) {
  // The whole indented document is compared end to end; here the parts that vary.
  PanelResult r = aggregate({approve("anthropic"), reject("gemini"), broken("foo")}, 3);
  r.Verdicts[0].Latency = 1234999999ns;  // whole milliseconds, cut, not rounded
  r.Verdicts[1].Reason = "";
  r.Verdicts[1].Latency = 999999ns;
  r.Verdicts[2].Reason = "kept beside the error";
  EXPECT_EQ(json::dump(toJSON(r)),
            R"({"approved":1,"rejected":1,"errors":1,"threshold":3,"consensus":false,"verdicts":[)"
            R"({"provider":"anthropic","approved":true,"latency_ms":1234},)"
            R"({"provider":"gemini","approved":false,"latency_ms":0},)"
            R"({"provider":"foo","approved":false,"reason":"kept beside the error","error":"boom","latency_ms":0}]})");
  EXPECT_EQ(json::dump(toJSON(PanelResult{})),
            R"({"approved":0,"rejected":0,"errors":0,"threshold":0,"consensus":false,"verdicts":null})");
}

}  // namespace
}  // namespace brisko::ai
