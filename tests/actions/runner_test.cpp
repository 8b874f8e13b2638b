// One act run against a fake act: arguments, working folder, environment, the private
// files' life, exit codes, cancellation, output pass-through and step events.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <mutex>
#include <thread>

#include "actions/actions.h"
#include "base/context.h"
#include "support/fake_act.h"
#include "support/kit.h"

namespace brisko::actions {
namespace {

using namespace std::chrono_literals;
using testkit::ActCall;
using testkit::FakeActSpec;
using testkit::FakeBin;
using testkit::ScopedEnv;
using testkit::TempDir;
using Strings = std::vector<std::string>;

// A writer that keeps what it was given.
struct Sink {
  // The canceller thread in CancelKillsAct reads text while Run is writing it, so both sides lock
  // mu.
  std::mutex mu;
  std::string text;
  Writer writer() {
    return [this](std::string_view s) {
      std::lock_guard lk(mu);
      text.append(s);
    };
  }
};

// Receives events on a thread of its own until closed, as the agent server does.
struct EventTaker {
  std::shared_ptr<Channel<Event>> channel = std::make_shared<Channel<Event>>(kEventBuffer);
  std::vector<Event> got;
  // The thread starts in its initializer and is declared after channel and got, so both exist
  // before it runs.
  std::thread thread{[this] {
    while (auto ev = channel->receive()) got.push_back(std::move(*ev));
  }};
  // close makes receive return empty, which ends the loop so join returns. finish must run before
  // the taker is destroyed, because destroying a joinable std::thread terminates the program.
  std::vector<Event> finish() {
    channel->close();
    thread.join();
    return got;
  }
};

class RunnerTest : public ::testing::Test {
 protected:
  // Private files must be gone, whatever happened.
  void TearDown() override {
    // tmp is TMPDIR during Run, so any entry here is a secret or env file that outlived a run.
    for (const auto& e : std::filesystem::directory_iterator(tmp.path())) {
      ADD_FAILURE() << "left behind: " << e.path();
    }
  }

  RunOptions options() {
    RunOptions o;
    o.WorkDir = work.path();
    return o;
  }
  // The most recent recorded act invocation is the one just made. If none was recorded, the test
  // fails and an empty ActCall comes back.
  ActCall lastCall() {
    auto calls = testkit::actCalls(bin);
    EXPECT_FALSE(calls.empty());
    return calls.empty() ? ActCall{} : calls.back();
  }

  FakeBin bin;
  TempDir tmp{"brisko-act-tmp-"};
  TempDir work;
  // Declared after bin because it reads bin; with this PATH, act resolves to the fake.
  ScopedEnv path{"PATH", bin.pathWith(true)};
  ScopedEnv tmpdir{"TMPDIR", tmp.path()};
  Sink out, err;
  // With Events null, Run sends no events; tests that want events assign a channel.
  Runner runner{.Stdout = out.writer(), .Stderr = err.writer(), .Events = nullptr};
};

TEST_F(RunnerTest, RunsActWithFilesEnvironmentAndFolder) {
  testkit::addFakeAct(bin, {.stdoutText = "out line\n", .stderrText = "err line\n"});
  // Set only in the test's environment, to show that act inherits it.
  ScopedEnv probe("BRISKO_ACT_PROBE", "inherited");
  RunOptions o = options();
  o.EventName = "push";
  o.Secrets = {{"TOKEN", "s3cret\nvalue"}};
  o.Env = {{"MODE", "ci"}};

  auto r = runner.Run(Context::background(), o);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_TRUE(r->Success);
  EXPECT_EQ(r->ExitCode, 0);
  EXPECT_GT(r->Duration.count(), 0);
  EXPECT_EQ(out.text, "out line\n");
  EXPECT_EQ(err.text, "err line\n");

  ActCall call = lastCall();
  EXPECT_EQ(call.call.args, r->Args);
  EXPECT_EQ(r->Args.front(), "push");
  EXPECT_EQ(call.call.dir, work.path());
  EXPECT_EQ(call.call.env["BRISKO_ACT_PROBE"], "inherited");
  // The call records the content and mode of the files named on act's command line as they were
  // during the run; by TearDown the files themselves must be gone.
  ASSERT_TRUE(call.secretFile && call.envFile);
  EXPECT_EQ(call.secretFile->content, "TOKEN=s3cret\\nvalue\n");
  EXPECT_EQ(call.secretFile->mode, "600");
  EXPECT_EQ(call.envFile->content, "MODE=ci\n");
  EXPECT_EQ(call.envFile->mode, "600");
  for (const auto& a : r->Args) EXPECT_EQ(a.find("s3cret"), std::string::npos);
}

TEST_F(RunnerTest, NonzeroExitIsAResult) {
  struct Case {
    FakeActSpec spec;
    int want;
  };
  // An exit code of 2 is reported as 2 while Run itself succeeds. Death by a signal has no exit
  // code and is reported as -1.
  for (const Case& c : {Case{{.exitCode = 2}, 2}, Case{{.killSignal = SIGKILL}, -1}}) {
    testkit::addFakeAct(bin, c.spec);
    RunOptions o = options();
    o.Secrets = {{"A", "1"}};
    auto r = runner.Run(Context::background(), o);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_FALSE(r->Success);
    EXPECT_EQ(r->ExitCode, c.want);
  }
}

TEST_F(RunnerTest, CancelKillsAct) {
  // The fake prints, then sleeps 30 seconds, so finishing in under 20 seconds shows it was killed.
  testkit::addFakeAct(bin, {.stdoutText = "started\n", .sleepSeconds = 30});
  auto ctx = Context::background()->withCancel();
  RunOptions o = options();
  o.Secrets = {{"A", "1"}};
  // Waits at most 6000 × 10 ms = 60 seconds for output, then cancels anyway so the test cannot
  // hang.
  std::thread canceller([&] {
    // Once act is running (it has printed), the context is cancelled.
    for (int i = 0; i < 6000; ++i) {
      {
        std::lock_guard lk(out.mu);
        if (!out.text.empty()) break;
      }
      std::this_thread::sleep_for(10ms);
    }
    ctx->cancel();
  });
  const auto start = std::chrono::steady_clock::now();
  auto r = runner.Run(ctx, o);
  canceller.join();
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->ExitCode, -1);
  EXPECT_FALSE(r->Success);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 20s) << "act was not killed";
  // Every process id the fake recorded must be gone once Run returns.
  for (int pid : lastCall().pids) EXPECT_TRUE(testkit::processGone(pid)) << "process " << pid << " survived";
}

// Validate runs first, so an invalid key fails even with no act on PATH. A missing act yields
// kErrActNotFound. Neither case ever invokes act. A missing WorkDir fails when act starts.
TEST_F(RunnerTest, FailuresBeforeAndAtStart) {
  testkit::addFakeAct(bin);
  {
    // A bad option stops the run before anything happens, even without act.
    ScopedEnv noAct("PATH", "/nonexistent");
    RunOptions o = options();
    o.Secrets = {{"A B", "1"}, {"C", "2"}};
    auto r = runner.Run(Context::background(), o);
    ASSERT_FALSE(r);
    // Only the first invalid key is named, under the prefix "invalid options: ".
    EXPECT_EQ(r.error().message(), "invalid options: secret key \"A B\" contains invalid characters");
  }
  {
    ScopedEnv noAct("PATH", "/nonexistent");
    RunOptions o = options();
    o.Secrets = {{"A", "1"}};
    auto r = runner.Run(Context::background(), o);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is(kErrActNotFound));
  }
  EXPECT_TRUE(testkit::actCalls(bin).empty());

  RunOptions o = options();
  o.WorkDir = work.file("missing");
  o.Secrets = {{"A", "1"}};
  o.Env = {{"B", "2"}};
  auto r = runner.Run(Context::background(), o);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "start act: chdir " + work.file("missing") + ": no such file or directory");
  // TearDown checks that no file was left by any of these.
}

TEST_F(RunnerTest, StepEvents) {
  // The lines cover a step start keyed by job and step, a success keyed only by jobID and stepID
  // and ending in "\r\n", plain text, a raw_output that overrides msg, broken JSON, and a final
  // line without a line feed.
  const std::string lines =
      R"({"level":"info","msg":"⭐ Run Main npm test","job":"test","step":"npm test","time":"2024-01-02T03:04:05Z"})"
      "\n"
      R"({"level":"info","msg":"  ✅  Success - Main npm test","jobID":"test","stepID":"1"})"
      "\r\n"
      "plain text\n"
      R"({"msg":"ignored","raw_output":"Job failed"})"
      "\n"
      "{broken\n"
      R"({"msg":"  ⏭  skipped step"})";  // no line feed at the end
  testkit::addFakeAct(bin, {.stdoutText = lines, .exitCode = 1});
  EventTaker taker;
  runner.Events = taker.channel;
  RunOptions o = options();
  o.JSON = true;
  auto r = runner.Run(Context::background(), o);
  auto events = taker.finish();
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->ExitCode, 1);
  // Stdout receives the bytes unchanged, "\r\n" included, while events are parsed from the same
  // stream.
  EXPECT_EQ(out.text, lines) << "the output is copied unchanged besides the events";

  Strings kinds;
  for (const auto& e : events) kinds.push_back(e.Kind);
  EXPECT_EQ(kinds, (Strings{"step_start", "step_success", "log", "job_complete", "log", "step_skipped"}));
  ASSERT_EQ(events.size(), 6u);
  EXPECT_EQ(events[0].Job, "test");
  EXPECT_EQ(events[0].Step, "npm test");
  EXPECT_EQ(events[1].Job, "test");
  // Without job and step keys, the jobID and stepID values are used.
  EXPECT_EQ(events[1].Step, "1");
  EXPECT_EQ(events[2].Raw, "plain text");
  EXPECT_EQ(events[3].Message, "Job failed");
}

TEST_F(RunnerTest, OverlongLineEndsEventsButNotOutput) {
  // 9 × 2^20 = 9437184 bytes in one line. Events stop there, so only the first arrives, but Stdout
  // must still get every byte, the lines after it included.
  const std::string big(9u << 20, 'x');
  const std::string text = "{\"msg\":\"Run first\"}\n" + big + "\nafter one\nafter two\n";
  testkit::addFakeAct(bin, {.stdoutText = text});
  EventTaker taker;
  runner.Events = taker.channel;
  auto r = runner.Run(Context::background(), options());
  auto events = taker.finish();
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_TRUE(r->Success);
  EXPECT_TRUE(out.text == text) << "the output was not passed through whole (" << out.text.size() << " of "
                                << text.size() << " bytes)";
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].Kind, KindStepStart);
}

TEST_F(RunnerTest, StalledReceiverDoesNotOutliveACancel) {
  std::string text;
  for (int i = 0; i < 5000; ++i) text += "{\"msg\":\"Run step " + std::to_string(i) + "\"}\n";
  testkit::addFakeAct(bin, {.stdoutText = text, .sleepSeconds = 30});
  // The reader blocks once the single slot is full, because nobody receives. The 500 ms timeout
  // must still kill act and let Run return -1 long before the 30-second sleep ends.
  runner.Events = std::make_shared<Channel<Event>>(1);  // nobody receives
  auto ctx = Context::background()->withTimeout(500ms);
  const auto start = std::chrono::steady_clock::now();
  auto r = runner.Run(ctx, options());
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->ExitCode, -1);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
}

// Sending to a channel closed before the run must not block, so Run completes. A null Stdout
// discards the output, and nothing reaches Stderr.
TEST_F(RunnerTest, CallerClosingItsChannelHoldsNothingUp) {
  std::string text;
  for (int i = 0; i < 2000; ++i) text += "{\"msg\":\"Run step " + std::to_string(i) + "\"}\n";
  testkit::addFakeAct(bin, {.stdoutText = text});
  auto closed = std::make_shared<Channel<Event>>(kEventBuffer);
  closed->close();
  runner.Events = closed;
  runner.Stdout = nullptr;  // discarded
  auto r = runner.Run(Context::background(), options());
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_TRUE(r->Success);
  EXPECT_EQ(err.text, "");
}

}  // namespace
}  // namespace brisko::actions
