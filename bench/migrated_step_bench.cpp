// A long migrated bash step as a run runs it: a 300 KB script, written by the converters'
// script writer under a bash source's rule and run by the run's own shell path, against
// `bash script.sh` of the same script. Then the whole of it: `brisko run` of the pipeline
// file `brisko migrate` writes for a GitHub workflow holding that step (about 350 KB, read
// by the run before the step starts). Prints the ratio of the two medians, and the median
// ratio of interleaved pairs (what holds on a machine whose speed drifts); the target is
// at most 1.5x for both.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/context.h"
#include "bench_folder.h"
#include "median_reporter.h"
#include "migrate/shell_rules.h"
#include "migrate/shell_script.h"
#include "pipeline/run_support.h"
#include "spawn_wait.h"


namespace {

std::string gDir;
std::string gScript;   // the script as its source holds it
std::string gCommand;  // the check's command, as the converter writes it
std::string gRepo;     // a repository whose brisko.yml holds the migrated step


// The repository: the workflow, the pipeline file `brisko migrate` writes for it, one commit.
void setUpRepo() {
  gRepo = gDir + "/repo";
  std::filesystem::create_directories(gRepo + "/.github/workflows");
  std::string workflow =
      "name: ci\non: push\njobs:\n  build:\n    runs-on: ubuntu-latest\n    steps:\n      - name: long\n"
      "        shell: bash\n        run: |\n";
  for (size_t at = 0; at < gScript.size();) {
    const size_t nl = gScript.find('\n', at);
    workflow += "          " + gScript.substr(at, nl - at) + "\n";
    at = nl + 1;
  }
  std::ofstream(gRepo + "/.github/workflows/ci.yml") << workflow;
  usePrivateHome(gDir + "/home");
  spawnWait({"git", "init", "-q", "-b", "main"}, gRepo);
  if (spawnWait({BRISKO_BINARY, "migrate", ".github/workflows/ci.yml"}, gRepo) != 0) {
    std::fprintf(stderr, "migrated_step_bench: brisko migrate failed\n");
    std::exit(1);
  }
  spawnWait({"git", "add", "-A"}, gRepo);
  spawnWait({"git", "-c", "user.name=bench", "-c", "user.email=bench@brisko.example", "commit", "-q", "-m", "bench"},
            gRepo);
}

// The run records itself in a history that grows by a few hundred records over the bench,
// as a user's does; what a full history costs is run_bench's to tell.
bool runPipeline() { return spawnWait({BRISKO_BINARY, "run"}, gRepo) == 0; }

// The same pipeline without `workspace: clone`, run in the repository itself: what the
// run costs apart from making its clone.
std::string gRepoInPlace;
bool runPipelineInPlace() { return spawnWait({BRISKO_BINARY, "run"}, gRepoInPlace) == 0; }

void setUpInPlace() {
  gRepoInPlace = gDir + "/in-place";
  spawnWait({"git", "clone", "-q", gRepo, gRepoInPlace}, "");
  const std::string file = gRepoInPlace + "/brisko.yml";
  std::ifstream in(file);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string key = "workspace: clone\n";
  const size_t at = text.find(key);
  if (at == std::string::npos) {
    std::fprintf(stderr, "migrated_step_bench: the migrated pipeline has no workspace key\n");
    std::exit(1);
  }
  text.erase(at, key.size());
  std::ofstream(file) << text;
  spawnWait({"git", "-c", "user.name=bench", "-c", "user.email=bench@brisko.example", "commit", "-q", "-am", "in place"},
            gRepoInPlace);
}

void setUp() {
  const std::string base = makeBenchFolder("brisko-step-bench-");
  gDir = base;
  // Cheap lines, so the cost of reading the script shows rather than hidden behind work.
  for (int i = 0; gScript.size() < 300 * 1024; ++i) {
    gScript += "n=$((n + 1)); : \"line " + std::to_string(i) + " of a long generated step, padded\"\n";
  }
  gScript += "[ \"$n\" -gt 0 ]\n";
  std::ofstream(gDir + "/script.sh") << gScript;
  using namespace brisko::migrate;
  gCommand = convertScript(gScript, shellRule(ScriptSource::GitHubBash)).run;
  setUpRepo();
  setUpInPlace();
  if (!runPipeline() || !runPipelineInPlace()) {
    std::fprintf(stderr, "migrated_step_bench: brisko run of the migrated pipeline failed\n");
    std::exit(1);
  }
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

void BM_BriskoRunStep(benchmark::State& state) {
  for (auto _ : state) {
    if (!runPipeline()) state.SkipWithError("the run failed");
  }
}
BENCHMARK(BM_BriskoRunStep)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5);

void BM_BriskoRunInPlace(benchmark::State& state) {
  for (auto _ : state) {
    if (!runPipelineInPlace()) state.SkipWithError("the run failed");
  }
}
BENCHMARK(BM_BriskoRunInPlace)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5);

void BM_BashScript(benchmark::State& state) {
  for (auto _ : state) runBashScript();
}
BENCHMARK(BM_BashScript)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5);

}  // namespace

int main(int argc, char** argv) {
  setUp();
  auto medians = runForMedians(&argc, argv);
  const double step = medians["BM_MigratedStep"], bash = medians["BM_BashScript"];
  const double run = medians["BM_BriskoRunStep"];
  if (step > 0 && bash > 0) {
    const double paired = pairedRatio(30, runMigratedStep, runBashScript);
    std::printf(
        "migrated step: %zu KB bash step median %.1f ms, bash script.sh median %.1f ms, ratio %.2fx "
        "(%.2fx over 30 interleaved pairs)\n",
        gScript.size() / 1024, step, bash, step / bash, paired);
  }
  if (run > 0 && bash > 0) {
    const double paired = pairedRatio(30, runPipeline, runBashScript);
    std::printf(
        "migrated pipeline: brisko run of the %zu KB pipeline file median %.1f ms, bash script.sh median %.1f ms, "
        "ratio %.2fx (%.2fx over 30 interleaved pairs)\n",
        static_cast<size_t>(std::filesystem::file_size(gRepo + "/brisko.yml") / 1024), run, bash, run / bash, paired);
  }
  const double inPlace = medians["BM_BriskoRunInPlace"];
  if (inPlace > 0 && bash > 0) {
    const double paired = pairedRatio(30, runPipelineInPlace, runBashScript);
    std::printf(
        "migrated pipeline in place (no workspace: clone): brisko run median %.1f ms, ratio %.2fx "
        "(%.2fx over 30 interleaved pairs); the clone adds %.1f ms\n",
        inPlace, inPlace / bash, paired, run - inPlace);
  }
  std::filesystem::remove_all(gDir);
  return 0;
}
