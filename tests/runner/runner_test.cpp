/*
 * Drives check execution through Execute, ExecuteParallel, ExecuteWithTracer, runCmd and the
 * stress helpers, against fake tools from testkit::FakeBin placed first on PATH that record each
 * call's arguments, environment and working folder. Each detect::Project names a stack, an
 * optional tool and a folder, and for the stacks used here it becomes a build check followed by a
 * test check, both named by the absolute project folder. Results come back in a Run that holds
 * per-check pass flags, output and duration plus an overall verdict. The fixture swaps PATH and
 * the log sink in SetUp and restores them in TearDown, so tests that use the fakes or read
 * logLines must go through it.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <mutex>
#include <thread>

#include "base/context.h"
#include "base/fs.h"
#include "base/log.h"
#include "base/mask.h"
#include "runner/checks.h"
#include "support/kit.h"

namespace brisko::runner {
namespace {

using namespace std::chrono_literals;
using testkit::FakeBin;
using testkit::FakeSpec;
using testkit::TempDir;
using Strings = std::vector<std::string>;

// Flattens a run to its check names in result order, so one comparison covers both the naming and
// the ordering.
Strings checkNames(const Run& run) {
  Strings out;
  for (const auto& r : run.Results) out.push_back(r.Check);
  return out;
}

// Fake stack tools first on PATH, log lines captured, no masks left behind.
class RunnerTest : public ::testing::Test {
 protected:
  // PATH is saved here because setenv changes it for the whole process. npm_config_yes is removed
  // so that the npx test sees only the value the runner sets.
  void SetUp() override {
    const char* p = std::getenv("PATH");
    oldPath_ = p ? p : "";
    setPath(fake.pathWith());
    ::unsetenv("npm_config_yes");
    // The sink can be called from ExecuteParallel's workers, so appends are serialized with mu_.
    log::setOutput([this](std::string_view line) {
      std::lock_guard lock(mu_);
      logLines.emplace_back(line);
    });
  }
  void TearDown() override {
    // The sink lambda captures this, so it is cleared before the fixture is destroyed.
    log::setOutput(nullptr);
    setPath(oldPath_);
    mask::reset();
  }
  static void setPath(const std::string& p) { ::setenv("PATH", p.c_str(), 1); }
  // The physical folder a fake was called in (call numbers start at 1).
  std::string callDir(const std::string& tool, int call) {
    return testkit::readFile(fake.dir() + "/.calls/" + tool + "/" + std::to_string(call) + "/cwd");
  }
  // pwd -P prints the symlink-free path followed by a newline, so the expected value is
  // canonicalised and given the same newline; this keeps comparisons valid even if the temp folder
  // sits behind a symlink.
  static std::string canonical(const std::string& p) { return std::filesystem::canonical(p).string() + "\n"; }

  FakeBin fake;
  TempDir root;
  std::mutex mu_;
  Strings logLines;

 private:
  std::string oldPath_;
};

// In the fake's script, "$d/$i" is the per-call folder .calls/<tool>/<call> that callDir reads
// back.
const std::string kRecordCwd = R"(pwd -P > "$d/$i/cwd")";

// A go project runs "go build ./..." and then "go test ./..." in its folder. Two projects
// therefore make four calls, and call 3 is the first one made in web.
TEST_F(RunnerTest, ProjectFoldersAndCheckNames) {
  fake.add("go", {.script = kRecordCwd});
  root.write("web/go.mod", "");
  runner::Run run = Execute(Context::background(), root.path(), {{"go", "", "", "."}, {"go", "", "", "web"}});
  EXPECT_EQ(checkNames(run), (Strings{root.path() + "/build", root.path() + "/test", root.path() + "/web/build",
                                      root.path() + "/web/test"}));
  EXPECT_TRUE(run.Passed);
  // Without a tracer, Run::Tracer stays null.
  EXPECT_EQ(run.Tracer, nullptr);
  EXPECT_EQ(callDir("go", 1), canonical(root.path()));
  EXPECT_EQ(callDir("go", 3), canonical(root.file("web")));
  ASSERT_EQ(fake.calls("go").size(), 4u);
  EXPECT_EQ(fake.calls("go")[0].args, (Strings{"build", "./..."}));
  EXPECT_EQ(fake.calls("go")[3].args, (Strings{"test", "./..."}));
}

// cargo exits with 101, so both rust checks fail, yet the go checks still run and pass. Output
// holds stdout followed by stderr.
TEST_F(RunnerTest, FailuresDoNotStopLaterChecks) {
  fake.add("cargo", {.stdoutText = "boom\n", .stderrText = "err\n", .exitCode = 101});
  fake.add("go");
  runner::Run run = Execute(Context::background(), root.path(), {{"rust", "cargo", "", "."}, {"go", "", "", "."}});
  ASSERT_EQ(run.Results.size(), 4u);
  EXPECT_FALSE(run.Passed);
  EXPECT_FALSE(run.Results[0].Passed);
  EXPECT_EQ(run.Results[0].Output, "boom\nerr\n");
  EXPECT_FALSE(run.Results[1].Passed);
  EXPECT_TRUE(run.Results[2].Passed);
  EXPECT_TRUE(run.Results[3].Passed);
}

TEST_F(RunnerTest, MissingProgramFailsWithEmptyOutput) {
  // With this PATH swift cannot be found; both checks still produce results, each failing with
  // empty Output rather than an error text.
  setPath(fake.pathWith(false));
  runner::Run run = Execute(Context::background(), root.path(), {{"swift", "", "", "."}});
  ASSERT_EQ(run.Results.size(), 2u);
  EXPECT_FALSE(run.Results[0].Passed);
  EXPECT_EQ(run.Results[0].Output, "");
  EXPECT_FALSE(run.Passed);
}

TEST_F(RunnerTest, EmptyRunsPass) {
  // Zero projects pass with no results for any worker count, including 0.
  for (int workers : {4, 0}) {
    runner::Run par = ExecuteParallel(Context::background(), root.path(), {}, workers);
    EXPECT_TRUE(par.Passed);
    EXPECT_TRUE(par.Results.empty());
  }
  // docker and java projects yield no checks at all, so this sequential run also passes with an
  // empty result list.
  runner::Run seq = Execute(Context::background(), root.path(), {{"docker", "", "", "."}, {"java", "", "", "."}});
  EXPECT_TRUE(seq.Passed);
  EXPECT_TRUE(seq.Results.empty());
}

TEST_F(RunnerTest, ParallelResultsKeepInputOrder) {
  // The first project finishes last, the last first.
  fake.add("go", {.sleepSeconds = 0.3});
  fake.add("cargo", {.sleepSeconds = 0.15});
  fake.add("swift", {.exitCode = 1});
  const std::vector<detect::Project> projects = {
      {"go", "", "", "a"}, {"rust", "cargo", "", "b"}, {"swift", "", "", "c"}};
  const Strings want = {root.path() + "/a/build", root.path() + "/a/test", root.path() + "/b/build",
                        root.path() + "/b/test",  root.path() + "/c/build", root.path() + "/c/test"};
  // The checks run inside these folders, so the folders must exist first.
  for (const char* d : {"a", "b", "c"}) ASSERT_TRUE(fs::mkdirAll(root.file(d)).has_value());
  for (int workers : {3, 0, 1}) {
    SCOPED_TRACE(workers);
    runner::Run run = ExecuteParallel(Context::background(), root.path(), projects, workers);
    EXPECT_EQ(checkNames(run), want);
    EXPECT_FALSE(run.Passed);
    EXPECT_EQ(run.Tracer, nullptr);
  }
}

// runCmd joins stdout and stderr, masks secrets, and then keeps only the last 2000 bytes. In the
// third case the masked tail "token=***\n" is 10 bytes, so 1990 'p' bytes come before it; cutting
// first would have kept the 19-byte unmasked "token=s3cr3t-value\n" tail and a different split.
TEST_F(RunnerTest, OutputKeepsTheLast2000BytesMasked) {
  struct {
    std::string name, out, err, want;
  } cases[] = {
      {"2500 bytes keep bytes 501 to 2500", std::string(500, 'a') + std::string(2000, 'b'), "",
       std::string(2000, 'b')},
      {"exactly 2000 bytes stay whole, stdout then stderr", std::string(1990, 'x'), std::string(10, 'y'),
       std::string(1990, 'x') + std::string(10, 'y')},
      {"secrets are masked before the cut", std::string(3000, 'p') + "token=s3cr3t-value\n", "",
       std::string(2000 - 10, 'p') + "token=***\n"},
  };
  // The mask is reset in TearDown, so this registration does not outlive the test.
  mask::add("s3cr3t-value");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Adding go again replaces its behaviour before each case's call.
    fake.add("go", {.stdoutText = c.out, .stderrText = c.err});
    Result r = runCmd(Context::background(), check{"build", "go", {}}, root.path());
    EXPECT_TRUE(r.Passed);
    EXPECT_EQ(r.Output, c.want);
  }
}

// Each check writes one log line of the form "[stack] step: passed (duration)" that ends with a
// newline, so two projects give four lines.
TEST_F(RunnerTest, LogLinePerCheck) {
  fake.add("go");
  fake.add("cargo", {.exitCode = 1});
  Execute(Context::background(), root.path(), {{"go", "", "", "."}, {"rust", "cargo", "", "."}});
  ASSERT_EQ(logLines.size(), 4u);
  EXPECT_NE(logLines[0].find("[go] build: true ("), std::string::npos) << logLines[0];
  EXPECT_NE(logLines[3].find("[rust] test: false ("), std::string::npos) << logLines[3];
  EXPECT_EQ(logLines[3].back(), '\n');
}

// Each check emits a begin event "B" and a complete event "X", with the step as name, the stack as
// category and its own thread id counting from 1. The complete event's Dur is the result
// Duration's count divided by 1000.
TEST_F(RunnerTest, TracerGetsBeginAndCompletePerCheck) {
  fake.add("go");
  observe::Tracer tracer;
  runner::Run run = ExecuteWithTracer(Context::background(), root.path(), {{"go", "", "", "."}}, &tracer);
  EXPECT_EQ(run.Tracer, &tracer);
  auto events = tracer.Events();
  ASSERT_EQ(events.size(), 4u);
  Strings got;
  for (const auto& e : events) got.push_back(e.Ph + " " + e.Name + " " + e.Cat + " " + std::to_string(e.Tid));
  EXPECT_EQ(got, (Strings{"B build go 1", "X build go 1", "B test go 2", "X test go 2"}));
  EXPECT_EQ(events[1].Dur, run.Results[0].Duration.count() / 1000);
}

// A hardhat project runs through npx, and the runner sets npm_config_yes=false in its environment
// so npx will not fetch a missing package unasked. The foundry project calls forge, whose
// environment does not get that variable.
TEST_F(RunnerTest, NpxNeverInstallsUnasked) {
  fake.add("npx");
  fake.add("forge");
  root.write("x/foundry.toml", "");
  Execute(Context::background(), root.path(), {{"solidity", "hardhat", "", "."}, {"solidity", "foundry", "", "x"}});
  auto npx = fake.calls("npx");
  ASSERT_EQ(npx.size(), 2u);
  EXPECT_EQ(npx[0].env["npm_config_yes"], "false");
  EXPECT_EQ(npx[0].args, (Strings{"hardhat", "compile"}));
  auto forge = fake.calls("forge");
  ASSERT_FALSE(forge.empty());
  EXPECT_EQ(forge[0].env.count("npm_config_yes"), 0u);
}

TEST_F(RunnerTest, KotlinSourcesAreExpanded) {
  fake.add("kotlinc");
  fake.add("kotlin");
  root.write("src/b.kt", "");
  root.write("src/a.kt", "");
  root.write("src/notes.txt", "");
  TempDir bare;
  Execute(Context::background(), root.path(), {{"kotlin", "", "", "."}});
  Execute(Context::background(), bare.path(), {{"kotlin", "", "", "."}});
  auto calls = fake.calls("kotlinc");
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].args, (Strings{"src/a.kt", "src/b.kt", "-include-runtime", "-d", "app.jar"}));
  EXPECT_EQ(calls[1].args, (Strings{"src/*.kt", "-include-runtime", "-d", "app.jar"}));
}

// Project folders whose names contain glob characters are used literally, so each of the three
// projects finds its own src/main.kt and nothing else.
TEST_F(RunnerTest, KotlinExpansionReadsTheFolderLiterally) {
  // Only the argument is a pattern: a project folder named like one is still searched.
  fake.add("kotlinc");
  fake.add("kotlin");
  for (const std::string folder : {"k[1]", "k*", "k?"}) {
    SCOPED_TRACE(folder);
    root.write(folder + "/src/main.kt", "");
    Execute(Context::background(), root.path(), {{"kotlin", "", "", folder}});
  }
  auto calls = fake.calls("kotlinc");
  ASSERT_EQ(calls.size(), 3u);
  for (const auto& call : calls) {
    EXPECT_EQ(call.args, (Strings{"src/main.kt", "-include-runtime", "-d", "app.jar"}));
  }
}

// sh waits for a background sleep that inherits the output pipe, so killing only sh would leave
// the read blocked for the full 30 seconds. Finishing within 10 seconds, both on cancel and on a
// deadline, shows that the whole process group was killed.
TEST_F(RunnerTest, CancelKillsTheWholeProcessGroup) {
  // The shell waits for a grandchild that holds the output pipe open.
  const check c{"test", "sh", {"-c", "sleep 30 & wait"}};
  auto ctx = Context::background()->withCancel();
  std::thread canceller([&] {
    std::this_thread::sleep_for(200ms);
    ctx->cancel();
  });
  auto start = std::chrono::steady_clock::now();
  Result r = runCmd(ctx, c, root.path());
  canceller.join();
  EXPECT_FALSE(r.Passed);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);

  auto deadline = Context::background()->withTimeout(200ms);
  start = std::chrono::steady_clock::now();
  EXPECT_FALSE(runCmd(deadline, c, root.path()).Passed);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

// The fake's call counter $i runs over every go call. The three build runs are calls 1 to 3, so
// only build meets the failing call 2 and gets a FlakeRate of fails over runs, 1/3, while test
// stays at 0. Stress runs write no log lines.
TEST_F(RunnerTest, StressCountsAndReport) {
  // The second call of all fails.
  fake.add("go", {.script = R"([ "$i" -eq 2 ] && exit 1)"});
  auto results = ExecuteStress(Context::background(), root.path(), {{"go", "", "", "."}}, 3);
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0].CheckName, "./build");
  EXPECT_EQ(results[0].Runs, 3);
  EXPECT_EQ(results[0].Passes, 2);
  EXPECT_EQ(results[0].Fails, 1);
  EXPECT_EQ(results[0].Durations.size(), 3u);
  EXPECT_NEAR(results[0].FlakeRate, 1.0 / 3, 1e-12);
  EXPECT_EQ(results[1].CheckName, "./test");
  EXPECT_EQ(results[1].FlakeRate, 0);
  EXPECT_TRUE(logLines.empty());

  // Rates print with one decimal, here 33.3% in red and 0.0% in green, and the footer counts the
  // checks that failed at least once.
  testing::internal::CaptureStdout();
  PrintStressReport(results);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Stress Test Report"), std::string::npos);
  EXPECT_NE(out.find("\x1b[31m33.3%\x1b[0m"), std::string::npos) << out;
  EXPECT_NE(out.find("\x1b[32m0.0%\x1b[0m"), std::string::npos) << out;
  EXPECT_NE(out.find("1 of 2 checks are flaky"), std::string::npos) << out;
}

TEST_F(RunnerTest, StressEdgeCases) {
  // A check that fails on every run has FlakeRate 1. Zero runs give a rate of 0 and a zero average
  // rather than a division by zero.
  fake.add("make", {.exitCode = 2});
  auto always = RunStress(Context::background(), root.path(), check{"build", "make", {}}, 2);
  EXPECT_EQ(always.FlakeRate, 1);
  auto none = RunStress(Context::background(), root.path(), check{"build", "make", {}}, 0);
  EXPECT_EQ(none.FlakeRate, 0);
  EXPECT_EQ(none.AvgDuration.count(), 0);

  // A hand-built result shows that 5% is coloured yellow and that an average of 1.501234 ms is
  // printed as 1ms.
  StressResult yellow;
  yellow.CheckName = "web/test";
  yellow.Runs = 20;
  yellow.Fails = 1;
  yellow.FlakeRate = 0.05;
  yellow.AvgDuration = 1500us + 1234ns;
  testing::internal::CaptureStdout();
  PrintStressReport({yellow});
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("\x1b[33m5.0%\x1b[0m"), std::string::npos) << out;
  EXPECT_NE(out.find("1ms"), std::string::npos) << out;  // truncated to whole milliseconds
  EXPECT_NE(out.find("1 of 1 checks are flaky"), std::string::npos) << out;
}

// Durations of a second or more print in seconds (1.2s, 2.05s), and shorter ones in milliseconds.
// An empty run keeps the blank results section and shows a 0s total.
TEST(RunSummary, Markdown) {
  runner::Run run;
  run.Results = {{"/w/app/build", true, "", 1200ms}, {"/w/app/test", false, "x", 850ms}};
  run.Elapsed = 2050ms;
  EXPECT_EQ(run.Summary(),
            "## Brisko CI Results\n\npass **/w/app/build** (1.2s)\nFAIL **/w/app/test** (850ms)\n\n**Total: 2.05s**\n");
  EXPECT_EQ(runner::Run{}.Summary(), "## Brisko CI Results\n\n\n**Total: 0s**\n");
}

}  // namespace
}  // namespace brisko::runner
