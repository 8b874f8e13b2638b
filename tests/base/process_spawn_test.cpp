// A start whose set-up in the child fails must fail, not run the program otherwise than
// asked. These calls fail only in rare conditions (a folder removed meanwhile, a
// descriptor past the limit), so this program defines them itself: its definitions take
// the place of the C library's for the process runner linked into it, pass every call on
// to the real one, and fail the one a test names. They run in the child between vfork
// and exec, so the real functions are found when the program loads, not there.
#include <dlfcn.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>

#include "base/fs.h"
#include "base/process.h"
#include "base/spawn.h"
#include "support/kit.h"

namespace {

std::atomic<const char*> gFailing{nullptr};  // the call to fail, nullptr for none
std::atomic<int> gError{0};

bool failing(const char* call) {
  const char* f = gFailing.load();
  return f != nullptr && std::strcmp(f, call) == 0;
}

template <class Fn>
Fn real(const char* call) {
  return reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, call));
}

}  // namespace

// Each passes on to the C library's own, unless it is the one to fail.
#define BRISKO_FAULTY(call, params, args)                                   \
  namespace {                                                               \
  const auto real_##call = real<int(*) params noexcept>(#call);             \
  }                                                                         \
  extern "C" int call params noexcept {                                     \
    if (failing(#call)) {                                                   \
      errno = gError.load();                                                \
      return -1;                                                            \
    }                                                                       \
    return (real_##call ? real_##call : real<int(*) params noexcept>(#call))args; \
  }

BRISKO_FAULTY(setpgid, (pid_t pid, pid_t group), (pid, group))
BRISKO_FAULTY(dup2, (int fd, int to), (fd, to))
BRISKO_FAULTY(close_range, (unsigned int first, unsigned int last, int flags), (first, last, flags))
BRISKO_FAULTY(chdir, (const char* path), (path))

namespace brisko::proc {
namespace {

// Fails `call` with err for as long as it lives.
class Fault {
 public:
  Fault(const char* call, int err) {
    gError = err;
    gFailing = call;
  }
  ~Fault() { gFailing = nullptr; }
  Fault(const Fault&) = delete;
  Fault& operator=(const Fault&) = delete;
};

TEST(ProcessSpawn, AFailedSetUpStepFailsTheStart) {
  testkit::TempDir d;
  ASSERT_TRUE(fs::mkdirAll(d.file("sub")));
  const std::string sh = lookPath("sh").value_or("");
  ASSERT_FALSE(sh.empty());
  Options o;
  o.argv = {"sh", "-c", "pwd >> " + d.file("ran")};
  o.dir = d.file("sub");

  struct Case {
    const char* call;
    int err;
    std::string why;
  } cases[] = {
      // Without this the child ran in our own folder.
      {"chdir", ENOENT, "chdir " + d.file("sub") + ": no such file or directory"},
      // Without these it read our standard input, wrote to our terminal, or kept our descriptors.
      {"dup2", EBADF, "dup2 0: bad file descriptor"},
      {"close_range", EBADF, "closefrom 3: bad file descriptor"},
      // Without this it was in our process group, out of reach of the group kill.
      {"setpgid", EPERM, "setpgid: operation not permitted"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.call);
    Result r;
    {
      Fault fault(c.call, c.err);
      r = run(o);
    }
    EXPECT_FALSE(r.started);
    EXPECT_EQ(r.startError, "fork/exec " + sh + ": " + c.why);
    EXPECT_FALSE(fs::exists(d.file("ran"))) << "the program ran in " << testkit::readFile(d.file("ran"));
    (void)fs::removeAll(d.file("ran"));
  }

  // A kernel without close_range: the descriptors are closed one by one instead.
  {
    Fault fault("close_range", ENOSYS);
    Result r = run(o);
    EXPECT_TRUE(r.ok()) << r.describe();
    (void)fs::removeAll(d.file("ran"));
  }

  // With every step in place the same start runs in its folder.
  Result r = run(o);
  EXPECT_TRUE(r.ok()) << r.describe();
  EXPECT_EQ(testkit::readFile(d.file("ran")), d.file("sub") + "\n");

  // A file that passes the lookup but that the system cannot run.
  d.write("garbage", "\x01\x02not a program\n", 0755);
  Options bad;
  bad.argv = {d.file("garbage")};
  Result noExec = run(bad);
  EXPECT_FALSE(noExec.started);
  EXPECT_EQ(noExec.startError, "fork/exec " + d.file("garbage") + ": exec format error");
}

int gHandled = 0;
void onUsr1(int) { gHandled = 1; }

// The child starts with every signal at its default and none blocked, whatever we catch,
// ignore or block, as an ignored SIGPIPE would otherwise leave `yes | head` running.
TEST(ProcessSpawn, TheChildStartsWithDefaultSignals) {
  struct sigaction usr1 {}, oldUsr1 {};
  usr1.sa_handler = onUsr1;
  sigemptyset(&usr1.sa_mask);
  ASSERT_EQ(::sigaction(SIGUSR1, &usr1, &oldUsr1), 0);
  auto oldPipe = ::signal(SIGPIPE, SIG_IGN);
  auto oldQuit = ::signal(SIGQUIT, SIG_IGN);
  sigset_t block, oldMask;
  sigemptyset(&block);
  sigaddset(&block, SIGUSR2);
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &block, &oldMask), 0);

  Options o;
  o.argv = {"sh", "-c", "exec cat /proc/self/status"};
  Result r = run(o);

  ::pthread_sigmask(SIG_SETMASK, &oldMask, nullptr);
  ::signal(SIGQUIT, oldQuit);
  ::signal(SIGPIPE, oldPipe);
  ::sigaction(SIGUSR1, &oldUsr1, nullptr);

  ASSERT_TRUE(r.ok()) << r.describe();
  auto mask = [&](const std::string& name) -> unsigned long long {
    const size_t at = r.out.find("\n" + name + ":\t");
    if (at == std::string::npos) {
      ADD_FAILURE() << name << " not in\n" << r.out;
      return 0;
    }
    return std::stoull(r.out.substr(at + name.size() + 3, 16), nullptr, 16);
  };
  // The C library's own signals (32 up to SIGRTMIN) keep what the process inherited: it
  // lets no program change them, and a parent started by posix_spawn had them ignored.
  unsigned long long library = 0;
  for (int sig = 32; sig < SIGRTMIN; ++sig) library |= 1ULL << (sig - 1);
  EXPECT_EQ(mask("SigBlk"), 0u);
  EXPECT_EQ(mask("SigIgn") & ~library, 0u);
  EXPECT_EQ(mask("SigCgt"), 0u);
  EXPECT_EQ(gHandled, 0);
}

}  // namespace
// Which signals the child resets is read in the parent, before vfork (the child makes no
// call but its set-up): what this process catches or ignores now, and the signals this
// program changes while it runs, which another thread may change meanwhile.
TEST(ProcessSpawn, TheParentTellsTheChildWhichSignalsToReset) {
  auto bit = [](int sig) { return uint64_t{1} << (sig - 1); };
  struct sigaction ignore {}, byDefault {}, oldUsr1 {}, oldUsr2 {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  byDefault = ignore;
  byDefault.sa_handler = SIG_DFL;
  ASSERT_EQ(::sigaction(SIGUSR1, &ignore, &oldUsr1), 0);
  ASSERT_EQ(::sigaction(SIGUSR2, &byDefault, &oldUsr2), 0);
  const uint64_t reset = brisko::proc::signalsToReset();
  ::sigaction(SIGUSR1, &oldUsr1, nullptr);
  ::sigaction(SIGUSR2, &oldUsr2, nullptr);
  EXPECT_NE(reset & bit(SIGUSR1), 0u);
  EXPECT_EQ(reset & bit(SIGUSR2), 0u);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) EXPECT_NE(reset & bit(sig), 0u) << sig;
}

}  // namespace brisko::proc
