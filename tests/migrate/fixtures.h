// Fixture files of the converter tests: inputs and golden outputs under
// tests/fixtures/migrate, and the shared corpus of real CI files.
#pragma once

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/fs.h"
#include "base/glob.h"
#include "support/paths.h"

namespace brisko::migrate::testing {

inline std::string fixturePath(const std::string& rel) { return std::string(BRISKO_FIXTURES_DIR) + "/migrate/" + rel; }

inline std::string readText(const std::string& path) {
  auto text = fs::readFile(path);
  EXPECT_TRUE(text.has_value()) << path << ": " << (text ? "" : text.error().message());
  return text.value_or("");
}

// The files directly in a folder whose names end with the suffix, sorted.
inline std::vector<std::string> filesIn(const std::string& dir, const std::string& suffix = "") {
  auto found = fs::glob(dir + "/*");
  std::vector<std::string> out;
  for (const std::string& f : found.value_or(std::vector<std::string>{})) {
    if (fs::isFile(f) && f.ends_with(suffix)) out.push_back(f);
  }
  return out;
}

// Compares with the golden file; with BRISKO_UPDATE_GOLDEN=1 the golden file is rewritten.
inline void expectGolden(const std::string& goldenPath, const std::string& actual) {
  const char* update = std::getenv("BRISKO_UPDATE_GOLDEN");
  if (update != nullptr && std::string(update) == "1") {
    ASSERT_TRUE(fs::writeFileAtomic(goldenPath, actual).has_value()) << goldenPath;
    return;
  }
  EXPECT_EQ(readText(goldenPath), actual) << "golden file " << goldenPath;
}

}  // namespace brisko::migrate::testing
