/*
 * Tests how a finished run is turned into text and into the JSON bodies of the Slack, Discord,
 * Telegram and webhook notifiers, then sends through each notifier to a fake HTTP server. Two
 * fixed events, one failed with checks and links and one passed without them, feed every test. The
 * sending tests check the request path, method and headers, the 300 status boundary, a timeout
 * taken from the environment, and error messages that name the service but never the URL. The
 * Target table builds each notifier against any base URL, so the same assertions run for all four.
 */
#include "notify/notify.h"

#include <gtest/gtest.h>

#include "support/kit.h"

#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/fake_http.h"

namespace brisko::notify {
namespace {

using testkit::FakeHttpServer;
using testkit::RecordedRequest;
using namespace std::chrono_literals;

using ::brisko::testkit::ScopedEnv;

// A failed run with checks and both links; the branch holds characters JSON escapes.
NotifyEvent failedEvent() {
  NotifyEvent e;
  e.Repo = "acme/shop";
  e.Branch = "feat/<x>&y";
  e.Status = "failed";
  e.Duration = "1m2.5s";
  e.URL = "https://ci.example/runs/7";
  e.PreviewURL = "https://preview.example/pr-7";
  // Each check is name, status, duration and output, and only the failed one has output.
  e.Checks = {{"web/lint", "passed", "1.2s", ""}, {"web/test", "failed", "3s", "boom"}};
  return e;
}

NotifyEvent passedEvent() {
  NotifyEvent e;
  e.Repo = "acme/shop";
  e.Branch = "main";
  e.Status = "passed";
  e.Duration = "12.345678901s";
  return e;
}

TEST(FormatMessage, Texts) {
  // Each check gets its own marker line, and the run link is added only because URL is set. The
  // preview URL never appears in the plain text.
  EXPECT_EQ(FormatMessage(failedEvent()),
            "❌ **acme/shop** on `feat/<x>&y` — failed (1m2.5s)\n\n"
            "  ✅ web/lint (1.2s)\n"
            "  ❌ web/test (3s)\n"
            "\n[View Run](https://ci.example/runs/7)\n");
  // With no checks and no links, the text is the header and one blank line.
  EXPECT_EQ(FormatMessage(passedEvent()), "✅ **acme/shop** on `main` — passed (12.345678901s)\n\n");

  // Only "failed" is a failure: an empty status reads as a success.
  NotifyEvent e = passedEvent();
  e.Status = "";
  // An empty status leaves two blanks between the dash and the opening parenthesis.
  EXPECT_EQ(FormatMessage(e), "✅ **acme/shop** on `main` —  (12.345678901s)\n\n");
}

TEST(NotifierBodies, FailedRunWithChecksAndLinks) {
  const NotifyEvent e = failedEvent();
  const std::string text =
      R"(❌ **acme/shop** on `feat/\u003cx\u003e\u0026y` — failed (1m2.5s)\n\n  ✅ web/lint (1.2s)\n  ❌ web/test (3s)\n\n[View Run](https://ci.example/runs/7)\n)";

  // The Slack body carries the full text as a fallback plus blocks: a header using single
  // asterisks, a section listing the checks, and an actions block with the primary "Open Preview"
  // button ahead of "View Run". Inside blocks the keys come out in alphabetical order.
  EXPECT_EQ(slackBody(e),
            R"({"text":")" + text + R"(","blocks":[)"
            R"J({"text":{"text":"❌ *acme/shop* on `feat/\u003cx\u003e\u0026y` — failed (1m2.5s)","type":"mrkdwn"},"type":"section"},)J"
            R"({"text":{"text":"✅ web/lint (1.2s)\n❌ web/test (3s)\n","type":"mrkdwn"},"type":"section"},)"
            R"({"elements":[)"
            R"({"style":"primary","text":{"text":"Open Preview","type":"plain_text"},"type":"button","url":"https://preview.example/pr-7"},)"
            R"({"text":{"text":"View Run","type":"plain_text"},"type":"button","url":"https://ci.example/runs/7"})"
            R"(],"type":"actions"}]})");

  // The title is "<repo> — <status>", and the colour differs from the passed event's 3581519.
  EXPECT_EQ(discordBody(e), R"({"embeds":[{"title":"acme/shop — failed","description":")" + text +
                                R"(","color":14687834}]})");

  // The chat id is passed in separately from the event.
  EXPECT_EQ(telegramBody("-100123", e),
            R"({"chat_id":"-100123","text":")" + text + R"(","parse_mode":"Markdown"})");

  // Checks keep their capitalised field names, and the timestamp is the one passed in, not the
  // current time.
  EXPECT_EQ(webhookBody(e, "2024-01-02T03:04:05Z"),
            R"({"repo":"acme/shop","branch":"feat/\u003cx\u003e\u0026y","status":"failed","duration":"1m2.5s",)"
            R"("checks":[{"Name":"web/lint","Status":"passed","Duration":"1.2s","Output":""},)"
            R"({"Name":"web/test","Status":"failed","Duration":"3s","Output":"boom"}],)"
            R"("timestamp":"2024-01-02T03:04:05Z"})");
}

TEST(NotifierBodies, PassedRunWithoutChecksOrLinks) {
  const NotifyEvent e = passedEvent();
  const std::string text = R"(✅ **acme/shop** on `main` — passed (12.345678901s)\n\n)";

  // Only the header block.
  EXPECT_EQ(slackBody(e), R"({"text":")" + text +
                              R"J(","blocks":[{"text":{"text":"✅ *acme/shop* on `main` — passed (12.345678901s)","type":"mrkdwn"},"type":"section"}]})J");
  EXPECT_EQ(discordBody(e), R"({"embeds":[{"title":"acme/shop — passed","description":")" + text +
                                R"(","color":3581519}]})");
  EXPECT_EQ(webhookBody(e, "2024-01-02T03:04:05Z"),
            R"({"repo":"acme/shop","branch":"main","status":"passed","duration":"12.345678901s","checks":null,)"
            R"("timestamp":"2024-01-02T03:04:05Z"})");

  // A preview link alone gives one button.
  NotifyEvent p = passedEvent();
  p.PreviewURL = "https://preview.example";
  // A preview link alone adds the actions block after the header, holding a single button.
  auto blocks = buildBlocks(p);
  ASSERT_EQ(blocks.size(), 2u);
  ASSERT_EQ(blocks[1]["elements"].size(), 1u);
  EXPECT_EQ(blocks[1]["elements"][0]["text"]["text"], "Open Preview");

  NotifyEvent empty = passedEvent();
  empty.Status = "";
  // An empty status gets the same colour as a passed run.
  EXPECT_NE(discordBody(empty).find(R"("color":3581519)"), std::string::npos);
}

// Every notifier against one fake receiver.
struct Target {
  std::string name;
  std::string path;  // where the request must arrive
  // Builds the notifier aimed at the given base URL.
  std::function<std::unique_ptr<Notifier>(const std::string& base)> make;
};

// Every destination embeds "secretpart" so that later tests can show it never leaks into an error.
// Telegram takes its token and chat id directly and points BaseURL at the server instead of
// joining a URL.
std::vector<Target> targets() {
  return {
      {"slack", "/services/T1/B2/secretpart",
       [](const std::string& base) { return std::make_unique<SlackNotifier>(base + "/services/T1/B2/secretpart"); }},
      {"discord", "/api/webhooks/42/secretpart",
       [](const std::string& base) { return std::make_unique<DiscordNotifier>(base + "/api/webhooks/42/secretpart"); }},
      {"telegram", "/bot123456:ABC-secretpart/sendMessage",
       [](const std::string& base) {
         auto t = std::make_unique<TelegramNotifier>("123456:ABC-secretpart", "-100");
         t->BaseURL = base;
         return t;
       }},
      {"webhook", "/hooks/secretpart",
       [](const std::string& base) { return std::make_unique<WebhookNotifier>(base + "/hooks/secretpart"); }},
  };
}

TEST(NotifierSend, PostsJSONToTheService) {
  FakeHttpServer server;
  server.setDefault({200, "ok"});
  for (const auto& t : targets()) {
    SCOPED_TRACE(t.name);
    // Cleared for each target so that exactly one request belongs to it.
    server.clearRequests();
    auto n = t.make(server.url());
    auto st = n->Send(failedEvent());
    ASSERT_TRUE(st) << st.error().message();
    auto reqs = server.requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].method, "POST");
    EXPECT_EQ(reqs[0].path, t.path);
    EXPECT_EQ(reqs[0].header("Content-Type"), "application/json");
    EXPECT_NE(reqs[0].body.find("acme/shop"), std::string::npos);
  }
}

TEST(NotifierSend, FailuresNameServiceAndStatusButNeverTheURL) {
  FakeHttpServer server;
  // A 300 reply counts as a failure for every notifier, and the message is "<name> returned status
  // 300".
  server.setDefault({300, "moved"});
  for (const auto& t : targets()) {
    SCOPED_TRACE(t.name);
    auto st = t.make(server.url())->Send(passedEvent());
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message(), t.name + " returned status 300");
  }

  // No answer at all: the error says which service, never where it was going.
  std::string closed;
  {
    // The server shuts down at the end of this scope, so its URL points at a port where nothing
    // answers.
    FakeHttpServer gone;
    closed = gone.url();
  }
  for (const auto& t : targets()) {
    SCOPED_TRACE(t.name);
    auto st = t.make(closed)->Send(passedEvent());
    ASSERT_FALSE(st);
    const std::string& msg = st.error().message();
    // Webhook connection errors start with "webhook send: ", and the other three start with
    // "<name> post: ".
    std::string prefix = t.name == "webhook" ? "webhook send: " : t.name + " post: ";
    EXPECT_EQ(msg.rfind(prefix, 0), 0u) << msg;
    EXPECT_EQ(msg.find("secretpart"), std::string::npos) << msg;
    EXPECT_EQ(msg.find("127.0.0.1"), std::string::npos) << msg;
  }
}

TEST(NotifierSend, StatusBoundaryIs300) {
  FakeHttpServer server;
  // 299 must succeed and 300 must fail, which fixes the boundary exactly.
  server.respond("POST", "/ok", 299, "");
  server.respond("POST", "/redirect", 300, "");
  WebhookNotifier ok(server.url() + "/ok");
  EXPECT_TRUE(ok.Send(passedEvent()));
  WebhookNotifier bad(server.url() + "/redirect");
  auto st = bad.Send(passedEvent());
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "webhook returned status 300");
}

TEST(NotifierSend, WebhookHeadersMethodAndBadRequests) {
  FakeHttpServer server;
  server.setDefault({204, ""});
  WebhookNotifier w(server.url() + "/hook");
  w.Method = "PUT";
  // A Content-Type header given in lower case replaces the default JSON type rather than adding a
  // second one.
  w.Headers = {{"content-type", "application/vnd.acme+json"}, {"X-Token", "t0"}};
  ASSERT_TRUE(w.Send(passedEvent()));
  auto req = server.requests().at(0);
  EXPECT_EQ(req.method, "PUT");
  EXPECT_EQ(req.header("Content-Type"), "application/vnd.acme+json");
  EXPECT_EQ(req.header("X-Token"), "t0");
  EXPECT_NE(req.body.find(R"("timestamp":")"), std::string::npos);

  WebhookNotifier badMethod(server.url() + "/hook");
  // An invalid method fails while the request is being built, with a "webhook request: " prefix.
  badMethod.Method = "NOT VALID";
  auto st = badMethod.Send(passedEvent());
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message().rfind("webhook request: ", 0), 0u) << st.error().message();

  // A malformed URL fails the same way, and the message must not echo its secret part.
  WebhookNotifier badURL("not a url/secretpart");
  st = badURL.Send(passedEvent());
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message().rfind("webhook request: ", 0), 0u) << st.error().message();
  EXPECT_EQ(st.error().message().find("secretpart"), std::string::npos);
}

TEST(NotifierSend, TelegramTokenStaysInOneSegment) {
  FakeHttpServer server;
  server.setDefault({200, "{}"});
  // The slash and question mark in the token are percent-encoded, giving
  // "/bot123:AB%2FC%3Fd/sendMessage", while the colon stays as it is.
  TelegramNotifier t("123:AB/C?d", "42");
  t.BaseURL = server.url();
  ASSERT_TRUE(t.Send(passedEvent()));
  EXPECT_EQ(server.requests().at(0).path, "/bot123:AB%2FC%3Fd/sendMessage");
}

TEST(NotifierSend, ReceiverThatNeverAnswersTimesOut) {
  // The timeout is read from the environment when the notifier is built, as the client options
  // show.
  ScopedEnv timeout("BRISKO_NOTIFY_TIMEOUT", "300ms");
  FakeHttpServer server;
  server.hang("POST", "/*");
  SlackNotifier s(server.url() + "/services/x");
  EXPECT_EQ(s.Client.options().timeout, 300ms);
  auto st = s.Send(passedEvent());
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message().rfind("slack post: ", 0), 0u) << st.error().message();
  // Besides the "slack post: " prefix, the error must be of the timeout kind.
  EXPECT_TRUE(st.error().is(http::kErrTimeout)) << st.error().message();
}

TEST(NotifierSend, DefaultsOfTheConstructors) {
  // An empty timeout variable falls back to 30 seconds, and the trailing slash of the API URL is
  // trimmed.
  ScopedEnv unset("BRISKO_NOTIFY_TIMEOUT", "");
  ScopedEnv api("BRISKO_TELEGRAM_API_URL", "http://127.0.0.1:9/");
  TelegramNotifier t("1:a", "2");
  EXPECT_EQ(t.BaseURL, "http://127.0.0.1:9");
  EXPECT_EQ(t.Client.options().timeout, 30s);
  WebhookNotifier w("http://x");
  // A webhook built directly also defaults to POST, with no extra headers.
  EXPECT_EQ(w.Method, "POST");
  EXPECT_TRUE(w.Headers.empty());
}

}  // namespace
}  // namespace brisko::notify
