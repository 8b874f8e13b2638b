// What deploys print never shows a secret in part: `brisko deploy <target>` masks the
// set a run's deploy step masks, each line of a multi-line value on its own, and before
// its output is cut to a tail.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "support/kit.h"

namespace brisko::testkit {
namespace {

constexpr std::string_view kKey = "-----BEGIN TEST KEY-----\nMIIEpAIBAAKCAQEAzq1\nZm9vYmFyYmF6cXV4aW4\n-----END TEST KEY-----";

struct Case {
  std::string name;
  bool runStep;  // the run's deploy step instead of `brisko deploy railway`
  Env env;
  std::string tool;                // what the deploy runs (sh)
  std::vector<std::string> shown;  // parts of secrets that must not show
};

TEST(DeployMask, NoSecretShowsInPart) {
  const std::string head = toolPath("head"), tr = toolPath("tr");
  const Case cases[] = {
      // A credential of another platform's row: a tool may print any variable it gets.
      {"another row's credential", false, {{"PULUMI_CONFIG_PASSPHRASE", "correct horse staple"}},
       "echo \"passphrase: $PULUMI_CONFIG_PASSPHRASE\"; exit 1", {"correct", "staple"}},
      {"multi-line key, deploy command", false, {{"DEPLOY_KEY", std::string(kKey)}},
       "printf '%s\\n' \"$DEPLOY_KEY\" | while read -r l; do echo \"key: $l\"; done; exit 1",
       {"MIIEpAIBAAKCAQEAzq1", "Zm9vYmFyYmF6cXV4aW4"}},
      {"multi-line key, run's deploy step", true, {{"DEPLOY_KEY", std::string(kKey)}},
       "printf '%s\\n' \"$DEPLOY_KEY\" | while read -r l; do echo \"key: $l\"; done; exit 1",
       {"MIIEpAIBAAKCAQEAzq1", "Zm9vYmFyYmF6cXV4aW4"}},
      // 1 MiB is kept: the cut falls inside the token.
      {"token across the tail cut", false, {{"FLY_API_TOKEN", "tok-ABCDWXYZ012345"}},
       "printf '%0100d' 0; printf '%s' \"$FLY_API_TOKEN\"; " + head + " -c 1048567 /dev/zero | " + tr +
           " '\\0' y; exit 1",
       {"012345"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempRepo repo;
    FakeBin bin;
    repo.write("tool.sh", c.tool);
    std::vector<std::string> args{"deploy", "railway"};
    if (c.runStep) {
      repo.write("brisko.yml", "stages:\n  - name: build\n    checks: [true]\ndeploy:\n  - name: prod\n    run: sh tool.sh\n");
      args = {"run"};
    } else {
      bin.add("railway", {.exitCode = 1, .script = "sh " + repo.file("tool.sh")});
    }
    repo.commit("init");
    RunResult r = runBrisko({.args = args, .dir = repo.path(), .env = c.env, .path = bin.pathWith(true)});
    EXPECT_NE(r.exitCode, 0);
    const std::string all = r.out + r.err;
    EXPECT_TRUE(contains(all, "***")) << all.substr(0, 2000);
    for (const auto& part : c.shown) EXPECT_FALSE(contains(all, part)) << part << " shows in\n" << all.substr(0, 2000);
  }
}

}  // namespace
}  // namespace brisko::testkit
