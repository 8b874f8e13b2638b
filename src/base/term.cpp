/*
 * Answers whether each standard stream is a terminal, by calling a replaceable probe per
 * descriptor that falls back to isatty. The probes live in one function-local static table behind
 * a mutex, so a test replacing a probe and another thread checking one do not race.
 */
#include "base/term.h"

#include <unistd.h>

#include <mutex>

namespace brisko::term {

namespace {

struct Probes {
  std::mutex mu;
  // Only descriptors 0, 1 and 2 are ever used as indexes.
  std::function<bool()> probe[3];  // indexed by file descriptor
};

Probes& probes() {
  static Probes p;
  return p;
}

bool check(int fd) {
  std::function<bool()> probe;
  {
    Probes& p = probes();
    std::lock_guard lock(p.mu);
    // The probe is copied, so it stays callable even if another thread replaces it while it runs.
    probe = p.probe[fd];
  }
  // Called outside the lock: a probe may itself take time or consult other state.
  return probe ? probe() : isTerminal(fd);
}

void set(int fd, std::function<bool()> probe) {
  Probes& p = probes();
  std::lock_guard lock(p.mu);
  p.probe[fd] = std::move(probe);
}

}  // namespace

bool isTerminal(int fd) { return ::isatty(fd) == 1; }

bool stdinIsTerminal() { return check(STDIN_FILENO); }
bool stdoutIsTerminal() { return check(STDOUT_FILENO); }
bool stderrIsTerminal() { return check(STDERR_FILENO); }

void setStdinProbe(std::function<bool()> probe) { set(STDIN_FILENO, std::move(probe)); }
void setStdoutProbe(std::function<bool()> probe) { set(STDOUT_FILENO, std::move(probe)); }
void setStderrProbe(std::function<bool()> probe) { set(STDERR_FILENO, std::move(probe)); }

}  // namespace brisko::term
