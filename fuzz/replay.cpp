// `fuzz_replay TARGET PATH...` runs one fuzz target over every file under the folders (or
// files) given, as libFuzzer would replay a corpus: a crash or an abort of the target fails
// the run. Folders that do not exist are skipped (the shared corpus lives outside the
// repository), but at least one input must be found.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "replay.h"

namespace {

namespace stdfs = std::filesystem;

const ReplayTarget* findTarget(std::string_view name) {
  for (std::size_t i = 0; i < kReplayTargetCount; ++i) {
    if (name == kReplayTargets[i].name) return &kReplayTargets[i];
  }
  return nullptr;
}

bool runFile(const ReplayTarget& target, const stdfs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "replay: cannot read %s\n", file.c_str());
    return false;
  }
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A copy of exactly the input's size, so reading past its end is caught.
  std::vector<std::uint8_t> bytes(data.begin(), data.end());
  target.run(bytes.data(), bytes.size());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const ReplayTarget* target = argc > 1 ? findTarget(argv[1]) : nullptr;
  if (target == nullptr) {
    std::fprintf(stderr, "usage: fuzz_replay TARGET PATH...\ntargets:");
    for (std::size_t i = 0; i < kReplayTargetCount; ++i) std::fprintf(stderr, " %s", kReplayTargets[i].name);
    std::fprintf(stderr, "\n");
    return 2;
  }
  std::size_t inputs = 0;
  bool ok = true;
  for (int i = 2; i < argc; ++i) {
    stdfs::path arg(argv[i]);
    std::error_code ec;
    if (stdfs::is_regular_file(arg, ec)) {
      ok = runFile(*target, arg) && ok;
      ++inputs;
      continue;
    }
    if (!stdfs::is_directory(arg, ec)) {
      std::printf("replay: %s: not present, skipped\n", argv[i]);
      continue;
    }
    std::vector<stdfs::path> files;
    for (const auto& e : stdfs::recursive_directory_iterator(arg, ec)) {
      if (e.is_regular_file()) files.push_back(e.path());
    }
    std::sort(files.begin(), files.end());
    for (const auto& f : files) {
      std::printf("replay: %s\n", f.c_str());
      std::fflush(stdout);  // the input a crash happened on is the last line printed
      ok = runFile(*target, f) && ok;
      ++inputs;
    }
  }
  std::printf("replay: %zu inputs\n", inputs);
  if (inputs == 0) {
    std::fprintf(stderr, "replay: no inputs found\n");
    return 1;
  }
  return ok ? 0 : 1;
}
