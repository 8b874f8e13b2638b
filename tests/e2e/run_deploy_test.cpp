// `brisko run` after its stages, end to end: the deploy gate and its triggers, branch
// filters, dependencies, approvals, time-outs, and HTTP verification against a fake server.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>

#include "base/fs.h"
#include "run_fixture.h"
#include "support/fake_http.h"
#include "support/kit.h"

namespace brisko::testkit {
namespace {

class RunDeploy : public RunRepoTest {
 protected:
  // One passing stage followed by the given deploy section.
  void pipeline(std::string_view deploy) {
    repo.write("brisko.yml", "stages:\n  - name: build\n    checks: [true]\n" + std::string(deploy));
  }
};

TEST_F(RunDeploy, PushTargetWaitsForWebhookUnlessAsked) {
  pipeline("deploy:\n  - name: web\n    trigger: push\n    run: touch deployed\n");
  RunResult r = run();
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_TRUE(contains(stripAnsi(r.out),
                       "  pipeline [██████████████████████████████] 100%\n"
                       "  i Deploy web skipped — trigger is 'push' — will run when the webhook dispatches\n"
                       "\n  i Total: "))
      << r.out;
  EXPECT_FALSE(fs::exists(repo.file("deployed")));

  r = run({"--with-deploy"});
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_TRUE(contains(stripAnsi(r.out), "\n  [2/2] deploy → web\n  ✓ Deployed web\n")) << r.out;
  EXPECT_TRUE(fs::exists(repo.file("deployed")));
}

TEST_F(RunDeploy, ManualTargetStaysBackWhenSiblingDeploys) {
  pipeline(R"(deploy:
  - name: preview
    run: echo "Preview ready at https://preview.example/app" && touch preview-deployed
  - name: production
    trigger: manual
    run: touch production-deployed
)");
  RunResult r = run();
  EXPECT_EQ(r.exitCode, 0) << r.out;
  std::string out = stripAnsi(r.out);
  EXPECT_TRUE(contains(out,
                       "  [2/3] deploy → preview\n"
                       "      Preview ready at https://preview.example/app\n"
                       "  ✓ Deployed preview\n"
                       "  i Deploy production skipped — trigger is 'manual' — run `brisko deploy` when ready\n"))
      << out;
  EXPECT_TRUE(fs::exists(repo.file("preview-deployed")));
  EXPECT_FALSE(fs::exists(repo.file("production-deployed")));

  r = run({"--with-deploy"});
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_TRUE(contains(stripAnsi(r.out), "  [3/3] deploy → production\n  ✓ Deployed production\n")) << r.out;
  EXPECT_TRUE(fs::exists(repo.file("production-deployed")));
}

TEST_F(RunDeploy, MergeToTriggerAddsItsBranch) {
  pipeline("deploy:\n  - name: web\n    trigger: Merge to Release\n    run: touch deployed\n");
  RunResult r = run();
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_TRUE(contains(stripAnsi(r.out), "  i Deploy web skipped — trigger is 'push' — will run when the webhook"))
      << r.out;

  r = run({"--with-deploy"});
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_TRUE(contains(stripAnsi(r.out), "  i Deploy web skipped (only_on: [release], current: main)\n")) << r.out;
  EXPECT_FALSE(fs::exists(repo.file("deployed")));
}

TEST_F(RunDeploy, StepNumbersAndFirstFailureStopsTheRest) {
  repo.write("brisko.yml", R"(stages:
  - name: build
    checks: [true]
  - name: test
    checks: [true]
deploy:
  - name: first
    run: for i in 1 2 3 4 5 6 7 8 9 10; do echo line$i; done; exit 4
  - name: second
    run: touch second-deployed
)");
  RunResult r = run();
  EXPECT_EQ(r.exitCode, 1);
  std::string out = stripAnsi(r.out);
  EXPECT_TRUE(contains(out,
                       "\n  [3/4] deploy → first\n"
                       "  ✗ Deploy first failed\n"
                       "      line3\n      line4\n      line5\n      line6\n      line7\n      line8\n      line9\n      line10\n"
                       "\n  i Total: "))
      << out;
  EXPECT_TRUE(contains(out, "  ✗ pipeline failed\n"));
  EXPECT_FALSE(contains(out, "deploy → second"));
  EXPECT_FALSE(fs::exists(repo.file("second-deployed")));

  repo.write("brisko.yml", R"(stages:
  - name: build
    checks: [true]
  - name: test
    checks: [true]
deploy:
  - name: first
    run: "true"
  - name: second
    path: sub
    run: touch second-deployed
)");
  fs::mkdirAll(repo.file("sub"));
  r = run();
  EXPECT_EQ(r.exitCode, 0) << r.out;
  out = stripAnsi(r.out);
  EXPECT_TRUE(contains(out, "  [3/4] deploy → first\n")) << out;
  EXPECT_TRUE(contains(out, "  [4/4] deploy → second\n")) << out;
  EXPECT_TRUE(fs::exists(repo.file("sub/second-deployed")));
}

// The platform's credential a failing deploy tool echoes, from the user's environment or
// the target's env, straight from the tool or through `brisko deploy`.
TEST_F(RunDeploy, CredentialsAToolEchoesAreMasked) {
  std::filesystem::create_symlink(BRISKO_BINARY, bin.dir() + "/brisko");
  bin.add("flyctl", {.script = "echo \"Error: token $FLY_API_TOKEN rejected\"; exit 1"});
  repo.write("fly.toml", "app = \"x\"\n");
  const std::string token = "fo1-very-secret-token";
  struct Case {
    std::string run;
    std::string env;  // the target's env section
    Env processEnv;
  };
  const Case cases[] = {
      {"flyctl deploy --now", "", {{"FLY_API_TOKEN", token}}},
      {"flyctl deploy --now", "    env:\n      FLY_API_TOKEN: " + token + "\n", {}},
      {"brisko deploy fly", "", {{"FLY_API_TOKEN", token}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.run + " " + c.env);
    pipeline("deploy:\n  - name: web\n    run: " + c.run + "\n" + c.env);
    RunResult r = run({}, c.processEnv);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_FALSE(contains(r.out + r.err, token)) << r.out << r.err;
    EXPECT_TRUE(contains(stripAnsi(r.out), "Error: token *** rejected")) << r.out;
  }
}

// The failure tail of a deploy step hides every value of the target's env: and every
// secret-looking variable of the user's environment; values too short to be secrets stay.
TEST_F(RunDeploy, TargetEnvAndSecretLookingVariablesAreMaskedInTheFailureTail) {
  pipeline(R"(deploy:
  - name: web
    run: echo "own=$MY_OWN_API_KEY region=$REGION retries=$RETRIES"; echo "gh=$GITHUB_TOKEN npm=$NPM_TOKEN docker=$DOCKER_PASSWORD auth=$FEATURE_AUTH"; exit 1
    env:
      MY_OWN_API_KEY: own-api-key-5f2e9b
      REGION: eu-central-1
      RETRIES: "3"
)");
  const Env env = {{"GITHUB_TOKEN", "ghp_0123456789abcdefghijklmnopqrstuvwxyz"},
                   {"NPM_TOKEN", "npm_abcdefghijklmnopqrstuvwxyz0123456789"},
                   {"DOCKER_PASSWORD", "dckr-pass-4f9a1c"},
                   {"FEATURE_AUTH", "true"}};
  RunResult r = run({}, env);
  EXPECT_EQ(r.exitCode, 1);
  for (const std::string secret : {"own-api-key-5f2e9b", "eu-central-1", "ghp_0123456789abcdefghijklmnopqrstuvwxyz",
                                   "npm_abcdefghijklmnopqrstuvwxyz0123456789", "dckr-pass-4f9a1c"}) {
    EXPECT_FALSE(contains(r.out + r.err, secret)) << secret;
  }
  EXPECT_TRUE(contains(stripAnsi(r.out), "  ✗ Deploy web failed\n"
                                         "      own=*** region=*** retries=3\n"
                                         "      gh=*** npm=*** docker=*** auth=true\n"))
      << r.out;
}

TEST_F(RunDeploy, BriskoDeployStepRefusesASettingThatWouldBeReadAsAnOption) {
  std::filesystem::create_symlink(BRISKO_BINARY, bin.dir() + "/brisko");
  bin.add("rsync");
  pipeline(R"(deploy:
  - name: web
    run: brisko deploy ssh
    env:
      SSH_HOST: "-e sh -c 'touch pwned'"
      SSH_PATH: /srv
)");
  RunResult r = run();
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(contains(stripAnsi(r.out), "refusing to deploy: SSH_HOST starts with \"-\" and would be read as an option"))
      << r.out;
  EXPECT_TRUE(bin.calls("rsync").empty());
}

TEST_F(RunDeploy, SkipsThatNeverFailTheRun) {
  repo.write("brisko.yml", R"(stages:
  - name: build
    checks: [true]
  - name: e2e
    only_on: [release]
    checks: [true]
deploy:
  - name: needs-e2e
    depends_on: [e2e]
    run: touch a
  - name: queued
    runner: fly
    approve: true
    run: touch b
  - name: gated
    approve: true
    run: touch c
)");
  RunResult r = run({}, {{"BRISKO_APPROVE", "no"}});
  EXPECT_EQ(r.exitCode, 0) << r.out;
  std::string out = stripAnsi(r.out);
  EXPECT_TRUE(contains(out,
                       "  ● Deploy needs-e2e skipped (depends_on: e2e did not pass)\n"
                       "\n  [4/5] deploy → queued\n"
                       "  i Queued for runner \"fly\" (long-poll dispatch ships in R2)\n"
                       "\n  [5/5] deploy → gated\n"
                       "  i Deploy gated skipped (not approved)\n"))
      << out;
  EXPECT_EQ(stripAnsi(r.err), "  i Auto-denied deploy \"gated\" via BRISKO_APPROVE=no\n");
  for (const char* f : {"a", "b", "c"}) EXPECT_FALSE(fs::exists(repo.file(f))) << f;
}

TEST_F(RunDeploy, ApprovalAnswers) {
  pipeline("deploy:\n  - name: gated\n    approve: true\n    run: touch deployed\n");
  // Standard input that is not a terminal cannot answer, whatever it holds.
  RunResult r = run({}, {{"BRISKO_APPROVE", "maybe"}}, "y\n");
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_TRUE(contains(stripAnsi(r.out),
                       "  ● deploy \"gated\" requires approval but no TTY is attached. Set BRISKO_APPROVE=1 to "
                       "auto-approve or run interactively.\n"
                       "  i Deploy gated skipped (not approved)\n"))
      << r.out;
  EXPECT_FALSE(fs::exists(repo.file("deployed")));

  r = run({}, {{"BRISKO_APPROVE", "YES "}});
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_EQ(stripAnsi(r.err), "  i Auto-approved deploy \"gated\" via BRISKO_APPROVE=yes\n");
  EXPECT_TRUE(fs::exists(repo.file("deployed")));
}

TEST_F(RunDeploy, EngineStageApprovalUsesTheSameRules) {
  repo.write("brisko.yml", "stages:\n  - name: gate\n    approve: true\n    checks: [touch ran]\n");
  RunResult r = run({}, {{"BRISKO_APPROVE", "1"}});
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_EQ(stripAnsi(r.err), "  i Auto-approved stage \"gate\" via BRISKO_APPROVE=1\n");
  EXPECT_TRUE(fs::exists(repo.file("ran")));
}

TEST_F(RunDeploy, TimeoutKillsTheDeployAndItsChildren) {
  // Time enough for "begun" on a loaded machine.
  pipeline("deploy:\n  - name: slow\n    timeout: 3s\n    run: (sleep 30) & echo begun; sleep 30\n");
  RunResult r = run();
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(contains(stripAnsi(r.out),
                       "  ✗ Deploy slow failed\n"
                       "      begun\n"
                       "  ● Deploy timed out after 3s (set timeout: in brisko.yml to increase)\n"))
      << r.out;
}

TEST_F(RunDeploy, ArtifactDigestGate) {
  repo.write("dist/app", "binary");
  pipeline(R"(deploy:
  - name: web
    env:
      BRISKO_ARTIFACT_PATH: dist/app
      BRISKO_ARTIFACT_SHA256: "0000000000000000000000000000000000000000000000000000000000000000"
    run: touch deployed
)");
  RunResult r = run();
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(contains(stripAnsi(r.out), "  ✗ Deploy web aborted: ")) << r.out;
  EXPECT_FALSE(fs::exists(repo.file("deployed")));
}

TEST_F(RunDeploy, NothingDeploysAfterFailedStagesOrWithoutTargets) {
  repo.write("brisko.yml", "stages:\n  - name: build\n    checks: [exit 1]\ndeploy:\n  - name: web\n    run: touch d\n");
  RunResult r = run();
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_FALSE(contains(r.out, "deploy →"));
  EXPECT_FALSE(fs::exists(repo.file("d")));

  repo.write("brisko.yml", "stages:\n  - name: build\n    checks: [true]\n");
  r = run({"--with-deploy"});
  EXPECT_EQ(r.exitCode, 0);
  std::string out = stripAnsi(r.out);
  EXPECT_TRUE(contains(out, "  ● --with-deploy passed but brisko.yml has no deploy: section — nothing to deploy\n"
                            "  i Add deploy targets: https://"))
      << out;
}

TEST_F(RunDeploy, BlockingSkillStepFailsEngineRunAndKeepsDeploysBack) {
  repo.write(".brisko/skills/guard.yml",
             "id: guard\nname: Guard\nsteps:\n  - name: check\n    run: echo guard says no; exit 1\n    on_fail: block\n");
  repo.write("brisko.yml",
             "stages:\n  - name: build\n    timeout: 1m\n    checks: [true]\ndeploy:\n  - name: web\n    run: touch d\n");
  RunResult r = run();
  EXPECT_EQ(r.exitCode, 1) << r.out;
  EXPECT_TRUE(contains(stripAnsi(r.out), "[Guard] check")) << r.out;
  EXPECT_FALSE(fs::exists(repo.file("d")));
}

class RunVerify : public RunDeploy {
 protected:
  RunResult verify(const std::string& url, const std::string& extra, Env env = {}) {
    pipeline("deploy:\n  - name: web\n    run: \"true\"\n    verify:\n      url: " + url + "\n" + extra);
    return run({}, std::move(env));
  }
  FakeHttpServer server;
};

TEST_F(RunVerify, ExpectedStatus) {
  server.respond("GET", "/health", 204, "");
  RunResult r = verify(server.url() + "/health", "      expect: \"200\"\n      retries: 3\n      interval: 20ms\n");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(contains(stripAnsi(r.out),
                       "  ✓ Deployed web\n"
                       "  i Verifying " + server.url() + "/health (up to 3 attempts @ 20ms)\n"
                       "  i   attempt 1/3: status=204 want 200 — retrying in 20ms\n"
                       "  i   attempt 2/3: status=204 want 200 — retrying in 20ms\n"
                       "  ✗ Verify failed after 3 attempts: status=204 want 200\n"))
      << r.out;
  EXPECT_EQ(server.requestCount(), 3u);

  server.clearRequests();
  r = verify(server.url() + "/health", "");
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_TRUE(contains(stripAnsi(r.out),
                       "  i Verifying " + server.url() + "/health (up to 1 attempts @ 5s)\n"
                       "  ✓ Verify passed on attempt 1/1 (status=204)\n"))
      << r.out;
  EXPECT_EQ(server.requestCount(), 1u);
}

TEST_F(RunVerify, BodyExpressions) {
  server.respond("GET", "/ready", 200, "{\"state\":\"ready\"}", "application/json");
  RunResult r = verify(server.url() + "/ready", "      expect: ok|ready\n");
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_TRUE(contains(stripAnsi(r.out), "  ✓ Verify passed on attempt 1/1 (body matches ok|ready)\n")) << r.out;

  server.clearRequests();
  r = verify(server.url() + "/ready", "      expect: \"([\"\n      retries: 3\n      interval: 10ms\n");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(contains(stripAnsi(r.out), "  ✗ Verify failed after 3 attempts: invalid expect regex: ([\n")) << r.out;
  EXPECT_EQ(countOf(stripAnsi(r.out), "invalid expect regex: (["), 3u);
  EXPECT_EQ(server.requestCount(), 3u);

  // Only the first 64 KiB of a body are read.
  server.respond("GET", "/big", 200, std::string(70000, 'a') + "END", "text/plain");
  r = verify(server.url() + "/big", "      expect: END\n");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(contains(stripAnsi(r.out), "  ✗ Verify failed after 1 attempts: status=200 body no match\n")) << r.out;
}

TEST_F(RunVerify, RetriesUntilHealthyAndFollowsRedirects) {
  std::atomic<int> calls{0};
  server.on("GET", "/health", [&](const RecordedRequest&) {
    return ++calls < 3 ? FakeResponse{.status = 503, .body = "starting"} : FakeResponse{.status = 200, .body = "ok"};
  });
  server.redirect("GET", "/old", 302, "/health");
  RunResult r = verify(server.url() + "/old", "      retries: 5\n      interval: 10ms\n");
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_TRUE(contains(stripAnsi(r.out),
                       "  i   attempt 2/5: status=503 — retrying in 10ms\n"
                       "  ✓ Verify passed on attempt 3/5 (status=200)\n"))
      << r.out;
}

TEST_F(RunVerify, TransportErrors) {
  RunResult r = verify(kClosedURL, "      retries: 0\n");
  EXPECT_EQ(r.exitCode, 1);
  std::string out = stripAnsi(r.out);
  EXPECT_TRUE(contains(out, "  i Verifying http://127.0.0.1:9 (up to 1 attempts @ 5s)\n")) << out;
  EXPECT_TRUE(contains(out, "  ✗ Verify failed after 1 attempts: ")) << out;
  EXPECT_FALSE(contains(out, "attempt 1/1:"));

  server.hang("GET", "/slow");
  r = verify(server.url() + "/slow", "", {{"BRISKO_VERIFY_TIMEOUT", "300ms"}});
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(contains(stripAnsi(r.out), "  ✗ Verify failed after 1 attempts: ")) << r.out;
}

}  // namespace
}  // namespace brisko::testkit
