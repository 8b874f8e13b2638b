// What a run with endOrphans leaves behind: processes that escaped its process group
// (`setsid`), that let go of its output, or that outlived their own parent, end and are
// reaped by the time run() returns; a child another run still waits for is left alone.
// The record of what such runs own, and the ending of what a record lists.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "base/process.h"
#include "base/procfs.h"
#include "support/kit.h"

namespace brisko::proc {
namespace {

using namespace std::chrono_literals;
using testkit::ScopedEnv;
using testkit::TempDir;

// Ended and reaped: not even a zombie is left under this pid.
bool reaped(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

// Polls until done holds, for at most 30 seconds.
bool eventually(const std::function<bool()>& done) {
  for (int i = 0; i < 1500; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return done();
}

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

// The record lists the check, its child, and a daemon whose parent ended at once (so this
// process adopted it), each while the check still runs.
TEST(ProcessReap, RecordListsWhatARunOwns) {
  TempDir dir;
  const std::string pidFile = dir.file("pids");
  const std::string record = dir.file("record");
  ASSERT_TRUE(recordInto(record).has_value());
  Result r;
  std::thread t([&] {
    r = run(ending("echo $$ >> \"$1\"; sleep 300 & echo $! >> \"$1\"\n"
                   "(setsid sleep 300 </dev/null >/dev/null 2>&1 & echo $! >> \"$1\")\n"
                   "while [ ! -e \"$1.go\" ]; do sleep 0.02; done",
                   pidFile));
  });
  auto listed = [&] {
    std::vector<pid_t> out;
    std::ifstream in(record);
    for (std::string line; std::getline(in, line);) {
      if (!line.starts_with("ns ")) out.push_back(std::stoi(line));
    }
    return out;
  };
  const bool started = eventually([&] { return pidsIn(pidFile).size() == 3; });
  const auto pids = pidsIn(pidFile);
  EXPECT_TRUE(started);
  EXPECT_TRUE(eventually([&] {
    const auto l = listed();
    return std::all_of(pids.begin(), pids.end(), [&](pid_t p) { return std::find(l.begin(), l.end(), p) != l.end(); });
  })) << testkit::readFile(record);
  testkit::writeFile(dir.path(), "pids.go", "");
  t.join();
  ASSERT_TRUE(recordInto("").has_value());
  EXPECT_TRUE(r.ok()) << r.describe() << r.out;
  EXPECT_EQ(testkit::readFile(record).substr(0, 3 + procfs::pidNamespace().size()), "ns " + procfs::pidNamespace());
  for (pid_t pid : pids) {
    EXPECT_TRUE(reaped(pid)) << "process " << pid << " outlived the run";
    ::kill(pid, SIGKILL);
  }
}

// What a process killed outright left, in a session of its own with a child: a record
// that names it by another start (the pid now names another process) or was kept in
// another PID namespace ends nothing; the record of it ends it and what it started.
TEST(ProcessReap, EndRecordedEndsWhatARecordListsAndNothingElse) {
  TempDir dir;
  const std::string pidFile = dir.file("pids");
  Options o;
  o.argv = {"sh", "-c",
            "setsid sh -c 'echo $$ >> \"$0\"; sleep 300 & echo $! >> \"$0\"; wait' \"$1\" "
            "</dev/null >/dev/null 2>&1 &\n"
            "while [ \"$(cat \"$1\" 2>/dev/null | wc -l)\" -lt 2 ]; do sleep 0.02; done",
            "sh", pidFile};
  ASSERT_TRUE(run(o).ok());
  const auto pids = pidsIn(pidFile);
  ASSERT_EQ(pids.size(), 2u);
  const auto leader = procfs::stat(pids[0]);
  ASSERT_TRUE(leader.has_value());
  const std::string ns = "ns " + procfs::pidNamespace() + "\n";
  auto line = [&](unsigned long long start) { return std::to_string(pids[0]) + " " + std::to_string(start) + "\n"; };
  const std::string record = dir.file("record");
  for (const std::string& notOurs : {ns + line(leader->startTicks + 1), "ns pid:[1]\n" + line(leader->startTicks)}) {
    SCOPED_TRACE(notOurs);
    testkit::writeFile(dir.path(), "record", notOurs);
    endRecorded(record);
    for (pid_t pid : pids) EXPECT_FALSE(testkit::processEnded(pid)) << "process " << pid << " was ended";
  }
  testkit::writeFile(dir.path(), "record", ns + line(leader->startTicks));
  endRecorded(record);
  for (pid_t pid : pids) {
    EXPECT_TRUE(eventually([&] { return testkit::processEnded(pid); })) << "process " << pid << " outlived endRecorded";
    ::kill(pid, SIGKILL);
  }
}

}  // namespace
}  // namespace brisko::proc
