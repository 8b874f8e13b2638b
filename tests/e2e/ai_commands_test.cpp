// The AI commands end to end: diagnose, ask, generate and extend against a scripted
// provider on loopback, and their guidance when no provider is set up.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "ai/ai_env.h"
#include "base/fs.h"
#include "base/json.h"
#include "support/fake_http.h"
#include "support/kit.h"

namespace brisko::testkit {
namespace {

const std::string kAiCommandsRule = "════════════════════════════════════════";

// Centres the title by padding it with half the spare width, counted in bytes. For "Brisko
// Diagnose" (15 bytes) that is (40 − 15) / 2 = 12 spaces.
std::string aiCommandsHeader(const std::string& title) {
  return kAiCommandsRule + "\n" + std::string((40 - title.size()) / 2, ' ') + title + "\n" + kAiCommandsRule + "\n";
}

// The first line of every command that picked the Anthropic key.
const std::string kAiCommandsUsingClaude = "  i Using Anthropic Claude (ANTHROPIC_API_KEY)\n";

const std::string kGuidance =
    "  ✗ AI features require one of:\n"
    "  1. Set ANTHROPIC_API_KEY   — highest quality diagnosis\n"
    "  2. Set GROQ_API_KEY        — fastest latency, 30 req/min free\n"
    "  3. Set DEEPSEEK_API_KEY    — cheapest OpenAI-compatible\n"
    "  4. Set OPEN_AI_KEY         — gpt-4o-mini\n"
    "  5. Set GEMINI_API_KEY      — Google 1500 req/day free\n"
    "  6. Use --local with llamafile for offline AI\n"
    "\n";

// A minimal pipeline used as an existing brisko.yml. Commands must either leave it as it is or
// back it up before replacing it.
const std::string kPipeline =
    "on: [push]\n"
    "stages:\n"
    "  - name: test\n"
    "    checks:\n"
    "      - name: unit\n"
    "        run: go test ./...\n";

// A provider that answers every Anthropic request the same way.
struct Provider {
  FakeHttpServer server;
  // Every POST to the messages path gets the same status and body, however many requests arrive.
  Provider(int status, std::string body) { server.respond("POST", "/v1/messages", status, std::move(body)); }
  Env env() const { return {{"ANTHROPIC_API_KEY", "sk-test"}, {"BRISKO_ANTHROPIC_URL", server.url()}}; }
  // The user text of each request.
  std::vector<std::string> questions() const {
    std::vector<std::string> out;
    for (const auto& r : server.requests()) {
      auto j = json::parse(r.body);
      // A body that does not parse is recorded as "<bad body>". This keeps one entry per request,
      // so counts and indexes still line up with requests().
      out.push_back(j ? (*j)["messages"][0]["content"].get<std::string>() : "<bad body>");
    }
    return out;
  }
};

// The same as runBrisko without a PATH override, plus optional stdin for commands that prompt.
RunResult briskoAiCommands(const std::vector<std::string>& args, const std::string& dir, const Env& env = {},
                 std::optional<std::string> stdinData = std::nullopt) {
  return runBrisko({.args = args, .dir = dir, .env = env, .stdinData = std::move(stdinData)});
}

TEST(AiCommands, NoProviderPrintsGuidance) {
  TempRepo repo;
  repo.write("brisko.yml", kPipeline);
  // Covers each AI command, with and without arguments. None may reach a provider, and none may
  // touch brisko.yml or create a backup.
  const std::vector<std::vector<std::string>> commands = {
      {"diagnose"}, {"diagnose", "some error"}, {"ask", "why?"}, {"generate"}, {"extend", "add lint"}};
  for (const auto& args : commands) {
    SCOPED_TRACE(args[0]);
    RunResult r = briskoAiCommands(args, repo.path());
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(stripAnsi(r.out), kGuidance);
    EXPECT_NE(r.out.find("6. Use \x1b[34m--local\x1b[0m with"), std::string::npos);
  }
  EXPECT_EQ(repo.read("brisko.yml"), kPipeline);
  EXPECT_FALSE(fs::exists(repo.file(".brisko.yml.bak")));
}

TEST(AiCommands, ForcedProviderWithoutKeyPrintsGuidance) {
  // Forcing gemini while only a Groq key is set still gives the guidance. The forced choice is not
  // swapped for the provider that has a key.
  RunResult r = runBrisko({.args = {"ask", "q"}, .env = {{"BRISKO_AI_PROVIDER", "gemini"}, {"GROQ_API_KEY", "g"}}});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(stripAnsi(r.out), kGuidance);
}

TEST(AiCommands, LocalSwitch) {
  const std::string notRunning =
      "  ✗ --local: llamafile not running at localhost:8080\n"
      "  Start it: llamafile -m model.gguf --port 8080\n"
      "  Download: https://github.com/Mozilla-Ocho/llamafile/releases\n";
  {
    SCOPED_TRACE("--local without a server fails before asking");
    Provider p(200, anthropicReply("never"));
    Env env = p.env();
    // Nothing is set for BRISKO_LOCAL_AI_URL, so this relies on nothing answering at the local
    // address named in the message.
    RunResult r = runBrisko({.args = {"ask", "--local", "hi"}, .env = env});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(stripAnsi(r.out), notRunning);
    EXPECT_EQ(p.server.requestCount(), 0u);
    // BRISKO_LOCAL=true acts like the --local flag and gives the same failure.
    env.emplace_back("BRISKO_LOCAL", "true");
    r = runBrisko({.args = {"ask", "hi"}, .env = env});
    EXPECT_EQ(stripAnsi(r.out), notRunning);
  }
  {
    SCOPED_TRACE("BRISKO_LOCAL=TRUE is not the switch");
    Provider p(200, anthropicReply("from claude"));
    Env env = p.env();
    // Only the exact lowercase value switches. "TRUE" falls through to the Anthropic provider,
    // which then answers.
    env.emplace_back("BRISKO_LOCAL", "TRUE");
    RunResult r = runBrisko({.args = {"ask", "hi"}, .env = env});
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_EQ(stripAnsi(r.out), kAiCommandsUsingClaude + "from claude\n");
  }
  {
    SCOPED_TRACE("--local with a server; the switch stays in the question");
    FakeHttpServer llama;
    llama.respond("GET", "/v1/models", 200, R"({"data":[]})");
    llama.respond("POST", "/v1/chat/completions", 200, R"({"choices":[{"message":{"content":"offline answer"}}]})");
    RunResult r = runBrisko({.args = {"ask", "hi", "--local"}, .env = {{"BRISKO_LOCAL_AI_URL", llama.url()}}});
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_EQ(stripAnsi(r.out), "  i Using local llamafile (offline AI)\noffline answer\n");
    auto reqs = llama.requests();
    // The first request is the GET on /v1/models and the second is the chat completion, so the
    // POST is checked at index 1.
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[1].header("Authorization"), "Bearer local");
    EXPECT_EQ(reqs[1].body, R"({"model":"local","messages":[{"role":"user","content":"hi --local"}],"max_tokens":2000})");
  }
}

TEST(Ask, HelpUsageAnswerAndError) {
  // An uppercase HELP word after the question still prints help and exits 0.
  RunResult r = runBrisko({.args = {"ask", "x", "HELP"}});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_NE(stripAnsi(r.out).find("brisko ask — Ask Claude natural-language questions about your CI/CD pipeline."),
            std::string::npos);
  EXPECT_NE(stripAnsi(r.out).find("Usage:  brisko ask \"<question>\""), std::string::npos);

  r = runBrisko({.args = {"ask"}});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(stripAnsi(r.out), "  ✗ usage: brisko ask \"<question>\"\n");

  Provider ok(200, anthropicReply("Add a cache stage."));
  r = runBrisko({.args = {"ask", "how", "do I cache?"}, .env = ok.env()});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(stripAnsi(r.out), kAiCommandsUsingClaude + "Add a cache stage.\n");
  EXPECT_EQ(ok.questions(), std::vector<std::string>{"how do I cache?"});
  // ask sends no system text at all.
  EXPECT_EQ(ok.server.requests()[0].body.find("\"system\""), std::string::npos);

  Provider busy(429, "slow down");
  r = runBrisko({.args = {"ask", "q"}, .env = busy.env()});
  EXPECT_EQ(r.exitCode, 1);
  // A non-200 reply is reported with its status and body, and the exit code is 1.
  EXPECT_EQ(stripAnsi(r.out), kAiCommandsUsingClaude + "  ✗ claude api 429: slow down\n");
}

// A reply longer than BRISKO_AI_MAX_BODY is an error that says so, not a cut-off answer.
TEST(Ask, ReplyOverTheBodyCapIsAnError) {
  // The 5000-character answer, plus its JSON wrapper, is larger than the 4096-byte cap set below.
  Provider big(200, anthropicReply(std::string(5000, 'z')));
  Env env = big.env();
  env.emplace_back("BRISKO_AI_MAX_BODY", "4096");
  RunResult r = runBrisko({.args = {"ask", "q"}, .env = env});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(stripAnsi(r.out), kAiCommandsUsingClaude + "  ✗ claude api: reply too large (over 4096 bytes)\n");
}

TEST(Diagnose, ErrorTextFromTheCommandLine) {
  TempDir dir;
  struct Case {
    std::string name;
    int status;
    std::string answer;
    std::vector<std::string> words;
    std::string question;  // the output part of the prompt
    std::string out;       // after the header
    std::string spinnerEnd;
  };
  const std::vector<Case> cases = {
      {"provider fails: offline table", 500, "down", {"Error:", "Cannot", "--verbose", "find", "module", "'x'"},
       "Error: Cannot find module 'x'",
       "\n  i user-supplied error — pattern confidence\n    Node.js dependency is missing.\n    Fix: Run: npm install\n",
       "  ✓ AI analyzing error...\n"},
      {"provider fails, nothing matches", 500, "down", {"npm", "ERR!", "404"}, "npm ERR! 404", "",
       "  ✗ AI analyzing error...\n"},
      {"provider answers", 200, anthropicReply("DIAGNOSIS: registry 404.\nFIX: npm config get registry"),
       {"npm ERR! 404"}, "npm ERR! 404",
       "\n  i user-supplied error — ai confidence\n    DIAGNOSIS: registry 404.\nFIX: npm config get registry\n"
       "    Fix: npm config get registry\n",
       "  ✓ AI analyzing error...\n"},
      {"answer without a FIX line", 200, anthropicReply("No idea."), {"weird"}, "weird",
       "\n  i user-supplied error — ai confidence\n    No idea.\n    Fix: \n", "  ✓ AI analyzing error...\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Provider p(c.status, c.answer);
    std::vector<std::string> args = {"diagnose"};
    args.insert(args.end(), c.words.begin(), c.words.end());
    RunResult r = briskoAiCommands(args, dir.path(), p.env());
    // Every case exits 0, even when the provider is down and nothing matches.
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(stripAnsi(r.out), kAiCommandsUsingClaude + aiCommandsHeader("Brisko Diagnose") + c.out);
    EXPECT_EQ(stripAnsi(r.err), "  · AI analyzing error...\n" + c.spinnerEnd);
    auto qs = p.questions();
    ASSERT_EQ(qs.size(), 1u);
    // The prompt names the check "user-supplied error", gives a 0s duration, and carries the
    // joined words as the output.
    EXPECT_NE(qs[0].find("Check: user-supplied error\nDuration: 0s\nOutput (last 1500 chars):\n" + c.question +
                         "\n\nReply in this format:"),
              std::string::npos)
        << qs[0];
  }
}

TEST(Diagnose, RunsTheRepositoryChecks) {
  {
    SCOPED_TRACE("no projects: nothing to diagnose");
    TempRepo repo;
    Provider p(200, anthropicReply("unused"));
    // An empty repository has no checks to run, so the command reports success without asking the
    // provider.
    RunResult r = briskoAiCommands({"diagnose"}, repo.path(), p.env());
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(stripAnsi(r.out), kAiCommandsUsingClaude + aiCommandsHeader("Brisko Diagnose") +
                                    "  ✓ All checks passed — nothing to diagnose\n");
    EXPECT_EQ(p.server.requestCount(), 0u);
  }
  {
    SCOPED_TRACE("failing checks, provider down: offline table; the command still succeeds");
    TempRepo repo;
    repo.write("go.mod", "module example.com/x\n\ngo 1.22\n");
    FakeBin bin;
    // go.mod makes this a Go project. The fake go prints a module error and exits 1, so both the
    // build and the test check fail.
    bin.add("go", {.stdoutText = "go: module not found: example.com/y\n", .exitCode = 1});
    Provider p(503, "unavailable");
    Env env = p.env();
    RunResult r = runBrisko({.args = {"diagnose"}, .dir = repo.path(), .env = env, .path = bin.pathWith()});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    std::string out = stripAnsi(r.out);
    EXPECT_NE(out.find("/build — pattern confidence\n    Go module dependency is missing.\n    Fix: Run: go mod tidy\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("/test — pattern confidence\n"), std::string::npos) << out;
    // One request per failing check, two here. Each carries the fake go output in its prompt.
    EXPECT_EQ(p.server.requestCount(), 2u);
    for (const auto& q : p.questions()) EXPECT_NE(q.find("go: module not found: example.com/y"), std::string::npos);
    std::string err = stripAnsi(r.err);
    EXPECT_NE(err.find("  ✓ Running checks...\n"), std::string::npos) << err;
    EXPECT_NE(err.find("  ✓ AI analyzing failures...\n"), std::string::npos) << err;
  }
}

// The pipeline written when the provider fails and no brisko.yml exists yet.
const std::string kGoDefault =
    "on: [push, pull_request]\nstages:\n"
    "  - name: build\n    checks:\n      - name: go build\n        run: go build ./...\n"
    "  - name: test\n    checks:\n      - name: go test\n        run: go test ./... -count=1\n";

TEST(Generate, FallsBackToTheDefaultPipelineOnlyForANewFile) {
  {
    // The repository holds both a Dockerfile and go.mod. The fallback is still exactly the Go
    // default, with no separate Docker stage.
    SCOPED_TRACE("docker and go, provider down, no brisko.yml: the Go default");
    TempRepo repo;
    repo.write("Dockerfile", "FROM scratch\n");
    repo.write("go.mod", "module example.com/x\n");
    Provider p(500, "down");
    RunResult r = briskoAiCommands({"generate"}, repo.path(), p.env());
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_EQ(repo.read("brisko.yml"), kGoDefault);
    std::string out = stripAnsi(r.out);
    EXPECT_NE(out.find("AI request failed (claude api 500: down) — writing the default pipeline"), std::string::npos);
    EXPECT_NE(out.find("  ✓ Generated brisko.yml\n" + kGoDefault + "\n"), std::string::npos) << out;
    EXPECT_FALSE(fs::exists(repo.file(".brisko.yml.bak")));
    auto qs = p.questions();
    ASSERT_EQ(qs.size(), 1u);
    // rfind with position 0 is a prefix test: the question must start with the repository summary.
    EXPECT_EQ(qs[0].rfind("Repository summary:\n", 0), 0u);
    EXPECT_NE(qs[0].find("- go in .\n"), std::string::npos) << qs[0];
  }
  {
    SCOPED_TRACE("no projects, provider down");
    TempRepo repo;
    Provider p(500, "down");
    RunResult r = briskoAiCommands({"generate"}, repo.path(), p.env());
    EXPECT_EQ(r.exitCode, 0);
    // With no projects, the fallback is an empty stage list.
    EXPECT_EQ(repo.read("brisko.yml"), "on: [push, pull_request]\nstages: []\n");
    EXPECT_NE(r.err.find("Detecting stack..."), std::string::npos);
  }
  {
    SCOPED_TRACE("existing brisko.yml, provider down: left alone");
    TempRepo repo;
    repo.write("go.mod", "module example.com/x\n");
    repo.write("brisko.yml", kPipeline);
    Provider p(500, "down");
    RunResult r = briskoAiCommands({"generate"}, repo.path(), p.env());
    // A provider failure over an existing file exits 1. The file stays as it was and no backup is
    // made.
    EXPECT_EQ(r.exitCode, 1);
    std::string out = stripAnsi(r.out);
    EXPECT_NE(out.find("AI request failed — brisko.yml left unchanged\n  ✗ claude api 500: down\n"), std::string::npos)
        << out;
    EXPECT_EQ(repo.read("brisko.yml"), kPipeline);
    EXPECT_FALSE(fs::exists(repo.file(".brisko.yml.bak")));
  }
}

TEST(Generate, WritesTheProvidersPipelineWithABackup) {
  TempRepo repo;
  repo.write("go.mod", "module example.com/x\n");
  repo.write("brisko.yml", kPipeline);
  const std::string fresh = "on: [push]\nstages:\n  - name: build\n    checks:\n      - name: b\n        run: go build\n";
  // The reply holds a sh block, then a yaml block, then prose. Only the yaml block becomes
  // brisko.yml.
  Provider p(200, anthropicReply("Here you go:\n```sh\nignored\n```\n```yaml\n" + fresh + "```\nEnjoy."));
  RunResult r = briskoAiCommands({"generate"}, repo.path(), p.env());
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_EQ(repo.read("brisko.yml"), fresh);
  EXPECT_EQ(repo.read(".brisko.yml.bak"), kPipeline);
  std::string out = stripAnsi(r.out);
  EXPECT_NE(out.find(kAiCommandsUsingClaude + aiCommandsHeader("Brisko Generate") +
                     "  i Backed up existing brisko.yml to .brisko.yml.bak\n  ✓ Generated brisko.yml\n" + fresh + "\n"),
            std::string::npos)
      << out;
  // Raw stderr shows each step twice: a yellow dot while running, then a green tick when done.
  EXPECT_EQ(r.err, "  \x1b[33m·\x1b[0m Detecting stack...\n  \x1b[32m✓\x1b[0m Detecting stack...\n"
                   "  \x1b[33m·\x1b[0m AI generating pipeline...\n  \x1b[32m✓\x1b[0m AI generating pipeline...\n");
}

// Only a reply that loads as a pipeline replaces brisko.yml; anything else leaves the file
// (and its backup) as they were and says why.
TEST(Generate, RepliesThatAreNotPipelinesLeaveTheFile) {
  struct Case {
    std::string name;
    std::string reply;
    std::string error;
  };
  // 10 << 20 is 10 MiB of '#' on top of the YAML text, so the pipeline text goes past the 10 MiB
  // reader limit.
  const std::string huge = "```yaml\nstages: []\n" + std::string(10 << 20, '#') + "\n```";
  const std::vector<Case> cases = {
      {"invalid YAML", "```yaml\nstages: [unclosed\n```",
       "AI returned invalid YAML: yaml: line 2: did not find expected ',' or ']'"},
      {"prose", "I can't see your repository, but a typical pipeline runs the tests.",
       "AI returned invalid YAML: yaml: unmarshal errors:\n  line 1: cannot unmarshal !!str `I can't...` into "
       "config.Pipeline"},
      {"empty fenced block", "Here:\n```yaml\n```", "AI returned invalid YAML: empty reply"},
      {"YAML without a pipeline", "```yaml\nanswer: sure\n```", "AI returned invalid YAML: no pipeline in the reply"},
      {"over the reader's limit", huge, "AI returned invalid YAML: pipeline text too large (over 10 MiB)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempRepo repo;
    repo.write("brisko.yml", kPipeline);
    Provider p(200, anthropicReply(c.reply));
    Env env = p.env();
    // The body cap is raised to 12 << 20 (12 MiB). The huge reply therefore gets through the HTTP
    // layer and fails in the YAML reader instead.
    env.emplace_back("BRISKO_AI_MAX_BODY", std::to_string(12 << 20));
    RunResult r = briskoAiCommands({"generate"}, repo.path(), env);
    EXPECT_EQ(r.exitCode, 1);
    std::string out = stripAnsi(r.out);
    // Only the first 2000 characters are shown on failure, which keeps the huge case's message
    // readable.
    EXPECT_NE(out.find("  ✗ " + c.error + "\n"), std::string::npos) << out.substr(0, 2000);
    EXPECT_EQ(repo.read("brisko.yml"), kPipeline);
    EXPECT_FALSE(fs::exists(repo.file(".brisko.yml.bak")));
  }
}

// Each generate keeps the file it replaces; an older backup moves aside instead of being lost.
TEST(Generate, RepeatedRunsKeepEveryEarlierPipeline) {
  TempRepo repo;
  repo.write("go.mod", "module example.com/x\n");
  const std::string fresh = "on: [push]\nstages:\n  - name: build\n    checks:\n      - name: b\n        run: go build\n";
  const std::string edited = kPipeline + "# edited by hand\n";
  repo.write("brisko.yml", kPipeline);
  Provider p(200, anthropicReply("```yaml\n" + fresh + "```"));
  // The first run backs up kPipeline as .brisko.yml.bak. The second run must move that backup
  // aside before backing up the edited file.
  ASSERT_EQ(briskoAiCommands({"generate"}, repo.path(), p.env()).exitCode, 0);
  repo.write("brisko.yml", edited);
  ASSERT_EQ(briskoAiCommands({"generate"}, repo.path(), p.env()).exitCode, 0);

  EXPECT_EQ(repo.read("brisko.yml"), fresh);
  EXPECT_EQ(repo.read(".brisko.yml.bak"), edited);
  std::vector<std::string> older;
  for (const auto& e : std::filesystem::directory_iterator(repo.path())) {
    std::string name = e.path().filename().string();
    // An older backup keeps the .brisko.yml.bak- prefix. The test expects exactly one such file,
    // holding the original kPipeline.
    if (name.starts_with(".brisko.yml.bak-")) older.push_back(repo.read(name));
  }
  EXPECT_EQ(older, std::vector<std::string>{kPipeline});
}

// The provider's edit of kPipeline: one line changed, one stage added.
const std::string kEdited =
    "on: [push]\n"
    "stages:\n"
    "  - name: test\n"
    "    checks:\n"
    "      - name: unit\n"
    "        run: go test -race ./...\n"
    "  - name: lint\n"
    "    checks:\n"
    "      - name: vet\n"
    "        run: go vet ./...\n";

// Lines found in both versions are not listed. The lint stage's "    checks:" line matches the
// test stage's line and is missing here, and a pure reorder in DiffColoursAndReorderOnlyEdit
// prints an empty diff.
const std::string kDiff =
    "\n──────── diff ────────\n"
    "  -         run: go test ./...\n"
    "  +         run: go test -race ./...\n"
    "  +   - name: lint\n"
    "  +       - name: vet\n"
    "  +         run: go vet ./...\n"
    "──────────────────────\n";

TEST(Extend, DiffConfirmAndWrite) {
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::optional<std::string> stdinData;
    bool written;
    std::string tail;  // output after the diff
  };
  const std::string prompt = "\n  Apply these changes to brisko.yml? [y/N] ";
  // The working file is kept as generate keeps it before it is replaced.
  const std::string kBackedUp = "  i Backed up existing brisko.yml to .brisko.yml.bak\n";
  const std::string kUpdated = "  ✓ Updated brisko.yml\n";
  // Only a bare y in either case confirms, after blanks are trimmed. "yes" and empty stdin both
  // abort, and -y or --yes skip the prompt.
  const std::vector<Case> cases = {
      {"dry run", {"extend", "add", "a lint stage", "--dry-run"}, std::nullopt, false,
       "  i Dry run — no changes written. Re-run without --dry-run to apply.\n"},
      {"-y writes without asking", {"extend", "-y", "add a lint stage"}, std::nullopt, true, kBackedUp + kUpdated},
      {"--yes", {"extend", "add a lint stage", "--yes"}, std::nullopt, true, kBackedUp + kUpdated},
      {"answer Y", {"extend", "add a lint stage"}, "Y\n", true, prompt + kBackedUp + kUpdated},
      {"answer y with blanks", {"extend", "add a lint stage"}, "  y  \n", true, prompt + kBackedUp + kUpdated},
      {"answer yes", {"extend", "add a lint stage"}, "yes\n", false, prompt + "  i Aborted. No changes written.\n"},
      {"no answer", {"extend", "add a lint stage"}, "", false, prompt + "  i Aborted. No changes written.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempRepo repo;
    repo.write("brisko.yml", kPipeline);
    Provider p(200, anthropicReply("```yaml\n" + kEdited + "```"));
    RunResult r = briskoAiCommands(c.args, repo.path(), p.env(), c.stdinData);
    // Every case exits 0, including aborts and dry runs.
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_EQ(stripAnsi(r.out), kAiCommandsUsingClaude + aiCommandsHeader("Brisko Extend") + kDiff + c.tail);
    EXPECT_EQ(repo.read("brisko.yml"), c.written ? kEdited : kPipeline);
    EXPECT_EQ(fs::exists(repo.file(".brisko.yml.bak")), c.written);
    if (c.written) EXPECT_EQ(repo.read(".brisko.yml.bak"), kPipeline);
    auto qs = p.questions();
    ASSERT_EQ(qs.size(), 1u);
    // The question embeds the current file in a yaml fence and then the joined instruction words.
    EXPECT_EQ(qs[0], "Current brisko.yml:\n```yaml\n" + kPipeline + "\n```\n\nRequested change: add a lint stage");
  }
}

TEST(Extend, DiffColoursAndReorderOnlyEdit) {
  TempRepo repo;
  repo.write("brisko.yml", "a: 1\nb: 2\n");
  Provider p(200, anthropicReply("```yaml\nb: 2\na: 1\n```"));
  RunResult r = briskoAiCommands({"extend", "swap", "--dry-run"}, repo.path(), p.env());
  EXPECT_EQ(r.exitCode, 0);
  // A swap of two lines gives only the dim opening and closing rules, with nothing between them.
  EXPECT_NE(r.out.find("\n\x1b[2m──────── diff ────────\x1b[0m\n\x1b[2m──────────────────────\x1b[0m\n"),
            std::string::npos)
      << r.out;

  Provider q(200, anthropicReply("```yaml\na: 1\nc: 3\n```"));
  r = briskoAiCommands({"extend", "change", "--dry-run"}, repo.path(), q.env());
  // A removed line is red with a red minus, and an added line is green with a green plus.
  EXPECT_NE(r.out.find("  \x1b[31m-\x1b[0m \x1b[31mb: 2\x1b[0m\n  \x1b[32m+\x1b[0m \x1b[32mc: 3\x1b[0m\n"),
            std::string::npos)
      << r.out;
}

TEST(Extend, HelpAndFailures) {
  const std::string help =
      "brisko extend — edit brisko.yml with natural language\n\nUSAGE\n  brisko extend \"<instruction>\" [flags]\n";
  TempRepo repo;
  // --Help in mixed case still prints help and exits 0.
  RunResult r = briskoAiCommands({"extend", "--Help"}, repo.path());
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out.rfind(help, 0), 0u) << r.out;
  EXPECT_TRUE(r.out.ends_with("  --help      Show this help\n"));

  // A blank instruction prints the help followed by the error, and exits 1.
  r = briskoAiCommands({"extend", "--dry-run", "  "}, repo.path());
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out.rfind(help, 0), 0u);
  EXPECT_TRUE(stripAnsi(r.out).ends_with(
      "Show this help\n  ✗ missing instruction; example: brisko extend \"add e2e stage with playwright\"\n"));

  Provider p(200, anthropicReply("unused"));
  // Without brisko.yml the command fails before asking the provider and points to `brisko init`.
  r = briskoAiCommands({"extend", "add lint"}, repo.path(), p.env());
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(stripAnsi(r.out),
            "  ✗ read brisko.yml: open brisko.yml: no such file or directory (run `brisko init` first)\n");
  EXPECT_EQ(p.server.requestCount(), 0u);

  repo.write("brisko.yml", kPipeline);
  Provider down(500, "down");
  r = briskoAiCommands({"extend", "-y", "add lint"}, repo.path(), down.env());
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(stripAnsi(r.out).ends_with(aiCommandsHeader("Brisko Extend") + "  ✗ claude api 500: down\n")) << r.out;
  // The spinner goes to stderr and ends with a cross when the provider fails.
  EXPECT_EQ(stripAnsi(r.err), "  · AI editing brisko.yml...\n  ✗ AI editing brisko.yml...\n");
  EXPECT_EQ(repo.read("brisko.yml"), kPipeline);

  Provider empty(200, anthropicReply("```yaml\n```"));
  // An empty yaml block is rejected as an empty response, and the file is kept.
  r = briskoAiCommands({"extend", "-y", "add lint"}, repo.path(), empty.env());
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(stripAnsi(r.out).ends_with("  ✗ AI returned empty response\n")) << r.out;
  EXPECT_EQ(repo.read("brisko.yml"), kPipeline);

  // A reply that does not load never replaces the file, even with -y.
  for (const char* reply : {"stages: [unclosed", "stages:\n  - name: a\n  - name: a\n    name: b"}) {
    Provider prose(200, anthropicReply(reply));
    r = briskoAiCommands({"extend", "-y", "add lint"}, repo.path(), prose.env());
    EXPECT_EQ(r.exitCode, 1) << reply;
    EXPECT_NE(stripAnsi(r.out).find("  ✗ AI returned invalid YAML: "), std::string::npos) << r.out;
    EXPECT_EQ(repo.read("brisko.yml"), kPipeline) << reply;
  }
}

}  // namespace
}  // namespace brisko::testkit
