#include "base/fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <set>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "base/gotext.h"
#include "base/strings.h"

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

std::string dirName(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// How every temporary file of writeFileAtomic(path, ...) is named, before its random number.
std::string atomicTempPrefix(const std::string& path) { return "." + baseName(path) + ".tmp-"; }

Error badPattern() { return Error("syntax error in pattern", std::string(kErrBadPattern)); }

// One UTF-8 character as Go's utf8.DecodeRuneInString reads it: invalid bytes give
// U+FFFD with width 1; the empty text gives width 0.
std::pair<char32_t, size_t> decodeRune(std::string_view s) {
  constexpr char32_t kError = 0xFFFD;
  if (s.empty()) return {kError, 0};
  auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 < 0x80) return {b0, 1};
  size_t n;
  char32_t r;
  char32_t min;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    n = 2, r = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    n = 3, r = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    n = 4, r = b0 & 0x07, min = 0x10000;
  } else {
    return {kError, 1};
  }
  if (s.size() < n) return {kError, 1};
  for (size_t i = 1; i < n; ++i) {
    auto b = static_cast<unsigned char>(s[i]);
    if ((b & 0xC0) != 0x80) return {kError, 1};
    r = (r << 6) | (b & 0x3F);
  }
  if (r < min || r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) return {kError, 1};
  return {r, n};
}

// scanChunk: leading stars, then the chunk up to the next star outside a class.
struct Chunk {
  bool star;
  std::string_view chunk;
  std::string_view rest;
};

Chunk scanChunk(std::string_view pattern) {
  bool star = false;
  while (!pattern.empty() && pattern[0] == '*') {
    pattern.remove_prefix(1);
    star = true;
  }
  bool inrange = false;
  size_t i = 0;
  for (; i < pattern.size(); ++i) {
    char c = pattern[i];
    if (c == '\\') {
      if (i + 1 < pattern.size()) ++i;  // a trailing backslash is reported by matchChunk
    } else if (c == '[') {
      inrange = true;
    } else if (c == ']') {
      inrange = false;
    } else if (c == '*' && !inrange) {
      break;
    }
  }
  return {star, pattern.substr(0, i), pattern.substr(i)};
}

// getEsc: one possibly escaped character of a class.
Result<char32_t> getEsc(std::string_view& chunk) {
  if (chunk.empty() || chunk[0] == '-' || chunk[0] == ']') return fail(badPattern());
  if (chunk[0] == '\\') {
    chunk.remove_prefix(1);
    if (chunk.empty()) return fail(badPattern());
  }
  auto [r, n] = decodeRune(chunk);
  bool bad = r == 0xFFFD && n == 1;
  chunk.remove_prefix(n);
  if (chunk.empty()) bad = true;
  if (bad) return fail(badPattern());
  return r;
}

struct ChunkMatch {
  bool ok = false;
  std::string_view rest;
};

// matchChunk: whether chunk matches a prefix of s. After a mismatch the rest of the
// chunk is still parsed, so a malformed pattern is reported whatever the name.
Result<ChunkMatch> matchChunk(std::string_view chunk, std::string_view s) {
  bool failed = false;
  while (!chunk.empty()) {
    if (!failed && s.empty()) failed = true;
    char c = chunk[0];
    if (c == '[') {
      char32_t r = 0;
      if (!failed) {
        auto [rr, n] = decodeRune(s);
        r = rr;
        s.remove_prefix(n);
      }
      chunk.remove_prefix(1);
      bool negated = false;
      if (!chunk.empty() && chunk[0] == '^') {
        negated = true;
        chunk.remove_prefix(1);
      }
      bool matched = false;
      int nrange = 0;
      for (;;) {
        if (!chunk.empty() && chunk[0] == ']' && nrange > 0) {
          chunk.remove_prefix(1);
          break;
        }
        auto lo = getEsc(chunk);
        if (!lo) return fail(lo.error());
        char32_t hi = *lo;
        if (chunk[0] == '-') {
          chunk.remove_prefix(1);
          auto h = getEsc(chunk);
          if (!h) return fail(h.error());
          hi = *h;
        }
        if (*lo <= r && r <= hi) matched = true;
        ++nrange;
      }
      if (matched == negated) failed = true;
    } else if (c == '?') {
      if (!failed) {
        if (s[0] == '/') failed = true;
        s.remove_prefix(decodeRune(s).second);
      }
      chunk.remove_prefix(1);
    } else {
      if (c == '\\') {
        chunk.remove_prefix(1);
        if (chunk.empty()) return fail(badPattern());
      }
      if (!failed) {
        if (chunk[0] != s[0]) failed = true;
        s.remove_prefix(1);
      }
      chunk.remove_prefix(1);
    }
  }
  if (failed) return ChunkMatch{};
  return ChunkMatch{true, s};
}

bool hasMeta(std::string_view p) { return p.find_first_of("*?[\\") != std::string_view::npos; }

void globDir(const std::string& dir, std::string_view pattern, std::vector<std::string>& out, Status& st) {
  struct stat sb{};
  if (::stat(dir.c_str(), &sb) != 0 || !S_ISDIR(sb.st_mode)) return;
  DIR* d = ::opendir(dir.c_str());
  if (!d) return;
  std::vector<std::string> names;
  while (dirent* e = ::readdir(d)) {
    std::string_view n = e->d_name;
    if (n == "." || n == "..") continue;
    names.emplace_back(n);
  }
  ::closedir(d);
  std::sort(names.begin(), names.end());
  for (const auto& n : names) {
    auto m = match(pattern, n);
    if (!m) {
      st = fail(m.error());
      return;
    }
    if (*m) out.push_back(joinPath(dir, n));
  }
}

Result<std::vector<std::string>> globWithLimit(std::string_view pattern, int depth) {
  // Go bounds the recursion by the number of separators it may meet.
  if (depth == 10000) return fail(badPattern());
  if (auto m = match(pattern, ""); !m) return fail(m.error());
  std::string pat(pattern);
  if (!hasMeta(pattern)) {
    struct stat sb{};
    if (::lstat(pat.c_str(), &sb) != 0) return std::vector<std::string>{};
    return std::vector<std::string>{pat};
  }
  size_t slash = pat.rfind('/');
  std::string dir = slash == std::string::npos ? "" : pat.substr(0, slash + 1);
  std::string file = slash == std::string::npos ? pat : pat.substr(slash + 1);
  if (dir.empty()) {
    dir = ".";
  } else if (dir != "/") {
    dir.pop_back();
  }
  std::vector<std::string> out;
  Status st;
  if (!hasMeta(dir)) {
    globDir(dir, file, out, st);
    if (!st) return fail(st.error());
    return out;
  }
  if (dir == pat) return fail(badPattern());
  auto dirs = globWithLimit(dir, depth + 1);
  if (!dirs) return fail(dirs.error());
  for (const auto& d : *dirs) {
    globDir(d, file, out, st);
    if (!st) return fail(st.error());
  }
  return out;
}

struct DirEntry {
  std::string name;
  bool isDir;
};

bool walkDir(const std::string& abs, const std::string& rel, int depth, const WalkOptions& opts,
             const WalkFn& fn, std::set<std::pair<dev_t, ino_t>>& visited) {
  DIR* d = ::opendir(abs.c_str());
  if (!d) return true;  // unreadable: passed over
  std::vector<DirEntry> entries;
  while (dirent* e = ::readdir(d)) {
    std::string_view n = e->d_name;
    if (n == "." || n == "..") continue;
    std::string full = abs + "/" + std::string(n);
    bool dir = e->d_type == DT_DIR;
    if (e->d_type == DT_UNKNOWN || (e->d_type == DT_LNK && opts.followDirSymlinks)) {
      struct stat sb{};
      int r = opts.followDirSymlinks ? ::stat(full.c_str(), &sb) : ::lstat(full.c_str(), &sb);
      dir = r == 0 && S_ISDIR(sb.st_mode);
    }
    entries.push_back({std::string(n), dir});
  }
  ::closedir(d);
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.name < b.name; });

  for (const auto& e : entries) {
    if (e.isDir && std::find(opts.skipDirNames.begin(), opts.skipDirNames.end(), e.name) != opts.skipDirNames.end()) {
      continue;
    }
    std::string childRel = rel.empty() ? e.name : rel + "/" + e.name;
    WalkAction a = fn(childRel, e.isDir, depth);
    if (a == WalkAction::Stop) return false;
    if (a == WalkAction::SkipDir) {
      if (e.isDir) continue;
      return true;  // skip the rest of this folder
    }
    if (!e.isDir) continue;
    if (opts.maxDepth >= 0 && depth > opts.maxDepth) continue;
    std::string childAbs = abs + "/" + e.name;
    struct stat sb{};
    if (::stat(childAbs.c_str(), &sb) != 0) continue;
    if (!visited.insert({sb.st_dev, sb.st_ino}).second) continue;  // a link loop or a second way in
    if (!walkDir(childAbs, childRel, depth + 1, opts, fn, visited)) return false;
  }
  return true;
}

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
  DIR* d = ::opendir(dir.c_str());
  if (!d) return 0;
  int removed = 0;
  while (const dirent* e = ::readdir(d)) {
    std::string_view name = e->d_name;
    if (!name.starts_with(prefix)) continue;
    std::string_view suffix = name.substr(prefix.size());
    if (suffix.empty() || !std::all_of(suffix.begin(), suffix.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      continue;
    }
    const std::string full = dir + "/" + std::string(name);
    struct stat sb{};
    if (::lstat(full.c_str(), &sb) == 0 && S_ISREG(sb.st_mode) && ::unlink(full.c_str()) == 0) ++removed;
  }
  ::closedir(d);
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

Status removeAll(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
  if (ec) return fail(errnoError("unlinkat", path, ec.value()));
  return ok();
}

Result<std::string> homeDir() {
  if (const char* h = std::getenv("HOME"); h && *h) return std::string(h);
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir &&
      *found->pw_dir) {
    return std::string(found->pw_dir);
  }
  return fail("cannot determine home directory");
}

Result<std::string> userDir() {
  auto home = homeDir();
  if (!home) return home;
  return *home + "/.brisko";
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

Result<std::string> currentDir() {
  char* cwd = ::getcwd(nullptr, 0);
  if (!cwd) return fail(errnoError("getwd", "", errno));
  std::string out(cwd);
  std::free(cwd);
  return out;
}

Result<std::string> realPath(const std::string& path) {
  char* real = ::realpath(path.c_str(), nullptr);
  if (!real) return fail(errnoError("realpath", path, errno));
  std::string out(real);
  std::free(real);
  return out;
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

Result<bool> match(std::string_view pattern, std::string_view name) {
  while (!pattern.empty()) {
    Chunk c = scanChunk(pattern);
    pattern = c.rest;
    if (c.star && c.chunk.empty()) {
      // A trailing star matches the rest unless it holds a separator.
      return name.find('/') == std::string_view::npos;
    }
    auto m = matchChunk(c.chunk, name);
    // The last chunk must consume the whole name; otherwise a star may still help.
    if (m && m->ok && (m->rest.empty() || !pattern.empty())) {
      name = m->rest;
      continue;
    }
    if (!m) return fail(m.error());
    bool advanced = false;
    if (c.star) {
      for (size_t i = 0; i < name.size() && name[i] != '/'; ++i) {
        auto t = matchChunk(c.chunk, name.substr(i + 1));
        if (t && t->ok) {
          if (pattern.empty() && !t->rest.empty()) continue;
          name = t->rest;
          advanced = true;
          break;
        }
        if (!t) return fail(t.error());
      }
    }
    if (advanced) continue;
    // Before answering no, make sure the rest of the pattern is well-formed.
    while (!pattern.empty()) {
      Chunk r = scanChunk(pattern);
      pattern = r.rest;
      if (auto t = matchChunk(r.chunk, ""); !t) return fail(t.error());
    }
    return false;
  }
  return name.empty();
}

Result<std::vector<std::string>> glob(std::string_view pattern) { return globWithLimit(pattern, 0); }

std::string cleanPath(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path[0] == '/';
  const size_t n = path.size();
  std::string out;
  size_t r = 0, dotdot = 0;
  if (rooted) {
    out += '/';
    r = dotdot = 1;
  }
  while (r < n) {
    if (path[r] == '/') {
      ++r;
    } else if (path[r] == '.' && (r + 1 == n || path[r + 1] == '/')) {
      ++r;
    } else if (path[r] == '.' && path[r + 1] == '.' && (r + 2 == n || path[r + 2] == '/')) {
      r += 2;
      if (out.size() > dotdot) {
        size_t w = out.size() - 1;
        while (w > dotdot && out[w] != '/') --w;
        out.resize(w);
      } else if (!rooted) {
        if (!out.empty()) out += '/';
        out += "..";
        dotdot = out.size();
      }
    } else {
      if ((rooted && out.size() != 1) || (!rooted && !out.empty())) out += '/';
      for (; r < n && path[r] != '/'; ++r) out += path[r];
    }
  }
  if (out.empty()) return ".";
  return out;
}

std::string escapeGlob(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  for (char ch : path) {
    if (ch == '*' || ch == '?' || ch == '[' || ch == '\\') out += '\\';
    out += ch;
  }
  return out;
}

std::string baseName(std::string_view path) {
  if (path.empty()) return ".";
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  if (path == "/") return "/";
  size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string joinPath(std::string_view a, std::string_view b) {
  if (a.empty() && b.empty()) return "";
  if (a.empty()) return cleanPath(b);
  if (b.empty()) return cleanPath(a);
  std::string s(a);
  s += '/';
  s += b;
  return cleanPath(s);
}

Result<std::string> pathInside(const std::string& root, std::string_view rel) {
  auto outside = [&] { return fail(fmt::format("path {} is outside {}", gotext::quote(rel), root)); };
  const std::string clean = cleanPath(rel);
  if (rel.empty() || rel[0] == '/' || clean == "." || clean == ".." || clean.starts_with("../")) return outside();

  char* real = ::realpath(root.c_str(), nullptr);
  if (real == nullptr) return fail(errnoError("realpath", root, errno));
  const std::string realRoot = real;
  std::free(real);
  auto within = [&](const std::string& p) {
    return p == realRoot || realRoot == "/" || p.starts_with(realRoot + "/");
  };

  std::string cur = root;
  for (const auto& part : split(clean, '/')) {
    cur += "/" + part;
    struct stat st {};
    if (::lstat(cur.c_str(), &st) != 0) break;  // the rest is yet to be made
    if (!S_ISLNK(st.st_mode)) continue;
    char* target = ::realpath(cur.c_str(), nullptr);  // a dangling link cannot be vouched for
    const bool inside = target != nullptr && within(target);
    std::free(target);
    if (!inside) return outside();
  }
  return joinPath(root, clean);
}

Status walk(const std::string& root, const WalkOptions& opts, const WalkFn& fn) {
  struct stat sb{};
  if (::stat(root.c_str(), &sb) != 0) return fail(errnoError("open", root, errno));
  if (!S_ISDIR(sb.st_mode)) return fail(errnoError("open", root, ENOTDIR));
  if (DIR* d = ::opendir(root.c_str())) {
    ::closedir(d);
  } else {
    return fail(errnoError("open", root, errno));
  }
  std::set<std::pair<dev_t, ino_t>> visited{{sb.st_dev, sb.st_ino}};
  std::string base = root;
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  walkDir(base == "/" ? "" : base, "", 1, opts, fn, visited);
  return ok();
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

Result<FileLock> FileLock::acquire(const std::string& path, std::optional<std::chrono::milliseconds> timeout) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return fail(errnoError("open", path, errno));
  const auto until = std::chrono::steady_clock::now() + timeout.value_or(std::chrono::milliseconds(0));
  for (;;) {
    int op = timeout ? (LOCK_EX | LOCK_NB) : LOCK_EX;
    if (::flock(fd, op) == 0) return FileLock(fd, path);
    int e = errno;
    if (e == EINTR) continue;
    if (e == EWOULDBLOCK && timeout) {
      if (std::chrono::steady_clock::now() >= until) {
        ::close(fd);
        return fail(Error("lock " + path + ": timed out waiting for another holder"));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    ::close(fd);
    return fail(errnoError("flock", path, e));
  }
}

FileLock::FileLock(FileLock&& o) noexcept : fd_(std::exchange(o.fd_, -1)), path_(std::move(o.path_)) {}

FileLock& FileLock::operator=(FileLock&& o) noexcept {
  if (this != &o) {
    release();
    fd_ = std::exchange(o.fd_, -1);
    path_ = std::move(o.path_);
  }
  return *this;
}

FileLock::~FileLock() { release(); }

void FileLock::release() {
  if (fd_ >= 0) {
    ::flock(fd_, LOCK_UN);
    ::close(fd_);
    fd_ = -1;
  }
}

}  // namespace brisko::fs
