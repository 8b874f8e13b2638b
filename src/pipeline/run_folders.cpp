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

}  // namespace

Result<std::shared_ptr<RunFolders>> RunFolders::record(const std::string& clone, const std::string& tmp) {
  std::shared_ptr<RunFolders> f(new RunFolders(clone, tmp));
  for (auto [path, id] : {std::pair{&f->clone_, &f->cloneId_}, std::pair{&f->tmp_, &f->tmpId_}}) {
    struct stat sb{};
    if (::lstat(path->c_str(), &sb) != 0) return fail(errnoError("stat", *path, errno));
    *id = {sb.st_dev, sb.st_ino};
  }
  return f;
}

Status RunFolders::check() {
  const std::lock_guard lock(mu_);
  if (lost_) return fail(*lost_);
  struct stat sb{};
  if (::lstat(clone_.c_str(), &sb) != 0 || !S_ISDIR(sb.st_mode) || Id{sb.st_dev, sb.st_ino} != cloneId_) {
    lost_ = Error(fmt::format("workspace: clone: the run's clone is no longer its own: its folder {}; nothing more runs",
                              foundInstead(clone_)));
    return fail(*lost_);
  }
  if (::lstat(tmp_.c_str(), &sb) == 0 && S_ISDIR(sb.st_mode) && Id{sb.st_dev, sb.st_ino} == tmpId_) return ok();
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
  if (::lstat(tmp_.c_str(), &sb) != 0) return fail(errnoError("stat", tmp_, errno));
  tmpId_ = {sb.st_dev, sb.st_ino};
  return ok();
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
