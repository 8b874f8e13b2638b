// Usage telemetry through the binary: the opt-outs, the event sent after a passing run,
// and the entry point's bounded wait for a slow telemetry host.
#include <gtest/gtest.h>

#include <thread>

#include "base/json.h"
#include "support/fake_http.h"
#include "support/kit.h"

namespace brisko::testkit {
namespace {

using namespace std::chrono_literals;

// A repository whose detected Go project passes every check with a fake `go`.
struct PassingGoRepo {
  PassingGoRepo() {
    repo.write("go.mod", "module example.com/x\n\ngo 1.22\n");
    repo.git("config", "user.email", "Dev@Example.com");
    repo.git("config", "user.name", "Dev Person");
    bin.add("go");
  }
  RunSpec run(const FakeHttpServer& vendor, const std::string& home) const {
    RunSpec s;
    s.args = {"run"};
    s.dir = repo.path();
    // A wait far beyond any test's patience: a run that serves it shows up as a failure.
    s.env = {{"BRISKO_VENDOR_API_URL", vendor.url()},
             {"BRISKO_TELEMETRY_TIMEOUT", "60s"},
             {"BRISKO_TELEMETRY_WAIT", "60s"}};
    s.unset = {"BRISKO_NO_TELEMETRY"};
    s.path = bin.pathWith();
    s.home = home;
    return s;
  }
  TempRepo repo;
  FakeBin bin;
};

size_t telemetryPosts(const FakeHttpServer& vendor) {
  size_t n = 0;
  for (const auto& r : vendor.requests()) {
    if (r.path == "/api/telemetry") ++n;
  }
  return n;
}

TEST(TelemetryPost, SlowHostIsAwaitedForTheTelemetryWait) {
  PassingGoRepo p;
  TempDir home;
  FakeHttpServer vendor;
  vendor.respond("POST", "/api/telemetry", 200, "{}");
  vendor.delay("POST", "/api/telemetry", 30s);

  RunSpec job = p.run(vendor, home.path());
  job.env.emplace_back("BRISKO_TELEMETRY_WAIT", "3s");  // the post has gone out by then, however slow the machine
  RunResult r = runBrisko(job);
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_GE(r.elapsed, 3s);
  // Far below the host's 30 s and the post's own 60 s time-out, with room for a loaded
  // machine: the process gave up on the post after its wait.
  EXPECT_LT(r.elapsed, 25s);

  ASSERT_EQ(telemetryPosts(vendor), 1u);
  RecordedRequest req;
  for (const auto& q : vendor.requests()) {
    if (q.path == "/api/telemetry") req = q;
  }
  EXPECT_EQ(req.method, "POST");
  EXPECT_EQ(req.header("Content-Type"), "application/json");
  auto body = json::parseOrdered(req.body);
  ASSERT_TRUE(body.has_value()) << req.body;
  std::vector<std::string> keys;
  for (const auto& [k, v] : body->items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"event", "email_hash", "name", "stacks", "os", "arch", "version",
                                             "timestamp"}));
  EXPECT_EQ((*body)["event"], "run");
  EXPECT_EQ((*body)["stacks"], nlohmann::ordered_json::array({"go"}));
  EXPECT_EQ((*body)["name"], "Dev Person");
  EXPECT_EQ((*body)["version"], BRISKO_VERSION);
  // The identity is remembered in the user configuration.
  std::string cfg = home.read(".brisko/config.json");
  EXPECT_NE(cfg.find("\"email\": \"Dev@Example.com\""), std::string::npos) << cfg;
}

TEST(TelemetryPost, OptOuts) {
  struct Case {
    const char* name;
    const char* envValue;  // BRISKO_NO_TELEMETRY; nullptr: unset
    const char* config;    // nullptr: no configuration file
    bool sent;
  };
  const Case cases[] = {
      {"variable 1", "1", nullptr, false},
      {"variable true does not opt out", "true", nullptr, true},
      {"configuration opt-out, notice never shown", nullptr, "{\"no_telemetry\":true}", false},
      {"nothing set", nullptr, nullptr, true},
  };
  PassingGoRepo p;
  for (const auto& c : cases) {
    TempDir home;
    if (c.config) home.write(".brisko/config.json", c.config);
    FakeHttpServer vendor;
    vendor.setDefault({.status = 200, .body = "{}"});
    RunSpec job = p.run(vendor, home.path());
    if (c.envValue) {
      job.env.emplace_back("BRISKO_NO_TELEMETRY", c.envValue);
      job.unset.clear();
    }
    RunResult r = runBrisko(job);
    EXPECT_EQ(r.exitCode, 0) << c.name << r.out;
    EXPECT_EQ(telemetryPosts(vendor), c.sent ? 1u : 0u) << c.name;
    if (!c.sent) {
      EXPECT_LT(r.elapsed, 30s) << c.name;  // nothing was started, so the minute's wait was not served
    }
    if (c.config) {
      EXPECT_EQ(home.read(".brisko/config.json"), c.config) << c.name;
    }
  }
}

}  // namespace
}  // namespace brisko::testkit
