// Event worktrees, locked in the name of their agent, and the clean-up of what agents that
// were killed left behind: their worktrees and the process groups their runs started.
#include "server/worktrees.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <limits>
#include <set>
#include <thread>

#include <fmt/format.h>

#include "base/fs.h"
#include "base/git.h"
#include "base/log.h"
#include "base/paths.h"
#include "base/process.h"
#include "base/procfs.h"
#include "base/settings.h"
#include "base/strings.h"

namespace brisko::server {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kLockPrefix = "brisko agent ";

std::optional<long long> toNumber(std::string_view s) {
  long long v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// The stat of a process named by a number read from elsewhere; none when no such process
// is there.
std::optional<procfs::Stat> statOf(long long pid) {
  if (pid <= 0 || pid > std::numeric_limits<pid_t>::max()) return std::nullopt;
  return procfs::stat(static_cast<pid_t>(pid));
}

// "<boot id>:<start tick>" of a process; "" when the system does not tell.
std::string startOf(long long pid) {
  const std::string boot = procfs::bootId();
  const auto st = statOf(pid);
  if (boot.empty() || !st) return "";
  return fmt::format("{}:{}", boot, st->startTicks);
}

// Dead but not yet reaped by its parent (a supervisor may take its time): a zombie keeps
// its pid and start tick, but it runs nothing and holds nothing.
bool zombie(long long pid) {
  const auto st = statOf(pid);
  return st && st->ended();
}

bool exited(pid_t pid) {
  const auto st = procfs::stat(pid);
  return !st || st->ended();
}

// The pids whose environment names the run of this worktree: what that run started and
// what those started in turn, wherever they went. Processes of other users, and those that
// made themselves unreadable, cannot be read and are not ours to end anyway.
std::vector<pid_t> runProcesses(const std::string& worktree) {
  std::vector<pid_t> pids;
  const std::string marker = fmt::format("{}={}", kRunVariable, worktree);
  for (pid_t pid : procfs::pids()) {
    if (pid == ::getpid()) continue;
    auto env = procfs::environ(pid);
    if (env && std::find(env->begin(), env->end(), marker) != env->end()) pids.push_back(pid);
  }
  return pids;
}

// Ends the process groups of a dead agent's run: SIGTERM, then SIGKILL to what is still
// there after the interrupt grace.
void endRunProcesses(const std::string& worktree) {
  const std::vector<pid_t> pids = runProcesses(worktree);
  std::set<pid_t> groups;
  for (pid_t pid : pids) {
    const auto st = procfs::stat(pid);
    if (st && st->pgrp > 1 && st->pgrp != ::getpgrp()) groups.insert(st->pgrp);
  }
  if (groups.empty()) return;
  for (pid_t g : groups) ::kill(-g, SIGTERM);
  log::print("[worktree] ended {} process group(s) left running in {}", groups.size(), worktree);
  const auto grace = settings::durationSetting("BRISKO_INTERRUPT_GRACE", std::chrono::seconds(2));
  const auto until = Clock::now() + grace;
  auto allGone = [&] {
    return std::all_of(pids.begin(), pids.end(), [](pid_t pid) { return exited(pid); });
  };
  while (!allGone() && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  if (!allGone()) {
    for (pid_t g : groups) ::kill(-g, SIGKILL);
  }
}

void logError(const Status& st) {
  if (!st) log::print("[worktree] {}", st.error().message());
}

// Removes a worktree's folder without entering a mount an event's run left in it (git's
// own removal would empty what is mounted there) and logs what stays; true when it is gone.
bool removeFolder(const std::string& path) {
  const fs::Removal left = fs::removeTree(path);
  if (!left.mounts.empty()) {
    log::print("[worktree] kept {}: {} still mounted there", escapeControls(path), escapeControls(join(left.mounts, ", ")));
  }
  if (!left.errors.empty()) {
    log::print("[worktree] could not remove {}: {}", escapeControls(path), escapeControls(left.errorSummary()));
  }
  return left.complete();
}

// The worktree's own folder in the repository's git folder ("<git>/worktrees/<id>"), as
// its ".git" file names it right after it was made, before an event's code could change
// that file; "" unless that folder names the worktree back, as git makes it.
std::string adminFolder(const std::string& worktree) {
  // Either file may name the other relative to its own folder (worktree.useRelativePaths).
  auto named = [](const std::string& file, std::string_view prefix) -> std::string {
    auto text = fs::readFile(file, 4096);
    if (!text || !trimSpace(*text).starts_with(prefix)) return "";
    const std::string_view path = trimSpace(*text).substr(prefix.size());
    const std::string full = path.starts_with('/') ? std::string(path) : fs::joinPath(fs::dirName(file), path);
    return fs::realPath(full).value_or("");
  };
  const std::string admin = named(worktree + "/.git", "gitdir: ");
  if (admin.empty() || fs::baseName(fs::dirName(admin)) != "worktrees") return "";
  const auto real = fs::realPath(worktree);
  if (!real || named(admin + "/gitdir", "") != *real + "/.git") return "";
  return admin;
}

}  // namespace

std::string agentLockReason() {
  return fmt::format("{}{} {}", kLockPrefix, ::getpid(), startOf(::getpid()));
}

std::optional<bool> agentAlive(std::string_view reason) {
  if (!reason.starts_with(kLockPrefix)) return std::nullopt;
  auto parts = fields(reason.substr(kLockPrefix.size()));
  if (parts.empty() || parts.size() > 2) return std::nullopt;
  auto pid = toNumber(parts[0]);
  if (!pid || *pid <= 0) return std::nullopt;
  if (zombie(*pid)) return false;
  if (parts.size() == 2) return startOf(*pid) == parts[1];
  // Made where the system told no start: the pid alone.
  return ::kill(static_cast<pid_t>(*pid), 0) == 0 || errno == EPERM;
}

Result<std::unique_ptr<Worktree>> Worktree::Create(const std::string& repo, std::string_view sha,
                                                   const ContextPtr& ctx) {
  auto dir = fs::makeTempDir(kWorktreePrefix);
  if (!dir) return fail(dir.error());
  auto wt = std::unique_ptr<Worktree>(new Worktree(repo, *dir, std::string(sha)));
  // Locked from its creation on: another agent starting now sees it as this one's.
  if (auto st = git::gitWorktreeAdd(repo, *dir, sha, ctx, agentLockReason()); !st) return fail(st.error());
  wt->added_ = true;
  wt->admin_ = adminFolder(*dir);
  return wt;
}

Worktree::~Worktree() {
  // The folder goes first, then git forgets the worktree: unlocked, the prune does. One
  // that stays keeps its lock, so that an agent started once this one is gone tries again.
  if (!removeFolder(path_) || !added_) {
    if (!proc::interrupted()) (void)git::gitWorktreePrune(repo_);
    return;
  }
  if (proc::interrupted()) {
    forgetWithoutGit();
    return;
  }
  logError(git::gitWorktreeUnlock(repo_, path_));
  (void)git::gitWorktreePrune(repo_);
}

void Worktree::forgetWithoutGit() const {
  // A folder swapped for a link since it was made is left alone, and left to the next start.
  if (admin_.empty() || fs::realPath(admin_).value_or("") != admin_) {
    log::print("[worktree] git's entry of {} is left to the next start", escapeControls(path_));
    return;
  }
  (void)removeFolder(admin_);
}

bool Worktree::intact() const {
  return fs::exists(path_ + "/.git") && git::gitWorktreeHead(path_) == sha_;
}

void removeLeftWorktrees(const std::string& repo) {
  auto entries = git::gitWorktreeList(repo);
  if (!entries) {
    log::print("[worktree] {}", entries.error().message());
    return;
  }
  for (const git::WorktreeEntry& w : *entries) {
    // Only folders this agent names itself, never a worktree of the user's.
    if (!fs::isTempDirName(w.path, kWorktreePrefix)) continue;
    if (w.lockReason) {
      // Another agent's that still runs, or a lock that is not an agent's: not ours.
      if (agentAlive(*w.lockReason).value_or(true)) continue;
      endRunProcesses(w.path);
    }
    if (!fs::exists(w.path)) {
      // Only forgotten, by the prune that follows; a lock would keep it.
      if (w.lockReason) logError(git::gitWorktreeUnlock(repo, w.path));
      continue;
    }
    if (removeFolder(w.path)) {
      if (w.lockReason) logError(git::gitWorktreeUnlock(repo, w.path));
      log::print("[worktree] removed {}, left by an earlier run", w.path);
    }
  }
  logError(git::gitWorktreePrune(repo));
}

}  // namespace brisko::server
