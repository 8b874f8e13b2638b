// A long migrated bash step as a run runs it: a 300 KB script, written by the converters'
// script writer under a bash source's rule and run by the run's own shell path, against
// `bash script.sh` of the same script. Prints the ratio of the two medians, and the median
// ratio of interleaved pairs (what holds on a machine whose speed drifts); the target is
// at most 1.5x.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/context.h"
#include "median_reporter.h"
#include "migrate/shell_rules.h"
#include "migrate/shell_script.h"
#include "pipeline/run_support.h"

extern char** environ;

namespace {

std::string gDir;
std::string gScript;   // the script as its source holds it
std::string gCommand;  // the check's command, as the converter writes it

void setUp() {
  std::string base = std::filesystem::temp_directory_path() / "brisko-step-bench-XXXXXX";
  if (!mkdtemp(base.data())) {
    std::perror("mkdtemp");
    std::exit(1);
  }
  gDir = base;
  // Cheap lines, so the cost of reading the script shows rather than hidden behind work.
  for (int i = 0; gScript.size() < 300 * 1024; ++i) {
    gScript += "n=$((n + 1)); : \"line " + std::to_string(i) + " of a long generated step, padded\"\n";
  }
  gScript += "[ \"$n\" -gt 0 ]\n";
  std::ofstream(gDir + "/script.sh") << gScript;
  using namespace brisko::migrate;
  gCommand = convertScript(gScript, shellRule(ScriptSource::GitHubBash)).run;
}

bool runMigratedStep() {
  return brisko::pipeline::runShellCmd(brisko::Context::background(), gDir, gCommand, {}, {}).passed;
}

void runBashScript() {
  std::string bash = "bash", file = gDir + "/script.sh";
  char* argv[] = {bash.data(), file.data(), nullptr};
  pid_t pid;
  if (posix_spawnp(&pid, "bash", nullptr, nullptr, argv, environ) != 0) std::exit(1);
  int status = 0;
  waitpid(pid, &status, 0);
}

void BM_MigratedStep(benchmark::State& state) {
  for (auto _ : state) {
    if (!runMigratedStep()) state.SkipWithError("the migrated step failed");
  }
}
BENCHMARK(BM_MigratedStep)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5);

void BM_BashScript(benchmark::State& state) {
  for (auto _ : state) runBashScript();
}
BENCHMARK(BM_BashScript)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5);

}  // namespace

int main(int argc, char** argv) {
  setUp();
  benchmark::Initialize(&argc, argv);
  MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  double step = reporter.medians["BM_MigratedStep"], bash = reporter.medians["BM_BashScript"];
  if (step > 0 && bash > 0) {
    const double paired = pairedRatio(30, runMigratedStep, runBashScript);
    std::printf(
        "migrated step: %zu KB bash step median %.1f ms, bash script.sh median %.1f ms, ratio %.2fx "
        "(%.2fx over 30 interleaved pairs)\n",
        gScript.size() / 1024, step, bash, step / bash, paired);
  }
  std::filesystem::remove_all(gDir);
  benchmark::Shutdown();
  return 0;
}
