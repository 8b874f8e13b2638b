// Starting programs: argv only (no shell unless the caller runs "sh -c"), with an
// environment, a working folder, pipes, a deadline, cancellation, and a kill of the
// whole process group so that grandchildren never keep a pipe open.
//
// Interrupts: while a child runs, SIGINT, SIGTERM and SIGHUP sent to this process are
// caught (unless they were ignored when the child started) and passed on to the child's
// process group, which is killed when it has not ended within BRISKO_INTERRUPT_GRACE
// (default 2s); run() then returns with `interrupted` set. From then on run() starts
// nothing more: callers stop starting work, remove what they own, and the entry point
// ends the process by the same signal (exitBySignal in base/exit.h).
//
// Background output: once the program itself has exited, output of what it left running
// in the background is still read for BRISKO_OUTPUT_DRAIN (default 1s). When its group
// still holds the output pipe after that, the group gets SIGTERM and, after the same
// wait, SIGKILL; the result is the program's own exit status. A background process that
// let go of the pipe (`cmd > log 2>&1 &`) is left running, unless the run ends orphans.
//
// Orphans (Options::endOrphans, for the checks of a run and deploys): while such a run
// goes, this process is the reaper of what the program's processes leave behind as they
// end (PR_SET_CHILD_SUBREAPER), a `setsid` daemon included, which its process group
// never reaches. When the last such run ends, every child of this process that no run()
// waits for, with its process group, gets the signal that interrupted the run or
// SIGTERM, then SIGKILL after BRISKO_INTERRUPT_GRACE or BRISKO_OUTPUT_DRAIN, and is
// reaped; so are those adopted meanwhile, until none is left. These are found among the
// children of this process, never by reading every process of the machine.
//
// Killed outright (SIGKILL), this process ends nothing: with recordInto it keeps a record
// of what such runs own, from which another process ends what is left (endRecorded).
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context_fwd.h"
#include "base/error.h"

namespace brisko::proc {

enum class EnvMode {
  Inherit,  // the process environment, `env` entries ignored
  Overlay,  // the process environment with `env` entries set on top (later entries win)
  Exact,    // only the `env` entries
};

// The longest single argument or environment entry the kernel hands a new program
// (MAX_ARG_STRLEN, 32 pages, less the terminating NUL); a longer one fails the start.
inline constexpr std::size_t kMaxArgumentLength = 128 * 1024 - 1;

struct Options {
  std::vector<std::string> argv;  // argv[0] is looked up on PATH when it has no "/"
  std::string dir;                // working folder; empty = current
  EnvMode envMode = EnvMode::Inherit;
  std::vector<std::pair<std::string, std::string>> env;
  // Names taken out of the inherited environment (Inherit and Overlay) before env is laid
  // on top, so a child can be given less than this process has without changing it.
  std::vector<std::string> unset;

  std::optional<std::string> stdinData;  // nullopt: /dev/null
  bool inheritStdin = false;             // use the parent's stdin instead (interactive tools)
  bool inheritStdout = false;            // child writes straight to our stdout (nothing captured)
  bool inheritStderr = false;            // child writes straight to our stderr (nothing captured)
  bool mergeOutput = true;               // stderr goes to the stdout pipe, in arrival order

  // Called with each chunk as it arrives (from the calling thread), before tail trimming.
  std::function<void(std::string_view)> onStdout;
  std::function<void(std::string_view)> onStderr;
  // Called (from the calling thread) once output pauses: idleAfter has passed since the
  // last chunk, with none after it; once per pause, never before the first chunk. For a
  // caller that holds back the end of what came, to finish a match with the next piece,
  // and lets it out when no next piece comes soon.
  std::function<void()> onIdle;
  std::chrono::milliseconds idleAfter{0};

  size_t tailLimit = 0;  // 0 keeps everything; otherwise only the last tailLimit bytes are kept

  std::optional<std::chrono::steady_clock::duration> timeout;
  ContextPtr ctx;  // cancellation and deadline; null = none
  // After a deadline or cancellation the group gets SIGTERM, then SIGKILL after this grace.
  std::chrono::milliseconds killGrace{0};

  // What the program leaves running ends with it (see "Orphans" above).
  bool endOrphans = false;
  // A descriptor the child gets as its descriptor 3 (say, a script for `sh /dev/fd/3`);
  // -1 for none. Every other descriptor above 2 is closed in the child.
  int passFd = -1;
};

struct Result {
  bool started = false;
  std::string startError;  // why it could not start ("exec: \"x\": executable file not found in $PATH")
  int exitCode = -1;       // -1 when it did not exit normally
  int signal = 0;          // terminating signal, 0 when none
  bool timedOut = false;   // ended by Options::timeout or the context's deadline
  bool cancelled = false;  // ended by the context being cancelled
  int interrupted = 0;     // the signal (SIGINT, SIGTERM, SIGHUP) that interrupted the run, 0 when none
  std::string out;         // stdout, with stderr when merged
  std::string err;         // stderr when not merged
  bool truncated = false;  // some output was dropped by tailLimit
  std::chrono::steady_clock::duration elapsed{};

  bool ok() const { return started && exitCode == 0 && !timedOut && !cancelled && interrupted == 0; }
  // Go-like description of a failure: "exit status 2", "signal: killed", the start error.
  std::string describe() const;
};

Result run(const Options& opts);

// A signal by its constant's name ("SIGINT", "SIGTERM"), for what the user reads beside
// their own kill or Ctrl-C; "signal N" for a number without one.
std::string signalConstant(int sig);

// The signal that interrupted a child of this process (see above), 0 while none has.
// Once set it stays set for the life of the process.
int interrupted();

// A descriptor that becomes readable once interrupted() is set, while an InterruptScope or
// a run catches the signals; -1 while none does. Never read it: it stays readable.
int interruptFd();

// Catches SIGINT, SIGTERM and SIGHUP for as long as it lives, as run() does while a child
// runs, for a caller that owns something around a run (files written for the child before
// it starts, removed after it ends): a signal that arrives in between no longer ends the
// process before the caller has cleaned up; it shows in interrupted(), and run() starts
// nothing once it is set. A pipeline run holds one for its whole life, which also spares
// each of its checks installing and restoring the handlers. What waits without a child
// meanwhile watches interruptFd() (a prompt) or interrupted() (a transfer, a pause), so
// that a Ctrl-C still ends the wait.
class InterruptScope {
 public:
  InterruptScope();
  ~InterruptScope();
  InterruptScope(const InterruptScope&) = delete;
  InterruptScope& operator=(const InterruptScope&) = delete;
};

// From now on, appends to the file at path (created 0600) each process that runs with
// endOrphans own, as "pid start-ticks" lines: the child once it has run for 20 ms, what
// it starts and the orphans adopted from it within half a second of their start. An empty
// path stops the record.
Status recordInto(const std::string& path);

// Ends what a record kept by a process that is gone lists and still runs, with what those
// started since: SIGTERM to each and to the process groups they made, SIGKILL to what is
// left after BRISKO_INTERRUPT_GRACE. A listed pid that names another process now (its start
// differs) is left alone, and so is a record kept in another PID namespace.
void endRecorded(const std::string& path);

// Convenience: run argv in dir and return trimmed stdout, or an error naming the exit.
Result output(std::vector<std::string> argv, std::string dir = {});

// While one lives, a program name that run() or lookPath() found on a PATH of absolute
// folders is not searched for again (as a shell hashes the commands it ran): only the
// file found is checked again, and searched for afresh once gone. A pipeline run holds one,
// so a program put earlier on PATH in the middle of the run is found by the next run.
class LookupScope {
 public:
  LookupScope();
  ~LookupScope();
  LookupScope(const LookupScope&) = delete;
  LookupScope& operator=(const LookupScope&) = delete;
};

// Finds a program on PATH (or checks a path containing "/"); the full path or an error.
brisko::Result<std::string> lookPath(std::string_view name);

// Lets what o starts find this program by its file name when the PATH it gets does not:
// the running program's folder (/proc/self/exe) is appended to that PATH, so that a
// command calling the tool reaches it when it was started by its path. Appended, so a
// program of that name the PATH finds, and every other program on it, keep precedence.
// A child that gets no PATH is left alone.
void reachSelfOnPath(Options& o);

// lookPath as a child started with o searches: on the PATH o gives it, a relative path
// taken from o's folder.
brisko::Result<std::string> lookPathFor(const Options& o, std::string_view name);

// The environment of this process as key/value pairs, in environ order.
std::vector<std::pair<std::string, std::string>> environ();

}  // namespace brisko::proc
