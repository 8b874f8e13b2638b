// Files and folders: bounded reading, atomic writes, backups, folder creation and removal,
// temporary and scratch files, and moving damaged files aside. Path names and the home
// folder are in base/paths.h, glob patterns in base/glob.h, folder walks in base/walk.h and
// advisory locks in base/file_lock.h.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace brisko::fs {

// Files that come from a repository (markers, manifests, CI files, brisko.yml, the secret
// stores) are read with a size bound: a pipeline file is a few KiB, and a cloned repository
// must not be able to make brisko read without end.
inline constexpr std::size_t kMaxReadSize = std::size_t{10} << 20;

// The whole file, at most `limit` bytes. Only a regular file is read (a symbolic link is
// followed to one): a FIFO, a device or a socket gives "<path>: not a regular file" without
// blocking, a longer file "read <path>: file too large (over 10 MiB)" (the limit as given).
// Other errors read "open /x: no such file or directory" (code kErrNotExist) and
// "read /x: is a directory".
Result<std::string> readFile(const std::string& path, std::size_t limit = kMaxReadSize);

// The same for the program's own history files (runs.json and the like), which are read
// whole whatever their size.
Result<std::string> readFileUnbounded(const std::string& path);

// Keeps the file that is about to be replaced at bakPath. The backup receives path's bytes
// (mode 0644); a bakPath that already holds other bytes is first renamed to
// "<bakPath>-<UTC YYYYMMDDTHHMMSSZ>" (".1", ".2", ... appended when that name is taken), so
// no earlier backup is ever overwritten; one that holds the same bytes is left as it is.
// A bakPath that exists but is not a regular file is an error, and nothing is written then.
// path is read with readFile's bound.
Status backupFile(const std::string& path, const std::string& bakPath);

// Whether an atomic write waits for the disk. Files that must survive a crash are synced;
// scratch files that live and die with a process (a test's files) need not be.
enum class Sync { durable, none };

// Replaces path with data so that readers see the old or the new content, never a mix:
// a temporary file in the same folder created with `mode` (under the umask), written,
// synced and renamed over path, then the folder synced (Sync::none skips both syncs). On
// failure the temporary file is removed and an existing file is left untouched.
Status writeFileAtomic(const std::string& path, std::string_view data, mode_t mode = 0644,
                       Sync sync = Sync::durable);
// The same with the content written by `fill` into the open temporary file, for content
// too large to hold in memory; an error from fill abandons the write.
Status writeFileAtomicWith(const std::string& path, mode_t mode, const std::function<Status(int fd)>& fill,
                           Sync sync = Sync::durable);

// Removes the temporary files that interrupted writeFileAtomic calls for path left beside
// it (a process killed mid-write), and nothing else; returns how many. Only for callers
// that hold path's own lock, so that no other write to path is under way.
int removeAtomicWriteLeftovers(const std::string& path);

// Writes all of data to fd, going on after short writes; errors name path.
Status writeAll(int fd, std::string_view data, const std::string& path);

// A file without a name in folder dir, for data too large to keep in memory: the system
// removes it when it is dropped, and when the process ends however it ends.
class ScratchFile {
 public:
  static Result<ScratchFile> create(const std::string& dir);

  ScratchFile(ScratchFile&& o) noexcept;
  ScratchFile& operator=(ScratchFile&& o) noexcept;
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;
  ~ScratchFile();

  Status append(std::string_view data);
  // Writes everything appended so far to fd.
  Status copyTo(int fd) const;
  uint64_t size() const { return size_; }

 private:
  ScratchFile(int fd, std::string dir) : fd_(fd), dir_(std::move(dir)) {}
  int fd_ = -1;
  std::string dir_;  // for error texts
  uint64_t size_ = 0;
};

// Creates path and any missing parents; an existing folder is fine.
Status mkdirAll(const std::string& path, mode_t mode = 0755);
// The same with mode 0700: the one way to make folders that hold tokens, secrets or run
// history, the user folder first of all. An existing folder keeps its mode.
Status mkdirPrivate(const std::string& path);

// Creates the folder path, which must be new: when something of that name exists,
// "<path>-2", "<path>-3", ... are tried instead. Missing parents are created as by
// mkdirAll. Returns the folder made.
Result<std::string> mkdirUnique(const std::string& path, mode_t mode = 0755);

// What removeTree left in place, and why.
struct Removal {
  // Mount points at or below the path (bind mounts of the same file system included),
  // sorted: each is left with what is mounted there, and the folders above it stay.
  std::vector<std::string> mounts;
  // What could not be removed for another reason (an immutable file, a folder of another
  // user), each naming the entry: "unlinkat <dir>/f: operation not permitted". At most
  // kMaxRemovalErrors are kept; moreErrors counts the rest.
  std::vector<Error> errors;
  std::size_t moreErrors = 0;

  bool complete() const { return mounts.empty() && errors.empty(); }
  // The errors for a message: the first `shown` of them joined by "; ", then
  // " (and N more)" when there are more.
  std::string errorSummary(std::size_t shown = 3) const;
};
inline constexpr std::size_t kMaxRemovalErrors = 10;

// Removes path and everything below it, staying on the mount path lies on: a mount point
// met on the way (path itself included) is neither entered nor removed. It never follows
// a symbolic link (path itself being one, the link goes) and works from open folders, so
// a folder swapped for a link while it works cannot lead it elsewhere. Folders that this
// user owns but has taken the read, write or search right from (`chmod -R a-w`) get those
// rights back first, so what a command left read-only goes too. A missing path is no
// error. What stays is in the result.
Removal removeTree(const std::string& path);

// Whether path itself (not followed when it is a link) is a mount point, bind mounts of
// the same file system included. False when it does not exist.
bool isMountPoint(const std::string& path);

// removeTree for callers that only need to know whether path is gone: the first error,
// or "remove <path>: <mount point> is a mount point".
Status removeAll(const std::string& path);

// Copies the regular file or symbolic link at `from` to `to`, which must not exist yet: a
// link is made anew with the same target; a file gets from's permission bits and its bytes,
// copied by the kernel (sharing the blocks where the file system can). Anything else (a
// folder, a FIFO, a device) is an error, "copy <from>: not a regular file or link".
Status copyFile(const std::string& from, const std::string& to);

// A new private (0700) folder under $TMPDIR (or /tmp) named prefix + random text;
// a "*" in prefix is replaced by the random text instead.
Result<std::string> makeTempDir(std::string_view prefix);
// The folder makeTempDir names in: $TMPDIR (or /tmp) without a trailing "/".
std::string tempDir();
// path is a name makeTempDir(prefix) gives (prefix without "*"): directly in tempDir()
// (or where it resolves to), prefix, then the random digits and nothing else.
bool isTempDirName(std::string_view path, std::string_view prefix);

// A new file under $TMPDIR (or /tmp), created with mode 0600 and opened for writing, named
// as makeTempDir names folders. The caller owns both the descriptor and the file.
struct TempFile {
  int fd = -1;
  std::string path;
};
Result<TempFile> createTemp(std::string_view pattern);

// An open file descriptor that is closed when it is dropped.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd();
  int get() const { return fd_; }

 private:
  int fd_;
};

// Opens path for reading (following symbolic links): "open <path>: <reason>" on failure,
// with kErrNotExist when it is missing.
Result<Fd> openRead(const std::string& path);

// These follow symbolic links; a dangling link does not exist.
bool exists(const std::string& path);
bool isDir(const std::string& path);
bool isFile(const std::string& path);

// Renames path to "<path>.corrupt-<YYYYMMDD-HHMMSS>" (local time) and returns the new
// path. An earlier file of that name is never replaced: ".1", ".2", ... are appended.
Result<std::string> moveAside(const std::string& path);

// Renames path to `target`, or to "<target>.1", "<target>.2", ... when that name is taken;
// never replaces an existing file. Returns the name used.
Result<std::string> renameNoReplace(const std::string& path, const std::string& target);

}  // namespace brisko::fs
