// Project detection on a monorepo-shaped tree of 100,000 files in 2,000 folders, against
// a plain sorted walk with the same depth limit and skip set. Scan should stay within
// 1.5x of the walk: one pass over the tree serves the whole marker table.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/fs.h"
#include "base/walk.h"
#include "detect/detect.h"

namespace {

using namespace brisko;

constexpr int kPackages = 200;
constexpr const char* kSubdirs[] = {"src", "test", "docs", "assets", "lib", "scripts", "config", "public", "types"};
constexpr int kFilesPerFolder = 50;  // 200 packages x 10 folders x 50 files = 100,000 files

// Plain writes: a synced atomic write per file would make generating 100,000 files slow.
void writeOrDie(const std::string& path, std::string_view content) {
  std::FILE* f = std::fopen(path.c_str(), "w");
  if (!f || std::fwrite(content.data(), 1, content.size(), f) != content.size() || std::fclose(f) != 0) {
    std::fprintf(stderr, "bench: cannot write %s\n", path.c_str());
    std::exit(1);
  }
}

void mkdirOrDie(const std::string& dir) {
  if (auto st = fs::mkdirAll(dir); !st) {
    std::fprintf(stderr, "bench: %s\n", st.error().message().c_str());
    std::exit(1);
  }
}

void fill(const std::string& dir, int count) {
  mkdirOrDie(dir);
  for (int i = 0; i < count; ++i) writeOrDie(fmt::format("{}/file{:03}.ts", dir, i), "export {}\n");
}

// packages/pkgNNN/{package.json, <9 folders>}, a few packages with other stacks' markers.
const std::string& tree() {
  static const std::string root = [] {
    auto tmp = fs::makeTempDir("brisko-detect-bench-");
    if (!tmp) std::exit(1);
    std::string r = *tmp;
    std::atexit([] { (void)fs::removeAll(tree()); });
    writeOrDie(r + "/package.json", R"({"workspaces": ["packages/*"]})");
    writeOrDie(r + "/turbo.json", R"({"tasks": {"build": {}}})");
    writeOrDie(r + "/pnpm-lock.yaml", "");
    writeOrDie(r + "/Dockerfile", "FROM node\n");
    for (int p = 0; p < kPackages; ++p) {
      const std::string pkg = fmt::format("{}/packages/pkg{:03}", r, p);
      mkdirOrDie(pkg);
      std::vector<std::pair<std::string, std::string>> markers = {
          {"package.json", R"({"scripts": {"build": "tsc", "test": "vitest"}, "dependencies": {"vite": "5"}})"}};
      if (p % 10 == 0) markers.emplace_back("go.mod", "module x\nrequire github.com/go-chi/chi v5\n");
      if (p % 5 == 0) markers.emplace_back("Dockerfile", "FROM scratch\n");
      if (p % 20 == 0) markers.emplace_back("requirements.txt", "fastapi==0.110\n");
      for (const auto& [name, content] : markers) writeOrDie(pkg + "/" + name, content);
      // The package folder holds its markers and sources up to 50 files, like each sub-folder.
      fill(pkg, kFilesPerFolder - static_cast<int>(markers.size()));
      for (const char* sub : kSubdirs) fill(pkg + "/" + sub, kFilesPerFolder);
    }
    return r;
  }();
  return root;
}

void BM_Scan(benchmark::State& state) {
  const std::string& root = tree();
  size_t projects = 0;
  for (auto _ : state) {
    auto found = detect::Scan(root);
    projects = found.size();
    benchmark::DoNotOptimize(found);
  }
  state.counters["projects"] = static_cast<double>(projects);
}

void BM_PlainWalk(benchmark::State& state) {
  const std::string& root = tree();
  fs::WalkOptions opts;
  opts.maxDepth = detect::kMaxScanDepth;
  opts.skipDirNames = detect::SkipDirNames();
  size_t files = 0;
  for (auto _ : state) {
    files = 0;
    (void)fs::walk(root, opts, [&](const std::string&, bool isDir, int) {
      files += !isDir;
      return fs::WalkAction::Continue;
    });
    benchmark::DoNotOptimize(files);
  }
  state.counters["files"] = static_cast<double>(files);
}

BENCHMARK(BM_PlainWalk)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Scan)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
