// A benchmark's own folder, and the private home the programs it starts run with.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "base/fs.h"

// A new folder under $TMPDIR named prefix + random text; a benchmark that cannot make it
// ends.
inline std::string makeBenchFolder(std::string_view prefix) {
  auto made = brisko::fs::makeTempDir(prefix);
  if (!made) {
    std::fprintf(stderr, "%s\n", made.error().message().c_str());
    std::exit(1);
  }
  return *made;
}

// HOME, for this process and every program it starts, is home (made if missing), with a
// global git config of its own, no system one, and no update check or telemetry.
inline void usePrivateHome(const std::string& home) {
  std::filesystem::create_directories(home);
  setenv("HOME", home.c_str(), 1);
  // A real empty file: as root, `git config --global` would replace /dev/null itself.
  const std::string gitConfig = home + "/.gitconfig";
  std::ofstream(gitConfig).close();
  setenv("GIT_CONFIG_GLOBAL", gitConfig.c_str(), 1);
  setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
  setenv("BRISKO_NO_UPDATE_CHECK", "1", 1);
  setenv("BRISKO_NO_TELEMETRY", "1", 1);
}
