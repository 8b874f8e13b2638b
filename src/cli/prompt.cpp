/*
 * Reads answer lines from standard input one byte at a time with read, so nothing past the line
 * feed is taken from the descriptor. Before each byte it polls standard input together with the
 * interrupt descriptor from base/process.h, and a caught interrupt ends the answer with what was
 * typed so far. readSecretLine saves the terminal state in gSavedTerm, turns echo off and installs
 * restoreAndReraise for four signals, so the handler and the normal path share that state through
 * gEchoOff. terminalIO and ask flush standard output before they block in readLine.
 */
#include "cli/prompt.h"

#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "base/process.h"
#include "cli/cli.h"

namespace brisko::cli {

namespace {

// The terminal state to put back if the user interrupts while echo is off.
struct termios gSavedTerm;
// Non-zero only while echo is off, and tells the handler that gSavedTerm must be written back.
volatile sig_atomic_t gEchoOff = 0;

// Puts the terminal back only when echo is off, then restores the default action and raises the
// signal again, so the process still ends by that signal.
void restoreAndReraise(int sig) {
  if (gEchoOff) tcsetattr(STDIN_FILENO, TCSANOW, &gSavedTerm);
  signal(sig, SIG_DFL);
  raise(sig);
}

// Waits until standard input has something to read; false when an interrupt that a run
// catches (base/process.h) came first, which ends the answer where it is.
bool inputBeforeInterrupt() {
  const int wake = proc::interruptFd();
  // Without an interrupt descriptor there is nothing to wait on besides input, so the read goes
  // ahead.
  if (wake < 0) return true;
  pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {wake, POLLIN, 0}};
  for (;;) {
    const int n = ::poll(fds, 2, -1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return true;  // read's own answer tells
    // The interrupt is checked first, so when both are ready at once the answer ends.
    if (fds[1].revents != 0) return false;
    if (fds[0].revents != 0) return true;
  }
}

}  // namespace

std::string readLine() {
  std::string line;
  for (;;) {
    if (!inputBeforeInterrupt()) break;
    char c = 0;
    ssize_t n = ::read(STDIN_FILENO, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    // Zero from read is end of input, and a negative result other than EINTR ends the line as
    // well; the line feed itself is dropped.
    if (n <= 0 || c == '\n') break;
    // Bytes past the limit are still read, so the rest of a long line is used up; a 70,000-byte
    // line returns its first 65,536 bytes.
    if (line.size() < kAnswerLimit) line += c;
  }
  return line;
}

std::string readSecretLine() {
  bool hidden = false;
  bool handlers = false;
  struct sigaction oldInt {}, oldTerm {}, oldHup {}, oldQuit {};
  // Handlers and echo changes happen only for a terminal whose state could be saved; piped input
  // is read unchanged.
  if (isatty(STDIN_FILENO) == 1 && tcgetattr(STDIN_FILENO, &gSavedTerm) == 0) {
    struct sigaction sa {};
    sa.sa_handler = restoreAndReraise;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, &oldInt);
    sigaction(SIGTERM, &sa, &oldTerm);
    sigaction(SIGHUP, &sa, &oldHup);
    sigaction(SIGQUIT, &sa, &oldQuit);
    handlers = true;
    struct termios t = gSavedTerm;
    t.c_lflag &= static_cast<tcflag_t>(~ECHO);
    t.c_lflag |= ECHONL;
    // Set before echo goes off, so a signal that arrives just after tcsetattr still finds the flag
    // and restores echo.
    gEchoOff = 1;
    hidden = tcsetattr(STDIN_FILENO, TCSANOW, &t) == 0;
    // When echo could not be turned off, the handlers must not write the saved state back.
    if (!hidden) gEchoOff = 0;
  }
  std::string line = readLine();
  if (hidden) {
    // The terminal is put back before the old handlers return, so a signal in between still finds
    // echo on.
    tcsetattr(STDIN_FILENO, TCSANOW, &gSavedTerm);
    gEchoOff = 0;
  }
  if (handlers) {
    sigaction(SIGINT, &oldInt, nullptr);
    sigaction(SIGTERM, &oldTerm, nullptr);
    sigaction(SIGHUP, &oldHup, nullptr);
    sigaction(SIGQUIT, &oldQuit, nullptr);
  }
  return line;
}

PromptIO terminalIO() {
  return PromptIO{
      [](std::string_view s) { Print(s); },
      [] {
        // Flushing makes the question visible before readLine blocks.
        std::fflush(stdout);
        return readLine();
      },
  };
}

std::string ask(std::string_view question) {
  Print(question);
  std::fflush(stdout);
  return readLine();
}

}  // namespace brisko::cli
