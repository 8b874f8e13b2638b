// The AI operations of diagnose, generate and extend: prompts, the offline table, the
// default pipelines and reading YAML out of replies.
#include "ai/prompts.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "ai/ai_env.h"
#include "base/json.h"
#include "base/mask.h"
#include "support/fake_http.h"

namespace brisko::ai {
namespace {

using namespace std::chrono_literals;
using testkit::AiEnv;
using testkit::FakeHttpServer;
using testkit::FakeResponse;
using testkit::RecordedRequest;

// The user text of a recorded Anthropic request.
std::string userText(const RecordedRequest& r) {
  auto j = json::parse(r.body);
  if (!j) return "<bad body>";
  return (*j)["messages"][0]["content"].get<std::string>();
}

std::string systemText(const RecordedRequest& r) {
  auto j = json::parse(r.body);
  if (!j || !j->contains("system")) return "";
  return (*j)["system"].get<std::string>();
}

runner::Result failed(std::string check, std::string output, std::chrono::nanoseconds d = 0ns) {
  runner::Result r;
  r.Check = std::move(check);
  r.Passed = false;
  r.Output = std::move(output);
  r.Duration = std::chrono::duration_cast<decltype(r.Duration)>(d);
  return r;
}

TEST(ExtractYAML, Cases) {
  struct Case {
    std::string name;
    std::string reply;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"no fence: whole reply", "on: [push]\nstages: []\n", "on: [push]\nstages: []\n"},
      {"yaml fence", "Here:\n```yaml\non: [push]\n```\nDone", "on: [push]\n"},
      {"yaml fence after another fence", "```sh\nmake\n```\n```yaml\nstages: []\n```", "stages: []\n"},
      {"plain fence", "```\nstages: []\n```", "stages: []\n"},
      {"fence text after the backticks is skipped", "```yml title\nstages: []\n```", "stages: []\n"},
      {"no closing fence runs to the end", "```yaml\nstages: []\n  ", "stages: []\n  "},
      {"content not trimmed", "```yaml\n\n  a: 1\n\n```", "\n  a: 1\n\n"},
      {"empty block", "```yaml\n```", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(extractYAML(c.reply), c.want) << c.name;
}

TEST(DefaultYAML, FirstProjectThatIsNotDockerDecides) {
  using P = detect::Project;
  const std::string goYAML =
      "on: [push, pull_request]\nstages:\n"
      "  - name: build\n    checks:\n      - name: go build\n        run: go build ./...\n"
      "  - name: test\n    checks:\n      - name: go test\n        run: go test ./... -count=1\n";
  const std::string emptyYAML = "on: [push, pull_request]\nstages: []\n";
  struct Case {
    std::string name;
    std::vector<P> projects;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"docker then go", {P{"docker", "", "", "."}, P{"go", "", "", "svc"}}, goYAML},
      {"no projects", {}, emptyYAML},
      {"docker only", {P{"docker", "", "", "."}}, emptyYAML},
      {"node", {P{"node", "npm", "next", "web"}},
       "on: [push, pull_request]\nstages:\n"
       "  - name: install\n    checks:\n      - name: npm install\n        run: npm install\n"
       "  - name: test\n    checks:\n      - name: npm test\n        run: npm test\n"},
      {"python before go", {P{"python", "pip", "", "."}, P{"go", "", "", "."}},
       "on: [push, pull_request]\nstages:\n"
       "  - name: build\n    checks:\n      - name: install\n        run: pip install -r requirements.txt\n"
       "  - name: test\n    checks:\n      - name: pytest\n        run: pytest\n"},
      {"other stack", {P{"rust", "cargo", "", "."}},
       "on: [push, pull_request]\nstages:\n"
       "  - name: build\n    checks:\n      - name: build\n        run: make build\n"
       "  - name: test\n    checks:\n      - name: test\n        run: make test\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(defaultYAML(c.projects), c.want) << c.name;
}

TEST(RepoSummary, OneLinePerProject) {
  std::vector<detect::Project> ps = {{"node", "pnpm", "next", "apps/web"}, {"go", "", "", "."}, {"python", "", "django", "api"}};
  EXPECT_EQ(buildRepoSummary(ps),
            "- node in apps/web (framework: next) [build: pnpm]\n- go in .\n- python in api (framework: django)\n");
  EXPECT_EQ(buildRepoSummary({}), "");
}

TEST(DiagnosePrompt, ExactTextAndTail) {
  EXPECT_EQ(buildPrompt("/r/test", 1500ms, "boom"),
            "You are a CI/CD expert. A check failed.\nDiagnose the error in 2-3 sentences. Then suggest a specific "
            "fix.\n\nCheck: /r/test\nDuration: 1.5s\nOutput (last 1500 chars):\nboom\n\nReply in this "
            "format:\nDIAGNOSIS: <explanation>\nFIX: <specific command or code change>");
  std::string longOut = std::string(600, 'a') + std::string(1500, 'b');
  std::string p = buildPrompt("c", 0ns, longOut);
  EXPECT_NE(p.find("Duration: 0s\n"), std::string::npos);
  EXPECT_NE(p.find(":\n" + std::string(1500, 'b') + "\n\n"), std::string::npos);
  EXPECT_EQ(p.find("aaa"), std::string::npos) << "no byte of the cut head survives";
}

TEST(DiagnosePrompt, ExtractSuggestion) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"DIAGNOSIS: x\nFIX: go mod tidy\nFIX: later", "go mod tidy"},
      {"DIAGNOSIS: x\nFIX:npm ci", "FIX:npm ci"},
      {"DIAGNOSIS: x\n  FIX: indented is not a FIX line", ""},
      {"no fix line", ""},
      {"FIX: ", ""},
      {"FIX: a\r\nrest", "a\r"},
  };
  for (const auto& [reply, want] : cases) EXPECT_EQ(extractSuggestion(reply), want) << reply;
}

TEST(OfflineTable, FirstMatchingRowInTableOrder) {
  struct Case {
    std::string output;
    std::string explanation;  // "" = no diagnosis
    std::string suggestion;
  };
  const std::vector<Case> cases = {
      {"go: module not found: x", "Go module dependency is missing.", "Run: go mod tidy"},
      {"FAIL\nError: Cannot find module 'x'", "Node.js dependency is missing.", "Run: npm install"},
      {"ModuleNotFoundError: No module named y", "Python module is not installed.",
       "Run: pip install -r requirements.txt"},
      {"sh: permission denied", "File or directory permission issue.",
       "Run: chmod +x <file> or check directory permissions"},
      {"listen: address already in use", "Port is already bound by another process.",
       "Run: lsof -i :<port> | kill the process"},
      {"fatal: out of memory", "Process exceeded available memory.", "Increase memory limit or optimize the code"},
      {"--- FAIL: TestX", "One or more tests failed.", "Check the test output above for the failing test name"},
      {"compilation failed; see above", "Code has syntax or type errors.",
       "Fix the compilation errors shown in the output"},
      {"error from cargo build", "Rust compilation error.", "Run: cargo build and fix the errors"},
      {"tsc --noEmit exited 2", "TypeScript type errors found.", "Run: npx tsc --noEmit to see detailed errors"},
      {"Permission Denied", "", ""},
      {"test fail", "", ""},
      {"npm ERR! 404", "", ""},
  };
  ASSERT_EQ(patternTable().size(), 10u);
  for (const auto& c : cases) {
    auto d = patternDiagnosis("chk", c.output);
    if (c.explanation.empty()) {
      EXPECT_FALSE(d.has_value()) << c.output;
      continue;
    }
    ASSERT_TRUE(d.has_value()) << c.output;
    EXPECT_EQ(d->Check, "chk");
    EXPECT_EQ(d->Explanation, c.explanation);
    EXPECT_EQ(d->Suggestion, c.suggestion);
    EXPECT_EQ(d->Confidence, "pattern");
  }
}

TEST(DiagnoseRun, ProviderAnswersFailsOrIsMissing) {
  runner::Run run;
  run.Results = {failed("/r/build", "Error: Cannot find module 'left-pad'", 2500ms),
                 runner::Result{},  // a passed check is never diagnosed
                 failed("/r/lint", "something unknown")};
  run.Results[1].Check = "/r/ok";
  run.Results[1].Passed = true;
  run.Passed = false;

  {
    SCOPED_TRACE("provider answers");
    FakeHttpServer server;
    server.respond("POST", "/v1/messages", 200, testkit::anthropicReply("DIAGNOSIS: missing dep\nFIX: npm ci"));
    AiEnv env({{"ANTHROPIC_API_KEY", "k"}, {"BRISKO_ANTHROPIC_URL", server.url()}});
    auto ds = DiagnoseRun(nullptr, NewClient(), run);
    ASSERT_EQ(ds.size(), 2u);
    EXPECT_EQ(ds[0].Check, "/r/build");
    EXPECT_EQ(ds[0].Explanation, "DIAGNOSIS: missing dep\nFIX: npm ci");
    EXPECT_EQ(ds[0].Suggestion, "npm ci");
    EXPECT_EQ(ds[0].Confidence, "ai");
    EXPECT_EQ(ds[1].Check, "/r/lint");
    auto reqs = server.requests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(systemText(reqs[0]), "") << "the diagnose question has no system text";
    EXPECT_EQ(userText(reqs[0]), buildPrompt("/r/build", 2500ms, "Error: Cannot find module 'left-pad'"));
  }
  {
    SCOPED_TRACE("provider fails: offline table");
    FakeHttpServer server;
    server.respond("POST", "/v1/messages", 500, "down");
    AiEnv env({{"ANTHROPIC_API_KEY", "k"}, {"BRISKO_ANTHROPIC_URL", server.url()}});
    auto ds = DiagnoseRun(nullptr, NewClient(), run);
    ASSERT_EQ(ds.size(), 1u);
    EXPECT_EQ(ds[0].Check, "/r/build");
    EXPECT_EQ(ds[0].Explanation, "Node.js dependency is missing.");
    EXPECT_EQ(ds[0].Suggestion, "Run: npm install");
    EXPECT_EQ(ds[0].Confidence, "pattern");
  }
  {
    SCOPED_TRACE("no key: offline table, nothing sent");
    AiEnv env;
    auto ds = DiagnoseRun(nullptr, NewClient(), run);
    ASSERT_EQ(ds.size(), 1u);
    EXPECT_EQ(ds[0].Confidence, "pattern");
  }
}

TEST(DiagnoseRun, RegisteredSecretsNeverReachTheProvider) {
  FakeHttpServer server;
  server.respond("POST", "/v1/messages", 200, testkit::anthropicReply("FIX: rotate"));
  AiEnv env({{"ANTHROPIC_API_KEY", "k"}, {"BRISKO_ANTHROPIC_URL", server.url()}});
  mask::add("hunter2-vault-value");
  runner::Run run;
  run.Results = {failed("/r/deploy", "auth failed for token hunter2-vault-value")};
  auto ds = DiagnoseRun(nullptr, NewClient(), run);
  mask::reset();
  ASSERT_EQ(ds.size(), 1u);
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].body.find("hunter2"), std::string::npos);
  EXPECT_NE(userText(reqs[0]).find("auth failed for token ***"), std::string::npos);
}

TEST(DiagnosisJSON, KeysInOrder) {
  EXPECT_EQ(json::dump(toJSON({"c", "e<", "s", "ai"})),
            R"({"check":"c","explanation":"e\u003c","suggestion":"s","confidence":"ai"})");
}

TEST(GeneratePipeline, ReportsWhereTheTextCameFrom) {
  std::vector<detect::Project> projects = {{"docker", "", "", "."}, {"go", "", "", "svc"}};
  const std::string fallback = defaultYAML(projects);
  {
    SCOPED_TRACE("no key");
    AiEnv env;
    auto g = GeneratePipeline(nullptr, NewClient(), projects);
    EXPECT_EQ(g.Text, fallback);
    EXPECT_FALSE(g.FromAI);
    EXPECT_FALSE(g.RequestError.has_value());
  }
  {
    SCOPED_TRACE("request fails");
    FakeHttpServer server;
    server.respond("POST", "/v1/messages", 429, "busy");
    AiEnv env({{"ANTHROPIC_API_KEY", "k"}, {"BRISKO_ANTHROPIC_URL", server.url()}});
    auto g = GeneratePipeline(nullptr, NewClient(), projects);
    EXPECT_EQ(g.Text, fallback);
    EXPECT_FALSE(g.FromAI);
    ASSERT_TRUE(g.RequestError.has_value());
    EXPECT_EQ(g.RequestError->message(), "claude api 429: busy");
  }
  {
    SCOPED_TRACE("provider answers");
    FakeHttpServer server;
    server.respond("POST", "/v1/messages", 200,
                   testkit::anthropicReply("Sure:\n```yaml\non: [push]\nstages: []\n```\n"));
    AiEnv env({{"ANTHROPIC_API_KEY", "k"}, {"BRISKO_ANTHROPIC_URL", server.url()}});
    auto g = GeneratePipeline(nullptr, NewClient(), projects);
    EXPECT_EQ(g.Text, "on: [push]\nstages: []\n");
    EXPECT_TRUE(g.FromAI);
    EXPECT_FALSE(g.RequestError.has_value());
    auto reqs = server.requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(systemText(reqs[0]), generateSystemPrompt());
    EXPECT_EQ(userText(reqs[0]), "Repository summary:\n- docker in .\n- go in svc\n");
  }
}

TEST(GeneratePipeline, SystemTextShape) {
  const std::string& s = generateSystemPrompt();
  EXPECT_EQ(s.rfind("You are an expert DevOps architect.\nGenerate production-grade brisko.yml for ", 0), 0u);
  EXPECT_NE(s.find(".\nReturn only valid YAML inside a fenced code block. No explanation.\n\nSchema (required):\n"),
            std::string::npos);
  EXPECT_TRUE(s.ends_with("- No placeholder commands like \"build\" without a run: field"));
  EXPECT_EQ(extendSystemPrompt().size(), 643u);
}

TEST(ExtendPipeline, RequestAndResults) {
  {
    FakeHttpServer server;
    server.respond("POST", "/v1/messages", 200, testkit::anthropicReply("```yaml\nstages: [x]\n```"));
    AiEnv env({{"ANTHROPIC_API_KEY", "k"}, {"BRISKO_ANTHROPIC_URL", server.url()}});
    auto r = ExtendPipeline(nullptr, NewClient(), "stages: []\n", "add lint");
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(*r, "stages: [x]\n");
    auto reqs = server.requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(userText(reqs[0]), "Current brisko.yml:\n```yaml\nstages: []\n\n```\n\nRequested change: add lint");
    EXPECT_EQ(systemText(reqs[0]), extendSystemPrompt());
  }
  {
    FakeHttpServer server;
    server.respond("POST", "/v1/messages", 200, testkit::anthropicReply("```yaml\n```"));
    AiEnv env({{"ANTHROPIC_API_KEY", "k"}, {"BRISKO_ANTHROPIC_URL", server.url()}});
    auto r = ExtendPipeline(nullptr, NewClient(), "stages: []\n", "x");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "AI returned empty response");
  }
  {
    FakeHttpServer server;
    server.respond("POST", "/v1/messages", 500, "boom");
    AiEnv env({{"ANTHROPIC_API_KEY", "k"}, {"BRISKO_ANTHROPIC_URL", server.url()}});
    auto r = ExtendPipeline(nullptr, NewClient(), "stages: []\n", "x");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "claude api 500: boom");
  }
}

}  // namespace
}  // namespace brisko::ai
