// A cloned repository whose files are FIFOs or links to /dev/zero: every command that reads
// repository files answers within seconds, and the ones that need such a file say why they
// cannot use it. brisko runs under a 1 GiB address-space limit here, so a reader that does
// follow /dev/zero fails the test instead of exhausting the machine.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/fs.h"
#include "base/process.h"
#include "support/kit.h"

namespace brisko::testkit {
namespace {

using namespace std::chrono_literals;

// 1 GiB. The sanitizer build reserves far more address space than that for its shadow
// memory, so there the sanitizer's own resident-memory limit stands in for ulimit -v.
constexpr const char* kMemoryLimit =
    kSanitized ? "export ASAN_OPTIONS=hard_rss_limit_mb=1024:$ASAN_OPTIONS" : "ulimit -v 1048576";
const std::string kMemoryBound = std::string(kMemoryLimit) + "; exec \"$0\" \"$@\"";

RunResult bounded(const std::vector<std::string>& args, const TempRepo& repo) {
  std::vector<std::string> argv = {"-c", kMemoryBound, BRISKO_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  return runBrisko({.args = argv, .dir = repo.path(), .timeout = 20s, .binary = "/bin/sh"});
}

struct Hostile {
  const char* name;
  std::function<void(const std::string& path)> make;
};

const std::vector<Hostile>& hostileKinds() {
  static const std::vector<Hostile> kinds = {
      {"link to /dev/zero", [](const std::string& p) { std::filesystem::create_symlink("/dev/zero", p); }},
      {"FIFO", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); }},
  };
  return kinds;
}

TEST(HostileFiles, PackageJsonDoesNotHangAnyCommand) {
  for (const auto& kind : hostileKinds()) {
    SCOPED_TRACE(kind.name);
    TempRepo repo;
    repo.write("README.md", "hello\n");
    kind.make(repo.file("package.json"));
    repo.commit("init");

    RunResult run = bounded({"run"}, repo);
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_NE(stripAnsi(run.out).find("No projects detected. Run: brisko init"), std::string::npos) << run.out;

    RunResult init = bounded({"init", "--yes"}, repo);
    EXPECT_FALSE(init.timedOut);
    EXPECT_EQ(init.exitCode, 0) << init.out << init.err;
    EXPECT_NE(stripAnsi(init.out).find("No supported stack detected."), std::string::npos) << init.out;
    EXPECT_FALSE(fs::exists(repo.file("brisko.yml")));

    RunResult scan = bounded({"scan"}, repo);
    EXPECT_FALSE(scan.timedOut);
    EXPECT_EQ(scan.exitCode, 0) << scan.out << scan.err;

    // The pre-push hook as git runs it, finding brisko on PATH.
    ASSERT_EQ(runBrisko({.args = {"install-hooks"}, .dir = repo.path()}).exitCode, 0);
    TempDir bin;
    bin.write("brisko", std::string("#!/bin/sh\n") + kMemoryLimit + "\nexec " + BRISKO_BINARY + " \"$@\"\n", 0755);
    TempDir home;
    proc::Options o;
    o.argv = {"/bin/sh", ".git/hooks/pre-push", "origin", "file:///remote.git"};
    o.dir = repo.path();
    o.envMode = proc::EnvMode::Exact;
    o.env = hermeticEnv();
    o.env.emplace_back("PATH", bin.path() + ":/usr/bin:/bin");
    o.env.emplace_back("HOME", home.path());
    o.stdinData = "refs/heads/main " + std::string(40, 'a') + " refs/heads/main " + std::string(40, '0') + "\n";
    o.timeout = 20s;
    auto hook = proc::run(o);
    EXPECT_FALSE(hook.timedOut);
    EXPECT_EQ(hook.exitCode, 0) << hook.out;
    EXPECT_NE(hook.out.find("Brisko: all checks passed."), std::string::npos) << hook.out;
  }
}

TEST(HostileFiles, PipelineFileThatIsNotAFileIsRefusedClearly) {
  for (const auto& kind : hostileKinds()) {
    SCOPED_TRACE(kind.name);
    TempRepo repo;
    kind.make(repo.file("brisko.yml"));
    const std::string refused = repo.file("brisko.yml") + ": not a regular file";

    RunResult run = bounded({"run"}, repo);
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(stripAnsi(run.out).find(refused), std::string::npos) << run.out;

    RunResult scan = bounded({"scan"}, repo);
    EXPECT_FALSE(scan.timedOut);
    EXPECT_NE(stripAnsi(scan.out).find("Failed to scan brisko.yml: read config: brisko.yml: not a regular file"),
              std::string::npos)
        << scan.out;

    // init --force must keep a copy before replacing the file; it cannot, so it writes nothing.
    RunResult init = bounded({"init", "--force"}, repo);
    EXPECT_FALSE(init.timedOut);
    EXPECT_EQ(init.exitCode, 1);
    EXPECT_NE(stripAnsi(init.out).find("could not back up existing brisko.yml (left unchanged): " + refused),
              std::string::npos)
        << init.out;
    struct stat sb{};
    ASSERT_EQ(::lstat(repo.file("brisko.yml").c_str(), &sb), 0);
    EXPECT_FALSE(S_ISREG(sb.st_mode));
    EXPECT_FALSE(fs::exists(repo.file(".brisko.yml.bak")));
  }
}

}  // namespace
}  // namespace brisko::testkit
