// What a run in a private clone of the working tree costs ("workspace: clone", the line
// every converted pipeline has): a one-check pipeline run by `brisko run` in a repository
// the size and shape of a mid-sized JavaScript project (about 250 tracked files, 2,000
// commits, 285 tags, an uncommitted edit, a staged and an untracked file, and 2,000 ignored
// files under node_modules), against a plain local clone of the same repository
// (`git clone -q --shared . T && rm -rf T`). Prints the ratio of the medians and the
// median ratio of interleaved pairs; the target is at most 1.5x.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench_folder.h"
#include "median_reporter.h"
#include "spawn_wait.h"

namespace {

constexpr int kPairs = 41;
constexpr int kCommits = 2000;
constexpr int kTagEvery = 7;
constexpr int kIgnored = 2000;

std::string gRepo;
std::string gHome;

void write(const std::string& path, const std::string& text) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path) << text;
}

// The history as a fast-import stream: every file in the first commit, then three files
// changed by each commit, a tag every seventh.
std::string history() {
  std::vector<std::string> files;
  const std::pair<const char*, int> folders[] = {{"lib", 12},      {"lib/router", 4},      {"test", 110},
                                                 {"test/acceptance", 40}, {"examples", 70}, {"benchmarks", 4}};
  for (const auto& [folder, n] : folders) {
    for (int i = 0; i < n; ++i) files.push_back(std::string(folder) + "/f" + std::to_string(i) + ".js");
  }
  for (const char* f : {"package.json", "Readme.md", "History.md", "LICENSE", "index.js", ".eslintrc.yml"}) {
    files.emplace_back(f);
  }
  std::mt19937 rng(1);
  std::vector<std::string> content;
  for (const std::string& f : files) {
    content.push_back("// " + f + "\n");
    for (int i = 0, n = 20 + static_cast<int>(rng() % 580); i < n; ++i) content.back() += "exports.x = 1;\n";
  }
  std::string out;
  auto blob = [&](const std::string& data) { out += "data " + std::to_string(data.size()) + "\n" + data + "\n"; };
  for (int c = 0; c < kCommits; ++c) {
    out += "commit refs/heads/main\nmark :" + std::to_string(c + 1) + "\n";
    out += "committer Bench <bench@brisko.example> " + std::to_string(1300000000 + c * 1000) + " +0000\n";
    blob("commit " + std::to_string(c));
    if (c > 0) out += "from :" + std::to_string(c) + "\n";
    for (size_t k = 0; k < (c == 0 ? files.size() : 3); ++k) {
      const size_t i = c == 0 ? k : rng() % files.size();
      if (c > 0) content[i] += "exports.y" + std::to_string(c) + " = 2;\n";
      out += "M 100644 inline " + files[i] + "\n";
      blob(content[i]);
    }
    out += "\n";
    if (c > 0 && c % kTagEvery == 0) out += "reset refs/tags/v" + std::to_string(c) + "\nfrom :" + std::to_string(c + 1) + "\n\n";
  }
  return out;
}

void setUp() {
  const std::string base = makeBenchFolder("brisko-clone-bench-");
  gRepo = base + "/app";
  gHome = base + "/home";
  std::filesystem::create_directories(gRepo);
  usePrivateHome(gHome);
  spawnWait({"git", "init", "-q", "-b", "main"}, gRepo);
  write(base + "/history", history());
  if (spawnWait({"git", "fast-import", "--quiet"}, gRepo, base + "/history") != 0 ||
      spawnWait({"git", "checkout", "-q", "-f", "main"}, gRepo) != 0) {
    std::fprintf(stderr, "clone_run_bench: the repository could not be made\n");
    std::exit(1);
  }
  std::filesystem::remove(base + "/history");
  spawnWait({"git", "remote", "add", "origin", "https://git.example/app.git"}, gRepo);
  // The developer's work: an edit, a staged and an untracked file, and installed packages.
  write(gRepo + "/.gitignore", "node_modules/\n");
  std::ofstream(gRepo + "/lib/f1.js", std::ios::app) << "// edited\n";
  write(gRepo + "/lib/new.js", "exports.n = 1;\n");
  spawnWait({"git", "add", "lib/new.js"}, gRepo);
  write(gRepo + "/notes.txt", "untracked\n");
  for (int i = 0; i < kIgnored; ++i) {
    write(gRepo + "/node_modules/p" + std::to_string(i / 20) + "/f" + std::to_string(i) + ".js", "x\n");
  }
  write(gRepo + "/brisko.yml",
        "workspace: clone\nstages:\n  - name: test\n    checks:\n      - name: test-1\n        run: test -f "
        "package.json\n");
  if (spawnWait({BRISKO_BINARY, "run"}, gRepo) != 0) {
    std::fprintf(stderr, "clone_run_bench: brisko run of the bench pipeline failed\n");
    std::exit(1);
  }
}

void briskoRun() {
  std::filesystem::remove(gHome + "/.brisko/runs.json");  // keep the metrics file from growing
  std::filesystem::remove_all(gRepo + "/.brisko/logs");
  spawnWait({BRISKO_BINARY, "run"}, gRepo);
}

void plainClone() { spawnWait({"sh", "-c", "git clone -q --shared . ../T && rm -rf ../T"}, gRepo); }

void BM_CloneRun(benchmark::State& state) {
  for (auto _ : state) briskoRun();
}
BENCHMARK(BM_CloneRun)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5);

void BM_PlainClone(benchmark::State& state) {
  for (auto _ : state) plainClone();
}
BENCHMARK(BM_PlainClone)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5);

}  // namespace

int main(int argc, char** argv) {
  setUp();
  auto medians = runForMedians(&argc, argv);
  const double r = medians["BM_CloneRun"], c = medians["BM_PlainClone"];
  if (r > 0 && c > 0) {
    const double paired = pairedRatio(kPairs, briskoRun, plainClone);
    std::printf(
        "clone run: brisko run of one check in a clone median %.1f ms, git clone --shared and rm median %.1f ms, "
        "ratio %.2fx (%.2fx over %d interleaved pairs)\n",
        r, c, r / c, paired, kPairs);
  }
  std::filesystem::remove_all(std::filesystem::path(gRepo).parent_path());
  return 0;
}
