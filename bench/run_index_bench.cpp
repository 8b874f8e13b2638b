// What the index of past runs adds to a run: `brisko run` of a detected project with two
// checks, with BRISKO_VECTOR_INDEX=1 over a full index (5,000 records of about 3 KB, as
// real failure outputs make them) and without indexing. Prints the ratio of the two
// medians; the target is at most 1.3x.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/fs.h"
#include "base/process.h"
#include "heal/vector.h"
#include "median_reporter.h"

namespace {

using namespace brisko;

constexpr int kRecords = 5000;

// The bench's folder: the repository, its tool and the home folder; removed at the end.
std::string gScratch;

std::string repoDir() { return gScratch + "/repo"; }
std::string homeDir() { return gScratch + "/home"; }

proc::Options briskoRun(bool indexed) {
  proc::Options o;
  o.argv = {BRISKO_BINARY, "run"};
  o.dir = repoDir();
  o.envMode = proc::EnvMode::Overlay;
  o.env = {{"HOME", homeDir()},
           {"PATH", gScratch + "/bin:" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin")},
           {"GIT_CONFIG_GLOBAL", homeDir() + "/.gitconfig"},
           {"GIT_CONFIG_NOSYSTEM", "1"},
           {"BRISKO_NO_UPDATE_CHECK", "1"},
           {"BRISKO_NO_TELEMETRY", "1"},
           {"BRISKO_VENDOR_API_URL", "http://127.0.0.1:9"},
           {"BRISKO_VECTOR_INDEX", indexed ? "1" : ""}};
  o.tailLimit = 4096;
  return o;
}

void runOrDie(const proc::Options& o) {
  proc::Result r = proc::run(o);
  if (!r.ok()) {
    std::fprintf(stderr, "bench: %s: %s\n%s\n", o.argv[0].c_str(), r.describe().c_str(), r.out.c_str());
    std::exit(1);
  }
}

// Failure outputs of a few hundred words each, embedded as a run embeds them.
std::string fullIndex() {
  static const char* const kWords[] = {"error",  "failed", "cannot", "find",      "module", "package", "test",
                                       "timeout", "expected", "got", "panic",     "undefined", "reference",
                                       "npm",    "go",     "build",  "src/app.ts", "line",   "at",      "warning"};
  std::mt19937 rng(7);
  std::vector<heal::vectorDoc> docs;
  docs.reserve(kRecords);
  for (int i = 0; i < kRecords; ++i) {
    heal::RunRecord r;
    r.Status = r.Outcome = "failed";
    r.Stage = r.Command = "/repo/test";
    r.ExitCode = 1;
    for (int w = 0; w < 300; ++w) r.Stderr += std::string(kWords[rng() % std::size(kWords)]) + " ";
    r.Stderr += fmt::format("#{}", i);
    r.Timestamp = std::chrono::system_clock::now();
    std::vector<float> vec = heal::hashEmbed(r.Stderr);
    docs.push_back({std::move(r), std::move(vec)});
  }
  return heal::encodeDocs(docs);
}

void setUp() {
  auto dir = fs::makeTempDir("brisko-bench-run-index-");
  if (!dir) {
    std::fprintf(stderr, "bench: %s\n", dir.error().message().c_str());
    std::exit(1);
  }
  gScratch = *dir;
  const std::string repo = repoDir(), home = homeDir();
  (void)fs::mkdirAll(repo);
  (void)fs::mkdirAll(gScratch + "/bin");
  (void)fs::mkdirAll(home + "/.brisko/vector");
  (void)fs::writeFileAtomic(home + "/.gitconfig", "");
  // The project's tool: a check that passes at once, so the run's own cost shows.
  (void)fs::writeFileAtomic(gScratch + "/bin/go", "#!/bin/sh\nexit 0\n", 0755);
  (void)fs::writeFileAtomic(repo + "/go.mod", "module example.com/bench\n\ngo 1.22\n");
  (void)fs::writeFileAtomic(repo + "/main.go", "package main\n\nfunc main() {}\n");
  const std::string index = fullIndex();
  (void)fs::writeFileAtomic(home + "/.brisko/vector/index.json", index);
  std::printf("index: %d records, %.1f MB\n", kRecords, static_cast<double>(index.size()) / 1e6);

  proc::Options git = briskoRun(false);
  for (std::vector<std::string> argv : {std::vector<std::string>{"git", "init", "-q", "-b", "main"},
                                        std::vector<std::string>{"git", "add", "-A"},
                                        std::vector<std::string>{"git", "-c", "user.name=bench", "-c",
                                                                 "user.email=bench@brisko.example", "commit", "-q",
                                                                 "-m", "bench"}}) {
    git.argv = std::move(argv);
    runOrDie(git);
  }
  // The first indexed run takes over a file it did not write: timed runs are later ones.
  runOrDie(briskoRun(true));
}

void timeRun(benchmark::State& state, bool indexed) {
  const proc::Options o = briskoRun(indexed);
  for (auto _ : state) {
    state.PauseTiming();
    (void)fs::removeAll(homeDir() + "/.brisko/runs.json");  // keep the metrics file from growing
    state.ResumeTiming();
    proc::Result r = proc::run(o);
    if (!r.ok()) {
      state.SkipWithError(("brisko run failed: " + r.describe()).c_str());
      return;
    }
  }
}

void BM_RunWithIndex5000(benchmark::State& state) { timeRun(state, true); }
BENCHMARK(BM_RunWithIndex5000)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(9);

void BM_RunWithoutIndex(benchmark::State& state) { timeRun(state, false); }
BENCHMARK(BM_RunWithoutIndex)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(9);

}  // namespace

int main(int argc, char** argv) {
  setUp();
  // The two take turns, so a machine that slows down or speeds up meanwhile moves both
  // medians alike; flags given on the command line still come after and win.
  std::string interleave = "--benchmark_enable_random_interleaving=true";
  std::vector<char*> args(argv, argv + argc);
  args.insert(args.begin() + 1, interleave.data());
  int count = static_cast<int>(args.size());
  auto medians = runForMedians(&count, args.data());
  const double with = medians["BM_RunWithIndex5000"], without = medians["BM_RunWithoutIndex"];
  if (with > 0 && without > 0) {
    std::printf("run index: brisko run with a %d-record index median %.1f ms, without indexing %.1f ms, ratio %.2fx\n",
                kRecords, with, without, with / without);
  }
  (void)fs::removeAll(gScratch);
  return 0;
}
