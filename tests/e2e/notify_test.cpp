// A run's notifications end to end: what the built binary reads of the services' answers.
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <string>

#include "e2e/launch.h"
#include "support/fake_http.h"
#include "support/kit.h"

namespace brisko::testkit {
namespace {

using namespace std::chrono_literals;

// Two services that answer 200 MB each: a notifier's outcome is its status, and the
// answers are not read, so the run stays small.
TEST(Notify, HugeAnswersAreNotRead) {
  // Far below one answer either way; the sanitizers' shadow memory and allocator add tens
  // of MiB of their own to the process.
  constexpr long kLimitKiB = (kSanitized ? 128 : 64) * 1024;
  constexpr std::size_t kAnswer = std::size_t{200} << 20;
  // AddressSanitizer holds freed memory back (256 MiB by default).
  const Env env = kSanitized ? Env{{"ASAN_OPTIONS", "quarantine_size_mb=4"}} : Env{};
  TempRepo repo;
  TempDir home{"brisko-home-"};
  FakeHttpServer slack, webhook;
  slack.setDefault({.status = 200, .streamedBytes = kAnswer});
  webhook.setDefault({.status = 502, .streamedBytes = kAnswer});
  repo.write("brisko.yml", "stages:\n  - name: build\n    checks:\n      - name: ok\n        run: 'true'\n"
                           "notify:\n  slack: " + slack.url() + "/services/T1/B2/slacksecret\n  webhook: " +
                               webhook.url() + "/hook\n");
  repo.commit("pipeline");

  Launched b({.args = {"run"}, .dir = repo.path(), .env = env, .home = home.path(), .outFile = repo.file("out.txt"),
              .errFile = repo.file("err.txt")});
  auto end = b.wait(120s);
  ASSERT_TRUE(end.ended);
  const std::string out = stripAnsi(readFile(repo.file("out.txt")));
  const std::string err = readFile(repo.file("err.txt"));
  ASSERT_TRUE(WIFEXITED(end.status)) << out;
  EXPECT_EQ(WEXITSTATUS(end.status), 0) << out << err;
  EXPECT_TRUE(contains(out, "  i Notifications sent\n")) << out;
  EXPECT_TRUE(contains(err, "[notify] webhook: webhook returned status 502\n")) << err;
  EXPECT_FALSE(contains(err, "[notify] slack")) << err;
  EXPECT_EQ(slack.requestCount(), 1u);
  EXPECT_EQ(webhook.requestCount(), 1u);
  EXPECT_LT(end.maxRssKiB, kLimitKiB) << "peak resident memory of brisko";
}

}  // namespace
}  // namespace brisko::testkit
