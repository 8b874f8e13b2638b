// brisko index on real-sized trees: the project's own checkout and a generated
// TypeScript tree of 20,000 files, through the built binary (what a user waits for)
// and in-process (the index alone, without process start and git).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <fmt/format.h>

#include "base/fs.h"
#include "base/paths.h"
#include "base/process.h"
#include "intel/codeintel.h"

namespace {

using brisko::fs::joinPath;

constexpr int kFolders = 200;
constexpr int kFilesPerFolder = 100;

// A module: relative imports of siblings, a parent-folder module and a folder index,
// a package import, exports of each kind and some branching.
std::string moduleText(int folder, int file) {
  std::string s;
  s += fmt::format("import {{ f{0} }} from './m{0}';\n", (file + 1) % kFilesPerFolder);
  s += fmt::format("import {{ f{0} }} from './m{0}';\n", (file + 7) % kFilesPerFolder);
  s += fmt::format("import * as other from '../d{}';\n", (folder + 1) % kFolders);
  s += fmt::format("import {{ shared }} from '../d{}/m0';\n", (folder + 3) % kFolders);
  s += "import React from 'react';\n\n";
  s += fmt::format("export interface Props{} {{ id: number; name: string }}\n", file);
  s += fmt::format("export type Kind{} = 'a' | 'b';\n", file);
  s += fmt::format("export const LIMIT_{} = {};\n\n", file, file * 3);
  s += fmt::format("export function f{}(p: Props{}): number {{\n", file, file);
  for (int i = 0; i < 6; ++i) {
    s += fmt::format("  if (p.id > {}) {{\n", i);
    s += "    for (let i = 0; i < p.id; i++) { p.id -= i % 2 === 0 ? 1 : 2; }\n";
    s += "  }\n";
  }
  s += "  try { return p.id; } catch (e) { return 0; }\n}\n\n";
  s += fmt::format("export default class Widget{} {{\n  render() {{ return null; }}\n}}\n", file);
  return s;
}

// A temporary folder removed when the program ends.
struct ScratchDir {
  std::string path;
  ~ScratchDir() {
    if (!path.empty()) (void)brisko::fs::removeAll(path);
  }
};

const std::string& tsTree() {
  static const ScratchDir root{[] {
    auto dir = brisko::fs::makeTempDir("brisko-bench-ts-");
    if (!dir) {
      std::fprintf(stderr, "bench: %s\n", dir.error().message().c_str());
      std::exit(1);
    }
    for (int d = 0; d < kFolders; ++d) {
      std::string folder = joinPath(*dir, fmt::format("src/d{}", d));
      (void)brisko::fs::mkdirAll(folder);
      for (int f = 0; f < kFilesPerFolder; ++f) {
        (void)brisko::fs::writeFileAtomic(joinPath(folder, fmt::format("m{}.ts", f)), moduleText(d, f));
      }
      (void)brisko::fs::writeFileAtomic(joinPath(folder, "index.ts"), "export * from './m0';\n");
    }
    // Folders the index never enters.
    for (const char* skipped : {"node_modules/dep", "dist"}) {
      std::string folder = joinPath(*dir, skipped);
      (void)brisko::fs::mkdirAll(folder);
      for (int f = 0; f < 500; ++f) {
        (void)brisko::fs::writeFileAtomic(joinPath(folder, fmt::format("x{}.js", f)), "export const x = 1;\n");
      }
    }
    return *dir;
  }()};
  return root.path;
}

const std::string& emptyHome() {
  static const ScratchDir home{brisko::fs::makeTempDir("brisko-bench-home-").value_or("")};
  return home.path;
}

// One run of the built binary; no token in a fresh home, so nothing is uploaded.
void runIndex(benchmark::State& state, const std::string& dir) {
  brisko::proc::Options o;
  o.argv = {BRISKO_BINARY, "index"};
  o.dir = dir;
  o.envMode = brisko::proc::EnvMode::Overlay;
  o.env = {{"HOME", emptyHome()},
           {"BRISKO_TOKEN", ""},
           {"BRISKO_NO_UPDATE_CHECK", "1"},
           {"BRISKO_NO_TELEMETRY", "1"},
           {"BRISKO_VENDOR_API_URL", "http://127.0.0.1:9"}};
  o.mergeOutput = false;
  for (auto _ : state) {
    auto r = brisko::proc::run(o);
    if (!r.ok()) {
      state.SkipWithError("brisko index failed");
      return;
    }
    benchmark::DoNotOptimize(r.out);
  }
}

void BM_IndexCommand_OwnSource(benchmark::State& state) { runIndex(state, BRISKO_SOURCE_DIR); }
BENCHMARK(BM_IndexCommand_OwnSource)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_IndexCommand_TypeScript20k(benchmark::State& state) { runIndex(state, tsTree()); }
BENCHMARK(BM_IndexCommand_TypeScript20k)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_BuildCodeIntel_TypeScript20k(benchmark::State& state) {
  const std::string& root = tsTree();
  for (auto _ : state) {
    auto ci = brisko::intel::BuildCodeIntel(root);
    if (!ci) {
      state.SkipWithError("BuildCodeIntel failed");
      return;
    }
    state.counters["files"] = static_cast<double>(ci->Stats.TotalFiles);
    state.counters["edges"] = static_cast<double>(ci->Stats.TotalEdges);
    benchmark::DoNotOptimize(ci);
  }
}
BENCHMARK(BM_BuildCodeIntel_TypeScript20k)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
