// brisko.yml as people write it by hand, end to end: entries YAML reads other than meant
// never pass, env keys that are no variable names are refused, what loading leaves out or
// replaces (a second document, a time-out that is no duration) is said on standard error,
// and a verification passes only on a good answer.
#include <gtest/gtest.h>

#include <string>

#include "base/fs.h"
#include "run_fixture.h"
#include "support/fake_http.h"
#include "support/kit.h"

namespace brisko::testkit {
namespace {

class PipelineFileLoad : public RunRepoTest {};

// Each entry stands beside a check that passes and after one that leaves a mark: the load
// fails, on either runner and in a dry run, before anything runs, naming the entry's line.
TEST_F(PipelineFileLoad, EntriesWithNothingToRunNeverPass) {
  struct Case {
    std::string entry, names;
  };
  const Case cases[] = {
      {"echo foo: bar; exit 1", "quote it: - \"echo foo: bar; exit 1\""},
      {"cmd: exit 1", "(keys: \"cmd\")"},
      {"test:\n          run: exit 1", "(keys: \"test\")"},
      {"~", "the entry is empty"},
      {"\"\"", "the entry is an empty text"},
      {"{ false; }", "quote it: - \"{ false; }\""},
  };
  for (const Case& c : cases) {
    for (const char* engineKey : {"", "    timeout: 1m\n"}) {
      SCOPED_TRACE(c.entry + (*engineKey ? " (engine)" : ""));
      repo.write("brisko.yml", std::string("stages:\n  - name: test\n") + engineKey +
                                   "    checks:\n      - touch ran\n      - \"true\"\n      - " + c.entry + "\n");
      const int line = *engineKey ? 7 : 6;
      for (const auto& args : {std::vector<std::string>{}, std::vector<std::string>{"--dry-run"}}) {
        RunResult r = run(args);
        const std::string all = stripAnsi(r.out + r.err);
        EXPECT_EQ(r.exitCode, 1) << all;
        EXPECT_FALSE(contains(all, "Pipeline passed")) << all;
        EXPECT_FALSE(contains(all, "Dry run complete")) << all;
        EXPECT_TRUE(contains(all, "brisko.yml: line " + std::to_string(line) + ": check has nothing to run: ")) << all;
        EXPECT_TRUE(contains(all, c.names)) << all;
        EXPECT_FALSE(fs::exists(repo.file("ran")));
      }
    }
  }
}

TEST_F(PipelineFileLoad, DeployTargetWithoutCommandNeverDeploys) {
  repo.write("brisko.yml",
             "stages:\n  - name: build\n    checks: [\"true\"]\n"
             "deploy:\n  - name: production\n    script: ./deploy.sh && exit 1\n");
  for (const auto& args : {std::vector<std::string>{}, std::vector<std::string>{"--with-deploy"}}) {
    RunResult r = run(args);
    const std::string all = stripAnsi(r.out + r.err);
    EXPECT_EQ(r.exitCode, 1) << all;
    EXPECT_FALSE(contains(all, "Deployed")) << all;
    EXPECT_FALSE(contains(all, "Pipeline passed")) << all;
    EXPECT_TRUE(contains(all, "brisko.yml: line 5: deploy target \"production\" has nothing to run: give it a run or a "
                                "runner (keys: \"name\", \"script\")"))
        << all;
  }
}

// The shell would drop the first two and read the third as PATH=...: the load names them.
TEST_F(PipelineFileLoad, EnvKeysThatAreNoVariableNamesAreRefused) {
  for (const std::string key : {"1BAD", "A-B", "\"PATH=/nonexistent:\""}) {
    SCOPED_TRACE(key);
    repo.write("brisko.yml", "stages:\n  - name: test\n    env:\n      " + key + ": w\n    checks: [touch ran]\n");
    RunResult r = run();
    const std::string all = stripAnsi(r.out + r.err);
    EXPECT_EQ(r.exitCode, 1) << all;
    const std::string shown = key.front() == '"' ? key : "\"" + key + "\"";
    EXPECT_TRUE(contains(all, "brisko.yml: line 4: env key " + shown + " is not a variable name")) << all;
    EXPECT_FALSE(contains(all, "Pipeline passed")) << all;
    EXPECT_FALSE(fs::exists(repo.file("ran")));
  }
}

// A stray "---" above a failing stage: the stage is not read, and every load of the file,
// the dry run's and troubleshoot's included, says so once on standard error.
TEST_F(PipelineFileLoad, SecondDocumentIsNamedOnEveryLoad) {
  repo.write("brisko.yml",
             "stages:\n  - name: build\n    checks: [\"true\"]\n"
             "---\n"
             "stages:\n  - name: failing\n    checks: [\"false\"]\n");
  const std::string warning =
      "brisko.yml: line 4: a second YAML document starts here and is ignored: only the first document of brisko.yml "
      "is read\n";
  for (const auto& args : {std::vector<std::string>{}, std::vector<std::string>{"--dry-run"}}) {
    RunResult r = run(args);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(countOf(stripAnsi(r.err), warning), 1u) << r.err;
    EXPECT_FALSE(contains(r.out, "second YAML document")) << r.out;
  }
  RunResult t = runBrisko({.args = {"troubleshoot"}, .dir = repo.path(), .path = bin.pathWith(true), .home = home.path()});
  EXPECT_EQ(countOf(stripAnsi(t.err), warning), 1u) << t.out << t.err;

  // An empty document at the end says nothing.
  repo.write("brisko.yml", "stages:\n  - name: build\n    checks: [\"true\"]\n---\n# nothing here\n");
  RunResult r = run();
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_FALSE(contains(r.err, "second YAML document")) << r.err;
}

TEST_F(PipelineFileLoad, TimeoutsThatAreNoDurationsAreNamed) {
  repo.write("brisko.yml",
             "stages:\n  - name: build\n    timeout: 2\n    checks: [touch ran]\n"
             "deploy:\n  - name: web\n    run: \"true\"\n    timeout: 1d\n");
  RunResult r = run({"--with-deploy"});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  const std::string err = stripAnsi(r.err);
  EXPECT_EQ(countOf(err,
                    "brisko.yml: line 3: stage \"build\": timeout \"2\" is not a duration above zero (such as 90s or "
                    "10m): the default stage time-out is used (BRISKO_STAGE_TIMEOUT, else 5m0s)\n"),
            1u)
      << err;
  EXPECT_EQ(countOf(err,
                    "brisko.yml: line 8: deploy target \"web\": timeout \"1d\" is not a duration above zero (such as "
                    "90s or 10m): the default of 5m0s is used\n"),
            1u)
      << err;
  EXPECT_TRUE(fs::exists(repo.file("ran")));
}

// An error page holding the expected text fails the verification, and with it the run.
TEST_F(PipelineFileLoad, VerificationNeedsAGoodStatus) {
  FakeHttpServer server;
  server.respond("GET", "/down", 500, "NOT OK, service down");
  server.respond("GET", "/up", 200, "all OK");
  auto pipeline = [&](const std::string& path) {
    repo.write("brisko.yml", "stages:\n  - name: build\n    checks: [\"true\"]\n"
                             "deploy:\n  - name: web\n    run: \"true\"\n    verify:\n      url: " +
                                 server.url() + path + "\n      expect: OK\n");
  };
  pipeline("/down");
  RunResult r = run();
  std::string out = stripAnsi(r.out);
  EXPECT_EQ(r.exitCode, 1) << out;
  EXPECT_TRUE(contains(out, "  ✗ Verify failed after 1 attempts: status=500 want 200-399\n")) << out;
  EXPECT_FALSE(contains(out, "Pipeline passed")) << out;

  pipeline("/up");
  r = run();
  out = stripAnsi(r.out);
  EXPECT_EQ(r.exitCode, 0) << out << r.err;
  EXPECT_TRUE(contains(out, "  ✓ Verify passed on attempt 1/1 (body matches OK)\n")) << out;
  EXPECT_TRUE(contains(out, "Pipeline passed")) << out;
}

}  // namespace
}  // namespace brisko::testkit
