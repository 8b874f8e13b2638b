#include "base/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "base/context.h"
#include "base/fs.h"
#include "base/gotext.h"
#include "base/procfs.h"
#include "base/settings.h"
#include "base/strings.h"
#include "base/task.h"

extern char** environ;

namespace brisko::proc {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// How often the wait loop looks at a context that has no file descriptor to poll.
constexpr milliseconds kWakeInterval{20};
// After the group is killed and the child reaped, output still buffered in the pipe is
// read for this long; a grandchild that escaped the group cannot hold us longer.
constexpr milliseconds kDrainAfterKill{200};
// How long an interrupted group may take to end on the signal it was sent.
constexpr milliseconds kDefaultInterruptGrace{2000};
// How long output is still read once the program itself has exited.
constexpr milliseconds kDefaultOutputDrain{1000};

std::string quoteGo(std::string_view s) {
  // Go's %q for the plain names that reach exec errors.
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

Error execError(std::string_view name, std::string_view why) {
  return Error("exec: " + quoteGo(name) + ": " + std::string(why));
}

// A regular file with some execute bit, as Go's findExecutable wants it.
int checkExecutable(const std::string& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return errno;
  if (S_ISDIR(st.st_mode) || (st.st_mode & 0111) == 0) return EACCES;
  return 0;
}

bool isAbs(std::string_view p) { return !p.empty() && p[0] == '/'; }

std::string joinPath(std::string_view dir, std::string_view name) {
  if (dir.empty()) return std::string(name);
  std::string out(dir);
  if (out.back() != '/') out += '/';
  out += name;
  return out;
}

// Programs found on PATH while a LookupScope lives, by name and PATH: a run starts `sh`
// for every check, and searching the whole PATH each time costs a stat per entry.
struct Lookups {
  std::mutex mu;
  int scopes = 0;
  std::map<std::string, std::string> found;  // by lookupKey
};

std::string lookupKey(std::string_view name, std::string_view path) {
  std::string key(name);
  key += '\0';  // in neither a file name nor PATH
  key += path;
  return key;
}

Lookups& lookups() {
  static auto* l = new Lookups();  // never destroyed, as the interrupt state
  return *l;
}

// PATH with only absolute entries: what is found on it does not depend on the folder.
bool absoluteOnly(std::string_view path) {
  for (std::string_view d : split(path, ':')) {
    if (!isAbs(d)) return false;
  }
  return true;
}

std::optional<std::string> rememberedLookup(std::string_view name, std::string_view path) {
  Lookups& l = lookups();
  std::string hit;
  {
    std::lock_guard lk(l.mu);
    if (l.scopes == 0) return std::nullopt;
    auto it = l.found.find(lookupKey(name, path));
    if (it == l.found.end()) return std::nullopt;
    hit = it->second;
  }
  // Gone or no longer executable: searched again.
  if (checkExecutable(hit) != 0) return std::nullopt;
  return hit;
}

void rememberLookup(std::string_view name, std::string_view path, const std::string& found) {
  Lookups& l = lookups();
  std::lock_guard lk(l.mu);
  if (l.scopes == 0 || !absoluteOnly(path)) return;
  l.found.insert_or_assign(lookupKey(name, path), found);
}

// exec.LookPath: names with a slash are checked as they are; others are searched on
// path, where an empty element means the current folder, which is refused (as Go
// refuses it) because running a program found relative to "." is rarely intended.
brisko::Result<std::string> lookPathIn(std::string_view name, std::string_view path, std::string_view dir) {
  if (name.find('/') != std::string_view::npos) {
    // A relative path is relative to the folder the child will run in.
    std::string p = (!dir.empty() && !isAbs(name)) ? joinPath(dir, name) : std::string(name);
    int err = checkExecutable(p);
    if (err == 0) return p;
    if (err == EACCES) return fail(execError(name, "permission denied"));
    return fail(execError(name, errnoError("stat", name, err).message()));
  }
  if (auto remembered = rememberedLookup(name, path)) return std::move(*remembered);
  size_t pos = 0;
  while (pos <= path.size()) {
    size_t end = path.find(':', pos);
    if (end == std::string_view::npos) end = path.size();
    std::string_view d = path.substr(pos, end - pos);
    if (d.empty()) d = ".";
    std::string p = joinPath(d, name);
    if (checkExecutable(p) == 0) {
      if (!isAbs(p)) {
        return fail(execError(name, "cannot run executable found relative to current directory"));
      }
      rememberLookup(name, path, p);
      return p;
    }
    pos = end + 1;
  }
  return fail(execError(name, "executable file not found in $PATH"));
}

std::vector<std::string> buildEnv(const Options& o, std::string* pathOut) {
  std::vector<std::pair<std::string, std::string>> kv;
  if (o.envMode != EnvMode::Exact) kv = proc::environ();
  if (o.envMode != EnvMode::Inherit) {
    for (const auto& [k, v] : o.env) {
      if (k.empty()) continue;
      const std::string& key = k;  // clang 14 (the fuzz build) cannot capture a structured binding
      auto it = std::find_if(kv.begin(), kv.end(), [&](const auto& e) { return e.first == key; });
      if (it != kv.end()) {
        it->second = v;
      } else {
        kv.emplace_back(k, v);
      }
    }
  }
  std::vector<std::string> out;
  out.reserve(kv.size());
  bool havePath = false;
  for (const auto& [k, v] : kv) {
    if (k == "PATH") {
      *pathOut = v;
      havePath = true;
    }
    out.push_back(k + "=" + v);
  }
  if (!havePath) {
    const char* p = std::getenv("PATH");
    *pathOut = p ? p : "";
  }
  return out;
}

}  // namespace

std::string signalConstant(int sig) {
  const char* abbrev = ::sigabbrev_np(sig);
  return abbrev ? std::string("SIG") + abbrev : "signal " + std::to_string(sig);
}

namespace {

// Go's names of the signals (syscall.Signal.String on Linux).
std::string signalName(int sig) {
  static const char* const names[] = {
      nullptr, "hangup", "interrupt", "quit", "illegal instruction", "trace/breakpoint trap",
      "aborted", "bus error", "floating point exception", "killed", "user defined signal 1",
      "segmentation fault", "user defined signal 2", "broken pipe", "alarm clock", "terminated",
      "stack fault", "child exited", "continued", "stopped (signal)", "stopped",
      "stopped (tty input)", "stopped (tty output)", "urgent I/O condition",
      "CPU time limit exceeded", "file size limit exceeded", "virtual timer expired",
      "profiling timer expired", "window changed", "I/O possible", "power failure",
      "bad system call"};
  if (sig > 0 && sig < static_cast<int>(std::size(names))) return names[sig];
  return "signal " + std::to_string(sig);
}

// Keeps the output of one stream, trimmed to the last `limit` bytes when a limit is set.
struct Sink {
  std::string* buf;
  size_t limit;
  bool* truncated;
  const std::function<void(std::string_view)>* tee;

  void add(std::string_view chunk) {
    if (*tee && !chunk.empty()) (*tee)(chunk);
    buf->append(chunk);
    // Trimming only when twice the limit is reached keeps the erase cost amortised.
    if (limit > 0 && buf->size() > 2 * limit) trim();
  }
  void trim() {
    if (limit > 0 && buf->size() > limit) {
      buf->erase(0, buf->size() - limit);
      *truncated = true;
    }
  }
};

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

// When our own stdin/stdout/stderr are closed, a new descriptor can land on 0-2, and
// the child's dup2 onto 0-2 would then overwrite one of its own sources.
int aboveStdio(int fd) {
  if (fd < 0 || fd > 2) return fd;
  int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  int err = errno;
  ::close(fd);
  errno = err;
  return moved;
}

bool makePipe(Fd& r, Fd& w) {
  int p[2];
  if (::pipe2(p, O_CLOEXEC) != 0) return false;
  r.fd = aboveStdio(p[0]);
  w.fd = aboveStdio(p[1]);
  return r.fd >= 0 && w.fd >= 0;
}

// SIGPIPE from writing stdin to a child that stopped reading must not end our process.
// It is blocked on this thread while the child runs; one raised by our write is consumed.
class SigpipeGuard {
 public:
  SigpipeGuard() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    wasPending_ = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &set, &old_);
  }
  ~SigpipeGuard() {
    if (!wasPending_) {
      sigset_t set;
      sigemptyset(&set);
      sigaddset(&set, SIGPIPE);
      struct timespec zero{};
      while (sigtimedwait(&set, nullptr, &zero) == SIGPIPE) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }

 private:
  sigset_t old_;
  bool wasPending_ = false;
};

int pidfdOpen(pid_t pid) {
#ifdef SYS_pidfd_open
  int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  return fd;  // close-on-exec by default
#else
  (void)pid;
  return -1;
#endif
}

// ---- interrupts ----
//
// The handler only records the first signal and writes a byte to a pipe; each run's wait
// loop polls the read end and passes the signal on to its own group. The byte is never
// read, so the pipe stays readable and every loop, however many run at once, sees it.

constexpr int kInterruptSignals[] = {SIGINT, SIGTERM, SIGHUP};

std::atomic<int> gInterrupt{0};
std::atomic<int> gWakeWrite{-1};
static_assert(std::atomic<int>::is_always_lock_free, "used from a signal handler");

void onInterrupt(int sig) {
  int none = 0;
  gInterrupt.compare_exchange_strong(none, sig);
  const int saved = errno;
  const char byte = 1;
  // Non-blocking: a full pipe is readable already.
  [[maybe_unused]] ssize_t n = ::write(gWakeWrite.load(), &byte, 1);
  errno = saved;
}

// The handlers are in place while at least one child runs, and the earlier actions are
// put back when the last one ends. A signal that was ignored stays ignored (`nohup`).
class InterruptWatch {
 public:
  InterruptWatch() { hold(); }
  ~InterruptWatch() { release(); }
  static void hold() {
    State& st = state();
    std::lock_guard lk(st.mu);
    if (st.active++ == 0) st.install();
  }
  static void release() {
    State& st = state();
    std::lock_guard lk(st.mu);
    if (--st.active == 0) st.restore();
  }
  InterruptWatch(const InterruptWatch&) = delete;
  InterruptWatch& operator=(const InterruptWatch&) = delete;

  // The descriptor that becomes readable on an interrupt; -1 when the pipe could not be made.
  int fd() const {
    State& st = state();
    std::lock_guard lk(st.mu);
    return st.wakeRead;
  }

 private:
  struct State {
    std::mutex mu;
    int active = 0;
    int wakeRead = -1;
    struct sigaction old[std::size(kInterruptSignals)];
    bool caught[std::size(kInterruptSignals)] = {};

    void install() {
      if (wakeRead < 0) {
        int p[2];
        if (::pipe2(p, O_CLOEXEC | O_NONBLOCK) == 0) {
          wakeRead = aboveStdio(p[0]);
          gWakeWrite.store(aboveStdio(p[1]));
        }
      }
      struct sigaction ours {};
      ours.sa_handler = onInterrupt;
      ours.sa_flags = SA_RESTART;
      sigemptyset(&ours.sa_mask);
      for (int sig : kInterruptSignals) sigaddset(&ours.sa_mask, sig);
      for (size_t i = 0; i < std::size(kInterruptSignals); ++i) {
        caught[i] = false;
        if (::sigaction(kInterruptSignals[i], nullptr, &old[i]) != 0) continue;
        const bool ignored = !(old[i].sa_flags & SA_SIGINFO) && old[i].sa_handler == SIG_IGN;
        if (ignored) continue;
        caught[i] = ::sigaction(kInterruptSignals[i], &ours, nullptr) == 0;
      }
    }
    void restore() {
      for (size_t i = 0; i < std::size(kInterruptSignals); ++i) {
        if (caught[i]) ::sigaction(kInterruptSignals[i], &old[i], nullptr);
        caught[i] = false;
      }
    }
  };
  static State& state() {
    static State* s = new State();  // never destroyed: a run may end after static destruction began
    return *s;
  }
};

// The child ran and ended (without reaping it, so its group id stays reserved until we
// have sent the group its last signal).
bool hasExited(pid_t pid) {
  siginfo_t info{};
  for (;;) {
    int r = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT);
    if (r == 0) return info.si_pid == pid;
    if (errno != EINTR) return true;  // nothing to wait for: treat as gone
  }
}

int reap(pid_t pid) {
  int status = 0;
  for (;;) {
    pid_t r = ::waitpid(pid, &status, 0);
    if (r == pid) return status;
    if (r < 0 && errno != EINTR) return 0;
  }
}

}  // namespace

std::string Result::describe() const {
  if (!started) return startError;
  if (exitCode >= 0) return "exit status " + std::to_string(exitCode);
  if (signal > 0) return "signal: " + signalName(signal);
  return "exit status " + std::to_string(exitCode);
}

std::vector<std::pair<std::string, std::string>> environ() {
  std::vector<std::pair<std::string, std::string>> out;
  for (char** e = ::environ; e && *e; ++e) {
    std::string_view kv(*e);
    size_t eq = kv.find('=');
    if (eq == std::string_view::npos) continue;
    out.emplace_back(std::string(kv.substr(0, eq)), std::string(kv.substr(eq + 1)));
  }
  return out;
}

brisko::Result<std::string> lookPath(std::string_view name) {
  const char* p = std::getenv("PATH");
  return lookPathIn(name, p ? p : "", "");
}

int interrupted() { return gInterrupt.load(); }

LookupScope::LookupScope() {
  Lookups& l = lookups();
  std::lock_guard lk(l.mu);
  ++l.scopes;
}

LookupScope::~LookupScope() {
  Lookups& l = lookups();
  std::lock_guard lk(l.mu);
  if (--l.scopes == 0) l.found.clear();
}

InterruptScope::InterruptScope() { InterruptWatch::hold(); }
InterruptScope::~InterruptScope() { InterruptWatch::release(); }

namespace {

// What stops a run before anything is started: no command, an interrupt of this process,
// a context already done, a working folder that is not one. False with res filled then.
bool mayStart(const Options& opts, Result& res) {
  if (opts.argv.empty() || opts.argv[0].empty()) {
    res.startError = "exec: no command";
    return false;
  }
  // After an interrupt the process is on its way out: nothing new is started.
  if (int sig = gInterrupt.load()) {
    res.interrupted = sig;
    res.startError = "interrupted";
    return false;
  }
  if (opts.ctx && opts.ctx->done()) {
    res.startError = opts.ctx->err()->message();
    res.timedOut = opts.ctx->deadlineExceeded();
    res.cancelled = !res.timedOut;
    return false;
  }
  if (!opts.dir.empty()) {
    struct stat st{};
    if (::stat(opts.dir.c_str(), &st) != 0) {
      res.startError = errnoError("chdir", opts.dir, errno).message();
      return false;
    }
    if (!S_ISDIR(st.st_mode)) {
      res.startError = errnoError("chdir", opts.dir, ENOTDIR).message();
      return false;
    }
  }
  return true;
}

// The child's standard descriptors and our ends of them. Every one we create is
// close-on-exec, so a child started by another thread at the same time never inherits
// our ends.
struct Pipes {
  Fd inR, inW, outR, outW, errR, errW, devnull;
  bool wantOut = false, wantErr = false, mergeErr = false;

  bool open(const Options& opts) {
    wantOut = !opts.inheritStdout;
    mergeErr = opts.mergeOutput && !opts.inheritStderr;
    wantErr = !opts.inheritStderr && !opts.mergeOutput;
    bool ok = true;
    if (opts.stdinData && !opts.inheritStdin) ok = ok && makePipe(inR, inW);
    if (wantOut) ok = ok && makePipe(outR, outW);
    if (wantErr) ok = ok && makePipe(errR, errW);
    if (!opts.stdinData && !opts.inheritStdin) {
      devnull.fd = aboveStdio(::open("/dev/null", O_RDONLY | O_CLOEXEC));
      ok = ok && devnull.fd >= 0;
    }
    return ok;
  }
  // Our copies of the child's ends go once it runs, or EOF never comes; Child keeps the
  // output ones until the child has exited (see there).
  void closeChildEnds() {
    inR.reset();
    devnull.reset();
  }
  void closeOutputWriteEnds() {
    outW.reset();
    errW.reset();
  }
};

// ---- starting a child ----
//
// A child is started with vfork and set up in the child before exec, as posix_spawn
// does it, without what posix_spawn spends on every start: a stack mapped and unmapped,
// and a system call for every one of the 64 signals. Until exec the child shares our
// memory and runs on our stack, so between vfork and exec it only makes system calls:
// whatever it needs is laid out beforehand, and it reports a failed step through memory
// the parent reads once vfork returns. All signals stay blocked in between, and the
// child sets back to default every signal it catches or ignores before it unblocks them,
// so no handler of ours ever runs in it.

// The step of the child's set-up that failed.
enum class Step { None, SetGroup, Dup, CloseFrom, Chdir, Exec };

struct ChildPlan {
  const char* path = nullptr;
  char* const* argv = nullptr;
  char* const* envp = nullptr;
  int dups[5][2] = {};  // {from, to}, in order
  int dupCount = 0;
  int closeFrom = -1;  // every descriptor from here up is closed; -1: none
  const char* dir = nullptr;
  bool ownGroup = false;
};

// What the child writes before it exits when a step fails.
struct ChildFailure {
  volatile Step step = Step::None;
  volatile int detail = 0;  // the descriptor of a failed dup2 or closefrom
  volatile int err = 0;
};

// The signals whose action is not the default, read from the kernel's status of this
// process: bit N-1 for signal N. False when it cannot be read. Allocates nothing.
bool nonDefaultSignals(uint64_t& mask) {
  const int fd = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buf[8192];
  size_t len = 0;
  for (;;) {
    const ssize_t n = ::read(fd, buf + len, sizeof buf - 1 - len);
    if (n > 0 && len + static_cast<size_t>(n) < sizeof buf - 1) {
      len += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n > 0) len += static_cast<size_t>(n);
    break;
  }
  ::close(fd);
  buf[len] = '\0';
  auto field = [&](const char* name, uint64_t& out) {
    const char* at = std::strstr(buf, name);
    if (at == nullptr) return false;
    at += std::strlen(name);
    while (*at == '\t' || *at == ' ') ++at;
    const auto [end, err] = std::from_chars(at, buf + len, out, 16);
    return err == std::errc() && end != at;
  };
  uint64_t ignored = 0, caught = 0;
  if (!field("\nSigIgn:", ignored) || !field("\nSigCgt:", caught)) return false;
  mask = ignored | caught;
  return true;
}

// Ends the child on a failed step, telling the parent which.
[[noreturn]] void childFailed(ChildFailure& failure, Step step, int detail) {
  failure.detail = detail;
  failure.err = errno;
  failure.step = step;
  ::_exit(127);
}

// The child's side, from vfork to exec; never returns. Kept out of line, so that none of
// its stack slots is one the parent's frame still uses.
[[noreturn]] __attribute__((noinline)) void execChild(const ChildPlan& plan, ChildFailure& failure) {
  if (plan.ownGroup && ::setpgid(0, 0) != 0) childFailed(failure, Step::SetGroup, 0);
  for (int i = 0; i < plan.dupCount; ++i) {
    const int from = plan.dups[i][0], to = plan.dups[i][1];
    // dup2 onto itself would keep close-on-exec.
    const bool ok = from == to ? ::fcntl(to, F_SETFD, 0) == 0 : ::dup2(from, to) == to;
    if (!ok) childFailed(failure, Step::Dup, to);
  }
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
  if (plan.closeFrom >= 0 && ::close_range(static_cast<unsigned>(plan.closeFrom), ~0U, 0) != 0) {
    // Without close_range (before Linux 5.9) the C library closes them one by one.
    if (errno != ENOSYS) childFailed(failure, Step::CloseFrom, plan.closeFrom);
    ::closefrom(plan.closeFrom);
  }
#endif
  if (plan.dir != nullptr && ::chdir(plan.dir) != 0) childFailed(failure, Step::Chdir, 0);
  // Every signal back to its default: those we catch (exec would reset them too, but a
  // handler must not run here, in our memory, once they are unblocked), and those we
  // ignore, which exec would leave ignored (SIGPIPE above all). The C library's own
  // (32 up to SIGRTMIN) it refuses to change: nothing sends them to this child.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  uint64_t reset = 0;
  if (!nonDefaultSignals(reset)) reset = ~uint64_t{0};
  for (int sig = 1; sig < NSIG && sig <= 64; ++sig) {
    if ((reset >> (sig - 1) & 1) != 0 && sig != SIGKILL && sig != SIGSTOP) ::sigaction(sig, &dfl, nullptr);
  }
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::execve(plan.path, plan.argv, plan.envp);
  childFailed(failure, Step::Exec, 0);
}

// Why the child's set-up failed, as the start error names it.
Error childError(const ChildFailure& f, const std::string& prog, const std::string& dir) {
  switch (f.step) {
    case Step::SetGroup:
      return Error("fork/exec " + prog + ": " + errnoError("setpgid", "", f.err).message());
    case Step::Dup:
      return Error("fork/exec " + prog + ": " + errnoError("dup2 " + std::to_string(f.detail), "", f.err).message());
    case Step::CloseFrom:
      return Error("fork/exec " + prog + ": " +
                   errnoError("closefrom " + std::to_string(f.detail), "", f.err).message());
    case Step::Chdir:
      return Error("fork/exec " + prog + ": " + errnoError("chdir " + dir, "", f.err).message());
    case Step::None:
    case Step::Exec:
      break;
  }
  return errnoError("fork/exec", prog, f.err);
}

// Starts the program. A child in its own group (ownGroup) can be killed with everything
// it started.
brisko::Result<pid_t> spawn(const Options& opts, const std::string& prog, std::vector<std::string>& envStrings,
                            const Pipes& p, bool ownGroup) {
  // A descriptor to pass must not sit where the dups below write (0-3) before it is read.
  Fd passed;
  int passFd = opts.passFd;
  if (passFd >= 0 && passFd <= 3) {
    passed.fd = ::fcntl(passFd, F_DUPFD_CLOEXEC, 4);
    if (passed.fd < 0) return fail(errnoError("fork/exec", prog, errno));
    passFd = passed.fd;
  }
  ChildPlan plan;
  auto dup = [&](int from, int to) {
    plan.dups[plan.dupCount][0] = from;
    plan.dups[plan.dupCount][1] = to;
    ++plan.dupCount;
  };
  if (p.inR.fd >= 0) dup(p.inR.fd, 0);
  if (p.devnull.fd >= 0) dup(p.devnull.fd, 0);
  if (p.wantOut) dup(p.outW.fd, 1);
  if (p.wantErr) dup(p.errW.fd, 2);
  if (p.mergeErr) dup(1, 2);
  if (passFd >= 0) dup(passFd, 3);
  // Descriptors opened elsewhere without close-on-exec must not reach the child either.
  plan.closeFrom = passFd >= 0 ? 4 : 3;
  if (!opts.dir.empty()) plan.dir = opts.dir.c_str();
  plan.ownGroup = ownGroup;

  std::vector<char*> argv;
  argv.reserve(opts.argv.size() + 1);
  for (const auto& a : opts.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  envp.reserve(envStrings.size() + 1);
  for (auto& e : envStrings) envp.push_back(e.data());
  envp.push_back(nullptr);
  plan.argv = argv.data();
  plan.envp = envp.data();

  std::string progPath = prog;
  // A relative program path was resolved against the child's folder from here; the
  // child's chdir happens before exec, so it must be made absolute first.
  if (!isAbs(progPath) && !opts.dir.empty()) {
    if (char* cwd = ::getcwd(nullptr, 0)) {
      progPath = joinPath(cwd, progPath);
      std::free(cwd);
    }
  }
  plan.path = progPath.c_str();

  sigset_t all, old;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &old);
  ChildFailure failure;
  const pid_t pid = ::vfork();
  if (pid == 0) execChild(plan, failure);
  const int forkErr = errno;
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  if (pid < 0) return fail(errnoError("fork/exec", prog, forkErr));
  if (failure.step != Step::None) {
    reap(pid);
    return fail(childError(failure, prog, opts.dir));
  }
  return pid;
}

// Adds to the record of what runs own the processes among pids it does not list yet
// (see "the record of what runs own" below).
void recordProcesses(const std::vector<pid_t>& pids);

// A child of a run with endOrphans goes into that record once it has run this long: what
// one that ends sooner leaves, the run sweeps itself, and the system calls of the record,
// made while the child starts, would delay its start.
constexpr milliseconds kRecordChildAfter{20};

// One started child, driven to its end by rounds of step(): each passes an interrupt on,
// applies the deadline and cancellation, follows the child's exit and what its group
// still writes, then waits once for output, room for input, the exit or the next check.
class Child {
 public:
  Child(const Options& opts, Result& res, Pipes& pipes, pid_t pid, bool ownGroup, int wakeFd,
        Clock::time_point start)
      : opts_(opts),
        res_(res),
        pipes_(pipes),
        pid_(pid),
        ownGroup_(ownGroup),
        wakeFd_(wakeFd),
        pidfd_(pidfdOpen(pid)),
        input_(opts.stdinData ? *opts.stdinData : std::string_view()),
        outSink_{&res.out, opts.tailLimit, &res.truncated, &opts.onStdout},
        errSink_{&res.err, opts.tailLimit, &res.truncated, &opts.onStderr},
        interruptGrace_(settings::durationSetting("BRISKO_INTERRUPT_GRACE", kDefaultInterruptGrace)),
        drainGrace_(settings::durationSetting("BRISKO_OUTPUT_DRAIN", kDefaultOutputDrain)) {
    if (opts.timeout) deadline_ = start + *opts.timeout;
    if (opts.endOrphans) recordAt_ = start + kRecordChildAfter;
    // Holding a write end of the output pipes while the child lives keeps them from
    // ending at the child's exit before the exit itself can be seen: each would wake the
    // wait on its own. Without a pidfd the exit is only seen by polling, and EOF is the
    // quicker sign of it.
    if (pidfd_.fd < 0) pipes_.closeOutputWriteEnds();
    if (pipes_.inW.fd >= 0) {
      ::fcntl(pipes_.inW.fd, F_SETFL, ::fcntl(pipes_.inW.fd, F_GETFL) | O_NONBLOCK);
      if (input_.empty()) pipes_.inW.reset();
    }
  }
  // If a tee callback throws, the child and its group must not outlive us.
  ~Child() {
    if (!reaped_) {
      signalGroup(SIGKILL);
      reap(pid_);
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // Runs rounds until the child is reaped and its output read (or given up on), then
  // fills the exit status.
  void wait() {
    while (step()) {
    }
    finish();
  }

 private:
  enum class Kill { None, Term, Killed };

  // One round; false when the run is over.
  bool step() {
    const auto now = Clock::now();
    passInterrupt(now);
    applyDeadline(now);
    if (kill_ == Kill::Term && now >= termAt_ + grace_) {
      signalGroup(SIGKILL);
      kill_ = Kill::Killed;
    }
    followExit(now);
    if (recordAt_ && !exited_ && now >= *recordAt_) {
      recordProcesses({pid_});
      recordAt_.reset();
    }
    if (reaped_ && !outputsOpen()) return false;
    if (reaped_ && drainUntil_ && Clock::now() >= *drainUntil_) return false;
    return pollOnce();
  }

  bool outputsOpen() const { return pipes_.outR.fd >= 0 || pipes_.errR.fd >= 0; }

  void signalGroup(int sig) {
    if (reaped_) return;  // the group id may no longer be ours
    ::kill(ownGroup_ ? -pid_ : pid_, sig);
  }

  // Sends sig and leaves `wait` for the group to end before SIGKILL; no wait means SIGKILL at once.
  void startKill(int sig, milliseconds wait) {
    if (wait.count() > 0) {
      signalGroup(sig);
      kill_ = Kill::Term;
      termAt_ = Clock::now();
      grace_ = wait;
    } else {
      signalGroup(SIGKILL);
      kill_ = Kill::Killed;
    }
  }

  // An interrupt of this process is passed on to the group as the same signal.
  void passInterrupt(Clock::time_point now) {
    if (res_.interrupted != 0) return;
    int sig = gInterrupt.load();
    if (sig == 0) return;
    res_.interrupted = sig;
    if (kill_ == Kill::None) {
      startKill(sig, interruptGrace_);
    } else if (kill_ == Kill::Term) {
      signalGroup(sig);
      if (now + interruptGrace_ < termAt_ + grace_) {
        termAt_ = now;
        grace_ = interruptGrace_;
      }
    }
  }

  // Deadline and cancellation; they no longer apply once the program itself has exited.
  void applyDeadline(Clock::time_point now) {
    if (kill_ != Kill::None || exited_) return;
    const bool timeUp = deadline_ && now >= *deadline_;
    const bool ctxDone = opts_.ctx && opts_.ctx->done();
    if (!timeUp && !ctxDone) return;
    if (timeUp || opts_.ctx->deadlineExceeded()) {
      res_.timedOut = true;
    } else {
      res_.cancelled = true;
    }
    startKill(SIGTERM, opts_.killGrace);
  }

  // The child's exit, and what its group still does with the output afterwards.
  void followExit(Clock::time_point now) {
    if (!exited_) noteExit(hasExited(pid_));
    if (!exited_ || reaped_) return;
    const bool open = outputsOpen();
    // During the grace the group may still be cleaning up while it writes output.
    if (kill_ == Kill::Term && !open) {
      signalGroup(SIGKILL);
      kill_ = Kill::Killed;
    }
    // The program is done but what it left in the background still holds the pipe:
    // read what comes for a while, then end the group (SIGTERM, SIGKILL after the same wait).
    if (kill_ == Kill::None && open) {
      if (!lingerUntil_) {
        lingerUntil_ = now + drainGrace_;
      } else if (now >= *lingerUntil_) {
        startKill(SIGTERM, drainGrace_);
      }
    }
    if (kill_ == Kill::Killed || (kill_ == Kill::None && !open)) {
      status_ = reap(pid_);
      reaped_ = true;
      if (kill_ == Kill::Killed) drainUntil_ = Clock::now() + kDrainAfterKill;
    }
  }

  // How long the next poll may wait: until the earliest moment a round has work to do.
  int pollTimeout() const {
    int timeoutMs = -1;
    auto bound = [&](Clock::time_point t) {
      auto left = std::chrono::ceil<milliseconds>(t - Clock::now()).count();
      left = std::max<long long>(left, 0);
      if (timeoutMs < 0 || left < timeoutMs) timeoutMs = static_cast<int>(left);
    };
    if (kill_ == Kill::None && !exited_ && deadline_) bound(*deadline_);
    if (kill_ == Kill::None && !exited_ && opts_.ctx) {
      if (auto d = opts_.ctx->deadline()) bound(*d);
      bound(Clock::now() + kWakeInterval);  // cancellation has no descriptor to poll
    }
    if (kill_ == Kill::Term) bound(termAt_ + grace_);
    if (kill_ == Kill::None && lingerUntil_) bound(*lingerUntil_);
    if (drainUntil_) bound(*drainUntil_);
    if (recordAt_ && !exited_) bound(*recordAt_);
    if (!exited_ && (pidfd_.fd < 0 || kill_ != Kill::None)) bound(Clock::now() + kWakeInterval);
    if (wakeFd_ < 0 && res_.interrupted == 0) bound(Clock::now() + kWakeInterval);
    return timeoutMs;
  }

  // Waits for output, room for input, the child's exit, an interrupt, or the next check,
  // and handles what came; false when polling itself failed.
  bool pollOnce() {
    pollfd pfds[5];
    int nfds = 0;
    int iOut = -1, iErr = -1, iIn = -1, iPid = -1;
    if (wakeFd_ >= 0 && res_.interrupted == 0) pfds[nfds++] = {wakeFd_, POLLIN, 0};
    if (pipes_.outR.fd >= 0) {
      iOut = nfds;
      pfds[nfds++] = {pipes_.outR.fd, POLLIN, 0};
    }
    if (pipes_.errR.fd >= 0) {
      iErr = nfds;
      pfds[nfds++] = {pipes_.errR.fd, POLLIN, 0};
    }
    if (pipes_.inW.fd >= 0 && !exited_) {
      iIn = nfds;
      pfds[nfds++] = {pipes_.inW.fd, POLLOUT, 0};
    }
    if (pidfd_.fd >= 0 && !exited_) {
      iPid = nfds;
      pfds[nfds++] = {pidfd_.fd, POLLIN, 0};
    }
    int r = ::poll(pfds, static_cast<nfds_t>(nfds), pollTimeout());
    if (r < 0) return errno == EINTR;
    if (iOut >= 0 && pfds[iOut].revents) readInto(pipes_.outR, outSink_);
    if (iErr >= 0 && pfds[iErr].revents) readInto(pipes_.errR, errSink_);
    if (iIn >= 0 && pfds[iIn].revents) writeInput(pfds[iIn].revents);
    if (iPid >= 0 && pfds[iPid].revents) noteExit(hasExited(pid_));
    return true;
  }

  void noteExit(bool exited) {
    if (!exited) return;
    exited_ = true;
    // Only what the child left running can hold the output open now.
    pipes_.closeOutputWriteEnds();
  }

  void readInto(Fd& fd, Sink& sink) {
    for (;;) {
      ssize_t n = ::read(fd.fd, buf_, sizeof buf_);
      if (n > 0) {
        sink.add(std::string_view(buf_, static_cast<size_t>(n)));
        return;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      fd.reset();  // EOF or error
      return;
    }
  }

  void writeInput(short revents) {
    Fd& in = pipes_.inW;
    if (revents & (POLLERR | POLLHUP)) {
      in.reset();
      return;
    }
    ssize_t n = ::write(in.fd, input_.data() + written_, input_.size() - written_);
    if (n > 0) {
      written_ += static_cast<size_t>(n);
      if (written_ >= input_.size()) in.reset();
    } else if (n < 0 && errno != EINTR && errno != EAGAIN) {
      in.reset();  // EPIPE: the child no longer reads
    }
  }

  void finish() {
    // A grandchild outside the group may still hold a pipe: we stop listening.
    pipes_.inW.reset();
    pipes_.outR.reset();
    pipes_.errR.reset();
    if (!reaped_) {
      signalGroup(SIGKILL);
      status_ = reap(pid_);
      reaped_ = true;
    }
    if (WIFEXITED(status_)) {
      res_.exitCode = WEXITSTATUS(status_);
    } else if (WIFSIGNALED(status_)) {
      res_.signal = WTERMSIG(status_);
    }
    outSink_.trim();
    errSink_.trim();
  }

  const Options& opts_;
  Result& res_;
  Pipes& pipes_;
  const pid_t pid_;
  const bool ownGroup_;
  const int wakeFd_;
  Fd pidfd_;
  const std::string_view input_;
  size_t written_ = 0;
  Sink outSink_;
  Sink errSink_;
  const milliseconds interruptGrace_;
  const milliseconds drainGrace_;
  std::optional<Clock::time_point> deadline_;
  std::optional<Clock::time_point> recordAt_;  // when the child goes into the record, if not yet

  Kill kill_ = Kill::None;
  Clock::time_point termAt_{};
  milliseconds grace_{0};  // from termAt_ until SIGKILL
  bool exited_ = false;
  bool reaped_ = false;
  int status_ = 0;
  std::optional<Clock::time_point> lingerUntil_;  // the program exited; its background may still write
  std::optional<Clock::time_point> drainUntil_;   // the group was killed; reading what is buffered
  char buf_[65536];
};


// ---- orphans ----
//
// Every child a run() started is listed from its spawn until it is reaped, under the
// mutex, so that a sweep of what is left never takes a child another thread has just
// started for one that was left behind.

struct Children {
  std::mutex mu;
  std::vector<pid_t> running;  // children a run() waits for
  std::vector<pid_t> owning;   // those of them whose runs end what they leave (endOrphans)
  int ending = 0;              // runs with endOrphans still going
};

Children& children() {
  static auto* c = new Children();  // never destroyed, as the interrupt state
  return *c;
}

// The children of this process that a run may have left: the orphans it adopted and the
// children of its main thread, from the kernel's list (the children other threads start
// are their run()'s own, waited for), or, where the kernel keeps no lists, the processes
// whose parent it is.
std::vector<pid_t> ownChildren() {
  if (auto kids = procfs::mainThreadChildren()) return std::move(*kids);
  std::vector<pid_t> out;
  const pid_t self = ::getpid();
  for (pid_t pid : procfs::pids()) {
    auto st = procfs::stat(pid);
    if (st && st->ppid == self) out.push_back(pid);
  }
  return out;
}

// The children of this process that no run() waits for (call with the mutex held). A
// child that another thread reaps while the lists are read can hide the one after it, so
// an empty answer is read again while run() children are about.
std::vector<pid_t> strays(const Children& c) {
  std::vector<pid_t> out;
  for (int reading = 0; reading < 2 && out.empty(); ++reading) {
    for (pid_t pid : ownChildren()) {
      if (std::find(c.running.begin(), c.running.end(), pid) == c.running.end()) out.push_back(pid);
    }
    if (c.running.empty()) break;
  }
  return out;
}

// Signals a stray and its process group, though never our own group nor the group of a
// child that a run still waits for; a stopped one is woken to receive it.
void signalStray(pid_t pid, int sig, const std::vector<pid_t>& running) {
  const auto st = procfs::stat(pid);
  const bool group = st && st->pgrp > 1 && st->pgrp != ::getpgrp() &&
                     std::find(running.begin(), running.end(), st->pgrp) == running.end();
  for (int s : {sig, SIGCONT}) {
    if (group) ::kill(-st->pgrp, s);
    ::kill(pid, s);
    if (sig == SIGKILL) break;
  }
}

// True when pid has ended and is now reaped.
bool reapedNow(pid_t pid) {
  int status = 0;
  pid_t r = ::waitpid(pid, &status, WNOHANG);
  return r == pid || (r < 0 && errno == ECHILD);
}

// Ends what the runs with endOrphans left: sig first, SIGKILL once `grace` has passed,
// reaping each; strays adopted meanwhile (their parents just ended) get the same. Stops
// early when such a run starts again, whose own end sweeps what is left then.
void endStrays(int sig, milliseconds grace) {
  Children& c = children();
  const auto killAt = Clock::now() + grace;
  std::vector<pid_t> signalled;
  // Bounds a program that keeps forking faster than it is killed.
  for (int round = 0; round < 100000; ++round) {
    std::vector<pid_t> left, running;
    {
      std::lock_guard lk(c.mu);
      if (c.ending > 0) return;
      left = strays(c);
      running = c.running;
      if (left.empty()) {
        ::prctl(PR_SET_CHILD_SUBREAPER, 0, 0, 0, 0);
        return;
      }
    }
    const bool late = Clock::now() >= killAt;
    for (pid_t pid : left) {
      if (late) {
        signalStray(pid, SIGKILL, running);
      } else if (std::find(signalled.begin(), signalled.end(), pid) == signalled.end()) {
        signalStray(pid, sig, running);
        signalled.push_back(pid);
      }
    }
    bool anyLeft = false;
    for (pid_t pid : left) anyLeft = !reapedNow(pid) || anyLeft;
    if (anyLeft) std::this_thread::sleep_for(late ? milliseconds(1) : kWakeInterval);
  }
}

// Held by a run with endOrphans from before its child starts until it is reaped: the
// first makes this process the reaper of orphans, the last one's end sweeps them.
class OrphanWatch {
 public:
  explicit OrphanWatch(bool on) : on_(on) {
    if (!on_) return;
    Children& c = children();
    std::lock_guard lk(c.mu);
    if (c.ending++ == 0) ::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);
  }
  ~OrphanWatch() {
    if (!on_) return;
    Children& c = children();
    {
      std::lock_guard lk(c.mu);
      if (--c.ending > 0) return;
    }
    const int sig = gInterrupt.load();
    const milliseconds grace = sig != 0
        ? settings::durationSetting("BRISKO_INTERRUPT_GRACE", kDefaultInterruptGrace)
        : settings::durationSetting("BRISKO_OUTPUT_DRAIN", kDefaultOutputDrain);
    endStrays(sig != 0 ? sig : SIGTERM, grace);
  }
  OrphanWatch(const OrphanWatch&) = delete;
  OrphanWatch& operator=(const OrphanWatch&) = delete;

 private:
  const bool on_;
};

// A started child stays listed as running until the run has reaped it.
class Listed {
 public:
  explicit Listed(pid_t pid) : pid_(pid) {}
  ~Listed() {
    Children& c = children();
    std::lock_guard lk(c.mu);
    std::erase(c.running, pid_);
    std::erase(c.owning, pid_);
  }
  Listed(const Listed&) = delete;
  Listed& operator=(const Listed&) = delete;

 private:
  const pid_t pid_;
};

// ---- the record of what runs own ----
//
// A process killed outright (SIGKILL) ends nothing its runs left: the record lets another
// process do it. It lists, one "pid start-ticks" line each, every process that runs with
// endOrphans own (their children, what those started, the orphans adopted from them),
// appended as each is first seen: a child after kRecordChildAfter, the rest by a watcher
// that walks what they own every kRecordInterval. A first line "ns ..." names the PID
// namespace of the pids.

constexpr milliseconds kRecordInterval{500};
constexpr std::string_view kNamespaceLine = "ns ";

using Seen = std::pair<pid_t, unsigned long long>;  // a pid and its start ticks

struct Record {
  std::mutex mu;
  std::condition_variable cv;
  int fd = -1;  // where the record goes, -1 while none is kept
  std::string path;
  bool watcher = false;
  std::set<Seen> written;
};

Record& record() {
  static auto* r = new Record();  // never destroyed: the watcher may still look at it at exit
  return *r;
}

void recordProcesses(const std::vector<pid_t>& pids) {
  Record& r = record();
  {
    std::lock_guard lk(r.mu);
    if (r.fd < 0) return;
  }
  std::vector<Seen> seen;
  for (pid_t pid : pids) {
    if (auto st = procfs::stat(pid); st && !st->ended()) seen.emplace_back(pid, st->startTicks);
  }
  std::lock_guard lk(r.mu);
  if (r.fd < 0) return;
  std::string lines;
  for (const Seen& s : seen) {
    if (r.written.insert(s).second) lines += std::to_string(s.first) + " " + std::to_string(s.second) + "\n";
  }
  (void)fs::writeAll(r.fd, lines, r.path);  // best effort, as is the record
}

// The process and every descendant of each of pids, in breadth-first order.
std::vector<pid_t> withDescendants(std::vector<pid_t> pids) {
  for (size_t i = 0; i < pids.size(); ++i) {
    for (pid_t kid : procfs::children(pids[i]).value_or(std::vector<pid_t>{})) {
      if (std::find(pids.begin(), pids.end(), kid) == pids.end()) pids.push_back(kid);
    }
  }
  return pids;
}

// What the runs with endOrphans own now.
std::vector<pid_t> ownedNow() {
  std::vector<pid_t> roots;
  {
    Children& c = children();
    std::lock_guard lk(c.mu);
    if (c.ending == 0) return roots;
    roots = c.owning;
    for (pid_t pid : strays(c)) roots.push_back(pid);
  }
  return withDescendants(std::move(roots));
}

void watchRecord() {
  Record& r = record();
  std::unique_lock lk(r.mu);
  for (;;) {
    r.cv.wait(lk, [&] { return r.fd >= 0; });
    lk.unlock();
    std::this_thread::sleep_for(kRecordInterval);
    recordProcesses(ownedNow());
    lk.lock();
  }
}

}  // namespace

Status recordInto(const std::string& path) {
  Record& r = record();
  std::lock_guard lk(r.mu);
  if (r.fd >= 0) ::close(r.fd);
  r.fd = -1;
  r.written.clear();
  r.path = path;
  if (path.empty()) return ok();
  r.fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (r.fd < 0) return fail(errnoError("open", path, errno));
  (void)fs::writeAll(r.fd, std::string(kNamespaceLine) + procfs::pidNamespace() + "\n", path);
  if (!r.watcher) r.watcher = task::detach(watchRecord);
  r.cv.notify_all();
  return ok();
}

void endRecorded(const std::string& path) {
  auto text = fs::readFile(path);
  if (!text) return;
  std::set<pid_t> listed;
  std::vector<pid_t> roots;
  for (std::string_view line : splitLines(*text)) {
    if (line.starts_with(kNamespaceLine)) {
      // Its pids name other processes here, or none.
      if (line.substr(kNamespaceLine.size()) != procfs::pidNamespace()) return;
      continue;
    }
    const auto f = fields(line);
    if (f.size() != 2) continue;
    const auto pid = gotext::parseInt(f[0]);
    const auto start = gotext::parseInt(f[1]);
    if (!pid || !start || *pid <= 0 || *pid > std::numeric_limits<pid_t>::max()) continue;
    const auto listedPid = static_cast<pid_t>(*pid);
    listed.insert(listedPid);
    // A listed pid that names another process now is not ours.
    const auto st = procfs::stat(listedPid);
    if (st && !st->ended() && st->startTicks == static_cast<unsigned long long>(*start)) roots.push_back(listedPid);
  }
  // What those started since, bar this process (a run inside a check of the killed one).
  std::erase(roots, ::getpid());
  std::vector<Seen> ours;
  for (pid_t pid : withDescendants(std::move(roots))) {
    if (pid == ::getpid()) continue;
    if (auto st = procfs::stat(pid); st && !st->ended()) ours.emplace_back(pid, st->startTicks);
  }
  auto alive = [&] {
    std::vector<std::pair<pid_t, pid_t>> out;  // pid, its group
    for (const auto& [pid, start] : ours) {
      if (auto st = procfs::stat(pid); st && !st->ended() && st->startTicks == start) out.emplace_back(pid, st->pgrp);
    }
    return out;
  };
  // A group one of them made (its id is their pid), never this process's own.
  auto theirs = [&](pid_t group) {
    return group > 1 && group != ::getpgrp() &&
           (listed.count(group) > 0 ||
            std::any_of(ours.begin(), ours.end(), [&](const Seen& s) { return s.first == group; }));
  };
  auto signalAll = [&](const std::vector<std::pair<pid_t, pid_t>>& left, int sig) {
    // A stopped one is woken to receive it.
    for (int s : {sig, SIGCONT}) {
      for (const auto& [pid, group] : left) {
        if (theirs(group)) ::kill(-group, s);
        ::kill(pid, s);
      }
      if (sig == SIGKILL) break;
    }
  };
  auto left = alive();
  if (left.empty()) return;
  signalAll(left, SIGTERM);
  const auto until = Clock::now() + settings::durationSetting("BRISKO_INTERRUPT_GRACE", kDefaultInterruptGrace);
  while (!(left = alive()).empty() && Clock::now() < until) std::this_thread::sleep_for(kWakeInterval);
  signalAll(left, SIGKILL);
}

Result run(const Options& opts) {
  Result res;
  const auto start = Clock::now();
  auto finish = [&]() -> Result {
    res.elapsed = Clock::now() - start;
    return std::move(res);
  };
  if (!mayStart(opts, res)) return finish();

  std::string childPath;
  std::vector<std::string> envStrings = buildEnv(opts, &childPath);
  auto prog = lookPathIn(opts.argv[0], childPath, opts.dir);
  if (!prog) {
    res.startError = prog.error().message();
    return finish();
  }
  Pipes pipes;
  if (!pipes.open(opts)) {
    res.startError = errnoError("pipe", "", errno).message();
    return finish();
  }
  // An interactive child reading our terminal stays in our (foreground) group: in a
  // background group its first read would stop it with SIGTTIN.
  const bool ownGroup = !(opts.inheritStdin && ::isatty(0));

  // Caught from before the child exists until it is reaped, so an interrupt never
  // leaves it behind.
  InterruptWatch watch;
  if (int sig = gInterrupt.load()) {
    res.interrupted = sig;
    res.startError = "interrupted";
    return finish();
  }
  OrphanWatch orphans(opts.endOrphans);
  brisko::Result<pid_t> spawned = fail(Error("not started"));
  {
    Children& c = children();
    std::lock_guard lk(c.mu);
    spawned = spawn(opts, *prog, envStrings, pipes, ownGroup);
    if (spawned) c.running.push_back(*spawned);
    if (spawned && opts.endOrphans) c.owning.push_back(*spawned);
  }
  if (!spawned) {
    res.startError = spawned.error().message();
    return finish();
  }
  const pid_t pid = *spawned;
  Listed listed(pid);
  res.started = true;
  pipes.closeChildEnds();

  SigpipeGuard sigpipe;
  Child child(opts, res, pipes, pid, ownGroup, watch.fd(), start);
  child.wait();
  return finish();
}

Result output(std::vector<std::string> argv, std::string dir) {
  Options o;
  o.argv = std::move(argv);
  o.dir = std::move(dir);
  o.mergeOutput = false;
  Result r = run(o);
  auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  size_t b = 0, e = r.out.size();
  while (b < e && isSpace(r.out[b])) ++b;
  while (e > b && isSpace(r.out[e - 1])) --e;
  r.out = r.out.substr(b, e - b);
  return r;
}

}  // namespace brisko::proc
