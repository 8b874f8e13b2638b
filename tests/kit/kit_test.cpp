/*
 * Tests the helpers that other tests build on. FakeBin installs scripted programs that answer with
 * set output and exit codes and keep a record of each call's arguments, environment and stdin,
 * read back through calls(). TempRepo makes commits with a fixed identity and dates, and TempDir
 * removes its tree at scope end. runBrisko starts a program in a hermetic environment with a time
 * limit, and stripAnsi, headerText and steadyLatencies steady captured output for comparison. Most
 * fake tests start their programs through runWithPath, so the PATH a fake sees and the variables
 * it records are known in advance.
 */
#include "support/kit.h"

#include <gmock/gmock.h>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <thread>

#include "base/fs.h"
#include "base/process.h"

namespace brisko::testkit {
namespace {

using ::testing::ElementsAre;

// Overlay mode keeps the parent environment and replaces only PATH; KIT_MARK lets a test see that
// variables set here reach the fake. Output streams stay apart so out and err can be checked on
// their own, and 20 s bounds a fake that hangs.
proc::Result runWithPath(const std::string& path, std::vector<std::string> argv, std::string stdinData = {}) {
  proc::Options o;
  o.argv = std::move(argv);
  o.envMode = proc::EnvMode::Overlay;
  o.env = {{"PATH", path}, {"KIT_MARK", "set by test"}};
  o.stdinData = std::move(stdinData);
  o.mergeOutput = false;
  o.timeout = std::chrono::seconds(20);
  return proc::run(o);
}

TEST(FakeBin, RecordsArgsEnvAndStdinAndAnswers) {
  FakeBin fb;
  fb.add("gh", {.stdoutText = "logged in\n", .stderrText = "note\n", .exitCode = 3});
  // The arguments include a space, an empty string and a newline, so the record must keep each one
  // as a single, unchanged argument.
  auto r = runWithPath(fb.pathWith(false), {"gh", "auth", "a b", "", "multi\nline"}, "token\n");
  EXPECT_EQ(r.exitCode, 3);
  EXPECT_EQ(r.out, "logged in\n");
  EXPECT_EQ(r.err, "note\n");
  // The result is ignored: this call only adds a second record, one without stdin, whose stdinText
  // must then be empty.
  runWithPath(fb.pathWith(false), {"gh", "second"});

  auto calls = fb.calls("gh");
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_THAT(calls[0].args, ElementsAre("auth", "a b", "", "multi\nline"));
  EXPECT_EQ(calls[0].env.at("KIT_MARK"), "set by test");
  EXPECT_EQ(calls[0].env.at("PATH"), fb.dir());
  EXPECT_EQ(calls[0].stdinText, "token\n");
  EXPECT_THAT(calls[1].args, ElementsAre("second"));
  EXPECT_EQ(calls[1].stdinText, "");
  EXPECT_TRUE(fb.calls("other").empty());
}

TEST(FakeBin, ScriptBodyAndHiddenSystemTools) {
  FakeBin fb;
  // The fixed stdout is printed before the script body runs, giving "first\n" then "got 2: x\n",
  // and the script's own exit 5 wins over exitCode 0.
  fb.add("tool", {.stdoutText = "first\n", .exitCode = 0, .script = "echo \"got $#: $1\"; exit 5"});
  auto r = runWithPath(fb.pathWith(false), {"tool", "x", "y"});
  EXPECT_EQ(r.out, "first\ngot 2: x\n");
  EXPECT_EQ(r.exitCode, 5);

  // Only the fakes are on the hidden PATH; the system one keeps real tools reachable.
  auto hidden = runWithPath(fb.pathWith(false), {"git", "--version"});
  EXPECT_EQ(hidden.startError, "exec: \"git\": executable file not found in $PATH");
  EXPECT_TRUE(runWithPath(fb.pathWith(true), {"git", "--version"}).ok());
}

// All 16 calls run at once, and each must still get its own numbered record folder, with no call
// overwriting another's.
TEST(FakeBin, ConcurrentCallsEachGetTheirOwnRecord) {
  FakeBin fb;
  // Answers that start with white space and lines, and a script that sees its call.
  fb.add("tool", {.stdoutText = "\n  out\n", .stderrText = " err",
                  .script = "echo \"$i ${call##*/} ${0##*/} $#\" > \"$call/mine\""});
  constexpr int kCalls = 16;
  std::vector<proc::Result> results(kCalls);
  std::vector<std::thread> threads;
  for (int n = 0; n < kCalls; ++n) {
    // Each thread writes only its own slot in results, so the vector needs no lock.
    threads.emplace_back([&, n] { results[n] = runWithPath(fb.pathWith(false), {"tool", std::to_string(n)}); });
  }
  for (auto& t : threads) t.join();
  for (const auto& r : results) {
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "\n  out\n");
    EXPECT_EQ(r.err, " err");
  }
  auto calls = fb.calls("tool");
  ASSERT_EQ(calls.size(), size_t(kCalls));
  std::set<std::string> args;
  for (size_t n = 0; n < calls.size(); ++n) {
    ASSERT_EQ(calls[n].args.size(), 1u);
    args.insert(calls[n].args[0]);
    std::string num = std::to_string(n + 1);
    EXPECT_EQ(calls[n].recordDir, fb.dir() + "/.calls/tool/" + num);
    // The script writes $i, the last part of $call and of $0, and $#. For the third record that is
    // "3 3 tool 1": the call number appears both as i and as the folder name.
    EXPECT_EQ(readFile(calls[n].recordDir + "/mine"), num + " " + num + " tool 1\n");
  }
  EXPECT_EQ(args.size(), size_t(kCalls)) << "every call recorded once";
}

TEST(FakeBin, ReplacingAFakeAndTheLostFolder) {
  FakeBin fb;
  fb.add("tool", {.exitCode = 1});
  // A second add under the same name replaces the first: exit 0 and "second\n", not exit 1. With
  // readStdin false the piped text is never read, so the record's stdin stays empty.
  fb.add("tool", {.stdoutText = "second\n", .sleepSeconds = 0.05, .readStdin = false});
  auto r = runWithPath(fb.pathWith(false), {"tool"}, "unread");
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "second\n");
  ASSERT_EQ(fb.calls("tool").size(), 1u);
  EXPECT_EQ(fb.calls("tool")[0].stdinText, "");
  // Without its record folder the fake fails loudly instead of looping.
  std::filesystem::remove_all(fb.dir() + "/.calls/tool");
  auto lost = runWithPath(fb.pathWith(false), {"tool"});
  // A fake whose record folder is gone exits 126 with a message, as checked below.
  EXPECT_EQ(lost.exitCode, 126);
  EXPECT_THAT(lost.err, ::testing::HasSubstr("no record folder"));
}

TEST(TempRepo, CommitsWithFixedIdentityAndDates) {
  TempRepo a, b;
  for (TempRepo* repo : {&a, &b}) {
    repo->write("README.md", "hello\n");
    repo->commit("first");
  }
  // Same tree, message, identity and dates: the same commit id in any repository.
  EXPECT_EQ(a.git("rev-parse", "HEAD"), b.git("rev-parse", "HEAD"));
  EXPECT_EQ(a.git("log", "-1", "--format=%an|%ae|%aI|%cn|%ce|%cI"),
            "Brisko Test|test@brisko.example|2024-01-02T03:04:05+00:00|"
            "Brisko Test|test@brisko.example|2024-01-02T03:04:05+00:00");
  EXPECT_EQ(a.git("branch", "--show-current"), "main");

  a.write("src/main.c", "int main(){}\n");
  // commit with an explicit date sets both author and committer date and returns the new commit
  // id.
  std::string id = a.commit("second", "2024-05-06T07:08:09+00:00");
  EXPECT_EQ(a.git("rev-parse", "HEAD"), id);
  EXPECT_EQ(a.git("log", "-1", "--format=%aI %cI %s"), "2024-05-06T07:08:09+00:00 2024-05-06T07:08:09+00:00 second");
  EXPECT_EQ(a.git("show", "--name-only", "--format=", "HEAD"), "src/main.c");
}

TEST(TempDir, RemovedAtTheEndEvenWhenReadOnly) {
  std::string path;
  {
    TempDir d;
    path = d.path();
    // The file is read-only (0400) and its folder is later made 0500, yet leaving the scope must
    // still remove the whole tree.
    d.write("deep/er/file", "x", 0400);
    EXPECT_EQ(d.read("deep/er/file"), "x");
    ::chmod(d.file("deep").c_str(), 0500);
  }
  EXPECT_FALSE(fs::exists(path));
}

TEST(RunBrisko, HermeticEnvironmentWithOverrides) {
  FakeBin fb;
  fb.add("envdump");
  ::setenv("KIT_OUTSIDE_LEAK", "x", 1);
  RunSpec job;
  job.binary = fb.dir() + "/envdump";
  job.args = {"run", "--flag"};
  job.env = {{"BRISKO_API_URL", "http://127.0.0.1:4321"}, {"EXTRA", "1"}};
  job.unset = {"TERM"};
  job.stdinData = "in";
  RunResult r = runBrisko(job);
  ::unsetenv("KIT_OUTSIDE_LEAK");
  EXPECT_EQ(r.exitCode, 0);

  auto calls = fb.calls("envdump");
  ASSERT_EQ(calls.size(), 1u);
  const auto& c = calls[0];
  EXPECT_THAT(c.args, ElementsAre("run", "--flag"));
  EXPECT_EQ(c.stdinText, "in");
  const auto& env = c.env;
  EXPECT_EQ(env.count("KIT_OUTSIDE_LEAK"), 0u);
  EXPECT_EQ(env.count("TERM"), 0u);
  EXPECT_EQ(env.at("EXTRA"), "1");
  EXPECT_EQ(env.at("BRISKO_API_URL"), "http://127.0.0.1:4321");
  // Services the job does not override are pointed at kClosedURL.
  EXPECT_EQ(env.at("BRISKO_GITHUB_API_URL"), kClosedURL);
  EXPECT_EQ(env.at("BRISKO_VENDOR_API_URL"), kClosedURL);
  EXPECT_EQ(env.at("BRISKO_NO_TELEMETRY"), "1");
  EXPECT_EQ(env.at("PATH"), std::getenv("PATH"));
  const std::string home = env.at("HOME");
  EXPECT_EQ(env.at("GIT_CONFIG_GLOBAL"), home + "/.gitconfig");
  // The private HOME differs from the caller's, and it is deleted once the call returns.
  EXPECT_NE(home, std::getenv("HOME") ? std::getenv("HOME") : "");
  EXPECT_FALSE(fs::exists(home)) << "the private HOME outlived the call";
  // Every other variable of the hermetic set arrives unchanged.
  for (const auto& [k, v] : hermeticEnv()) {
    // These are skipped because TERM was unset, BRISKO_API_URL was overridden, and
    // GIT_CONFIG_GLOBAL follows the private HOME.
    if (k == "TERM" || k == "BRISKO_API_URL" || k == "GIT_CONFIG_GLOBAL") continue;
    EXPECT_EQ(env.at(k), v) << k;
  }
}

TEST(RunBrisko, RunsTheBuiltBinary) {
  RunResult r = runBrisko({.args = {"--version"}});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_THAT(r.out, ::testing::StartsWith("brisko "));
}

TEST(RunBrisko, TimeoutEndsAHangingProgram) {
  FakeBin fb;
  fb.add("hang", {.sleepSeconds = 30});
  RunSpec job;
  job.binary = fb.dir() + "/hang";
  job.timeout = std::chrono::milliseconds(300);
  RunResult r;
  // The limit ends the 30 s sleep after 300 ms; runBrisko reports this as a non-fatal test
  // failure, which is caught here, and still returns its result.
  EXPECT_NONFATAL_FAILURE(r = runBrisko(job), "did not end within 300 ms");
  EXPECT_TRUE(r.timedOut);
  EXPECT_LT(r.elapsed, std::chrono::seconds(20));  // not the fake's 30 s
}

TEST(StripAnsi, RemovesEscapeSequences) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"plain", "plain"},
      {"\x1b[1;32m✓\x1b[0m ok", "✓ ok"},
      {"\x1b[2K\x1b[1Gline", "line"},
      {"\x1b]0;title\x07text", "text"},
      {"\x1b]8;;http://x\x1b\\link\x1b]8;;\x1b\\", "link"},
      {"\x1b(Bx", "x"},
      {"end\x1b", "end"},
  };
  for (const auto& c : cases) EXPECT_EQ(stripAnsi(c.in), c.want) << c.in;
}

TEST(OutputHelpers, HeaderAndLatencies) {
  std::string rule;
  for (int i = 0; i < 40; ++i) rule += "═";
  // The rule is 40 '═' characters; "Summary" gets 16 spaces, which matches (40 − 7) / 2 rounded
  // down. A 45-character title, wider than the rule, gets a single space.
  EXPECT_EQ(headerText("Summary"), rule + "\n" + std::string(16, ' ') + "Summary\n" + rule + "\n");
  EXPECT_EQ(headerText(std::string(45, 'x')), rule + "\n " + std::string(45, 'x') + "\n" + rule + "\n");

  // Durations in parentheses become (T) and the latency_ms value becomes N, while a plain count
  // such as (1) is left alone.
  EXPECT_EQ(steadyLatencies("[a] APPROVE  (12ms)\n[b] REJECT: x (1) (1.234s)\n\"latency_ms\": 1234,"),
            "[a] APPROVE  (T)\n[b] REJECT: x (1) (T)\n\"latency_ms\": N,");
}

}  // namespace
}  // namespace brisko::testkit
