// What masking costs a deploy that prints a great deal: `deploy::Deploy` of a target whose
// tool prints 100 MB of log lines, with ten secret values that share a prefix registered
// (as deploy tokens of one platform do: "sk_live_..."), against the same deploy with
// nothing to mask. The output names the prefix now and then, as tools print a token's
// first characters, and holds one of the values twice. Prints the ratio of the two
// medians and the median ratio of interleaved pairs; the target is at most 1.2x.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/context.h"
#include "base/mask.h"
#include "deploy/deploy.h"
#include "bench_folder.h"
#include "median_reporter.h"

namespace {

using namespace brisko;

constexpr size_t kOutputBytes = size_t{100} << 20;
constexpr int kSecrets = 10;
constexpr int kPairs = 21;

std::string gDir;
deploy::Vars gSecrets;  // secret-looking names: each value is masked
deploy::Vars gPlain;    // the same values under plain names: nothing is masked

std::string logOutput(const std::vector<std::string>& values) {
  static const char* const kWords[] = {"info",    "upload",  "static/assets/chunk-", "sha256:", "ok",
                                       "Deploying", "service", "build", "step", "layer", "pushing", "cache",
                                       "hit",     "done",    "token"};
  std::mt19937 rng(7);
  std::string out;
  out.reserve(kOutputBytes + 256);
  for (size_t line = 0; out.size() < kOutputBytes; ++line) {
    out += fmt::format("2024-01-02T03:04:{:02}.{:03}Z  {}  {}{:06x}.js  {}.{} KB  {} {}\n", line % 60, line % 1000,
                       kWords[line % 15], kWords[(line * 7) % 15], rng() & 0xffffff, rng() % 900, rng() % 10,
                       kWords[(line * 3) % 15], line % 100 == 0 ? "using key sk_live_4f2a****" : "ok");
    if (line == 1000 || line == 500000) out += "token " + values[3] + "\n";
  }
  return out;
}

void setUp() {
  const std::string base = makeBenchFolder("brisko-mask-bench-");
  gDir = base;
  std::mt19937 rng(11);
  static const char kAlnum[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::vector<std::string> values;
  for (int i = 0; i < kSecrets; ++i) {
    std::string v = "sk_live_";
    for (int k = 0; k < 24; ++k) v += kAlnum[rng() % 62];
    values.push_back(v);
    gSecrets[fmt::format("DEPLOY_SECRET_{}", i)] = v;
    gPlain[fmt::format("DEPLOY_VALUE_{}", i)] = v;
  }
  std::ofstream(gDir + "/output.log") << logOutput(values);
  // The target's tool, first on PATH: prints the log.
  std::filesystem::create_directories(gDir + "/bin");
  std::ofstream(gDir + "/bin/railway") << "#!/bin/sh\nexec /bin/cat " << gDir << "/output.log\n";
  std::filesystem::permissions(gDir + "/bin/railway", std::filesystem::perms::owner_all);
  const char* path = std::getenv("PATH");
  setenv("PATH", (gDir + "/bin:" + (path ? path : "/usr/bin:/bin")).c_str(), 1);
}

// One deploy; the mask registry holds what the deploy registers, and only for it.
bool deployWith(const deploy::Vars& vars) {
  mask::reset();
  deploy::Result r = deploy::Deploy(Context::background(), "railway", gDir, vars);
  mask::reset();
  return r.Success && r.Output.size() > 1000;
}

void BM_DeployTenSecrets(benchmark::State& state) {
  for (auto _ : state) {
    if (!deployWith(gSecrets)) state.SkipWithError("the deploy failed");
  }
}
BENCHMARK(BM_DeployTenSecrets)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5);

void BM_DeployNothingToMask(benchmark::State& state) {
  for (auto _ : state) {
    if (!deployWith(gPlain)) state.SkipWithError("the deploy failed");
  }
}
BENCHMARK(BM_DeployNothingToMask)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5);

}  // namespace

int main(int argc, char** argv) {
  setUp();
  auto medians = runForMedians(&argc, argv);
  const double masked = medians["BM_DeployTenSecrets"], plain = medians["BM_DeployNothingToMask"];
  if (masked > 0 && plain > 0) {
    const double paired = pairedRatio(kPairs, [] { deployWith(gSecrets); }, [] { deployWith(gPlain); });
    std::printf(
        "deploy mask: %zu MB of output with %d secrets sharing a prefix median %.1f ms, with nothing to mask "
        "%.1f ms, ratio %.2fx (%.2fx over %d interleaved pairs)\n",
        kOutputBytes >> 20, kSecrets, masked, plain, masked / plain, paired, kPairs);
  }
  std::filesystem::remove_all(gDir);
  return 0;
}
