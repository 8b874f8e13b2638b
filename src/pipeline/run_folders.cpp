#include "pipeline/run_folders.h"

#include <sys/prctl.h>
#include <sys/stat.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/strings.h"

namespace brisko::pipeline {

namespace {

// What is at path now, said of a folder that was the run's: "is now a link to /x".
std::string foundInstead(const std::string& path) {
  struct stat sb{};
  if (::lstat(path.c_str(), &sb) != 0) {
    return errno == ENOENT ? "is gone" : fmt::format("cannot be read ({})", std::strerror(errno));
  }
  if (S_ISLNK(sb.st_mode)) {
    std::string target(PATH_MAX, '\0');
    const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
    target.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
    return "is now a link to " + escapeControls(target);
  }
  return S_ISDIR(sb.st_mode) ? "is now another folder" : "is now a file";
}

// The folder path names, held open (never through a link in its place): while the
// descriptor is open its inode is not freed, so no folder made later gets its number. Not
// inherited by what the run starts.
Result<fs::Fd> holdFolder(const std::string& path) {
  fs::Fd fd(::open(path.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0) return fail(errnoError("open", path, errno));
  return fd;
}

// Whether path names the folder held (device and inode), not through a link.
bool namesHeld(const std::string& path, const fs::Fd& held) {
  struct stat now{}, was{};
  if (held.get() < 0 || ::fstat(held.get(), &was) != 0 || ::lstat(path.c_str(), &now) != 0) return false;
  return S_ISDIR(now.st_mode) && now.st_dev == was.st_dev && now.st_ino == was.st_ino;
}

}  // namespace

Result<std::shared_ptr<RunFolders>> RunFolders::record(const std::string& clone, const std::string& tmp) {
  std::shared_ptr<RunFolders> f(new RunFolders(clone, tmp));
  for (auto [path, held] : {std::pair{&f->clone_, &f->cloneHeld_}, std::pair{&f->tmp_, &f->tmpHeld_}}) {
    auto fd = holdFolder(*path);
    if (!fd) return fail(fd.error());
    *held = std::move(*fd);
  }
  return f;
}

Status RunFolders::check() {
  const std::lock_guard lock(mu_);
  if (lost_) return fail(*lost_);
  if (!namesHeld(clone_, cloneHeld_)) {
    lost_ = Error(fmt::format("workspace: clone: the run's clone is no longer its own: its folder {}; nothing more runs",
                              foundInstead(clone_)));
    return fail(*lost_);
  }
  if (namesHeld(tmp_, tmpHeld_)) return ok();
  if (auto st = makeTmpAgain(); !st) {
    lost_ = Error(fmt::format("workspace: clone: the checks' temporary folder is no longer the run's own ({}) and "
                              "cannot be made again: {}; nothing more runs",
                              foundInstead(tmp_), st.error().message()));
    return fail(*lost_);
  }
  return ok();
}

Status RunFolders::makeTmpAgain() {
  struct stat sb{};
  if (::lstat(tmp_.c_str(), &sb) == 0) {
    if (!S_ISDIR(sb.st_mode)) {
      if (::unlink(tmp_.c_str()) != 0) return fail(errnoError("unlink", tmp_, errno));
    } else {
      // Another folder, with whatever it holds: put aside whole (even a mount point could
      // not be removed safely), for the clean-up, which enters no link or mount.
      for (int n = 1;; ++n) {
        const std::string aside = fmt::format("{}-replaced-{}", tmp_, n);
        if (::renameat2(AT_FDCWD, tmp_.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0) {
          aside_.push_back(aside);
          break;
        }
        if (errno != EEXIST) return fail(errnoError("rename", tmp_, errno));
      }
    }
  }
  // Only the folder itself is made again, never a run's folder above it.
  if (::mkdir(tmp_.c_str(), 0700) != 0) return fail(errnoError("mkdir", tmp_, errno));
  auto held = holdFolder(tmp_);
  if (!held) return fail(held.error());
  tmpHeld_ = std::move(*held);
  return ok();
}

void RunFolders::release() {
  const std::lock_guard lock(mu_);
  cloneHeld_ = fs::Fd();
  tmpHeld_ = fs::Fd();
}

bool RunFolders::lost() const {
  const std::lock_guard lock(mu_);
  return lost_.has_value();
}

std::vector<std::string> RunFolders::putAside() const {
  const std::lock_guard lock(mu_);
  return aside_;
}

Result<AwayFromTree> AwayFromTree::leave(const std::string& to) {
  fs::Fd from(::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (from.get() < 0) return fail(errnoError("open", ".", errno));
  if (::chdir(to.c_str()) != 0) return fail(errnoError("chdir", to, errno));
  AwayFromTree away(std::move(from));
  if (::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) return fail(errnoError("prctl", "PR_SET_DUMPABLE", errno));
  return away;
}

void AwayFromTree::back() {
  if (from_.get() < 0) return;
  (void)::fchdir(from_.get());
  from_ = fs::Fd();
}

}  // namespace brisko::pipeline
