// The record of what runs own (base/process_record.h).
#include "base/process_record.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "base/fs.h"
#include "base/gotext.h"
#include "base/process.h"
#include "base/procfs.h"
#include "base/strings.h"
#include "base/task.h"

namespace brisko::proc {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// How often the watcher adds what the runs started since, and how often the ending of a
// record's processes looks whether they are gone.
constexpr milliseconds kRecordInterval{500};
constexpr milliseconds kEndPoll{20};
constexpr std::string_view kNamespaceLine = "ns ";

using Seen = std::pair<pid_t, unsigned long long>;  // a pid and its start ticks

struct Record {
  std::mutex mu;
  std::condition_variable cv;
  int fd = -1;  // where the record goes, -1 while none is kept
  std::string path;
  bool watcher = false;
  std::set<Seen> written;
};

Record& record() {
  static auto* r = new Record();  // never destroyed: the watcher may still look at it at exit
  return *r;
}

}  // namespace

void recordProcesses(const std::vector<pid_t>& pids) {
  Record& r = record();
  {
    std::lock_guard lk(r.mu);
    if (r.fd < 0) return;
  }
  std::vector<Seen> seen;
  for (pid_t pid : pids) {
    if (auto st = procfs::stat(pid); st && !st->ended()) seen.emplace_back(pid, st->startTicks);
  }
  std::lock_guard lk(r.mu);
  if (r.fd < 0) return;
  std::string lines;
  for (const Seen& s : seen) {
    if (r.written.insert(s).second) lines += std::to_string(s.first) + " " + std::to_string(s.second) + "\n";
  }
  (void)fs::writeAll(r.fd, lines, r.path);  // best effort, as is the record
}

std::vector<pid_t> withDescendants(std::vector<pid_t> pids) {
  for (size_t i = 0; i < pids.size(); ++i) {
    for (pid_t kid : procfs::children(pids[i]).value_or(std::vector<pid_t>{})) {
      if (std::find(pids.begin(), pids.end(), kid) == pids.end()) pids.push_back(kid);
    }
  }
  return pids;
}

namespace {

void watchRecord() {
  Record& r = record();
  std::unique_lock lk(r.mu);
  for (;;) {
    r.cv.wait(lk, [&] { return r.fd >= 0; });
    lk.unlock();
    std::this_thread::sleep_for(kRecordInterval);
    recordProcesses(ownedByRuns());
    lk.lock();
  }
}

}  // namespace

Status recordInto(const std::string& path) {
  Record& r = record();
  std::lock_guard lk(r.mu);
  if (r.fd >= 0) ::close(r.fd);
  r.fd = -1;
  r.written.clear();
  r.path = path;
  if (path.empty()) return ok();
  r.fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (r.fd < 0) return fail(errnoError("open", path, errno));
  (void)fs::writeAll(r.fd, std::string(kNamespaceLine) + procfs::pidNamespace() + "\n", path);
  if (!r.watcher) r.watcher = task::detach(watchRecord);
  r.cv.notify_all();
  return ok();
}

void endRecorded(const std::string& path) {
  auto text = fs::readFile(path);
  if (!text) return;
  std::set<pid_t> listed;
  std::vector<pid_t> roots;
  for (std::string_view line : splitLines(*text)) {
    if (line.starts_with(kNamespaceLine)) {
      // Its pids name other processes here, or none.
      if (line.substr(kNamespaceLine.size()) != procfs::pidNamespace()) return;
      continue;
    }
    const auto f = fields(line);
    if (f.size() != 2) continue;
    const auto pid = gotext::parseInt(f[0]);
    const auto start = gotext::parseInt(f[1]);
    if (!pid || !start || *pid <= 0 || *pid > std::numeric_limits<pid_t>::max()) continue;
    const auto listedPid = static_cast<pid_t>(*pid);
    listed.insert(listedPid);
    // A listed pid that names another process now is not ours.
    const auto st = procfs::stat(listedPid);
    if (st && !st->ended() && st->startTicks == static_cast<unsigned long long>(*start)) roots.push_back(listedPid);
  }
  // What those started since, bar this process (a run inside a check of the killed one).
  std::erase(roots, ::getpid());
  std::vector<Seen> ours;
  for (pid_t pid : withDescendants(std::move(roots))) {
    if (pid == ::getpid()) continue;
    if (auto st = procfs::stat(pid); st && !st->ended()) ours.emplace_back(pid, st->startTicks);
  }
  auto alive = [&] {
    std::vector<std::pair<pid_t, pid_t>> out;  // pid, its group
    for (const auto& [pid, start] : ours) {
      if (auto st = procfs::stat(pid); st && !st->ended() && st->startTicks == start) out.emplace_back(pid, st->pgrp);
    }
    return out;
  };
  // A group one of them made (its id is their pid), never this process's own.
  auto theirs = [&](pid_t group) {
    return group > 1 && group != ::getpgrp() &&
           (listed.count(group) > 0 ||
            std::any_of(ours.begin(), ours.end(), [&](const Seen& s) { return s.first == group; }));
  };
  auto signalAll = [&](const std::vector<std::pair<pid_t, pid_t>>& left, int sig) {
    // A stopped one is woken to receive it.
    for (int s : {sig, SIGCONT}) {
      for (const auto& [pid, group] : left) {
        if (theirs(group)) ::kill(-group, s);
        ::kill(pid, s);
      }
      if (sig == SIGKILL) break;
    }
  };
  auto left = alive();
  if (left.empty()) return;
  signalAll(left, SIGTERM);
  const auto until = Clock::now() + interruptGrace();
  while (!(left = alive()).empty() && Clock::now() < until) std::this_thread::sleep_for(kEndPoll);
  signalAll(left, SIGKILL);
}

}  // namespace brisko::proc
