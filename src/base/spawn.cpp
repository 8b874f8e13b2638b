#include "base/spawn.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

#include "base/gotext.h"
#include "base/paths.h"
#include "base/procfs.h"
#include "base/strings.h"

extern char** environ;

namespace brisko::proc {

namespace {

Error execError(std::string_view name, std::string_view why) {
  return Error("exec: " + gotext::quote(name) + ": " + std::string(why));
}

// A regular file with some execute bit, as Go's findExecutable wants it.
int checkExecutable(const std::string& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return errno;
  if (S_ISDIR(st.st_mode) || (st.st_mode & 0111) == 0) return EACCES;
  return 0;
}

bool isAbs(std::string_view p) { return !p.empty() && p[0] == '/'; }

std::string childPath(std::string_view dir, std::string_view name) {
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

}  // namespace

// Running a program found relative to "." is rarely intended, hence the refusal.
brisko::Result<std::string> lookPathIn(std::string_view name, std::string_view path, std::string_view dir) {
  if (name.find('/') != std::string_view::npos) {
    // A relative path is relative to the folder the child will run in.
    std::string p = (!dir.empty() && !isAbs(name)) ? childPath(dir, name) : std::string(name);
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
    std::string p = childPath(d, name);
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
  if (o.envMode != EnvMode::Exact) {
    kv = proc::environ();
    if (!o.unset.empty()) {
      std::erase_if(kv, [&](const auto& e) {
        return std::find(o.unset.begin(), o.unset.end(), e.first) != o.unset.end();
      });
    }
  }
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

namespace {

// The PATH a child of o gets: o's own entry when it sets one, else ours unless o takes it
// out; nullopt when it gets none.
std::optional<std::string> childPathVariable(const Options& o) {
  if (o.envMode != EnvMode::Inherit) {
    for (auto it = o.env.rbegin(); it != o.env.rend(); ++it) {
      if (it->first == "PATH") return it->second;
    }
  }
  if (o.envMode == EnvMode::Exact || std::find(o.unset.begin(), o.unset.end(), "PATH") != o.unset.end()) {
    return std::nullopt;
  }
  const char* p = std::getenv("PATH");
  if (p == nullptr) return std::nullopt;
  return std::string(p);
}

}  // namespace

void reachSelfOnPath(Options& o) {
  const std::optional<std::string> path = childPathVariable(o);
  if (!path || path->empty()) return;
  // The running program's folder and file name, fixed for the life of the process.
  using FolderAndName = std::optional<std::pair<std::string, std::string>>;
  static const FolderAndName self = []() -> FolderAndName {
    std::string exe(4096, '\0');
    const ssize_t n = ::readlink("/proc/self/exe", exe.data(), exe.size());
    if (n <= 0 || static_cast<std::size_t>(n) >= exe.size()) return std::nullopt;
    exe.resize(static_cast<std::size_t>(n));
    // A program file replaced while it runs reads "<path> (deleted)"; its folder still holds the new one.
    constexpr std::string_view kDeleted = " (deleted)";
    if (exe.ends_with(kDeleted)) exe.resize(exe.size() - kDeleted.size());
    if (exe.find('/') == std::string::npos || exe.ends_with('/')) return std::nullopt;
    return std::pair{fs::dirName(exe), std::string(fs::lastElement(exe))};
  }();
  if (!self) return;
  const auto& [folder, name] = *self;
  if (lookPathIn(name, *path, o.dir)) return;
  if (o.envMode == EnvMode::Inherit) o.envMode = EnvMode::Overlay;
  o.env.emplace_back("PATH", *path + ":" + folder);
}

brisko::Result<std::string> lookPathFor(const Options& o, std::string_view name) {
  return lookPathIn(name, childPathVariable(o).value_or(""), o.dir);
}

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

namespace {

// A child is started with vfork and set up in the child before exec, as posix_spawn
// does it, without what posix_spawn spends on every start: a stack mapped and unmapped,
// and a system call for every one of the 64 signals. Until exec the child shares our
// memory and runs on our stack, so between vfork and exec it only makes system calls:
// whatever it needs is laid out beforehand, and it reports a failed step through memory
// the parent reads once vfork returns. All signals stay blocked in between, and the
// child sets back to default every signal it catches or ignores before it unblocks them,
// so no handler of ours ever runs in it. Which those are the parent reads before vfork.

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
  uint64_t resetSignals = 0;  // signalsToReset()

  void dup(int from, int to) {
    dups[dupCount][0] = from;
    dups[dupCount][1] = to;
    ++dupCount;
  }
};

// What the child writes before it exits when a step fails.
struct ChildFailure {
  volatile Step step = Step::None;
  volatile int detail = 0;  // the descriptor of a failed dup2 or closefrom
  volatile int err = 0;
};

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
  for (int sig = 1; sig < NSIG && sig <= 64; ++sig) {
    if ((plan.resetSignals >> (sig - 1) & 1) != 0 && sig != SIGKILL && sig != SIGSTOP) ::sigaction(sig, &dfl, nullptr);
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

}  // namespace

int aboveStdio(int fd) {
  if (fd < 0 || fd > 2) return fd;
  int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  int err = errno;
  ::close(fd);
  errno = err;
  return moved;
}

namespace {

bool makePipe(Fd& r, Fd& w) {
  int p[2];
  if (::pipe2(p, O_CLOEXEC) != 0) return false;
  r.fd = aboveStdio(p[0]);
  w.fd = aboveStdio(p[1]);
  return r.fd >= 0 && w.fd >= 0;
}

}  // namespace

bool Pipes::open(const Options& opts) {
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

uint64_t signalsToReset() {
  uint64_t mask = procfs::nonDefaultSignals().value_or(~uint64_t{0});
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) mask |= uint64_t{1} << (sig - 1);
  return mask;
}

brisko::Result<pid_t> spawn(const Options& opts, const std::string& prog, std::vector<std::string>& env,
                            const Pipes& p, bool ownGroup) {
  const std::vector<std::string>& argv = opts.argv;
  const std::string& dir = opts.dir;
  // A descriptor to pass must not sit where the dups below write (0-3) before it is read.
  Fd passed;
  int passFd = opts.passFd;
  if (passFd >= 0 && passFd <= 3) {
    passed.fd = ::fcntl(passFd, F_DUPFD_CLOEXEC, 4);
    if (passed.fd < 0) return fail(errnoError("fork/exec", prog, errno));
    passFd = passed.fd;
  }
  ChildPlan plan;
  if (p.inR.fd >= 0) plan.dup(p.inR.fd, 0);
  if (p.devnull.fd >= 0) plan.dup(p.devnull.fd, 0);
  if (p.wantOut) plan.dup(p.outW.fd, 1);
  if (p.wantErr) plan.dup(p.errW.fd, 2);
  if (p.mergeErr) plan.dup(1, 2);
  if (passFd >= 0) plan.dup(passFd, 3);
  // Descriptors opened elsewhere without close-on-exec must not reach the child either.
  plan.closeFrom = passFd >= 0 ? 4 : 3;
  plan.ownGroup = ownGroup;
  if (!dir.empty()) plan.dir = dir.c_str();

  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<char*> envp;
  envp.reserve(env.size() + 1);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  plan.argv = args.data();
  plan.envp = envp.data();

  std::string progPath = prog;
  // A relative program path was resolved against the child's folder from here; the
  // child's chdir happens before exec, so it must be made absolute first.
  if (!isAbs(progPath) && !dir.empty()) {
    if (char* cwd = ::getcwd(nullptr, 0)) {
      progPath = childPath(cwd, progPath);
      std::free(cwd);
    }
  }
  plan.path = progPath.c_str();

  sigset_t all, old;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &old);
  plan.resetSignals = signalsToReset();
  ChildFailure failure;
  const pid_t pid = ::vfork();
  if (pid == 0) execChild(plan, failure);
  const int forkErr = errno;
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  if (pid < 0) return fail(errnoError("fork/exec", prog, forkErr));
  if (failure.step != Step::None) {
    reapChild(pid);
    return fail(childError(failure, prog, dir));
  }
  return pid;
}

int reapChild(pid_t pid) {
  int status = 0;
  for (;;) {
    pid_t r = ::waitpid(pid, &status, 0);
    if (r == pid) return status;
    if (r < 0 && errno != EINTR) return 0;
  }
}

}  // namespace brisko::proc
