// What a run does after its stages: notifications, skill steps, the security scan and
// the metrics record, called the way the run command calls them.
#include "cmd/completion.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/log.h"
#include "account/userconfig.h"
#include "support/fake_http.h"
#include "support/kit.h"

namespace brisko {
namespace {

using testkit::FakeHttpServer;
using testkit::stripAnsi;
using testkit::TempDir;
using testkit::TempRepo;
using namespace std::chrono_literals;

using ::brisko::testkit::ScopedEnv;

using ::brisko::testkit::ScopedChdir;

// Collects the standard logger's lines.
class LogCapture {
 public:
  LogCapture() {
    // The sink may be called from more than one thread, hence the lock around each append.
    log::setOutput([this](std::string_view line) {
      std::lock_guard lk(mu_);
      lines_.emplace_back(line);
    });
  }
  // Puts the default log output back, so no later line is sent to a destroyed object.
  ~LogCapture() { log::setOutput(nullptr); }
  // Returns a copy taken under the lock, so the caller can sort and search it while logging goes
  // on.
  std::vector<std::string> lines() const {
    std::lock_guard lk(mu_);
    return lines_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
};

class Completion : public ::testing::Test {
 protected:
  // HOME is pointed at a fresh directory, so configuration saved by a test lands there. home_ is
  // declared after home, so it is destroyed first and HOME is restored before that directory goes.
  void SetUp() override { home_.emplace("HOME", home.path()); }

  static void startCapture() { testing::internal::CaptureStdout(); }
  static std::string stopCapture() {
    std::fflush(stdout);
    // The escape sequences are stripped, so expectations compare plain text.
    return stripAnsi(testing::internal::GetCapturedStdout());
  }

  TempDir home;

 private:
  std::optional<ScopedEnv> home_;
};

// The shape of a finished run of the per-stack check runner.
struct FakeResult {
  std::string Check;
  bool Passed;
  std::chrono::nanoseconds Duration;
};
// Passed by value to sendNotifications and buildNotifyEvent, which read Results, Passed and
// Elapsed, and Check, Passed and Duration from each result.
struct FakeRun {
  std::vector<FakeResult> Results;
  bool Passed;
  std::chrono::nanoseconds Elapsed;
};

bool contains(const std::string& s, const std::string& sub) { return s.find(sub) != std::string::npos; }

TEST_F(Completion, NotifierTable) {
  struct Case {
    std::string name;
    config::NotifyConfig cfg;
    std::vector<std::string> keys;
  };
  // The expected keys are in alphabetical order. Email never gives a notifier, and a Telegram
  // value without ":" gives none.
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
  // dynamic_cast checks the concrete type behind the "telegram" entry before its fields are read.
  auto* tg = dynamic_cast<notify::TelegramNotifier*>(table.at("telegram").get());
  ASSERT_NE(tg, nullptr);
  EXPECT_EQ(tg->BotToken, "123456:ABC-def");
  EXPECT_EQ(tg->ChatID, "-1001234");
  auto* hook = dynamic_cast<notify::WebhookNotifier*>(buildNotifiers({.Webhook = "https://w"}).at("webhook").get());
  ASSERT_NE(hook, nullptr);
  // Given only a URL, the webhook notifier uses POST.
  EXPECT_EQ(hook->Method, "POST");
}

TEST_F(Completion, NotificationsReachEveryServiceDespiteAFailingAndAHangingOne) {
  TempRepo repo;
  repo.commit("init");
  // The origin remote supplies the "acme/shop" seen in the webhook body, and the new repository
  // gives branch "main".
  repo.git("remote", "add", "origin", "git@github.com:acme/shop.git");
  ScopedChdir cd(repo.path());

  FakeHttpServer slack, discord, telegram, webhook;
  // Slack fails with status 500 and Discord never answers, while Telegram and the webhook succeed.
  // The 500ms timeout set below bounds the wait on Discord.
  slack.setDefault({500, "no"});
  discord.hang("POST", "/*");
  telegram.setDefault({200, "{}"});
  webhook.setDefault({200, ""});
  ScopedEnv timeout("BRISKO_NOTIFY_TIMEOUT", "500ms");
  // Telegram's API base is sent to the fake server.
  ScopedEnv tgAPI("BRISKO_TELEGRAM_API_URL", telegram.url());

  config::Pipeline p;
  p.Notify = config::NotifyConfig{.Slack = slack.url() + "/services/T1/B2/slacksecret",
                                  .Discord = discord.url() + "/api/webhooks/9/discordsecret",
                                  .Telegram = "777:tgsecret:-100",
                                  .Webhook = webhook.url() + "/hook"};

  LogCapture logs;
  startCapture();
  // false marks the run as failed, and 90s appears as "1m30s" in the payload.
  sendPipelineNotifications(&p, false, 90s, repo.path(), "https://preview.example/pr-7");
  std::string out = stopCapture();

  // Only the summary line is printed even though two services failed, since their failures go to
  // the log.
  EXPECT_EQ(out, "  i Notifications sent\n");
  auto lines = logs.lines();
  ASSERT_EQ(lines.size(), 2u);
  // Lines are sorted by their text after the first 20 characters, so the check does not depend on
  // which failure was logged first.
  std::sort(lines.begin(), lines.end(), [](const auto& a, const auto& b) { return a.substr(20) < b.substr(20); });
  EXPECT_TRUE(contains(lines[0], "[notify] discord: discord post: ")) << lines[0];
  EXPECT_TRUE(contains(lines[1], "[notify] slack: slack returned status 500\n")) << lines[1];
  // No log line may show the tokens from the service paths or the fake server's address.
  for (const auto& l : lines) {
    EXPECT_FALSE(contains(l, "secret")) << l;
    EXPECT_FALSE(contains(l, "127.0.0.1")) << l;
  }

  ASSERT_EQ(webhook.requestCount(), 1u);
  std::string body = webhook.requests()[0].body;
  // rfind(..., 0) == 0 is a prefix test. Checks is null because a pipeline run passes no check
  // list, and the body is cut before the timestamp, whose value varies.
  EXPECT_EQ(body.rfind(R"({"repo":"acme/shop","branch":"main","status":"failed","duration":"1m30s","checks":null,)"
                       R"("timestamp":")",
                       0),
            0u)
      << body;
  ASSERT_EQ(telegram.requestCount(), 1u);
  // The part before the last ":" goes into the path after "/bot", and the chat id goes in the
  // body.
  EXPECT_EQ(telegram.requests()[0].path, "/bot777:tgsecret/sendMessage");
  EXPECT_TRUE(contains(telegram.requests()[0].body, R"("chat_id":"-100")"));
  ASSERT_EQ(slack.requestCount(), 1u);
  // The preview link passed to the call reaches the Slack payload.
  EXPECT_TRUE(contains(slack.requests()[0].body, R"("url":"https://preview.example/pr-7")"));
}

TEST_F(Completion, NoNotificationsWithoutTargets) {
  TempDir dir;
  config::Pipeline emailOnly;
  emailOnly.Notify = config::NotifyConfig{.Email = "dev@example.com"};
  config::Pipeline none;

  LogCapture logs;
  startCapture();
  // An email-only configuration, an empty one and a null pipeline all send, print and log nothing.
  // The same holds for sendNotifications below.
  sendPipelineNotifications(&emailOnly, true, 1s, dir.path(), "");
  sendPipelineNotifications(&none, true, 1s, dir.path(), "");
  sendPipelineNotifications(nullptr, true, 1s, dir.path(), "");
  sendNotifications(nullptr, FakeRun{{{"x/test", true, 1s}}, true, 1s}, dir.path());
  sendNotifications(&emailOnly, FakeRun{{{"x/test", true, 1s}}, true, 1s}, dir.path());
  EXPECT_EQ(stopCapture(), "");
  EXPECT_TRUE(logs.lines().empty());
}

TEST_F(Completion, EventOfADetectedRun) {
  TempDir notARepo;
  FakeRun run{{{"/work/app/lint", true, 1500ms}, {"/work/app/test", false, 12345678901ns}}, false, 14s + 1ns};
  // Outside a git repository the branch is "unknown" and the URL is empty.
  notify::NotifyEvent e = buildNotifyEvent(run, notARepo.path());
  EXPECT_EQ(e.Branch, "unknown");
  EXPECT_EQ(e.Status, "failed");
  // Durations are written in seconds with only the decimals needed: 14s+1ns gives "14.000000001s"
  // and 1500ms gives "1.5s".
  EXPECT_EQ(e.Duration, "14.000000001s");
  EXPECT_EQ(e.URL, "");
  EXPECT_EQ(e.PreviewURL, "");
  ASSERT_EQ(e.Checks.size(), 2u);
  EXPECT_EQ(e.Checks[0].Name, "/work/app/lint");
  EXPECT_EQ(e.Checks[0].Status, "passed");
  EXPECT_EQ(e.Checks[0].Duration, "1.5s");
  EXPECT_EQ(e.Checks[1].Status, "failed");
  EXPECT_EQ(e.Checks[1].Duration, "12.345678901s");
  EXPECT_EQ(e.Checks[1].Output, "");
}

TEST_F(Completion, SkillStepsRunReportAndBlock) {
  TempDir project;
  // Alpha's flaky step prints four lines and exits 3. Its last step passes only if the step runs
  // in the project directory, where alpha-marker is written. Beta's one step fails with on_fail:
  // block.
  project.write(".brisko/skills/alpha.yml",
                "id: alpha\nname: Alpha\nsteps:\n"
                "  - name: ok\n    run: echo fine\n"
                "  - name: flaky\n    run: \"printf 'one\\ntwo\\n>\\nthree\\n'; exit 3\"\n"
                "  - name: where\n    run: test -f alpha-marker\n");
  project.write(".brisko/skills/beta.yml",
                "id: beta\nname: Beta\nsteps:\n  - name: gate\n    run: echo CI is $CI; exit 1\n    on_fail: block\n");
  project.write("alpha-marker", "");

  FakeHttpServer vendor;
  vendor.setDefault({204, ""});
  ScopedEnv api("BRISKO_VENDOR_API_URL", vendor.url());
  // Telemetry is on and the opt-out off, so invocation reports are sent.
  ScopedEnv enabled("BRISKO_TELEMETRY_ENABLED", "1");
  ScopedEnv optOut("BRISKO_NO_TELEMETRY", "0");
  account::briskoConfig cfg;
  cfg.Token = "tok-9";
  // The token is saved under the temporary HOME and comes back as the bearer token on each report.
  ASSERT_TRUE(account::saveConfig(cfg));

  startCapture();
  // True means a step marked block failed.
  bool blocked = runInstalledSkills(Context::background(), project.path(), {});
  std::string out = stopCapture();

  EXPECT_TRUE(blocked);
  EXPECT_EQ(out.rfind("\n  i Running 4 installed skill step(s)...\n  ✓ [Alpha] ok ", 0), 0u) << out;
  EXPECT_TRUE(contains(out, "\n  ✗ [Alpha] flaky ")) << out;
  // A failed step's output is indented four spaces. The line holding only ">" is left out, so
  // "two" runs straight on to "three".
  EXPECT_TRUE(contains(out, "\n    two\n    three\n  ✓ [Alpha] where ")) << out;
  EXPECT_TRUE(contains(out, "\n  ✗ [Beta] gate ")) << out;
  // Steps see CI set to true.
  EXPECT_TRUE(contains(out, "\n    CI is true\n")) << out;

  // One report per skill, with the saved token.
  ASSERT_TRUE(vendor.waitForRequests(2));
  // A wait for a third request that times out after 200ms confirms no extra report was sent.
  EXPECT_FALSE(vendor.waitForRequests(3, 200ms));
  std::vector<std::string> paths;
  for (const auto& r : vendor.requests()) {
    paths.push_back(r.path);
    EXPECT_EQ(r.header("Authorization"), "Bearer tok-9");
  }
  std::sort(paths.begin(), paths.end());
  EXPECT_EQ(paths, (std::vector<std::string>{"/api/skills/alpha/events/invoke", "/api/skills/beta/events/invoke"}));

  // The telemetry opt-out, from the environment or the user configuration, holds for
  // the invocation reports too; the steps still run.
  for (bool fromConfig : {false, true}) {
    SCOPED_TRACE(fromConfig ? "no_telemetry in the configuration" : "BRISKO_NO_TELEMETRY=1");
    vendor.clearRequests();
    std::optional<ScopedEnv> env;
    if (fromConfig) {
      // In this pass BRISKO_NO_TELEMETRY is still "0" from the outer setting, so only the saved
      // configuration opts out.
      cfg.NoTelemetry = true;
      ASSERT_TRUE(account::saveConfig(cfg));
    } else {
      env.emplace("BRISKO_NO_TELEMETRY", "1");
    }
    startCapture();
    EXPECT_TRUE(runInstalledSkills(Context::background(), project.path(), {}));
    EXPECT_TRUE(contains(stopCapture(), "\n  ✗ [Beta] gate "));
    // No report may arrive within 200ms, though the blocking step still failed above.
    EXPECT_FALSE(vendor.waitForRequests(1, 200ms));
  }
}

TEST_F(Completion, SkillFailuresWithoutBlockDoNotFailTheRun) {
  TempDir project;
  project.write(".brisko/skills/s.yml", "id: s\nname: S\nsteps:\n  - name: bad\n    run: exit 1\n");
  startCapture();
  // A failing step without on_fail: block leaves the result false.
  EXPECT_FALSE(runInstalledSkills(Context::background(), project.path(), {}));
  EXPECT_TRUE(contains(stopCapture(), "  ✗ [S] bad "));

  // Nothing installed: nothing printed.
  TempDir bare;
  startCapture();
  // With no skills directory, not even the "Running" line is printed.
  EXPECT_FALSE(runInstalledSkills(Context::background(), bare.path(), {}));
  EXPECT_EQ(stopCapture(), "");
}

TEST_F(Completion, SecurityScanAfterTheRun) {
  // The two literals join into one line that the scan reports as a hardcoded secret at
  // brisko.yml:3.
  const std::string secretLine = "token: AK" "IAABCDEFGHIJKLMNOP\n";
  struct Case {
    std::string name;
    std::optional<std::string> file;  // brisko.yml content; nullopt: no file
    std::string error;
    std::vector<std::string> outputs;  // in order
  };
  // Each case lists fragments that must appear in the output in this order. Only the case with a
  // critical finding returns an error, while high and medium findings alone still succeed.
  const std::vector<Case> cases = {
      {"no pipeline file", std::nullopt, "", {"  ● brisko.yml not found, skipping security scan\n"}},
      {"critical and high",
       "lint test snyk\ndeploy: now\n" + secretLine,
       "security scan found critical issues",
       {"Brisko Security Scan", "  i Risk Score: 40/100 • Findings: 2\n", "  i Scan completed in ",
        "\nFound 2 issues: 1 critical, 1 high\n\n", "  ✗ [critical]\n",
        "  secrets: Hardcoded Secret Detected\n    brisko.yml:3\n"
        "    Fix: Remove the secret and use environment variables or secrets management\n",
        "  ● [high]\n",
        "  branch-security: Missing Branch Protection for Deployments\n    brisko.yml:0\n"
        "    Fix: Restrict deployments to protected branches only\n"}},
      {"only lower severities", "deploy: now\n", "",
       {"  ● [high]\n", "  i [medium]\n", "  configuration: Missing Lint Step\n"}},
      {"clean", "lint test snyk\n", "", {"  i Risk Score: 0/100 • Findings: 0\n", "  ✓ No security issues found\n"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    if (c.file) dir.write("brisko.yml", *c.file);
    startCapture();
    Status st = runPostSecurity(Context::background(), dir.path());
    std::string out = stopCapture();
    if (c.error.empty()) {
      EXPECT_TRUE(st) << st.error().message();
    } else {
      ASSERT_FALSE(st);
      EXPECT_EQ(st.error().message(), c.error);
    }
    size_t at = 0;
    for (const auto& want : c.outputs) {
      // Each search starts just past the previous match, which enforces the order.
      size_t p = out.find(want, at);
      ASSERT_NE(p, std::string::npos) << "missing in order: " << want << "\n" << out;
      at = p + want.size();
    }
  }

  // A pipeline path that cannot be read fails the scan.
  TempDir dir;
  // A directory where brisko.yml should be cannot be read as a file. Unlike a missing file, which
  // only skips the scan, this fails it.
  ASSERT_EQ(::mkdir(dir.file("brisko.yml").c_str(), 0755), 0);
  startCapture();
  Status st = runPostSecurity(Context::background(), dir.path());
  std::string out = stopCapture();
  ASSERT_FALSE(st);
  // The read error is wrapped twice, and the printed line carries the inner part.
  EXPECT_EQ(st.error().message(), "security scan: read config: read " + dir.file("brisko.yml") + ": is a directory");
  EXPECT_TRUE(contains(out, "  ✗ Security scan failed: read config: ")) << out;
}

TEST_F(Completion, ScanDurationIsRoundedToMilliseconds) {
  struct Case {
    std::chrono::nanoseconds d;
    std::string text;
  };
  // Times are rounded to the nearest millisecond: 1499999ns gives 1ms, 1500000ns rounds up to 2ms,
  // 2345678901ns gives 2.346s, and zero prints as "0s".
  for (const auto& c : std::vector<Case>{{0ns, "0s"}, {1499999ns, "1ms"}, {1500000ns, "2ms"}, {2345678901ns, "2.346s"}}) {
    security::PipelineScanResult r;
    r.Duration = c.d;
    r.Summary = "No security issues found";
    startCapture();
    printSecurityResults(r);
    EXPECT_TRUE(contains(stopCapture(), "  i Scan completed in " + c.text + "\n")) << c.text;
  }
}

}  // namespace
}  // namespace brisko
