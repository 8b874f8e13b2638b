#include "base/fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>

#include "base/paths.h"
#include "base/procfs.h"
#include "base/walk.h"

namespace brisko::fs {

namespace {

uint32_t randomU32() {
  uint32_t v = 0;
  if (::getrandom(&v, sizeof v, 0) != static_cast<ssize_t>(sizeof v)) {
    v = static_cast<uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
        static_cast<uint32_t>(::getpid());
  }
  return v;
}

// How every temporary file of writeFileAtomic(path, ...) is named, before its random number.
std::string atomicTempPrefix(const std::string& path) { return "." + baseName(path) + ".tmp-"; }

std::string sizeText(std::size_t n) {
  if (n >= (std::size_t{1} << 20) && n % (std::size_t{1} << 20) == 0) return std::to_string(n >> 20) + " MiB";
  if (n >= 1024 && n % 1024 == 0) return std::to_string(n >> 10) + " KiB";
  return std::to_string(n) + " bytes";
}

Error tooLarge(const std::string& path, std::size_t limit) {
  return Error("read " + path + ": file too large (over " + sizeText(limit) + ")");
}

Result<std::string> readRegular(const std::string& path, std::size_t limit) {
  // Without O_NONBLOCK, opening a FIFO waits for a writer that may never come.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return fail(errnoError("open", path, errno));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat sb{};
  if (::fstat(fd, &sb) != 0) return fail(errnoError("stat", path, errno));
  if (S_ISDIR(sb.st_mode)) return fail(errnoError("read", path, EISDIR));
  // A device such as /dev/zero never ends; a FIFO or socket may never answer.
  if (!S_ISREG(sb.st_mode)) return fail(Error(path + ": not a regular file"));
  if (int flags = ::fcntl(fd, F_GETFL); flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  if (static_cast<std::uintmax_t>(sb.st_size) > limit) return fail(tooLarge(path, limit));

  std::string out;
  if (sb.st_size > 0) out.reserve(static_cast<size_t>(sb.st_size));
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      // The file may have grown since fstat.
      if (static_cast<std::size_t>(n) > limit - out.size()) return fail(tooLarge(path, limit));
      out.append(buf, static_cast<size_t>(n));
      continue;
    }
    if (n == 0) break;
    if (errno == EINTR) continue;
    return fail(errnoError("read", path, errno));
  }
  return out;
}

std::string utcStamp() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  ::gmtime_r(&now, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &tm);
  return stamp;
}

}  // namespace

Status writeAll(int fd, std::string_view data, const std::string& path) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errnoError("write", path, errno));
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return ok();
}

Result<std::string> readFile(const std::string& path, std::size_t limit) { return readRegular(path, limit); }

Result<std::string> readFileUnbounded(const std::string& path) {
  return readRegular(path, std::numeric_limits<std::size_t>::max());
}

Status backupFile(const std::string& path, const std::string& bakPath) {
  auto data = readFile(path);
  if (!data) return fail(data.error());
  struct stat sb{};
  if (::lstat(bakPath.c_str(), &sb) == 0) {
    if (!S_ISREG(sb.st_mode)) return fail(Error(bakPath + ": not a regular file"));
    if (static_cast<std::uintmax_t>(sb.st_size) == data->size()) {
      if (auto old = readFile(bakPath, data->size()); old && *old == *data) return ok();
    }
    auto kept = renameNoReplace(bakPath, bakPath + "-" + utcStamp());
    if (!kept) return fail(kept.error());
  } else if (errno != ENOENT) {
    return fail(errnoError("lstat", bakPath, errno));
  }
  return writeFileAtomic(bakPath, *data, 0644);
}

Status writeFileAtomic(const std::string& path, std::string_view data, mode_t mode, Sync sync) {
  return writeFileAtomicWith(path, mode, [&](int fd) { return writeAll(fd, data, path); }, sync);
}

Status writeFileAtomicWith(const std::string& path, mode_t mode, const std::function<Status(int fd)>& fill,
                           Sync sync) {
  const std::string dir = dirName(path);
  std::string tmp;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    tmp = dir + "/" + atomicTempPrefix(path) + std::to_string(randomU32());
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0 && errno != EEXIST) return fail(errnoError("open", path, errno));
  }
  if (fd < 0) return fail(errnoError("open", path, EEXIST));

  auto abandon = [&](Error e) -> Status {
    ::close(fd);
    ::unlink(tmp.c_str());
    return fail(std::move(e));
  };
  if (auto st = fill(fd); !st) return abandon(st.error());
  if (sync == Sync::durable && ::fsync(fd) != 0) return abandon(errnoError("sync", path, errno));
  if (::close(fd) != 0) {
    int e = errno;
    ::unlink(tmp.c_str());
    return fail(errnoError("close", path, e));
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int e = errno;
    ::unlink(tmp.c_str());
    return fail(errnoError("rename", path, e));
  }
  if (sync == Sync::none) return ok();
  // The new content is in place; syncing the folder only makes the rename durable, so
  // a failure here is not reported as if the write had not happened.
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return ok();
}

int removeAtomicWriteLeftovers(const std::string& path) {
  const std::string dir = dirName(path);
  const std::string prefix = atomicTempPrefix(path);
  auto entries = readDir(dir);
  if (!entries) return 0;
  int removed = 0;
  for (const DirEntry& e : *entries) {
    std::string_view name = e.name;
    if (!name.starts_with(prefix)) continue;
    std::string_view suffix = name.substr(prefix.size());
    if (suffix.empty() || !std::all_of(suffix.begin(), suffix.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      continue;
    }
    const std::string full = dir + "/" + std::string(name);
    struct stat sb{};
    if (::lstat(full.c_str(), &sb) == 0 && S_ISREG(sb.st_mode) && ::unlink(full.c_str()) == 0) ++removed;
  }
  return removed;
}

Status mkdirAll(const std::string& path, mode_t mode) {
  struct stat sb{};
  if (::stat(path.c_str(), &sb) == 0) {
    if (S_ISDIR(sb.st_mode)) return ok();
    return fail(errnoError("mkdir", path, ENOTDIR));
  }
  // Parents first, skipping trailing slashes.
  size_t end = path.size();
  while (end > 1 && path[end - 1] == '/') --end;
  size_t slash = path.rfind('/', end - 1);
  if (slash != std::string::npos && slash > 0) {
    if (auto st = mkdirAll(path.substr(0, slash), mode); !st) return st;
  }
  if (::mkdir(path.c_str(), mode) != 0) {
    int e = errno;
    // Someone else may have created it meanwhile.
    if (::lstat(path.c_str(), &sb) == 0 && S_ISDIR(sb.st_mode)) return ok();
    return fail(errnoError("mkdir", path, e));
  }
  return ok();
}

Status mkdirPrivate(const std::string& path) { return mkdirAll(path, 0700); }

Result<std::string> mkdirUnique(const std::string& path, mode_t mode) {
  std::string clean = path;
  while (clean.size() > 1 && clean.back() == '/') clean.pop_back();
  if (auto st = mkdirAll(dirName(clean), mode); !st) return fail(st.error());
  // Past this many the name is not the problem: report what mkdir says.
  constexpr int kMaxTries = 1000;
  for (int i = 1;; ++i) {
    std::string candidate = i == 1 ? clean : clean + "-" + std::to_string(i);
    if (::mkdir(candidate.c_str(), mode) == 0) return candidate;
    if (errno != EEXIST || i >= kMaxTries) return fail(errnoError("mkdir", candidate, errno));
  }
}

Result<ScratchFile> ScratchFile::create(const std::string& dir) {
  int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
    // No unnamed files on this file system: a named one, unlinked at once.
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
      std::string tmp = dir + "/.scratch-" + std::to_string(randomU32());
      fd = ::open(tmp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      if (fd >= 0) {
        ::unlink(tmp.c_str());
      } else if (errno != EEXIST) {
        break;
      }
    }
  }
  if (fd < 0) return fail(errnoError("open", dir, errno));
  return ScratchFile(fd, dir);
}

ScratchFile::ScratchFile(ScratchFile&& o) noexcept
    : fd_(std::exchange(o.fd_, -1)), dir_(std::move(o.dir_)), size_(std::exchange(o.size_, 0)) {}

ScratchFile& ScratchFile::operator=(ScratchFile&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(o.fd_, -1);
    dir_ = std::move(o.dir_);
    size_ = std::exchange(o.size_, 0);
  }
  return *this;
}

ScratchFile::~ScratchFile() {
  if (fd_ >= 0) ::close(fd_);
}

Status ScratchFile::append(std::string_view data) {
  if (auto st = writeAll(fd_, data, dir_); !st) return st;
  size_ += data.size();
  return ok();
}

Status ScratchFile::copyTo(int fd) const {
  char buf[65536];
  for (uint64_t off = 0; off < size_;) {
    ssize_t n = ::pread(fd_, buf, sizeof buf, static_cast<off_t>(off));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(errnoError("read", dir_, errno));
    if (n == 0) break;
    if (auto st = writeAll(fd, std::string_view(buf, static_cast<size_t>(n)), dir_); !st) return st;
    off += static_cast<uint64_t>(n);
  }
  return ok();
}

namespace {

// One entry as removeTree sees it: its kind, owner and rights, and the mount it lies on.
struct Node {
  struct statx sx {};
  bool hasMountId() const { return (sx.stx_mask & STATX_MNT_ID) != 0; }
  bool isDir() const { return S_ISDIR(sx.stx_mode); }
};

// The entry an O_PATH descriptor names, without following it if it is a link.
bool describe(int fd, Node& node) {
  constexpr unsigned kMask = STATX_TYPE | STATX_MODE | STATX_UID | STATX_MNT_ID;
  return ::statx(fd, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW, kMask, &node.sx) == 0;
}

// The mount table's points, read once when first needed.
using MountTable = std::optional<std::unordered_set<std::string>>;

// Whether node, an entry of the folder up, is a mount point; realPath gives its path with
// every link resolved, as the mount table names it. A bind mount of the same file system
// keeps the device number: only the mount id (Linux 5.8 on) or the mount table tells it.
template <class RealPath>
bool isMountRoot(const Node& up, const Node& node, const RealPath& realPath, MountTable& table) {
  if ((node.sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0) {
    if ((node.sx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0) return true;
  }
  if (up.hasMountId() && node.hasMountId()) return up.sx.stx_mnt_id != node.sx.stx_mnt_id;
  if (up.sx.stx_dev_major != node.sx.stx_dev_major || up.sx.stx_dev_minor != node.sx.stx_dev_minor) return true;
  if (!table) {
    auto points = procfs::mountPoints();
    table.emplace();
    if (points) table->insert(points->begin(), points->end());
  }
  return table->contains(realPath());
}

class Remover {
 public:
  explicit Remover(std::string shownParent) : shownParent_(std::move(shownParent)) {}

  // Removes `name` of the open folder `parent` (described by `up`) and everything below
  // it; path is its name for messages. False when something of it stays.
  bool remove(int parent, const Node& up, const std::string& name, const std::string& path) {
    // O_PATH opens a link itself, needs no right on the entry and never blocks.
    Fd fd(::openat(parent, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0) return errno == ENOENT || failed("open", path, errno);
    Node node;
    if (!describe(fd.get(), node)) return failed("statx", path, errno);
    if (mountPoint(up, node, path)) {
      out_.mounts.push_back(path);
      return false;
    }
    if (!node.isDir()) {
      if (::unlinkat(parent, name.c_str(), 0) == 0 || errno == ENOENT) return true;
      return failed("unlinkat", path, errno);
    }
    // A folder a command took its owner's rights from (`chmod -R a-w`) gets them back, on
    // the very folder opened, so that it can be read and emptied.
    const mode_t mode = node.sx.stx_mode & 07777;
    if (node.sx.stx_uid == ::geteuid() && (mode & S_IRWXU) != S_IRWXU) {
      (void)::chmod(("/proc/self/fd/" + std::to_string(fd.get())).c_str(), mode | S_IRWXU);
    }
    auto names = entries(fd.get(), path);
    if (!names) return false;
    bool all = true;
    for (const std::string& child : *names) all = remove(fd.get(), node, child, path + "/" + child) && all;
    if (!all) return false;  // what stays below says why
    if (::unlinkat(parent, name.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT) return true;
    return failed("unlinkat", path, errno);
  }

  Removal take() {
    std::sort(out_.mounts.begin(), out_.mounts.end());
    return std::move(out_);
  }

  bool failed(std::string_view op, const std::string& path, int err) {
    if (out_.errors.size() < kMaxRemovalErrors) {
      out_.errors.push_back(errnoError(op, path, err));
    } else {
      ++out_.moreErrors;
    }
    return false;
  }

  // Where the tree's parent really is, for the mount table (only read without mount ids).
  void setRealParent(std::string real) { realParent_ = std::move(real); }

 private:
  bool mountPoint(const Node& up, const Node& node, const std::string& path) {
    return isMountRoot(up, node, [&] { return realParent_ + path.substr(shownParent_.size()); }, table_);
  }

  // The names in the folder fd names, but "." and "..", sorted.
  std::optional<std::vector<std::string>> entries(int fd, const std::string& path) {
    DIR* dir = nullptr;
    const int rfd = ::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (rfd >= 0) dir = ::fdopendir(rfd);
    if (dir == nullptr) {
      const int err = errno;
      if (rfd >= 0) ::close(rfd);
      failed("open", path, err);
      return std::nullopt;
    }
    std::vector<std::string> names;
    errno = 0;
    while (const dirent* e = ::readdir(dir)) {
      const std::string_view n = e->d_name;
      if (n != "." && n != "..") names.emplace_back(n);
      errno = 0;
    }
    const int err = errno;
    ::closedir(dir);
    if (err != 0) {
      failed("readdirent", path, err);
      return std::nullopt;
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  Removal out_;
  std::string shownParent_, realParent_;
  MountTable table_;
};

}  // namespace

bool isMountPoint(const std::string& path) {
  std::string clean = path;
  while (clean.size() > 1 && clean.back() == '/') clean.pop_back();
  if (clean == "/") return true;
  const std::string parentPath = dirName(clean);
  const Fd parent(::open(parentPath.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (parent.get() < 0) return false;
  const Fd fd(::openat(parent.get(), baseName(clean).c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  Node up, node;
  if (fd.get() < 0 || !describe(parent.get(), up) || !describe(fd.get(), node)) return false;
  MountTable table;
  return isMountRoot(
      up, node,
      [&] {
        auto real = realPath(parentPath);
        return (real ? (*real == "/" ? std::string() : *real) : parentPath) + "/" + baseName(clean);
      },
      table);
}

Removal removeTree(const std::string& path) {
  std::string clean = path;
  while (clean.size() > 1 && clean.back() == '/') clean.pop_back();
  const std::string parentPath = dirName(clean);
  const std::string name = baseName(clean);
  Remover remover(clean.substr(0, clean.size() - name.size()));
  Fd parent(::open(parentPath.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  Node up;
  if (parent.get() < 0) {
    if (errno != ENOENT) remover.failed("open", parentPath, errno);
    return remover.take();
  }
  if (!describe(parent.get(), up)) {
    remover.failed("statx", parentPath, errno);
    return remover.take();
  }
  if (!up.hasMountId()) {
    auto real = realPath(parentPath);
    remover.setRealParent(real ? (*real == "/" ? std::string() : *real) + "/" : parentPath + "/");
  }
  (void)remover.remove(parent.get(), up, name, clean);
  return remover.take();
}

std::string Removal::errorSummary(std::size_t shown) const {
  std::string out;
  for (std::size_t i = 0; i < errors.size() && i < shown; ++i) {
    if (i > 0) out += "; ";
    out += errors[i].message();
  }
  const std::size_t more = errors.size() - std::min(errors.size(), shown) + moreErrors;
  if (more > 0) out += " (and " + std::to_string(more) + " more)";
  return out;
}

Status removeAll(const std::string& path) {
  Removal r = removeTree(path);
  if (!r.errors.empty()) return fail(std::move(r.errors.front()));
  if (!r.mounts.empty()) return fail(Error("remove " + path + ": " + r.mounts.front() + " is a mount point"));
  return ok();
}

namespace {

// Copies length bytes at offset of in to the same offset of out: by the kernel (sharing
// the blocks where the file system can), else by plain reads. Returns at the end of in
// too, short of length when in shrank meanwhile.
Status copyRange(int in, int out, off_t offset, off_t length, const std::string& from, const std::string& to) {
  off_t inAt = offset, outAt = offset;
  const off_t end = offset + length;
  bool kernelCopy = true;
  while (kernelCopy && inAt < end) {
    const auto want = static_cast<std::size_t>(std::min<off_t>(end - inAt, off_t{1} << 30));
    const ssize_t n = ::copy_file_range(in, &inAt, out, &outAt, want, 0);
    if (n == 0) return ok();
    if (n < 0) {
      if (errno == EINTR) continue;
      // Not between these file systems (or kernels before 5.3 across them): plain reads.
      if (errno != EXDEV && errno != ENOSYS && errno != EOPNOTSUPP && errno != EINVAL) {
        return fail(errnoError("copy", from, errno));
      }
      kernelCopy = false;
    }
  }
  char buf[1 << 16];
  while (inAt < end) {
    const ssize_t n = ::pread(in, buf, static_cast<std::size_t>(std::min<off_t>(end - inAt, sizeof buf)), inAt);
    if (n == 0) return ok();
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errnoError("read", from, errno));
    }
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::pwrite(out, buf + done, static_cast<std::size_t>(n - done), outAt);
      if (w < 0) {
        if (errno == EINTR) continue;
        return fail(errnoError("write", to, errno));
      }
      done += w;
      outAt += w;
    }
    inAt += n;
  }
  return ok();
}

// The bytes of the open file in (of the status sb) into the new, empty file out. A file
// with holes (fewer blocks than its size needs: `truncate -s 2G`) keeps them: only its
// data is copied, and the copy costs what the file costs.
Status copyBytes(int in, int out, const struct stat& sb, const std::string& from, const std::string& to) {
  const off_t size = sb.st_size;
  const bool holes = size > 0 && static_cast<off_t>(sb.st_blocks) * 512 < size;
  if (!holes) return copyRange(in, out, 0, std::numeric_limits<off_t>::max() / 2, from, to);
  for (off_t at = 0; at < size;) {
    const off_t data = ::lseek(in, at, SEEK_DATA);
    if (data < 0) {
      if (errno == ENXIO) break;  // a hole up to the end
      // No hole seeking here: every byte.
      if (at == 0) return copyRange(in, out, 0, std::numeric_limits<off_t>::max() / 2, from, to);
      return fail(errnoError("seek", from, errno));
    }
    if (data >= size) break;
    off_t hole = ::lseek(in, data, SEEK_HOLE);
    if (hole < 0 || hole > size) hole = size;
    if (auto st = copyRange(in, out, data, hole - data, from, to); !st) return st;
    at = hole;
  }
  // The hole at the end, which no data marks.
  if (::ftruncate(out, size) != 0) return fail(errnoError("truncate", to, errno));
  return ok();
}

}  // namespace

Status copyFile(const std::string& from, const std::string& to) {
  struct stat sb{};
  if (::lstat(from.c_str(), &sb) != 0) return fail(errnoError("copy", from, errno));
  if (S_ISLNK(sb.st_mode)) {
    std::string target(static_cast<std::size_t>(sb.st_size > 0 ? sb.st_size : 255) + 1, '\0');
    ssize_t n = ::readlink(from.c_str(), target.data(), target.size());
    if (n < 0) return fail(errnoError("readlink", from, errno));
    target.resize(static_cast<std::size_t>(n));
    if (::symlink(target.c_str(), to.c_str()) != 0) return fail(errnoError("symlink", to, errno));
    return ok();
  }
  if (!S_ISREG(sb.st_mode)) return fail(Error("copy " + from + ": not a regular file or link"));
  Fd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
  if (in.get() < 0) return fail(errnoError("open", from, errno));
  Fd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, sb.st_mode & 07777));
  if (out.get() < 0) return fail(errnoError("open", to, errno));
  // The umask took bits from the mode the file was created with.
  if (::fchmod(out.get(), sb.st_mode & 07777) != 0) return fail(errnoError("chmod", to, errno));
  return copyBytes(in.get(), out.get(), sb, from, to);
}

Fd& Fd::operator=(Fd&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(o.fd_, -1);
  }
  return *this;
}

Fd::~Fd() {
  if (fd_ >= 0) ::close(fd_);
}

Result<Fd> openRead(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(errnoError("open", path, errno));
  return Fd(fd);
}

namespace {

// Makes a new name from the pattern in the temporary folder with `make` (which returns
// false with errno set when it cannot), trying again while the name is taken.
Result<std::string> makeTempName(std::string_view op, std::string_view pattern,
                                 const std::function<bool(const std::string&)>& make) {
  if (pattern.find('/') != std::string_view::npos) {
    return fail(Error(std::string(op) + " " + std::string(pattern) + ": pattern contains path separator"));
  }
  const std::string base = tempDir();
  std::string before(pattern), after;
  if (size_t star = before.rfind('*'); star != std::string::npos) {
    after = before.substr(star + 1);
    before.resize(star);
  }
  // The error names the pattern with its star, as the caller wrote it.
  const std::string shown = base + "/" + before + "*" + after;
  for (int attempt = 0; attempt < 10000; ++attempt) {
    std::string path = base + "/" + before + std::to_string(randomU32()) + after;
    if (make(path)) return path;
    if (errno != EEXIST) return fail(errnoError(op, shown, errno));
  }
  return fail(errnoError(op, shown, EEXIST));
}

}  // namespace

std::string tempDir() {
  std::string base;
  if (const char* t = std::getenv("TMPDIR"); t && *t) {
    base = t;
  } else {
    base = "/tmp";
  }
  if (base.size() > 1 && base.back() == '/') base.pop_back();
  return base;
}

bool isTempDirName(std::string_view path, std::string_view prefix) {
  const size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return false;
  std::string_view name = path.substr(slash + 1);
  if (!name.starts_with(prefix)) return false;
  // makeTempName's random part: the decimal digits of a 32-bit number.
  std::string_view digits = name.substr(prefix.size());
  if (digits.empty() || digits.size() > 10 || digits.find_first_not_of("0123456789") != std::string_view::npos) {
    return false;
  }
  const std::string parent(slash == 0 ? std::string_view("/") : path.substr(0, slash));
  const std::string base = tempDir();
  if (parent == base) return true;
  auto real = realPath(base);
  return real && parent == *real;
}

Result<std::string> makeTempDir(std::string_view prefix) {
  return makeTempName("mkdirtemp", prefix, [](const std::string& path) { return ::mkdir(path.c_str(), 0700) == 0; });
}

Result<TempFile> createTemp(std::string_view pattern) {
  int fd = -1;
  auto path = makeTempName("createtemp", pattern, [&](const std::string& p) {
    fd = ::open(p.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    return fd >= 0;
  });
  if (!path) return fail(path.error());
  return TempFile{fd, std::move(*path)};
}

bool exists(const std::string& path) {
  struct stat sb{};
  return ::stat(path.c_str(), &sb) == 0;
}

bool isDir(const std::string& path) {
  struct stat sb{};
  return ::stat(path.c_str(), &sb) == 0 && S_ISDIR(sb.st_mode);
}

bool isFile(const std::string& path) {
  struct stat sb{};
  return ::stat(path.c_str(), &sb) == 0 && S_ISREG(sb.st_mode);
}

Result<std::string> moveAside(const std::string& path) {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  ::localtime_r(&now, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &tm);
  return renameNoReplace(path, path + ".corrupt-" + stamp);
}

Result<std::string> renameNoReplace(const std::string& path, const std::string& target) {
  for (int i = 0; i < 1000; ++i) {
    std::string name = i == 0 ? target : target + "." + std::to_string(i);
    if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, name.c_str(), RENAME_NOREPLACE) == 0) return name;
    int e = errno;
    if (e == EEXIST) continue;
    if (e == EINVAL || e == ENOSYS) {
      // The file system cannot refuse to replace; check first instead.
      struct stat sb{};
      if (::lstat(name.c_str(), &sb) == 0) continue;
      if (::rename(path.c_str(), name.c_str()) == 0) return name;
      e = errno;
    }
    return fail(errnoError("rename", path, e));
  }
  return fail(errnoError("rename", path, EEXIST));
}

}  // namespace brisko::fs
