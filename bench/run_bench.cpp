// What `brisko run` adds to the commands it runs: a pipeline of 100 trivial checks
// ("true") against one sh that starts 100 separate `sh -c true` one after another, on a
// quiet machine and again with 3,000 idle processes on it (a run's cost must not grow
// with what else the machine runs). Prints the ratio of the two medians of each; the
// targets are below 1.2x and 1.3x.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "median_reporter.h"
#include "spawn_wait.h"

namespace {

constexpr int kChecks = 100;
constexpr int kIdleProcesses = 3000;
constexpr int kPairs = 41;

std::string gRepo;
std::string gHome;

void setUp() {
  std::string base = std::filesystem::temp_directory_path() / "brisko-run-bench-XXXXXX";
  if (!mkdtemp(base.data())) {
    std::perror("mkdtemp");
    std::exit(1);
  }
  gRepo = base + "/repo";
  gHome = base + "/home";
  std::filesystem::create_directories(gRepo);
  std::filesystem::create_directories(gHome);
  std::ofstream yml(gRepo + "/brisko.yml");
  yml << "stages:\n  - name: trivial\n    checks:\n";
  for (int i = 0; i < kChecks; ++i) yml << "      - name: check-" << i << "\n        run: \"true\"\n";
  yml.close();
  setenv("HOME", gHome.c_str(), 1);
  // A real empty file: as root, `git config --global` would replace /dev/null itself.
  const std::string gitConfig = gHome + "/.gitconfig";
  std::ofstream(gitConfig).close();
  setenv("GIT_CONFIG_GLOBAL", gitConfig.c_str(), 1);
  setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
  setenv("BRISKO_NO_UPDATE_CHECK", "1", 1);
  setenv("BRISKO_NO_TELEMETRY", "1", 1);
  spawnWait({"git", "init", "-q", "-b", "main"}, gRepo);
  spawnWait({"git", "-c", "user.name=bench", "-c", "user.email=bench@brisko.example", "commit", "-q",
             "--allow-empty", "-m", "bench"},
            gRepo);
  if (spawnWait({BRISKO_BINARY, "run"}, gRepo) != 0) {
    std::fprintf(stderr, "run_bench: brisko run of the bench pipeline failed\n");
    std::exit(1);
  }
}

void BM_BriskoRun100(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    std::filesystem::remove(gHome + "/.brisko/runs.json");  // keep the metrics file from growing
    state.ResumeTiming();
    spawnWait({BRISKO_BINARY, "run"}, gRepo);
  }
}

void BM_Sh100(benchmark::State& state) {
  const std::string loop = "i=0; while [ $i -lt " + std::to_string(kChecks) + " ]; do sh -c true; i=$((i+1)); done";
  for (auto _ : state) spawnWait({"sh", "-c", loop}, gRepo);
}

// Processes that only sleep, children of this program (not of brisko), ended when it goes.
class IdleProcesses {
 public:
  explicit IdleProcesses(int n) {
    for (int i = 0; i < n; ++i) {
      const pid_t pid = fork();
      if (pid < 0) {
        std::perror("fork");
        break;
      }
      if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        for (;;) pause();
      }
      pids_.push_back(pid);
    }
  }
  ~IdleProcesses() {
    for (pid_t pid : pids_) kill(pid, SIGKILL);
    for (pid_t pid : pids_) waitpid(pid, nullptr, 0);
  }
  IdleProcesses(const IdleProcesses&) = delete;
  IdleProcesses& operator=(const IdleProcesses&) = delete;

 private:
  std::vector<pid_t> pids_;
};

void registerPair(const std::string& suffix) {
  benchmark::RegisterBenchmark(("BM_BriskoRun100" + suffix).c_str(), BM_BriskoRun100)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime()
      ->Repetitions(5);
  benchmark::RegisterBenchmark(("BM_Sh100" + suffix).c_str(), BM_Sh100)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime()
      ->Repetitions(5);
}

// One run of each, as the benchmarks above time them.
void briskoRun() {
  std::filesystem::remove(gHome + "/.brisko/runs.json");
  spawnWait({BRISKO_BINARY, "run"}, gRepo);
}

void shLoop() {
  spawnWait({"sh", "-c", "i=0; while [ $i -lt " + std::to_string(kChecks) + " ]; do sh -c true; i=$((i+1)); done"}, gRepo);
}

// The ratio of the medians, and the median ratio of interleaved pairs taken now (what
// holds on a machine whose speed drifts).
void printRatio(MedianReporter& reporter, const std::string& suffix, const char* setting) {
  double b = reporter.medians["BM_BriskoRun100" + suffix], s = reporter.medians["BM_Sh100" + suffix];
  if (b > 0 && s > 0) {
    // A pair's ratio moves by a fifth either way on a shared machine: the median of many
    // is what holds.
    const double paired = pairedRatio(kPairs, briskoRun, shLoop);
    std::printf(
        "run%s: brisko run of %d checks median %.1f ms, sh with %d sh -c median %.1f ms, ratio %.2fx "
        "(%.2fx over %d interleaved pairs)\n",
        setting, kChecks, b, kChecks, s, b / s, paired, kPairs);
  }
}

}  // namespace

int main(int argc, char** argv) {
  setUp();
  const std::string busy = "_" + std::to_string(kIdleProcesses) + "idle";
  registerPair("");
  registerPair(busy);
  benchmark::Initialize(&argc, argv);
  MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter, "^BM_[A-Za-z]+100/");
  printRatio(reporter, "", "");
  {
    IdleProcesses idle(kIdleProcesses);
    benchmark::RunSpecifiedBenchmarks(&reporter, busy + "/");
    const std::string setting = " with " + std::to_string(kIdleProcesses) + " idle processes";
    printRatio(reporter, busy, setting.c_str());
  }
  std::filesystem::remove_all(std::filesystem::path(gRepo).parent_path());
  benchmark::Shutdown();
  return 0;
}
