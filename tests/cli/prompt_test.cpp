#include "cli/prompt.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <thread>

namespace brisko::cli {
namespace {

// Standard input replaced by a pipe holding `input` for the life of the object.
class PipedStdin {
 public:
  explicit PipedStdin(std::string input) {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    saved_ = ::dup(STDIN_FILENO);
    ::dup2(fds[0], STDIN_FILENO);
    ::close(fds[0]);
    // A writer thread, so input larger than the pipe's buffer does not block the test.
    writer_ = std::thread([fd = fds[1], input = std::move(input)] {
      size_t off = 0;
      while (off < input.size()) {
        ssize_t n = ::write(fd, input.data() + off, input.size() - off);
        if (n <= 0) break;
        off += static_cast<size_t>(n);
      }
      ::close(fd);
    });
  }
  ~PipedStdin() {
    // Drain what the test left, so the writer can finish.
    char buf[4096];
    while (::read(STDIN_FILENO, buf, sizeof buf) > 0) {
    }
    writer_.join();
    ::dup2(saved_, STDIN_FILENO);
    ::close(saved_);
  }
  // Everything still unread on standard input.
  static std::string rest() {
    std::string out;
    char buf[4096];
    for (ssize_t n; (n = ::read(STDIN_FILENO, buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
    return out;
  }

 private:
  int saved_ = -1;
  std::thread writer_;
};

TEST(Prompt, EachQuestionReadsItsOwnLine) {
  // A buffered reader would take all of this at the first question; the token entry and
  // whatever runs after the questions would then find standard input empty.
  PipedStdin in("y\n  tok-123  \nleft for a child process\n");
  EXPECT_EQ(readLine(), "y");
  EXPECT_EQ(readSecretLine(), "  tok-123  ");  // not a terminal: read as it is
  EXPECT_EQ(PipedStdin::rest(), "left for a child process\n");
  EXPECT_EQ(readLine(), "");  // end of input
}

TEST(Prompt, LastLineWithoutLineFeedAndLongLines) {
  PipedStdin in(std::string(kAnswerLimit + 10, 'a') + "\nno line feed");
  EXPECT_EQ(readLine(), std::string(kAnswerLimit, 'a'));  // the rest of the line is dropped
  EXPECT_EQ(terminalIO().readLine(), "no line feed");
  EXPECT_EQ(readLine(), "");
}

}  // namespace
}  // namespace brisko::cli
