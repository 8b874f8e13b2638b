// Measures how long `brisko --version` takes to start and exit, against /bin/true
// spawned the same way, alternating the two so machine noise hits both alike.
#include <spawn.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

// The environment each child is started with; setenv below changes it for every later spawn.
extern char** environ;

namespace {

// Time from just before posix_spawn until the child is reaped, in microseconds, so it includes
// process creation. Only stdout goes to /dev/null. posix_spawn does no PATH lookup, so path must
// name the file itself. A failed spawn ends the whole benchmark.
double runOnce(const char* path, char* const argv[]) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  auto t0 = std::chrono::steady_clock::now();
  pid_t pid;
  if (posix_spawn(&pid, path, &fa, nullptr, argv, environ) != 0) {
    std::perror("posix_spawn");
    std::exit(1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  auto t1 = std::chrono::steady_clock::now();
  posix_spawn_file_actions_destroy(&fa);
  return std::chrono::duration<double, std::micro>(t1 - t0).count();
}

// Takes a copy to sort. With an even count it returns the upper middle: sorted {1, 2, 3, 4} gives
// index 2, value 3.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  // 300 timed pairs unless the first argument gives a count.
  int n = argc > 1 ? std::atoi(argv[1]) : 300;
  // Writable arrays, because spawn's argv is char* const[] and string literals are const.
  char brisko[] = BRISKO_BINARY;
  char version[] = "--version";
  char* bargv[] = {brisko, version, nullptr};
  char truePath[] = "/bin/true";
  char* targv[] = {truePath, nullptr};
  setenv("BRISKO_NO_UPDATE_CHECK", "1", 1);
  std::vector<double> b, t;
  for (int i = 0; i < 20; ++i) {  // warm the page cache
    runOnce(brisko, bargv);
    runOnce(truePath, targv);
  }
  for (int i = 0; i < n; ++i) {
    b.push_back(runOnce(brisko, bargv));
    t.push_back(runOnce(truePath, targv));
  }
  // For example, 1500 us against 500 us prints ratio 3.00x.
  double mb = median(b), mt = median(t);
  std::printf("startup: brisko --version median %.0f us, /bin/true median %.0f us, ratio %.2fx (%d runs each)\n",
              mb, mt, mb / mt, n);
  return 0;
}
