// What a child of proc::run starts with and how it starts: its program found on PATH, its
// environment, and the vfork child, the only code of this program that runs between
// vfork and exec (base/process.h is the interface; this is its start of a child).
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/process.h"

namespace brisko::proc {

// exec.LookPath with the child's PATH: a name with a slash is checked as it is (relative
// to dir, the child's folder); another is searched on path, where an empty element means
// the current folder, which is refused (as Go refuses it). While a LookupScope lives, a
// hit on a PATH of absolute folders is remembered.
brisko::Result<std::string> lookPathIn(std::string_view name, std::string_view path, std::string_view dir);

// The child's environment ("KEY=value") as o asks for it; *pathOut gets the PATH its
// program is found on (ours when the environment has none).
std::vector<std::string> buildEnv(const Options& o, std::string* pathOut);

// A descriptor of ours, closed with it.
struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

// fd itself, or, when it landed on 0-2 (our own standard descriptors were closed), a
// close-on-exec copy above them, fd closed: the child's dup2 onto 0-2 would otherwise
// overwrite one of its own sources. -1 when the copy fails.
int aboveStdio(int fd);

// The child's standard descriptors and our ends of them. Every one we create is
// close-on-exec, so a child started by another thread at the same time never inherits
// our ends.
struct Pipes {
  Fd inR, inW, outR, outW, errR, errW, devnull;
  bool wantOut = false, wantErr = false, mergeErr = false;

  // Makes what opts asks for; false (errno set) when a pipe or /dev/null cannot be had.
  bool open(const Options& opts);
  // Our copies of the child's ends go once it runs, or EOF never comes; a run keeps the
  // output ones until the child has exited, so that the exit is seen before EOF.
  void closeChildEnds() {
    inR.reset();
    devnull.reset();
  }
  void closeOutputWriteEnds() {
    outW.reset();
    errW.reset();
  }
};

// Starts prog (as lookPathIn found it) with opts' arguments, folder and passed descriptor,
// env as its environment and the child's ends of p as its standard descriptors, every
// other descriptor closed, every signal at its default and none blocked; in a group of its
// own with ownGroup, so that it can be killed with everything it started. The child's pid;
// or, with the child reaped, the error naming the step that failed ("fork/exec <prog>:
// chdir <dir>: ...").
brisko::Result<pid_t> spawn(const Options& opts, const std::string& prog, std::vector<std::string>& env,
                            const Pipes& p, bool ownGroup);

// The signals a child must set back to default before it unblocks them, bit N-1 for
// signal N: those this process catches or ignores now, and those this program changes
// while it runs (its interrupt handlers, SIGPIPE, a prompt's SIGQUIT), which another
// thread may change between this reading and the vfork. All of them when the kernel's
// status of this process cannot be read.
uint64_t signalsToReset();

// Waits for a child to end and reaps it, through EINTR; its wait status (0 when there is
// nothing to wait for).
int reapChild(pid_t pid);

}  // namespace brisko::proc
