// The usage events of init and run: the one-time notice and the telemetry post that the
// exit waits for at most the telemetry wait.
#include "cmd/usage_events.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <optional>

#include "account/telemetry.h"
#include "account/userconfig.h"
#include "base/fs.h"
#include "base/json.h"
#include "cmd/lifecycle.h"
#include "support/fake_http.h"
#include "support/kit.h"

namespace brisko {
namespace {

using account::briskoConfig;
using account::hashEmail;
using account::loadConfig;
using account::saveConfig;
using testkit::TempDir;

class UsageEvents : public ::testing::Test {
 protected:
  TempDir home;

 private:
  testkit::ScopedEnv homeEnv_{"HOME", home.path()};
};

// The notice is shown once per machine; showing it keeps the rest of the record.
TEST_F(UsageEvents, TelemetryNoticeIsShownOnce) {
  const std::string notice =
      "\x1b[2m  Brisko collects anonymous usage data to improve the product.\x1b[0m\n"
      "\x1b[2m  Opt out: export BRISKO_NO_TELEMETRY=1\x1b[0m\n"
      "\n";
  struct Case {
    const char* name;
    const char* config;  // nullptr: no file
    bool shown;
  };
  const Case cases[] = {
      {"no configuration", nullptr, true},
      {"configuration without the mark", "{\"token\":\"t\",\"no_telemetry\":true}", true},
      {"already seen", "{\"telemetry_seen\":true}", false},
  };
  for (const auto& c : cases) {
    fs::removeAll(home.file(".brisko"));
    if (c.config) home.write(".brisko/config.json", c.config);
    for (int round = 0; round < 2; ++round) {
      testing::internal::CaptureStdout();
      printTelemetryNotice();
      std::string out = testing::internal::GetCapturedStdout();
      EXPECT_EQ(out, c.shown && round == 0 ? notice : "") << c.name << " round " << round;
    }
    auto cfg = loadConfig();
    ASSERT_TRUE(cfg.has_value()) << c.name;
    EXPECT_TRUE(cfg->TelemetrySeen) << c.name;
    if (c.config && std::string(c.config).find("token") != std::string::npos) {
      EXPECT_EQ(cfg->Token, "t") << c.name;
      EXPECT_TRUE(cfg->NoTelemetry) << c.name;
    }
  }
}

// The post runs in the background and the exit waits for it at most the telemetry wait.
// The whole sequence is one test because a process runs at most one telemetry task.
TEST_F(UsageEvents, TelemetryPostIsAwaitedAtMostTheTelemetryWait) {
  testkit::FakeHttpServer vendor;
  vendor.respond("POST", "/api/telemetry", 200, "{}");
  vendor.delay("POST", "/api/telemetry", std::chrono::seconds(60));
  setenv("BRISKO_VENDOR_API_URL", vendor.url().c_str(), 1);
  testkit::ScopedEnv postLimit("BRISKO_TELEMETRY_TIMEOUT", "60s");

  testkit::TempRepo repo;
  repo.git("config", "user.email", "  Dev@Example.com");
  repo.git("config", "user.name", "Dev Person");
  repo.git("remote", "add", "origin", "git@git.example:o/r.git");
  char cwd[4096];
  ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(::chdir(repo.path().c_str()), 0);

  // Opted out: nothing starts, so a minute's wait is not served.
  std::optional<testkit::ScopedEnv> wait;
  wait.emplace("BRISKO_TELEMETRY_WAIT", "60s");
  setenv("BRISKO_NO_TELEMETRY", "1", 1);
  sendTelemetryStacks("run", {"go"});
  unsetenv("BRISKO_NO_TELEMETRY");
  ASSERT_TRUE(saveConfig(briskoConfig{.NoTelemetry = true}));
  sendTelemetryStacks("run", {"go"});
  EXPECT_FALSE(telemetryTask().started());
  auto start = std::chrono::steady_clock::now();
  waitTelemetry();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));

  // "true" is not the opt-out value.
  ASSERT_TRUE(saveConfig(briskoConfig{}));
  setenv("BRISKO_NO_TELEMETRY", "true", 1);
  sendTelemetryStacks("init", {"node", "go", "node"});
  unsetenv("BRISKO_NO_TELEMETRY");
  EXPECT_TRUE(telemetryTask().started());
  wait.reset();
  wait.emplace("BRISKO_TELEMETRY_WAIT", "300ms");
  start = std::chrono::steady_clock::now();
  waitTelemetry();
  auto waited = std::chrono::steady_clock::now() - start;
  ASSERT_EQ(::chdir(cwd), 0);
  EXPECT_GE(waited, std::chrono::milliseconds(300));
  EXPECT_LT(waited, std::chrono::seconds(30));  // not the post's own time-out

  ASSERT_TRUE(vendor.waitForRequests(1));
  auto req = vendor.requests().at(0);
  EXPECT_EQ(req.header("Content-Type"), "application/json");
  auto body = json::parse(req.body);
  ASSERT_TRUE(body.has_value()) << req.body;
  EXPECT_EQ((*body)["event"], "init");
  EXPECT_EQ((*body)["email_hash"], hashEmail("dev@example.com"));
  EXPECT_EQ((*body)["name"], "Dev Person");
  EXPECT_EQ((*body)["stacks"], nlohmann::json::array({"node", "go"}));
  EXPECT_EQ((*body)["repo"], hashEmail("git@git.example:o/r.git"));
  // The git identity is remembered.
  auto cfg = loadConfig();
  ASSERT_TRUE(cfg.has_value());
  EXPECT_EQ(cfg->Email, "Dev@Example.com");
  EXPECT_EQ(cfg->Name, "Dev Person");
  unsetenv("BRISKO_VENDOR_API_URL");
}

}  // namespace
}  // namespace brisko
