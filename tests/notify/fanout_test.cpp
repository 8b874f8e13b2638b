// The notifications of a finished run: the notifier table, the event and the fan-out.
#include "notify/fanout.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/fake_http.h"
#include "support/kit.h"

namespace brisko::notify {
namespace {

using testkit::FakeHttpServer;
using testkit::ScopedChdir;
using testkit::ScopedEnv;
using testkit::TempDir;
using testkit::TempRepo;
using namespace std::chrono_literals;

using testkit::contains;
using testkit::FakeRun;

// Builds a notifier table for each configuration and lists its keys in iteration order, which the
// expected vectors show as alphabetical. An email address alone makes no notifier, and a Telegram
// value without a colon is skipped.
TEST(FanOut, NotifierTable) {
  struct Case {
    std::string name;
    config::NotifyConfig cfg;
    std::vector<std::string> keys;
  };
  const Case cases[] = {
      {"nothing", {}, {}},
      {"email only", {.Email = "dev@example.com"}, {}},
      {"all four",
       {.Slack = "https://s", .Discord = "https://d", .Email = "e", .Telegram = "1:a:2", .Webhook = "https://w"},
       {"discord", "slack", "telegram", "webhook"}},
      {"telegram without a colon", {.Telegram = "tokenonly"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> keys;
    for (const auto& [k, n] : buildNotifiers(c.cfg)) keys.push_back(k);
    EXPECT_EQ(keys, c.keys);
  }

  // The bot token keeps its own ":"; the chat id is what follows the last one.
  auto table = buildNotifiers({.Telegram = "123456:ABC-def:-1001234"});
  auto* tg = dynamic_cast<TelegramNotifier*>(table.at("telegram").get());
  ASSERT_NE(tg, nullptr);
  EXPECT_EQ(tg->BotToken, "123456:ABC-def");
  EXPECT_EQ(tg->ChatID, "-1001234");
  auto hooks = buildNotifiers({.Webhook = "https://w"});
  auto* hook = dynamic_cast<WebhookNotifier*>(hooks.at("webhook").get());
  ASSERT_NE(hook, nullptr);
  // A webhook built from the configuration defaults to POST.
  EXPECT_EQ(hook->Method, "POST");
}

// Slack answers 500, Discord never answers, and Telegram and the webhook succeed. Dispatch must
// still return true, print nothing to stdout, and log exactly one line for each failing service.
TEST(FanOut, ReachesEveryServiceDespiteAFailingAndAHangingOne) {
  TempRepo repo;
  repo.commit("init");
  repo.git("remote", "add", "origin", "git@github.com:acme/shop.git");
  ScopedChdir cd(repo.path());

  FakeHttpServer slack, discord, telegram, webhook;
  slack.setDefault({500, "no"});
  discord.hang("POST", "/*");
  telegram.setDefault({200, "{}"});
  webhook.setDefault({200, ""});
  ScopedEnv timeout("BRISKO_NOTIFY_TIMEOUT", "5s");  // the answering hosts share the hanging one's bound
  ScopedEnv tgAPI("BRISKO_TELEGRAM_API_URL", telegram.url());

  config::Pipeline p;
  p.Notify = config::NotifyConfig{.Slack = slack.url() + "/services/T1/B2/slacksecret",
                                  .Discord = discord.url() + "/api/webhooks/9/discordsecret",
                                  .Telegram = "777:tgsecret:-100",
                                  .Webhook = webhook.url() + "/hook"};

  testkit::LogCapture logs;
  testing::internal::CaptureStdout();
  EXPECT_TRUE(
      dispatchNotifications(*p.Notify, buildRunEvent(false, 90s, repo.path(), "https://preview.example/pr-7", {})));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  auto lines = logs.lines();
  ASSERT_EQ(lines.size(), 2u);
  // Sorting on the text past the first 20 characters makes the order independent of which failure
  // was logged first.
  std::sort(lines.begin(), lines.end(), [](const auto& a, const auto& b) { return a.substr(20) < b.substr(20); });
  EXPECT_TRUE(contains(lines[0], "[notify] discord: discord post: ")) << lines[0];
  EXPECT_TRUE(contains(lines[1], "[notify] slack: slack returned status 500\n")) << lines[1];
  // No log line may carry the secret parts of the URLs or token, or the local server address.
  for (const auto& l : lines) {
    EXPECT_FALSE(contains(l, "secret")) << l;
    EXPECT_FALSE(contains(l, "127.0.0.1")) << l;
  }

  ASSERT_EQ(webhook.requestCount(), 1u);
  std::string body = webhook.requests()[0].body;
  // rfind at position 0 is a prefix check. Repo "acme/shop" comes from the origin remote, and
  // "checks" is null because the event has no checks.
  EXPECT_EQ(body.rfind(R"({"repo":"acme/shop","branch":"main","status":"failed","duration":"1m30s","checks":null,)"
                       R"("timestamp":")",
                       0),
            0u)
      << body;
  ASSERT_EQ(telegram.requestCount(), 1u);
  // The token, including its own colon, goes into the URL path, while the chat id travels in the
  // body.
  EXPECT_EQ(telegram.requests()[0].path, "/bot777:tgsecret/sendMessage");
  EXPECT_TRUE(contains(telegram.requests()[0].body, R"("chat_id":"-100")"));
  ASSERT_EQ(slack.requestCount(), 1u);
  EXPECT_TRUE(contains(slack.requests()[0].body, R"("url":"https://preview.example/pr-7")"));
}

TEST(FanOut, EventOfADetectedRun) {
  TempDir notARepo;
  FakeRun run{{{"/work/app/lint", true, 1500ms}, {"/work/app/test", false, 12345678901ns}}, false, 14s + 1ns};
  // The directory is not a repository, so the branch falls back to "unknown" and no run URL is
  // set.
  NotifyEvent e = buildNotifyEvent(run, notARepo.path());
  EXPECT_EQ(e.Branch, "unknown");
  EXPECT_EQ(e.Status, "failed");
  // Durations print with only the digits needed, so 14s plus 1ns gives "14.000000001s" and 1500ms
  // gives "1.5s".
  EXPECT_EQ(e.Duration, "14.000000001s");
  EXPECT_EQ(e.URL, "");
  EXPECT_EQ(e.PreviewURL, "");
  ASSERT_EQ(e.Checks.size(), 2u);
  EXPECT_EQ(e.Checks[0].Name, "/work/app/lint");
  EXPECT_EQ(e.Checks[0].Status, "passed");
  EXPECT_EQ(e.Checks[0].Duration, "1.5s");
  EXPECT_EQ(e.Checks[1].Status, "failed");
  EXPECT_EQ(e.Checks[1].Duration, "12.345678901s");
  // Checks carry no output here, so Output stays empty.
  EXPECT_EQ(e.Checks[1].Output, "");
}

}  // namespace
}  // namespace brisko::notify
