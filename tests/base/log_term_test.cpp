/*
 * Checks that log output goes through a replaceable sink, each message as one line with a date and
 * time prefix and exactly one trailing newline. Lines stay whole even when many threads write at
 * once, and clearing the sink sends them to standard error. It also checks term::isTerminal
 * against a null device, a pipe, an invalid descriptor and a pseudo-terminal. Each standard-stream
 * probe can be overridden and then restored to the real check.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <re2/re2.h>

#include "base/log.h"
#include "base/term.h"

namespace brisko {
namespace {

// Collects each emitted line into lines_; TearDown clears the sink so later tests write to
// standard error again.
class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    log::setOutput([this](std::string_view line) { lines_.emplace_back(line); });
  }
  void TearDown() override { log::setOutput(nullptr); }

  std::vector<std::string> lines_;
};

const RE2& linePattern() {
  // Requires the date and time prefix, captures the message body, and allows exactly one newline
  // at the end.
  static const RE2 re(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} (.*)\n$)");
  return re;
}

TEST_F(LogTest, PrefixAndSingleLineEnd) {
  struct Case {
    std::string message;
    std::string body;
  } cases[] = {
      {"hello", "hello"},
      {"already ended\n", "already ended"},
      {"", ""},
  };
  for (const auto& c : cases) {
    lines_.clear();
    log::write(c.message);
    ASSERT_EQ(lines_.size(), 1u);
    std::string body;
    ASSERT_TRUE(RE2::FullMatch(lines_[0], linePattern(), &body)) << lines_[0];
    // A message already ending in a newline gets no second one, and an empty message still yields
    // one prefixed line.
    EXPECT_EQ(body, c.body);
  }
  lines_.clear();
  log::print("[notify] {}: {}", "slack", "boom");
  ASSERT_EQ(lines_.size(), 1u);
  EXPECT_TRUE(lines_[0].ends_with(" [notify] slack: boom\n"));
}

TEST_F(LogTest, ConcurrentCallersGetWholeLines) {
  constexpr int kThreads = 8, kPerThread = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kPerThread; ++i) log::print("worker {} line {}", t, i);
    });
  }
  for (auto& th : threads) th.join();
  ASSERT_EQ(lines_.size(), static_cast<size_t>(kThreads * kPerThread));
  // 8 threads times 200 messages must arrive as 1600 lines, each matching the pattern alone, so
  // none was split or merged.
  for (const auto& l : lines_) ASSERT_TRUE(RE2::FullMatch(l, linePattern())) << l;
}

TEST(LogDefault, WritesToStandardError) {
  log::setOutput(nullptr);
  ::testing::internal::CaptureStderr();
  log::print("to {}", "stderr");
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(RE2::FullMatch(err, linePattern())) << err;
  EXPECT_TRUE(err.ends_with(" to stderr\n"));
}

TEST(Term, OnlyTerminalsAreTerminals) {
  int devnull = ::open("/dev/null", O_RDWR);
  ASSERT_GE(devnull, 0);
  EXPECT_FALSE(term::isTerminal(devnull));
  ::close(devnull);

  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  EXPECT_FALSE(term::isTerminal(fds[0]));
  ::close(fds[0]);
  ::close(fds[1]);

  EXPECT_FALSE(term::isTerminal(-1));

  int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(slave, 0);
  // Only the slave side of an unlocked pseudo-terminal counts as a terminal here.
  EXPECT_TRUE(term::isTerminal(slave));
  ::close(slave);
  ::close(master);
}

TEST(Term, ProbesReplaceAndRestore) {
  struct Stream {
    int fd;
    void (*set)(std::function<bool()>);
    bool (*check)();
  } streams[] = {
      {STDIN_FILENO, term::setStdinProbe, term::stdinIsTerminal},
      {STDOUT_FILENO, term::setStdoutProbe, term::stdoutIsTerminal},
      {STDERR_FILENO, term::setStderrProbe, term::stderrIsTerminal},
  };
  for (const auto& s : streams) {
    const bool real = ::isatty(s.fd) == 1;
    // The probe returns the opposite of isatty, so a changed answer proves the override is used.
    // Passing nullptr must then bring back the real answer.
    s.set([real] { return !real; });
    EXPECT_EQ(s.check(), !real) << s.fd;
    s.set(nullptr);
    EXPECT_EQ(s.check(), real) << s.fd;
  }
}

}  // namespace
}  // namespace brisko
