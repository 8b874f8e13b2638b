// What a check of a pipeline that runs in a clone prints reaches `brisko run -v` as it is
// printed, the clone's paths read as the repository's, while the check still runs.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "base/fs.h"
#include "launch.h"
#include "support/kit.h"

namespace brisko::testkit {
namespace {

using namespace std::chrono_literals;

std::string readIfAny(const std::string& path) { return fs::exists(path) ? readFile(path) : std::string(); }

// Waits up to limit for done; false on time-out.
bool waitFor(std::chrono::milliseconds limit, const std::function<bool()>& done) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// The check prints a line naming a path of the clone, then the start of another without
// its end ("/", which may begin the clone's path), and waits for the test's go: both show
// on standard error while it waits, and nothing more comes after.
TEST(RunCloneOutput, VerboseShowsWhatACheckPrintsWhileItRuns) {
  TempRepo repo;
  repo.write("README.md", "committed\n");
  repo.commit("first");
  TempDir marks, home{"brisko-home-"};
  const std::string started = marks.file("started"), go = marks.file("go");
  repo.write("brisko.yml", "workspace: clone\nstages:\n  - name: t\n    checks:\n      - name: slow\n"
                           "        run: touch " + started + "; echo \"started in $PWD/src\"; printf 'waiting on /'; "
                           "while [ ! -e " + go + " ]; do sleep 0.05; done\n");
  const std::string err = marks.file("err");
  Launched brisko({.args = {"run", "-v"},
                   .dir = repo.path(),
                   .env = {{"GIT_CONFIG_GLOBAL", emptyGitConfig()}},
                   .home = home.path(),
                   .outFile = marks.file("out"),
                   .errFile = err});
  ASSERT_TRUE(waitFor(60s, [&] { return fs::exists(started); })) << readIfAny(marks.file("out"));
  const std::string shown = "started in src\nwaiting on /";
  const bool showed = waitFor(60s, [&] { return readIfAny(err) == shown; });
  marks.write("go", "");
  EXPECT_TRUE(showed) << readIfAny(err);

  const Launched::Ended ended = brisko.wait(60s);
  ASSERT_TRUE(ended.ended);
  EXPECT_TRUE(WIFEXITED(ended.status) && WEXITSTATUS(ended.status) == 0) << readIfAny(marks.file("out"));
  EXPECT_EQ(readIfAny(err), shown);
}

}  // namespace
}  // namespace brisko::testkit
