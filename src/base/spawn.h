// What a child of proc::run starts with and how it starts: its program found on PATH, its
// environment, and the vfork child, the only code of this program that runs between
// vfork and exec (base/process.h is the interface; this is its start of a child).
#pragma once

#include <sys/types.h>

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

// How a child is set up between vfork and exec: descriptors duplicated in order, every
// one from closeFrom up closed, its own process group.
struct ChildSetup {
  int dups[5][2] = {};  // {from, to}, in order
  int dupCount = 0;
  int closeFrom = -1;  // -1: none
  bool ownGroup = false;

  void dup(int from, int to) {
    dups[dupCount][0] = from;
    dups[dupCount][1] = to;
    ++dupCount;
  }
};

// The signals a child must set back to default before it unblocks them, bit N-1 for
// signal N: those this process catches or ignores now, and those this program changes
// while it runs (its interrupt handlers, SIGPIPE, a prompt's SIGQUIT), which another
// thread may change between this reading and the vfork. All of them when the kernel's
// status of this process cannot be read.
uint64_t signalsToReset();

// Starts prog (as lookPathIn found it) with argv and env in dir (empty: ours), set up as
// `setup` says, with every signal at its default and none blocked. The child's pid; or,
// with the child reaped, the error naming the step that failed ("fork/exec <prog>: chdir
// <dir>: ...").
brisko::Result<pid_t> startChild(const std::string& prog, const std::vector<std::string>& argv,
                                 std::vector<std::string>& env, const std::string& dir, const ChildSetup& setup);

// Waits for a child to end and reaps it, through EINTR; its wait status (0 when there is
// nothing to wait for).
int reapChild(pid_t pid);

}  // namespace brisko::proc
