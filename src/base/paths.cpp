/*
 * Finds the home, user and current folders and real paths through POSIX calls, and handles path
 * text: Go-style lexical cleaning, joining and taking names apart. followLinks walks a path one
 * part at a time and puts each symbolic link's target in its place. pathInside rejects a relative
 * path by its cleaned text first, then checks every existing entry on the way against the root's
 * real path, and returns the joined path.
 */
#include "base/paths.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <iterator>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "base/gotext.h"
#include "base/strings.h"

namespace brisko::fs {

Result<std::string> homeDir() {
  if (const char* h = std::getenv("HOME"); h && *h) return std::string(h);
  // getpwuid_r copies the entry's strings into this buffer; if it is too small the call fails and
  // the error below is returned.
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

bool isUserDir(const std::string& path) {
  auto user = userDir();
  if (!user) return false;
  struct stat a {}, b {};
  if (::stat(path.c_str(), &a) != 0 || ::stat(user->c_str(), &b) != 0) return false;
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

Result<std::string> currentDir() {
  // With a null buffer and size 0, getcwd allocates a buffer of the needed size, which is freed
  // once copied.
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

std::optional<std::string> followLinks(std::string_view path, const std::string& from) {
  constexpr int kMaxLinks = 40;
  // The parts still to walk, the next one last, so that a link's target goes before the rest.
  std::vector<std::string> todo;
  // Parts are pushed in reverse, so the path's first part is popped first.
  auto walkNext = [&todo](std::string_view p) {
    std::vector<std::string> parts = split(p, '/');
    todo.insert(todo.end(), std::make_move_iterator(parts.rbegin()), std::make_move_iterator(parts.rend()));
  };
  walkNext(path);
  // at never ends in "/"; the root is "", so appending "/" plus a part gives "/usr".
  std::string at = path.starts_with('/') || from == "/" ? "" : from;  // "" is the root
  bool missing = false;
  int links = 0;
  while (!todo.empty()) {
    std::string part = std::move(todo.back());
    todo.pop_back();
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      const std::size_t slash = at.rfind('/');
      // Drops at's last element; at the root ("") it stays the root. Example: "/a/b" becomes "/a".
      at.resize(slash == std::string::npos ? 0 : slash);
      continue;
    }
    std::string next = at + "/" + part;
    struct stat st {};
    // Once an entry is missing, nothing after it can exist, so lstat is skipped and the remaining
    // parts are appended as written.
    if (!missing && ::lstat(next.c_str(), &st) != 0) missing = true;
    if (!missing && S_ISLNK(st.st_mode)) {
      if (++links > kMaxLinks) return std::nullopt;
      // Sized from lstat's st_size plus one, or 255 bytes when no size is reported.
      std::string target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
      const ssize_t n = ::readlink(next.c_str(), target.data(), target.size());
      if (n < 0) return std::nullopt;
      target.resize(static_cast<std::size_t>(n));
      // A relative target is resolved from the link's folder, because at has not been extended by
      // the link's name.
      if (target.starts_with('/')) at.clear();
      walkNext(target);
      continue;
    }
    at = std::move(next);
  }
  return at.empty() ? "/" : at;
}

std::string cleanPath(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path[0] == '/';
  const size_t n = path.size();
  std::string out;
  // r is the read position; dotdot is the length of out that ".." may not remove: the root slash,
  // or leading "../" elements.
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
      // A separator goes in only after an existing element, never right after a lone root "/".
      if ((rooted && out.size() != 1) || (!rooted && !out.empty())) out += '/';
      for (; r < n && path[r] != '/'; ++r) out += path[r];
    }
  }
  if (out.empty()) return ".";
  return out;
}

std::string baseName(std::string_view path) {
  if (path.empty()) return ".";
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  if (path == "/") return "/";
  size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string dirName(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string_view lastElement(std::string_view path) {
  size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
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
  // Rejected from the text alone: "" and "a/.." clean to ".", and "../x" leaves root.
  if (rel.empty() || rel[0] == '/' || clean == "." || clean == ".." || clean.starts_with("../")) return outside();

  char* real = ::realpath(root.c_str(), nullptr);
  if (real == nullptr) return fail(errnoError("realpath", root, errno));
  const std::string realRoot = real;
  std::free(real);
  auto within = [&](const std::string& p) {
    // A root of "/" contains every target.
    return p == realRoot || realRoot == "/" || p.starts_with(realRoot + "/");
  };

  // The walk starts from root as given, and the first missing entry ends it.
  std::string cur = root;
  for (const auto& part : split(clean, '/')) {
    cur += "/" + part;
    struct stat st {};
    if (::lstat(cur.c_str(), &st) != 0) break;  // the rest is yet to be made
    if (!S_ISLNK(st.st_mode)) continue;
    // realpath follows chains of links; a dangling one gives null and counts as outside.
    char* target = ::realpath(cur.c_str(), nullptr);  // a dangling link cannot be vouched for
    const bool inside = target != nullptr && within(target);
    std::free(target);
    if (!inside) return outside();
  }
  // The joined path is not resolved: existing links inside root are kept in it.
  return joinPath(root, clean);
}

}  // namespace brisko::fs
