// What a run with endOrphans leaves behind: processes that escaped its process group
// (`setsid`), that let go of its output, or that outlived their own parent, end and are
// reaped by the time run() returns; a child another run still waits for is left alone.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "base/process.h"
#include "support/kit.h"

namespace brisko::proc {
namespace {

using namespace std::chrono_literals;
using testkit::ScopedEnv;
using testkit::TempDir;

// Ended and reaped: not even a zombie is left under this pid.
bool reaped(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

// The pids the script wrote to the file, one a line; none when there is no file yet.
std::vector<pid_t> pidsIn(const std::string& path) {
  std::vector<pid_t> out;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) out.push_back(std::stoi(line));
  return out;
}

Options ending(const std::string& script, const std::string& pidFile) {
  Options o;
  o.argv = {"sh", "-c", script, "sh", pidFile};
  o.endOrphans = true;
  return o;
}

TEST(ProcessReap, WhatTheRunLeftEndsWithIt) {
  ScopedEnv drain("BRISKO_OUTPUT_DRAIN", "300ms");
  struct Case {
    std::string name;
    std::string script;  // writes the pid of each process it leaves behind to "$1"
    size_t left;
  } cases[] = {
      {"setsid daemon", "setsid sh -c 'echo $$ >> \"$0\"; exec sleep 300' \"$1\" </dev/null >/dev/null 2>&1 &", 1},
      {"let go of the output", "sleep 300 </dev/null >/dev/null 2>&1 & echo $! >> \"$1\"", 1},
      {"deaf to SIGTERM",
       "setsid sh -c 'trap \"\" TERM; echo $$ >> \"$0\"; while :; do sleep 0.05; done' \"$1\" </dev/null >/dev/null "
       "2>&1 &",
       1},
      // A daemon that starts one more in a session of its own, then waits.
      {"daemon of a daemon",
       "setsid sh -c 'setsid sh -c \"echo \\$\\$ >> \\\"\\$0\\\"; exec sleep 300\" \"$0\" & echo $$ >> \"$0\"; wait' "
       "\"$1\" </dev/null >/dev/null 2>&1 &",
       2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string pidFile = dir.file("pids");
    // The script waits until what it started has written its pid.
    Result r = run(ending(c.script + "\nwhile [ \"$(cat \"$1\" 2>/dev/null | wc -l)\" -lt " + std::to_string(c.left) +
                              " ]; do sleep 0.02; done",
                          pidFile));
    EXPECT_TRUE(r.ok()) << r.describe() << r.out;
    const auto pids = pidsIn(pidFile);
    ASSERT_EQ(pids.size(), c.left);
    for (pid_t pid : pids) {
      EXPECT_TRUE(reaped(pid)) << "process " << pid << " outlived the run";
      ::kill(pid, SIGKILL);
    }
  }
}

TEST(ProcessReap, WithoutEndOrphansTheDaemonStays) {
  TempDir dir;
  Options o = ending("setsid sh -c 'echo $$ > \"$0\"; exec sleep 300' \"$1\" </dev/null >/dev/null 2>&1 &\n"
                     "while [ ! -s \"$1\" ]; do sleep 0.02; done",
                     dir.file("pid"));
  o.endOrphans = false;
  EXPECT_TRUE(run(o).ok());
  const auto pids = pidsIn(dir.file("pid"));
  ASSERT_EQ(pids.size(), 1u);
  EXPECT_EQ(::kill(pids[0], 0), 0) << "the daemon was ended";
  ::kill(pids[0], SIGKILL);
}

// A run still going in another thread keeps its child, and that child's own group,
// while the run beside it ends what it left.
TEST(ProcessReap, ChildOfAnotherRunIsLeftAlone) {
  TempDir dir;
  const std::string started = dir.file("started");
  const std::string go = dir.file("go");
  Result other;
  std::thread t([&] {
    Options o;
    o.argv = {"sh", "-c", "echo $$ > \"$0\"; while [ ! -e \"$1\" ]; do sleep 0.02; done; echo still here", started,
              go};
    other = run(o);
  });
  while (pidsIn(started).empty()) std::this_thread::sleep_for(10ms);
  Result r = run(ending("setsid sleep 300 </dev/null >/dev/null 2>&1 & echo $! > \"$1\"", dir.file("pid")));
  testkit::writeFile(dir.path(), "go", "");
  t.join();
  EXPECT_TRUE(r.ok());
  EXPECT_TRUE(other.ok()) << other.describe();
  EXPECT_EQ(other.out, "still here\n");
  const auto pids = pidsIn(dir.file("pid"));
  ASSERT_EQ(pids.size(), 1u);
  EXPECT_TRUE(reaped(pids[0]));
}

}  // namespace
}  // namespace brisko::proc
