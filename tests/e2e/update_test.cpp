// The update check through the entry point: the banner from the cache, the background
// refresh, and the entry point's bounded wait for it.
#include <gtest/gtest.h>

#include "base/fs.h"
#include "support/fake_http.h"
#include "support/kit.h"

namespace brisko::testkit {
namespace {

using namespace std::chrono_literals;

// An interactive user's process as far as the check can tell through pipes.
RunSpec checking(std::vector<std::string> args, const std::string& home, const std::string& registry) {
  RunSpec s;
  s.args = std::move(args);
  s.home = home;
  s.env = {{"BRISKO_FORCE_UPDATE_CHECK", "1"}, {"BRISKO_NPM_REGISTRY_URL", registry}};
  s.unset = {"BRISKO_NO_UPDATE_CHECK"};
  return s;
}

TEST(UpdateCheck, BannerComesFromTheCacheAndRefreshFillsIt) {
  TempDir home;
  FakeHttpServer npm;
  npm.respond("GET", "/brisko/latest", 200, R"({"version":"1.10.0"})");

  // First invocation: nothing cached, so no banner; the refresh fetches and caches (the
  // entry point waits for it however slow the machine).
  auto first = checking({"version"}, home.path(), npm.url());
  first.env.emplace_back("BRISKO_UPDATE_WAIT", "60s");
  RunResult r = runBrisko(first);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.err, "");
  ASSERT_EQ(npm.requestCount(), 1u);
  EXPECT_NE(home.read(".brisko/update-check.json").find("\"latest_version\": \"1.10.0\""), std::string::npos);

  // Second invocation: the banner (plain, as standard error is not a terminal); the
  // cache is fresh, so the registry is not asked again.
  r = runBrisko(checking({"version"}, home.path(), npm.url()));
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "brisko 1.9.5\n");
  EXPECT_EQ(r.err,
            "\n  brisko update available  1.9.5 \xe2\x86\x92 1.10.0\n"
            "  upgrade: npm i -g brisko@latest  or  brew upgrade brisko\n\n");
  EXPECT_EQ(npm.requestCount(), 1u);

  // FORCE_COLOR paints it.
  auto colour = checking({"version"}, home.path(), npm.url());
  colour.env.emplace_back("FORCE_COLOR", "1");
  r = runBrisko(colour);
  EXPECT_NE(r.err.find("\x1b[1;33mbrisko update available\x1b[0m"), std::string::npos) << r.err;
}

TEST(UpdateCheck, OptOutsSilenceEverything) {
  TempDir home;
  home.write(".brisko/update-check.json", R"({"latest_version":"9.9.9"})");
  FakeHttpServer npm;
  npm.respond("GET", "/brisko/latest", 200, R"({"version":"9.9.9"})");
  struct Case {
    const char* name;
    Env env;
  };
  const Case cases[] = {
      {"no-update-check wins over force", {{"BRISKO_NO_UPDATE_CHECK", "1"}}},
      {"CI marker without force", {{"BRISKO_FORCE_UPDATE_CHECK", ""}, {"JENKINS_URL", "x"}}},
      {"not a terminal without force", {{"BRISKO_FORCE_UPDATE_CHECK", "yes"}}},
  };
  for (const auto& c : cases) {
    auto job = checking({"version"}, home.path(), npm.url());
    for (const auto& kv : c.env) {
      job.env.push_back(kv);
      std::erase(job.unset, kv.first);
    }
    RunResult r = runBrisko(job);
    EXPECT_EQ(r.exitCode, 0) << c.name;
    EXPECT_EQ(r.err, "") << c.name;
  }
  EXPECT_EQ(npm.requestCount(), 0u);

  // No arguments: usage only, no check at all.
  RunResult r = runBrisko(checking({}, home.path(), npm.url()));
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(npm.requestCount(), 0u);
}

TEST(UpdateCheck, EntryPointWaitsAtMostTheUpdateWaitAndOnlyOnSuccess) {
  TempDir home;
  FakeHttpServer npm;
  npm.hang("GET", "/brisko/latest");

  // A wait against a fetch that would take two minutes: the process ends after the wait.
  // The wait is long enough for the fetch to have reached the registry however loaded the
  // machine, and far from the fetch's own time-out.
  auto ok = checking({"version"}, home.path(), npm.url());
  ok.env.insert(ok.env.end(), {{"BRISKO_UPDATE_WAIT", "10s"}, {"BRISKO_UPDATE_CHECK_TIMEOUT", "120s"}});
  ok.timeout = 180s;
  RunResult r = runBrisko(ok);
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, 0);
  ASSERT_TRUE(npm.waitForRequests(1));
  EXPECT_GE(r.elapsed, 10s);
  EXPECT_LT(r.elapsed, 100s);  // not the fetch's own time-out

  // A failing command and an unknown word end at once: a minute's wait is not served.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"trace", "local-1"}, std::vector<std::string>{"no-such-command"}}) {
    auto job = checking(args, home.path(), npm.url());
    job.env.emplace_back("BRISKO_UPDATE_WAIT", "60s");
    RunResult failed = runBrisko(job);
    EXPECT_EQ(failed.exitCode, 1);
    EXPECT_LT(failed.elapsed, 30s) << args[0];
  }
  EXPECT_FALSE(fs::exists(home.file(".brisko/update-check.json")));
}

}  // namespace
}  // namespace brisko::testkit
