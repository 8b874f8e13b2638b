// `brisko import`: the router, `import jenkins` against a loopback Jenkins server, and
// `import actions` joining the workflows of a repository.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/fs.h"
#include "config/config.h"
#include "support/fake_http.h"
#include "support/kit.h"

namespace brisko::testkit {
namespace {

using namespace std::chrono_literals;

RunResult briskoImport(const std::vector<std::string>& args, const std::string& dir = "",
                 Env env = {},
                 std::optional<std::string> stdinData = std::nullopt) {
  return runBrisko({.args = args, .dir = dir, .env = std::move(env), .stdinData = std::move(stdinData)});
}

const std::string kToken = "11a2b3c4d5e6f7token";

std::string configXML(std::string_view script) {
  return "<?xml version='1.1' encoding='UTF-8'?>\n<flow-definition plugin=\"workflow-job\">\n"
         "  <definition class=\"org.jenkinsci.plugins.workflow.cps.CpsFlowDefinition\">\n    <script>" +
         std::string(script) + "</script>\n    <sandbox>true</sandbox>\n  </definition>\n</flow-definition>\n";
}

const std::string kScript =
    "pipeline {\n  agent any\n  environment {\n    NODE_ENV = &apos;test&apos;\n  }\n  stages {\n"
    "    stage(&apos;Install&apos;) {\n      steps {\n        sh &apos;npm ci &amp;&amp; npm run build&apos;\n      }\n    }\n"
    "    stage(&apos;Test&apos;) { steps { sh &apos;npm test&apos; } }\n  }\n}\n";

TEST(Import, RouterHelpAndTargets) {
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"import"}, {"import", "jenkins", "--help"}, {"import", "Help"}}) {
    RunResult r = briskoImport(args);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(stripAnsi(r.out).starts_with(
        "brisko import — Import a pipeline definition from an external CI system into brisko.yml.\n\n"
        "Usage:  brisko import <jenkins|actions> [flags]\n\nExamples:\n  brisko import actions\n"))
        << r.out;
  }
  RunResult bad = briskoImport({"import", "Jenkins"});
  EXPECT_EQ(bad.exitCode, 1);
  EXPECT_EQ(stripAnsi(bad.out), "  ✗ unknown import target \"Jenkins\" (try: jenkins, actions)\n");
}

struct Jenkins {
  FakeHttpServer server;
  RunResult run(std::vector<std::string> extra, const std::string& dir = "",
                Env env = {},
                std::optional<std::string> stdinData = std::nullopt) {
    std::vector<std::string> args = {"import", "jenkins", "--url", server.url(), "--job", "build", "--user", "admin"};
    args.insert(args.end(), extra.begin(), extra.end());
    return briskoImport(args, dir, std::move(env), std::move(stdinData));
  }
};

TEST(ImportJenkins, FetchesTheJobAndWritesTheRecord) {
  Jenkins j;
  j.server.respond("GET", "/job/build/config.xml", 200, configXML(kScript), "application/xml");
  RunResult r = j.run({"--token", kToken});
  ASSERT_EQ(r.exitCode, 0) << r.out;
  EXPECT_EQ(stripAnsi(r.out),
            "════════════════════════════════════════\n"
            "         Brisko Import: Jenkins\n"
            "════════════════════════════════════════\n"
            "  i Fetching " + j.server.url() + " job \"build\"\n"
            "# Imported from Jenkinsfile by Brisko\n"
            "version: '1'\n"
            "name: jenkins-import\n"
            "stack: node\n"
            "workspace: clone\n"
            "env:\n"
            "  NODE_ENV: test\n"
            "stages:\n"
            "  - name: Install\n"
            "    run:\n"
            "      - \"npm ci && npm run build\"\n"
            "  - name: Test\n"
            "    run:\n"
            "      - \"npm test\"\n"
            "  i Detected stack: node\n"
            "  i Stages: 2\n");
  auto requests = j.server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].header("Authorization"), "Basic YWRtaW46MTFhMmIzYzRkNWU2Zjd0b2tlbg==");  // admin:<token>
  EXPECT_EQ(requests[0].header("Accept"), "application/xml");
}

TEST(ImportJenkins, OutputFileAndTokenSources) {
  Jenkins j;
  j.server.respond("GET", "/job/build/config.xml", 200, configXML(kScript), "application/xml");
  TempDir d;
  // The token from the environment, or from a line of standard input with "--token -".
  RunResult fromEnv = j.run({"--output", "record.yml"}, d.path(), {{"BRISKO_JENKINS_TOKEN", kToken}});
  ASSERT_EQ(fromEnv.exitCode, 0) << fromEnv.out;
  const std::string record = d.read("record.yml");
  EXPECT_TRUE(contains(stripAnsi(fromEnv.out),
                       "  ✓ Wrote " + std::to_string(record.size()) + " bytes to record.yml\n  i Detected stack: node\n"));
  auto loaded = config::ParseFileText(record);
  ASSERT_TRUE(loaded.has_value());
  EXPECT_EQ(loaded->Stages.size(), 2u);

  RunResult fromStdin = j.run({"--token", "-", "--output", "record.yml"}, d.path(), {}, kToken + "\n");
  ASSERT_EQ(fromStdin.exitCode, 0) << fromStdin.out;
  auto requests = j.server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].header("Authorization"), requests[1].header("Authorization"));

  RunResult none = j.run({"--token", "-"}, d.path(), {}, "");
  EXPECT_EQ(none.exitCode, 1);
  EXPECT_EQ(stripAnsi(none.out), "  ✗ --url, --job, --user, --token are all required\n");
}

TEST(ImportJenkins, ErrorAnswers) {
  Jenkins j;
  j.server.respond("GET", "/job/build/config.xml", 401, "bad credentials for token " + kToken, "text/plain");
  RunResult denied = j.run({"--token", kToken});
  EXPECT_EQ(denied.exitCode, 1);
  EXPECT_TRUE(contains(stripAnsi(denied.out), "  ✗ fetch config.xml: jenkins returned 401: bad credentials for token ***\n"))
      << denied.out;

  std::string body(500, 'x');
  body.replace(0, 10, "\x1b[2Jerror:");
  j.server.respond("GET", "/job/build/config.xml", 500, body, "text/plain");
  RunResult failed = j.run({"--token", kToken});
  EXPECT_EQ(failed.exitCode, 1);
  std::string shown = body.substr(0, 200);
  shown.replace(0, 1, "\\x1b");  // control characters are shown, not obeyed
  EXPECT_TRUE(contains(stripAnsi(failed.out), "fetch config.xml: jenkins returned 500: " + shown + "…\n")) << failed.out;

  // A job whose pipeline comes from source control has no inline script.
  j.server.respond("GET", "/job/build/config.xml", 200,
                   "<flow-definition><definition class=\"CpsScmFlowDefinition\"><scm><url>git@x</url></scm>"
                   "<scriptPath>Jenkinsfile</scriptPath></definition></flow-definition>",
                   "application/xml");
  RunResult scm = j.run({"--token", kToken});
  EXPECT_EQ(scm.exitCode, 1);
  EXPECT_TRUE(contains(stripAnsi(scm.out), "  ✗ no inline Jenkinsfile found — the job is SCM-backed; open the "
                                           "Jenkinsfile from the repo directly\n"));
}

// Odd or hostile configurations end with a record or a clear error.
TEST(ImportJenkins, HostileConfigurations) {
  Jenkins j;
  std::string deep = "pipeline { stages { stage('a') { steps { " + std::string(100000, '{') + " sh 'x' } } } }";
  j.server.respond("GET", "/job/build/config.xml", 200, configXML(deep), "application/xml");
  RunResult unclosed = j.run({"--token", kToken});
  EXPECT_EQ(unclosed.exitCode, 0) << unclosed.out;
  EXPECT_TRUE(contains(stripAnsi(unclosed.out), "  i Stages: 0\n  ● no 'stages' block found — is this a scripted "
                                                "pipeline?\n"));

  std::string binary;
  for (int i = 0; i < 100000; ++i) binary += static_cast<char>((i * 7919) % 256);
  j.server.respond("GET", "/job/build/config.xml", 200, binary, "application/octet-stream");
  RunResult garbage = j.run({"--token", kToken});
  EXPECT_EQ(garbage.exitCode, 1);
  EXPECT_TRUE(contains(stripAnsi(garbage.out), "no inline Jenkinsfile found"));

  j.server.respond("GET", "/job/build/config.xml", 200,
                   configXML("pipeline { stages { stage('x\x1b[31m') { steps { sh 'echo \x01' } } } }"),
                   "application/xml");
  RunResult controls = j.run({"--token", kToken});
  EXPECT_EQ(controls.exitCode, 0) << controls.out;
  EXPECT_FALSE(contains(controls.out, "x\x1b[31m"));
  EXPECT_TRUE(contains(controls.out, "  - name: \"x\\e[31m\"\n"));
}

TEST(ImportJenkins, AddressesAndCredentials) {
  FakeHttpServer server;
  server.respond("GET", "/job/build/config.xml", 200, configXML(kScript), "application/xml");
  server.respond("GET", "/ci/job/folder/job/my%20job/config.xml", 200, configXML(kScript), "application/xml");
  const std::string base = server.url();
  const std::string withUser = "http://admin:hunter22@" + base.substr(std::string("http://").size());

  struct Case {
    std::string url, job;
    std::string path;  // requested; "" when nothing may be sent
  };
  const Case cases[] = {
      {base + "//", "build", "/job/build/config.xml"},
      {base + "/ci/", "folder/job/my job", "/ci/job/folder/job/my%20job/config.xml"},
      {withUser, "build", "/job/build/config.xml"},
      {base, "../build", ""},
      {base, "folder//x", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url + " " + c.job);
    server.clearRequests();
    RunResult r =
        briskoImport({"import", "jenkins", "--url", c.url, "--job", c.job, "--user", "admin", "--token", kToken});
    for (const std::string& secret : {kToken, std::string("hunter22")}) {
      EXPECT_FALSE(contains(r.out + r.err, secret));
    }
    if (c.path.empty()) {
      EXPECT_EQ(r.exitCode, 1);
      EXPECT_TRUE(contains(stripAnsi(r.out), "--job: empty, \".\" or \"..\" path segment in")) << r.out;
      EXPECT_EQ(server.requestCount(), 0u);
      continue;
    }
    EXPECT_EQ(r.exitCode, 0) << r.out;
    ASSERT_EQ(server.requestCount(), 1u);
    EXPECT_EQ(server.requests()[0].path, c.path);
  }
}

TEST(ImportJenkins, WarnsWhenTheTokenCrossesTheNetworkInClear) {
  // The job name is refused before any request, so nothing leaves this machine.
  RunResult r = briskoImport({"import", "jenkins", "--url", "http://ci.example.com", "--job", "..", "--user", "u",
                              "--token", kToken});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(contains(stripAnsi(r.out), "  ● the API token goes over plain http to a host that is not this machine — "
                                         "use an https URL\n"))
      << r.out;
  EXPECT_FALSE(contains(r.out + r.err, kToken));
  RunResult secure = briskoImport({"import", "jenkins", "--url", "https://ci.example.com", "--job", "..", "--user", "u",
                             "--token", kToken});
  EXPECT_FALSE(contains(secure.out, "plain http"));
}

// ---- import actions ----

const std::string kCI = "on: push\njobs:\n  build:\n    steps:\n      - run: make\n      - run: make ${{ secrets.NPM_TOKEN }}\n";
const std::string kRelease =
    "on: push\njobs:\n  build:\n    steps:\n      - run: make dist\n  publish:\n    steps:\n"
    "      - run: make ${{ secrets.NPM_TOKEN }}\n";

TEST(ImportActions, JoinsWorkflowsSharingAStage) {
  TempRepo repo;
  repo.write(".github/workflows/release.yaml", kRelease);
  repo.write(".github/workflows/ci.yml", kCI);
  repo.write(".github/workflows/notes.txt", "not a workflow");
  RunResult r = briskoImport({"import-from-actions"}, repo.path());
  ASSERT_EQ(r.exitCode, 0) << r.out;
  const std::string text = repo.read("brisko.yml");
  EXPECT_TRUE(text.starts_with("# Generated by `brisko import actions` from .github/workflows/\n\n"
                               "workspace: clone\n\n# --- WORKFLOW: ci.yml ---\nstages:\n  - name: build\n"))
      << text;
  EXPECT_TRUE(contains(text, "# --- WORKFLOW: release.yaml ---\n"
                             "  # UNRESOLVED: stage \"build\" duplicated (also in ci.yml)\n  - name: build\n"));
  auto p = config::ParseFileText(text);
  ASSERT_TRUE(p.has_value()) << p.error().message();
  EXPECT_EQ(p->Stages.size(), 3u);
  EXPECT_EQ(stripAnsi(r.out),
            "════════════════════════════════════════\n"
            "     Brisko Import: GitHub Actions\n"
            "════════════════════════════════════════\n"
            "  i Found 2 workflow file(s)\n"
            "  ● 1 conversion warning(s):\n"
            "  i Secrets referenced in workflows — set each with:\n"
            "  ✓ Wrote brisko.yml (from 2 workflow file(s))\n");
  EXPECT_EQ(r.err,
            "  - duplicate stage \"build\" in .github/workflows/release.yaml (also in .github/workflows/ci.yml)\n"
            "\n"
            "  brisko secret set NPM_TOKEN <value>\n"
            "  brisko secret set NPM_TOKEN <value>\n");  // once per job that uses it

  // A second run does not replace the file unless asked.
  RunResult again = briskoImport({"import", "actions"}, repo.path());
  EXPECT_EQ(again.exitCode, 1);
  EXPECT_TRUE(stripAnsi(again.out).ends_with("  ✗ brisko.yml already exists (use --force to overwrite)\n"));
  EXPECT_EQ(repo.read("brisko.yml"), text);
  repo.write("brisko.yml", "# mine\n");
  RunResult forced = briskoImport({"import", "github-actions", "--force"}, repo.path());
  EXPECT_EQ(forced.exitCode, 0) << forced.out;
  EXPECT_EQ(repo.read("brisko.yml"), text);
}

// Workflows that convert to no check at all (only dropped actions, or a file that is no
// workflow) write nothing, not even to standard output, and say why.
TEST(ImportActions, NothingRunnableWritesNothing) {
  struct Case {
    std::string name;
    std::string fixture;  // under tests/fixtures/runs-nothing
    std::string at;       // where it is written in the repository
    std::vector<std::string> args;
    std::string warning;  // the first warning on standard error
  };
  const Case cases[] = {
      {"dropped action", "ci.yml", ".github/workflows/ci.yml", {"--force"}, "  - Skipped action: actions/checkout@v4"},
      {"to standard output", "ci.yml", ".github/workflows/ci.yml", {"--output", "-"},
       "  - Skipped action: actions/checkout@v4"},
      {"templates only", "azure-pipelines.yml", "azure-pipelines.yml", {"--input", "azure-pipelines.yml", "--force"},
       "  - "},
  };
  for (const Case& c : cases) {
    for (bool existing : {true, false}) {
      SCOPED_TRACE(c.name + (existing ? " over brisko.yml" : " without brisko.yml"));
      TempRepo repo;
      repo.write(c.at, readFile(fixturesDir() + "/runs-nothing/" + c.fixture));
      if (existing) repo.write("brisko.yml", "# mine\n");
      std::vector<std::string> args = {"import", "actions"};
      args.insert(args.end(), c.args.begin(), c.args.end());
      RunResult r = briskoImport(args, repo.path());
      EXPECT_EQ(r.exitCode, 1) << r.out;
      std::string out = stripAnsi(r.out);
      EXPECT_TRUE(contains(out, "  i Found 1 workflow file(s)\n  ● 1 conversion warning(s):\n")) << out;
      EXPECT_TRUE(out.ends_with("  ✗ nothing imported — no runnable step found, nothing written (see `brisko "
                                "migrate --help` for other inputs)\n"))
          << out;
      EXPECT_FALSE(contains(out, "stages")) << out;
      EXPECT_TRUE(r.err.starts_with(c.warning)) << r.err;
      if (existing) {
        EXPECT_EQ(repo.read("brisko.yml"), "# mine\n");
      } else {
        EXPECT_FALSE(fs::exists(repo.file("brisko.yml")));
      }
    }
  }
}

TEST(ImportActions, InputsAndStandardOutput) {
  TempRepo repo;
  repo.write("ci/one.yml", kCI);
  repo.write("ci/two.json", "{}");
  RunResult out = briskoImport({"import", "actions", "--input", "ci/one.yml", "--output", "-"}, repo.path());
  ASSERT_EQ(out.exitCode, 0) << out.out;
  EXPECT_TRUE(contains(stripAnsi(out.out), "  i Found 1 workflow file(s)\n# Generated by `brisko import actions`"));
  EXPECT_FALSE(contains(out.out, "Wrote"));
  EXPECT_FALSE(fs::exists(repo.file("brisko.yml")));

  const std::pair<std::vector<std::string>, std::string> failures[] = {
      {{"--input", "ci/two.json"}, "  ✗ discover workflows: not a YAML file: ci/two.json\n"},
      {{"--input", "nowhere"}, "  ✗ discover workflows: path not found: nowhere\n"},
      {{}, "  ✗ discover workflows: path not found: .github/workflows\n"},
      {{"--input", "."}, "  ✗ no workflows found under \".\"\n"},
  };
  for (const auto& [args, error] : failures) {
    std::vector<std::string> full = {"import", "actions"};
    full.insert(full.end(), args.begin(), args.end());
    RunResult r = briskoImport(full, repo.path());
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(stripAnsi(r.out), error);
  }
  RunResult badFlag = briskoImport({"import", "actions", "--inptu", "x"}, repo.path());
  EXPECT_EQ(badFlag.exitCode, 1);
  EXPECT_TRUE(contains(badFlag.err, "flag provided but not defined: -inptu\nUsage of import actions:\n"));

  RunResult help = briskoImport({"import-from-actions", "-h"}, repo.path());
  EXPECT_EQ(help.out,
            "brisko import actions [--input PATH] [--output FILE] [--force]\n\n"
            "Convert GitHub Actions workflows into brisko.yml.\n"
            "Default --input is .github/workflows/. Default --output is brisko.yml.\n"
            "Use --output - to write to stdout.\n");
}

}  // namespace
}  // namespace brisko::testkit
