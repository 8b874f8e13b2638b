/*
 * Lists folders and walks trees depth-first. readDir returns one folder's sorted entries. walk
 * checks the root, seeds a set of visited (device, inode) pairs with it and hands off to walkDir.
 * walkDir reports each entry to the callback and recurses into folders, sharing that set so that
 * no folder is entered twice.
 */
#include "base/walk.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <set>
#include <utility>

namespace brisko::fs {

namespace {

bool walkDir(const std::string& abs, const std::string& rel, int depth, const WalkOptions& opts,
             const WalkFn& fn, std::set<std::pair<dev_t, ino_t>>& visited) {
  auto entries = readDir(abs, opts.followDirSymlinks);
  if (!entries) return true;  // unreadable: passed over
  for (const auto& e : *entries) {
    if (e.isDir && std::find(opts.skipDirNames.begin(), opts.skipDirNames.end(), e.name) != opts.skipDirNames.end()) {
      continue;
    }
    std::string childRel = rel.empty() ? e.name : rel + "/" + e.name;
    WalkAction a = fn(childRel, e.isDir, depth);
    if (a == WalkAction::Stop) return false;
    if (a == WalkAction::SkipDir) {
      if (e.isDir) continue;
      // A file's SkipDir ends only this folder's loop; true lets the walk go on in the parent.
      return true;  // skip the rest of this folder
    }
    if (!e.isDir) continue;
    // With maxDepth 2, a folder at depth 2 is entered and its entries are reported at depth 3, but
    // a folder at depth 3 is reported and not entered.
    if (opts.maxDepth >= 0 && depth > opts.maxDepth) continue;
    std::string childAbs = abs + "/" + e.name;
    struct stat sb{};
    if (::stat(childAbs.c_str(), &sb) != 0) continue;
    if (!visited.insert({sb.st_dev, sb.st_ino}).second) continue;  // a link loop or a second way in
    if (!walkDir(childAbs, childRel, depth + 1, opts, fn, visited)) return false;
  }
  return true;
}

}  // namespace

Result<std::vector<DirEntry>> readDir(const std::string& dir, bool followLinks, std::string_view prefix) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return fail(errnoError("open", dir, errno));
  std::vector<DirEntry> entries;
  // readdir returns null both at the end and on error, so errno is cleared before each call and
  // read afterwards to tell them apart.
  errno = 0;
  while (dirent* e = ::readdir(d)) {
    std::string_view n = e->d_name;
    if (n == "." || n == ".." || !n.starts_with(prefix)) continue;
    bool isDir = e->d_type == DT_DIR;
    // When d_type is unknown, or a link is to be followed, the kind comes from stat or lstat; a
    // failed call counts as not a folder.
    if (e->d_type == DT_UNKNOWN || (e->d_type == DT_LNK && followLinks)) {
      const std::string full = dir + "/" + std::string(n);
      struct stat sb{};
      int r = followLinks ? ::stat(full.c_str(), &sb) : ::lstat(full.c_str(), &sb);
      isDir = r == 0 && S_ISDIR(sb.st_mode);
    }
    entries.push_back({std::string(n), isDir});
    errno = 0;
  }
  const int err = errno;
  ::closedir(d);
  if (err != 0) return fail(errnoError("readdirent", dir, err));
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  return entries;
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
  // A root of "/" becomes "", so child paths are built as "/name" rather than "//name".
  walkDir(base == "/" ? "" : base, "", 1, opts, fn, visited);
  return ok();
}

}  // namespace brisko::fs
