// What leaves the machine and what comes back to the terminal, end to end: the AI
// commands' prompts and the MCP server's answers carry no secret of the environment, the
// run or the repository's .env files, and a model's reply reaches the terminal without
// control sequences.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ai/ai_env.h"
#include "base/json.h"
#include "base/strings.h"
#include "support/fake_http.h"
#include "support/kit.h"

namespace brisko::testkit {
namespace outgoing_text {

const std::string kToken = "ghp_e2eTokenValue0123456789";
// A quote and a backslash: still masked once written as JSON.
const std::string kAwsSecret = "aws/e2e+Secret\"Value\\9";
const std::string kDotEnvPassword = "dotenv-pass-value-77";
const std::string kDotEnvURL = "https://user:dotenvpw@api.example";

const std::vector<std::string>& secretValues() {
  static const std::vector<std::string> values = {kToken, kAwsSecret, kDotEnvPassword, kDotEnvURL};
  return values;
}

// Every text of a JSON document, one per line: what a provider or an agent reads.
void collectTexts(const nlohmann::json& j, std::string& out) {
  if (j.is_string()) {
    out += j.get<std::string>() + "\n";
  } else if (j.is_structured()) {
    for (const auto& v : j) collectTexts(v, out);
  }
}

// A repository whose only check (the go stack's, through the fake go) fails printing the
// environment's secrets and the .env file; a provider on loopback that answers everything.
class OutgoingText : public ::testing::Test {
 protected:
  void SetUp() override {
    repo.write("go.mod", "module example.com/x\n\ngo 1.22\n");
    repo.write("main.go", "package main\n\nfunc main() {}\n");
    repo.write("brisko.yml",
               "on: [push]\nstages:\n  - name: test\n    checks:\n      - name: unit\n        run: go test ./...\n");
    repo.write(".env", "DB_PASSWORD=" + kDotEnvPassword + "\nexport API_URL=\"" + kDotEnvURL + "\"\nPORT=3000\n");
    repo.write(".gitignore", ".env\n");
    repo.commit("init");
    bin.add("go", {.script = "case \"$1\" in mod) exit 0;; esac\n"
                             "printf 'token=%s aws=%s\\n' \"$GITHUB_TOKEN\" \"$AWS_SECRET_ACCESS_KEY\"\n"
                             "cat .env\nexit 1"});
    provider.respond("POST", "/v1/messages", 200, anthropicReply("DIAGNOSIS: x\nFIX: go mod tidy"));
  }

  RunResult brisko(std::vector<std::string> args, std::optional<std::string> stdinData = std::nullopt) {
    return runBrisko({.args = std::move(args),
                      .dir = repo.path(),
                      .env = {{"ANTHROPIC_API_KEY", "sk-test"},
                              {"BRISKO_ANTHROPIC_URL", provider.url()},
                              {"GITHUB_TOKEN", kToken},
                              {"AWS_SECRET_ACCESS_KEY", kAwsSecret}},
                      .stdinData = std::move(stdinData),
                      .path = bin.pathWith(true)});
  }

  // Every text the provider was sent (system and user texts of every request).
  std::vector<std::string> prompts() const {
    std::vector<std::string> out;
    for (const auto& r : provider.requests()) {
      std::string texts;
      collectTexts(json::parse(r.body).value_or(nullptr), texts);
      out.push_back(texts);
    }
    return out;
  }

  TempRepo repo;
  FakeBin bin;
  FakeHttpServer provider;
};

// One row per road a text takes to a provider or an agent: the text must have carried
// the failure (its masks show) and none of the values.
TEST_F(OutgoingText, NoSecretInAnyPromptOrAgentAnswer) {
  struct Road {
    std::string name;
    std::vector<std::string> args;
    std::optional<std::string> stdinData;
    std::function<std::vector<std::string>(const RunResult&)> sent;
  };
  auto sentToProvider = [this](const RunResult&) { return prompts(); };
  // The texts of the tool's answer, as the agent decodes it.
  auto agentReads = [](const RunResult& r) {
    std::string texts;
    auto line = json::parse(r.out).value_or(nullptr);
    if (line.is_object() && line.contains("result")) {
      collectTexts(json::parse(line["result"]["content"][0]["text"].get<std::string>()).value_or(nullptr), texts);
    }
    return texts.empty() ? std::vector<std::string>{} : std::vector<std::string>{texts};
  };
  const std::string mcpRun = R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"brisko_run",)"
                             R"("arguments":{"directory":)" +
                             json::quoteString(repo.path()) + "}}}\n";
  const Road roads[] = {
      {"ask", {"ask", "why does", kToken, "fail with", kDotEnvPassword}, std::nullopt, sentToProvider},
      {"diagnose", {"diagnose"}, std::nullopt, sentToProvider},
      {"diagnose with the error given", {"diagnose", "error: bad credentials " + kAwsSecret}, std::nullopt,
       sentToProvider},
      {"heal", {"heal", "--max=1"}, std::nullopt, sentToProvider},
      {"extend", {"extend", "--dry-run", "use the token", kToken}, std::nullopt, sentToProvider},
      {"mcp brisko_run", {"mcp"}, mcpRun, agentReads},
  };
  for (const auto& road : roads) {
    SCOPED_TRACE(road.name);
    provider.clearRequests();
    RunResult r = brisko(road.args, road.stdinData);
    const std::vector<std::string> sent = road.sent(r);
    ASSERT_FALSE(sent.empty()) << r.out << r.err;
    for (const auto& text : sent) {
      EXPECT_TRUE(contains(text, "***")) << text;
      for (const auto& secret : secretValues()) EXPECT_FALSE(contains(text, secret)) << secret << " in:\n" << text;
    }
    if (road.name.starts_with("mcp")) {
      // The answer is still one valid JSON line, the check's output masked inside it.
      auto doc = json::parse(r.out);
      ASSERT_TRUE(doc.has_value()) << r.out;
      auto answer = json::parse((*doc)["result"]["content"][0]["text"].get<std::string>());
      ASSERT_TRUE(answer.has_value());
      EXPECT_EQ((*answer)["results"][0]["output"].get<std::string>().rfind("token=*** aws=***\n", 0), 0u)
          << (*answer)["results"][0]["output"];
    }
  }
}

TEST_F(OutgoingText, ModelRepliesReachTheTerminalWithoutControlSequences) {
  const std::string reply = "Hello \x1b]0;pwned\x07world\x1b]52;c;cm0gLXJmIH4=\x07 \x1b[2Jdone\r\n\tnext";
  provider.respond("POST", "/v1/messages", 200, anthropicReply(reply));
  RunResult r = brisko({"ask", "hi"});
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_TRUE(stripAnsi(r.out).ends_with("Hello world done\n\tnext\n")) << r.out;
  for (std::string_view seq : {"\x1b]", "]0;", "]52;", "\x1b[2J", "\x07", "\r"}) {
    EXPECT_FALSE(contains(r.out, seq)) << escapeControls(r.out);
  }

  provider.respond("POST", "/v1/messages", 200,
                   anthropicReply("DIAGNOSIS: \x1b[2Jgone\nFIX: \x1b]52;c;eA==\x07go mod tidy"));
  r = brisko({"diagnose", "some error"});
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_TRUE(contains(r.out, "DIAGNOSIS: gone\n")) << r.out;
  EXPECT_TRUE(contains(stripAnsi(r.out), "Fix: go mod tidy\n")) << r.out;
  for (std::string_view seq : {"\x1b]", "\x1b[2J", "\x07"}) EXPECT_FALSE(contains(r.out, seq)) << escapeControls(r.out);
}

TEST(McpInit, FolderThatDoesNotExistIsAnError) {
  const std::string call =
      R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"brisko_init",)"
      R"("arguments":{"directory":"/nonexistent/x"}}})"
      "\n";
  RunResult r = runBrisko({.args = {"mcp"}, .stdinData = call});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  auto doc = json::parse(r.out);
  ASSERT_TRUE(doc.has_value()) << r.out;
  const auto& result = (*doc)["result"];
  EXPECT_EQ(result.value("isError", false), true) << r.out;
  EXPECT_EQ(result["content"][0]["text"], "open /nonexistent/x: no such file or directory");
}

}  // namespace outgoing_text
}  // namespace brisko::testkit
