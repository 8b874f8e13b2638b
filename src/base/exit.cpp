#include "base/exit.h"

#include <signal.h>
#include <unistd.h>

#include <cstdio>

namespace brisko {

void exitProcess(int status) {
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(status == 0 ? 0 : 1);
}

void exitBySignal(int sig) {
  // A reader that went away with the interrupt must not turn the flush into SIGPIPE.
  ::signal(SIGPIPE, SIG_IGN);
  std::fflush(stdout);
  std::fflush(stderr);
  ::signal(sig, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  ::raise(sig);
  _exit(1);  // only when the signal does not end a process by default
}

}  // namespace brisko
