// Builds git histories with chosen authors and dates for the history analytics tests.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/fs.h"
#include "base/process.h"
#include "support/kit.h"

namespace brisko::testkit {

// Seconds since the Unix epoch, `days` days before now.
inline long long unixDaysAgo(int days) {
  using namespace std::chrono;
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count() - days * 86400LL;
}

// Writes `files` (appending a line to each, so every commit changes them) and commits
// them as `author` with author and committer date `unixTime`. git log --since filters
// on the committer date, so both are set.
inline void commitAs(TempRepo& repo, const std::string& author, long long unixTime,
                     const std::vector<std::string>& files) {
  static int serial = 0;
  for (const auto& f : files) {
    std::string old = fs::readFile(repo.file(f)).value_or("");
    repo.write(f, old + "change " + std::to_string(++serial) + "\n");
  }
  std::string date = "@" + std::to_string(unixTime) + " +0000";
  auto env = gitEnv(date);
  for (auto& [k, v] : env) {
    if (k == "GIT_AUTHOR_NAME") v = author;
  }
  const char* path = std::getenv("PATH");
  env.emplace_back("PATH", path ? path : "/usr/bin:/bin");
  env.emplace_back("HOME", repo.path());
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"git", "add", "-A"},
        std::vector<std::string>{"git", "commit", "-q", "--no-verify", "-m", "change by " + author}}) {
    proc::Options o;
    o.argv = args;
    o.dir = repo.path();
    o.envMode = proc::EnvMode::Exact;
    o.env = env;
    auto r = proc::run(o);
    ASSERT_TRUE(r.ok()) << args[1] << ": " << r.describe() << "\n" << r.out;
  }
}

}  // namespace brisko::testkit
