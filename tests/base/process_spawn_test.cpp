// A start whose posix_spawn set-up fails must fail, not run the program otherwise than
// asked. The C library fails these calls only in rare conditions (no memory, a descriptor
// past the limit), so this program defines them itself: its definitions take the place
// of the library's for the process runner linked into it, pass every call on to the real
// one, and fail the one a test names.
#include <dlfcn.h>
#include <spawn.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "base/fs.h"
#include "base/process.h"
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
#define BRISKO_FAULTY(ret, call, params, args)                  \
  extern "C" ret call params noexcept {                         \
    if (failing(#call)) return gError.load();                   \
    static const auto fn = real<ret(*) params noexcept>(#call); \
    return fn args;                                             \
  }

BRISKO_FAULTY(int, posix_spawn_file_actions_init, (posix_spawn_file_actions_t * fa), (fa))
BRISKO_FAULTY(int, posix_spawn_file_actions_adddup2, (posix_spawn_file_actions_t * fa, int fd, int to), (fa, fd, to))
BRISKO_FAULTY(int, posix_spawn_file_actions_addclosefrom_np, (posix_spawn_file_actions_t * fa, int from), (fa, from))
BRISKO_FAULTY(int, posix_spawn_file_actions_addchdir_np, (posix_spawn_file_actions_t * fa, const char* path),
              (fa, path))
BRISKO_FAULTY(int, posix_spawnattr_init, (posix_spawnattr_t * attr), (attr))
BRISKO_FAULTY(int, posix_spawnattr_setpgroup, (posix_spawnattr_t * attr, pid_t pgroup), (attr, pgroup))
BRISKO_FAULTY(int, posix_spawnattr_setflags, (posix_spawnattr_t * attr, short flags), (attr, flags))
BRISKO_FAULTY(int, posix_spawnattr_setsigmask, (posix_spawnattr_t * attr, const sigset_t* set), (attr, set))
BRISKO_FAULTY(int, posix_spawnattr_setsigdefault, (posix_spawnattr_t * attr, const sigset_t* set), (attr, set))

namespace brisko::proc {
namespace {

// Fails `call` with err for as long as it lives.
struct Fault {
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
      {"posix_spawn_file_actions_addchdir_np", ENOMEM, "chdir " + d.file("sub") + ": cannot allocate memory"},
      // Without these it read our standard input, wrote to our terminal, or kept our descriptors.
      {"posix_spawn_file_actions_adddup2", EBADF, "dup2 0: bad file descriptor"},
      {"posix_spawn_file_actions_addclosefrom_np", EBADF, "closefrom 3: bad file descriptor"},
      // Without these it was in our process group (out of reach of the group kill), or
      // kept our blocked and ignored signals.
      {"posix_spawnattr_setpgroup", EINVAL, "setpgid: invalid argument"},
      {"posix_spawnattr_setflags", EINVAL, "spawn flags: invalid argument"},
      {"posix_spawnattr_setsigmask", EINVAL, "signal mask: invalid argument"},
      {"posix_spawnattr_setsigdefault", EINVAL, "signal defaults: invalid argument"},
      {"posix_spawn_file_actions_init", ENOMEM, "spawn file actions: cannot allocate memory"},
      {"posix_spawnattr_init", ENOMEM, "spawn attributes: cannot allocate memory"},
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

  // With every step in place the same start runs in its folder.
  Result r = run(o);
  EXPECT_TRUE(r.ok()) << r.describe();
  EXPECT_EQ(testkit::readFile(d.file("ran")), d.file("sub") + "\n");
}

}  // namespace
}  // namespace brisko::proc
