// Builds git histories with chosen authors and dates for the history analytics tests.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/file_lock.h"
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

// One commit of a scripted history: `files` each get a line appended.
struct HistoryCommit {
  std::string author;
  long long unixTime;  // author and committer date
  std::vector<std::string> files;
};

// The history as one git fast-import stream, committed as commitAs would.
inline std::string fastImportStream(const std::vector<HistoryCommit>& commits) {
  std::map<std::string, std::string> content;
  int serial = 0;
  auto data = [](const std::string& s) { return "data " + std::to_string(s.size()) + "\n" + s + "\n"; };
  std::string out;
  for (const auto& c : commits) {
    const std::string when = std::to_string(c.unixTime) + " +0000";
    out += "commit refs/heads/main\n";
    out += "author " + c.author + " <" + kGitEmail + "> " + when + "\n";
    out += "committer " + std::string(kGitName) + " <" + kGitEmail + "> " + when + "\n";
    out += data("change by " + c.author + "\n");
    for (const auto& f : c.files) {
      content[f] += "change " + std::to_string(++serial) + "\n";
      out += "M 100644 inline " + f + "\n" + data(content[f]);
    }
  }
  return out;
}

// A repository holding `commits` on main, checked out, made once per build: the first
// test process to ask imports it into the build folder (under a lock); every test copies
// that. Returns the copy.
inline TempDir copyOfHistory(const std::vector<HistoryCommit>& commits) {
  const std::string stream = fastImportStream(commits);
  const std::string root = std::filesystem::path(BRISKO_BINARY).parent_path().string() + "/test-cache";
  const std::string cached = root + "/history-" + std::to_string(std::hash<std::string>{}(stream));
  TempDir into("brisko-repo-");
  EXPECT_TRUE(fs::mkdirAll(root, 0755).has_value());
  if (!std::filesystem::exists(cached + "/.git/HEAD")) {
    auto lock = fs::FileLock::acquire(root + "/.lock");
    EXPECT_TRUE(lock.has_value()) << lock.error().message();
    if (!std::filesystem::exists(cached + "/.git/HEAD")) {
      // Made beside its final place, so that the rename stays on one file system.
      const std::string fresh = root + "/importing-" + std::to_string(::getpid());
      std::filesystem::remove_all(fresh);
      EXPECT_TRUE(fs::mkdirAll(fresh, 0755).has_value());
      auto git = [&](std::vector<std::string> args, std::optional<std::string> in) {
        proc::Options o;
        o.argv = {"git"};
        o.argv.insert(o.argv.end(), args.begin(), args.end());
        o.dir = fresh;
        o.envMode = proc::EnvMode::Exact;
        o.env = gitEnv();
        const char* path = std::getenv("PATH");
        o.env.emplace_back("PATH", path ? path : "/usr/bin:/bin");
        o.env.emplace_back("HOME", fresh);
        o.stdinData = std::move(in);
        o.timeout = std::chrono::seconds(120);
        auto r = proc::run(o);
        EXPECT_TRUE(r.ok()) << args[0] << ": " << r.describe() << "\n" << r.out;
      };
      git({"init", "-q", "-b", "main"}, std::nullopt);
      git({"fast-import", "--quiet"}, stream);
      git({"reset", "-q", "--hard"}, std::nullopt);
      // Published whole: a folder at `cached` is always complete.
      std::filesystem::rename(fresh, cached);
    }
  }
  std::error_code ec;
  std::filesystem::copy(cached, into.path(), std::filesystem::copy_options::recursive, ec);
  EXPECT_FALSE(ec) << "copy " << cached << ": " << ec.message();
  return into;
}

}  // namespace brisko::testkit
