// `brisko promote` end to end: every request reaches its setting's host, each outcome is
// one line, and nothing fails the command.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/fake_http.h"
#include "support/kit.h"

namespace brisko::testkit {
namespace {

using namespace std::chrono_literals;

// The banner that opens standard output. Tests that compare the whole output start their expected
// text with it.
const std::string kPromoteHeader =
    "════════════════════════════════════════\n"
    "             Brisko Promote\n"
    "════════════════════════════════════════\n";

// These are the eight site paths the discovery step fetches, in the order it fetches them. The
// same array builds both the expected output lines and the expected request list, so its order
// must match the command's.
const char* kDiscoveryPaths[] = {"/llms.txt",         "/llms-full.txt",           "/.well-known/ai-plugin.json",
                                 "/.well-known/mcp.json", "/.well-known/security.txt", "/openapi.json",
                                 "/robots.txt",       "/sitemap.xml"};

// Each test gets its own fake server and its own project directory, so recorded requests and
// written files never carry over between tests.
class PromoteCli : public ::testing::Test {
 protected:
  // Every host a path on the fake: "<fake>/site", "<fake>/google", ...
  std::string at(const std::string& name) const { return fake.url() + "/" + name; }
  // Every host setting points at its own path prefix on the one fake server. The first segment of
  // a recorded path therefore tells which setting a request used. The IndexNow key is a plain
  // value and is checked in the request body.
  Env hosts() const {
    return {{"BRISKO_SITE_URL", at("site")},          {"BRISKO_GOOGLE_PING_URL", at("google")},
            {"BRISKO_BING_PING_URL", at("bing")},     {"BRISKO_INDEXNOW_URL", at("indexnow")},
            {"BRISKO_SMITHERY_API_URL", at("smithery-api")}, {"BRISKO_SMITHERY_URL", at("smithery")},
            {"BRISKO_MCP_DIRECTORY_URL", at("directory")},   {"BRISKO_GLAMA_URL", at("glama")},
            {"BRISKO_VENDOR_API_URL", at("vendor")},  {"BRISKO_INDEXNOW_KEY", "abcdef-ghijklmn-opq"}};
  }
  // Puts the subcommand in front of the caller's arguments. The run uses the project directory and
  // exactly the environment given, so an empty Env leaves every host setting unset.
  RunResult promote(Env env, std::vector<std::string> args = {}) {
    args.insert(args.begin(), "promote");
    return runBrisko({.args = std::move(args), .dir = project.path(), .env = std::move(env)});
  }

  // Its url() is the base that at() extends.
  FakeHttpServer fake;
  // The project directory is where the GPT config file lands under .brisko.
  TempDir project{"brisko-project-"};
};

TEST_F(PromoteCli, EachOutcomeOnItsLine) {
  fake.respond("GET", "/google/ping", 200, "");
  fake.respond("GET", "/bing/ping", 404, "");
  fake.respond("POST", "/indexnow/indexnow", 202, "");
  fake.respond("POST", "/smithery-api/api/packages", 201, "{}");
  fake.respond("POST", "/directory/api/submit", 400, "{}");
  // Every /site path answers 200 except robots.txt, which answers 204. This shows that a 2xx other
  // than 200 is still reported as a failed discovery endpoint.
  fake.on("GET", "/site/*", [](const RecordedRequest& req) {
    return FakeResponse{.status = req.path == "/site/robots.txt" ? 204 : 200};
  });
  fake.respond("GET", "/vendor/api/recommend", 200, "[]");
  Env env = hosts();
  // This is appended after hosts() already set the Glama URL. The expected output shows the later
  // entry taking effect, and no Glama request reaches the fake.
  env.emplace_back("BRISKO_GLAMA_URL", kClosedURL);  // unreachable
  // With a key set, the GPT step prints the "API not yet public" line instead of the keyless
  // advice checked in the next test.
  env.emplace_back("OPENAI_API_KEY", "sk-test");

  // The unknown argument changes nothing: the exit code and the whole output are the same as
  // without it.
  RunResult r = promote(env, {"--anything"});
  EXPECT_EQ(r.exitCode, 0);
  const std::string site = at("site");
  // The Bing 404 prints as a cross with nothing after the colon. The directory's 400 turns into a
  // manual-submit line rather than a failure. Step 5 has no header on standard output; its
  // progress shows on standard error instead.
  std::string want = kPromoteHeader +
                     "  [1/6] Pinging search engines...\n"
                     "  ✓ Google\n"
                     "  ✗ Bing: \n"
                     "  [2/6] Submitting to IndexNow...\n"
                     "  ✓ IndexNow\n"
                     "  [3/6] Registering with MCP registries...\n"
                     "  ✓ Smithery\n"
                     "  ● mcp.so — Submit manually at " + at("directory") + "/submit\n"
                     "  ● Glama — API unavailable — submit manually at " + kClosedURL + "/mcp/submit\n"
                     "  [4/6] Configuring GPT Actions...\n"
                     "  ● OpenAI GPT Actions — GPT creation API not yet public — import " + site + "/openapi.json\n"
                     "  i GPT config: " + project.file(".brisko/gpt-action.json") + "\n";
  // With robots.txt at 204, that line reads "HTTP 204" and the other seven are ticks.
  for (const char* path : kDiscoveryPaths) {
    want += std::string(path) == "/robots.txt" ? "  ✗ " + site + path + ": HTTP 204\n" : "  ✓ " + site + path + "\n";
  }
  // The closing warning appears because Bing and robots.txt failed.
  want +=
      "  [6/6] Testing recommendation API...\n"
      "  ✓ Recommend API\n"
      "\n"
      "  ● Some endpoints failed — redeploy and retry\n"
      "  i Run 'brisko promote' after each deploy\n";
  EXPECT_EQ(stripAnsi(r.out), want);
  EXPECT_EQ(stripAnsi(r.err),
            "  · Verifying AI discovery endpoints...\n"
            "  ✓ Verifying AI discovery endpoints...\n");

  // Each request went to its own host, in the order of the steps.
  auto reqs = fake.requests();
  std::vector<std::string> seen;
  // Each request becomes "METHOD path" plus "?query" when there is one. For example, the Google
  // ping becomes "GET /google/ping?sitemap=<site>/sitemap.xml".
  for (const auto& q : reqs) seen.push_back(q.method + " " + q.path + (q.query.empty() ? "" : "?" + q.query));
  // Glama is absent because its setting points at the closed port, not the fake.
  std::vector<std::string> expected = {
      "GET /google/ping?sitemap=" + site + "/sitemap.xml",
      "GET /bing/ping?sitemap=" + site + "/sitemap.xml",
      "POST /indexnow/indexnow",
      "POST /smithery-api/api/packages",
      "POST /directory/api/submit",
  };
  for (const char* path : kDiscoveryPaths) expected.push_back(std::string("GET /site") + path);
  expected.push_back("GET /vendor/api/recommend?tool=github-actions");
  EXPECT_EQ(seen, expected);

  // IndexNow gets the site's host name, the key setting and the ten pages.
  std::string pages;
  // Builds the JSON string list: the first page adds "\"<site>/\"" and each later page adds a
  // leading comma, such as ",\"<site>/why\"".
  for (const char* path : {"/", "/why", "/ai", "/vs/github-actions", "/vs/gitlab-ci", "/vs/circleci", "/vs/jenkins",
                           "/tools/cost-calculator", "/llms.txt", "/llms-full.txt"}) {
    pages += (pages.empty() ? "\"" : ",\"") + site + path + "\"";
  }
  // The third request is IndexNow. Its host field is the site URL's host name without the port.
  EXPECT_EQ(reqs[2].body, R"({"host":"127.0.0.1","key":"abcdef-ghijklmn-opq","urlList":[)" + pages + "]}");
  EXPECT_EQ(reqs[2].header("Content-Type"), "application/json");
  EXPECT_TRUE(reqs[3].body.starts_with(R"({"name":"brisko","command":"brisko","args":["mcp"],)")) << reqs[3].body;
  // Smithery and the MCP directory receive the same registration body.
  EXPECT_EQ(reqs[3].body, reqs[4].body);
}

TEST_F(PromoteCli, GptActionsFileAndKeylessMessage) {
  // Every path answers 200, so all discovery endpoints pass. Because hosts() sets no OpenAI key,
  // the keyless GPT message is printed.
  fake.setDefault({.status = 200});
  RunResult r = promote(hosts());
  EXPECT_EQ(r.exitCode, 0);
  std::string out = stripAnsi(r.out);
  EXPECT_TRUE(contains(out, "  ● OpenAI GPT Actions — Set OPENAI_API_KEY to auto-submit, or import openapi.json "
                            "manually\n  i GPT config: "))
      << out;
  EXPECT_TRUE(contains(out, "\n  ✓ All AI discovery endpoints verified\n  i Run 'brisko promote' after each deploy\n"))
      << out;
  const std::string first = project.read(".brisko/gpt-action.json");
  EXPECT_TRUE(first.starts_with("{\n  \"name\": \"Brisko — AI CI/CD\",\n")) << first;
  EXPECT_TRUE(first.ends_with("\"\n}")) << first;  // no line break after the brace

  // A second run overwrites the stale file with the same text, so the file is rewritten on each
  // run rather than kept.
  project.write(".brisko/gpt-action.json", "stale");
  ASSERT_EQ(promote(hosts()).exitCode, 0);
  EXPECT_EQ(project.read(".brisko/gpt-action.json"), first);

  // A .brisko that is a file: no line, nothing written, still success.
  TempDir blocked;
  // A regular file named .brisko blocks creating the directory. The run still exits 0 and leaves
  // the file as it was.
  blocked.write(".brisko", "file\n");
  r = runBrisko({.args = {"promote"}, .dir = blocked.path(), .env = hosts()});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_FALSE(contains(r.out, "GPT config:"));
  EXPECT_EQ(blocked.read(".brisko"), "file\n");
}

TEST_F(PromoteCli, NothingReachable) {
  RunResult r = promote({});  // every host is the closed loopback port
  EXPECT_EQ(r.exitCode, 0);
  std::string out = stripAnsi(r.out);
  for (const char* line : {"  ✗ Google: \n", "  ✗ Bing: \n", "  ✗ IndexNow: \n",
                           "  ● Smithery — API unavailable — submit manually at http://127.0.0.1:9/submit\n",
                           "  ● mcp.so — API unavailable — submit manually at http://127.0.0.1:9/submit\n",
                           "  ● Glama — API unavailable — submit manually at http://127.0.0.1:9/mcp/submit\n",
                           "  ✗ http://127.0.0.1:9/llms.txt: connection refused\n",
                           "  ✗ Recommend API: connection refused\n",
                           "\n  ● Some endpoints failed — redeploy and retry\n"}) {
    EXPECT_TRUE(contains(out, line)) << line << "\n" << out;
  }
}

TEST_F(PromoteCli, HangingHostsAreBoundedByTheSetting) {
  // Every method and path on the fake accepts the request and never answers, so only the timeout
  // setting ends each call.
  fake.hang("*", "/*");
  Env env = hosts();
  env.emplace_back("BRISKO_PROMOTE_TIMEOUT", "1s");  // each request arrives first, however slow the machine
  // The 120 s limit on brisko itself is well above the 1 s per request, so a timedOut result would
  // mean the setting was not applied.
  RunResult r = runBrisko({.args = {"promote"}, .dir = project.path(), .env = env, .timeout = 120s});
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, 0);
  // Fifteen requests: two pings, IndexNow, three registries (Glama included, since here it points
  // at the fake), eight discovery paths and the recommend API.
  EXPECT_EQ(fake.requestCount(), 15u);
  EXPECT_TRUE(contains(stripAnsi(r.out), "  ✗ Recommend API: request timed out after 1s\n")) << r.out;
}

}  // namespace
}  // namespace brisko::testkit
