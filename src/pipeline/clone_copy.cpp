#include "pipeline/clone_copy.h"

#include <sys/stat.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/fs.h"
#include "base/paths.h"
#include "base/process.h"
#include "base/strings.h"
#include "base/walk.h"
#include "pipeline/run_env.h"

namespace brisko::pipeline {

namespace {

// Submodules inside submodules are cloned too, to this depth.
constexpr int kMaxNesting = 8;

// brisko's own run logs, which a clone has no use for and which grow with every run: git
// does not even look into them, at the top of the tree or in the folder of the run.
constexpr std::array<std::string_view, 2> kLeaveOutRunLogs = {":(top,exclude).brisko/logs/", ":(exclude).brisko/logs/"};

// Whether git finds the repository as this process's environment says (the developer's, as
// a hook exports it) or as the folder it runs in says.
enum class Find { Inherited, ByFolder };

// git's standard output; the error names the command and says what git said.
Result<std::string> git(const std::vector<std::string>& args, const std::string& dir, Find find = Find::ByFolder) {
  proc::Options o;
  o.argv = {"git"};
  o.argv.insert(o.argv.end(), args.begin(), args.end());
  o.dir = dir;
  o.mergeOutput = false;
  if (find == Find::ByFolder) o.unset = repositoryVariables();
  proc::Result r = proc::run(o);
  if (r.ok()) return std::move(r.out);
  std::string why(trimSpace(r.err));
  if (why.empty()) why = r.describe();
  return fail(fmt::format("git {}: {}", args.front(), why));
}

// git's answers to several questions about the repository holding dir, each asked of its
// own git at the same time, so that their start-up costs overlap.
std::vector<Result<std::string>> gitAll(const std::vector<std::vector<std::string>>& questions, const std::string& dir,
                                        Find find) {
  std::vector<Result<std::string>> answers(questions.size());
  {
    std::vector<std::jthread> others;
    others.reserve(questions.size());
    for (std::size_t i = 1; i < questions.size(); ++i) {
      others.emplace_back([&, i] { answers[i] = git(questions[i], dir, find); });
    }
    if (!questions.empty()) answers[0] = git(questions[0], dir, find);
  }
  return answers;
}

bool objectId(std::string_view s) {
  return (s.size() == 40 || s.size() == 64) &&
         s.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

std::string absoluteFrom(const std::string& dir, std::string_view path) {
  return path.starts_with('/') ? std::string(path) : fs::joinPath(dir, path);
}

// HEAD when no branch holds it: detached at a commit, or a branch not born yet. A HEAD the
// file does not tell (another ref storage) is asked of git.
Status readDetachedHead(CloneSource& s, const std::string& dir, Find find) {
  auto text = fs::readFile(s.gitDir + "/HEAD", 4096);
  if (!text) return fail(text.error());
  const std::string_view head = trimSpace(*text);
  if (objectId(head)) {
    s.headId = head;
    return ok();
  }
  constexpr std::string_view kRef = "ref: refs/heads/";
  if (head.starts_with(kRef) && !head.ends_with("/.invalid")) {
    s.head = head.substr(5);
    return ok();
  }
  auto id = git({"rev-parse", "--verify", "-q", "HEAD"}, dir, find);
  if (!id || !objectId(trimSpace(*id))) return fail(Error(s.gitDir + "/HEAD: not a branch or a commit"));
  s.headId = trimSpace(*id);
  return ok();
}

// The repository holding dir, the outermost one (the developer's, depth 0) or one nested
// in it.
Result<CloneSource> locate(const std::string& dir, Find find, int depth) {
  // The work's files are listed by full name from anywhere in the tree.
  std::vector<std::string> listFiles = {"ls-files", "-z", "--cached", "--others", "--exclude-standard", "--full-name",
                                        "--", ":/"};
  if (depth == 0) listFiles.insert(listFiles.end(), kLeaveOutRunLogs.begin(), kLeaveOutRunLogs.end());
  const std::vector<Result<std::string>> out = gitAll(
      {{"rev-parse", "--show-toplevel", "--absolute-git-dir", "--git-path", "objects", "--git-path", "index",
        "--git-path", "shallow", "--show-object-format", "--show-prefix"},
       std::move(listFiles),
       {"for-each-ref", "--format=%(HEAD)%00%(objectname)%00%(refname)", "refs/heads", "refs/tags"},
       {"config", "--get", "remote.origin.url"}},
      dir, find);
  if (!out[0]) return fail(Error(dir + " is not in a git working tree (" + out[0].error().message() + ")"));
  // The prefix line is empty at the top.
  const std::vector<std::string> parts = split(*out[0], '\n');
  if (parts.size() < 7 || parts[0].empty()) return fail(Error(dir + " is not in a git working tree"));
  CloneSource s{.top = parts[0],
           .prefix = parts[6],
           .gitDir = parts[1],
           .objects = absoluteFrom(dir, parts[2]),
           .index = absoluteFrom(dir, parts[3]),
           .shallow = absoluteFrom(dir, parts[4]),
           .objectFormat = parts[5]};

  if (!out[1]) return fail(out[1].error());
  for (std::string_view path : split(*out[1], '\0')) {
    // Each stage of a conflicted path is listed.
    if (path.empty() || (!s.files.empty() && s.files.back() == path)) continue;
    s.files.emplace_back(path);
  }

  if (!out[2]) return fail(out[2].error());
  for (std::string_view line : splitLines(*out[2])) {
    const std::vector<std::string> f = split(line, '\0');
    if (f.size() != 3 || !objectId(f[1])) continue;
    if (f[0] == "*" && f[2].starts_with("refs/heads/")) {
      s.head = f[2];
      s.headId = f[1];
    }
    s.refs.push_back({f[2], f[1]});
  }
  if (s.head.empty()) {
    if (auto st = readDetachedHead(s, dir, find); !st) return fail(st.error());
  }
  if (out[3]) s.origin = std::string(trimSpace(*out[3]));
  return s;
}

// Writes a new file, without waiting for the disk: the clone lives and dies with the run.
Status writeNew(const std::string& path, std::string_view data) {
  fs::Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644));
  if (fd.get() < 0) return fail(errnoError("open", path, errno));
  return fs::writeAll(fd.get(), data, path);
}

Status makeDir(const std::string& path) {
  if (::mkdir(path.c_str(), 0755) != 0) return fail(errnoError("mkdir", path, errno));
  return ok();
}

// Where a push from a clone goes: a path that can never hold a repository, so that git
// gives up on it before it tries any other address.
constexpr std::string_view kNoPush = "/dev/null/no-push-from-a-brisko-run-clone";

// A value or subsection name as git's configuration files quote it.
std::string configQuoted(std::string_view v) {
  std::string out = "\"";
  for (char c : v) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      default: out += c;
    }
  }
  return out + "\"";
}

// The clone's configuration: a repository of its own, with the developer's origin
// address to read from, its branch tracking origin's as a clone's does. Nothing is pushed
// to origin, however spelt: origin's push address goes nowhere (and git tries the
// addresses of a push in order, giving up at the first), and its address, named as it is
// in a push, becomes that one too.
std::string cloneConfig(const CloneSource& src) {
  const bool sha256 = src.objectFormat == "sha256";
  std::string c = fmt::format(
      "[core]\n\trepositoryformatversion = {}\n\tfilemode = true\n\tbare = false\n\tlogallrefupdates = true\n",
      sha256 ? 1 : 0);
  if (sha256) c += "[extensions]\n\tobjectformat = sha256\n";
  if (!src.origin.empty()) {
    c += "[remote \"origin\"]\n\turl = " + configQuoted(src.origin) +
         "\n\tfetch = +refs/heads/*:refs/remotes/origin/*\n\tpushurl = " + configQuoted(kNoPush) + "\n";
    c += "[url " + configQuoted(kNoPush) + "]\n\tpushInsteadOf = " + configQuoted(src.origin) + "\n";
  }
  if (!src.head.empty()) {
    const std::string_view branch = std::string_view(src.head).substr(11);
    c += "[branch " + configQuoted(branch) + "]\n\tremote = origin\n\tmerge = " + configQuoted(src.head) + "\n";
  }
  return c;
}

// The clone's refs, as `git clone` makes them: the developer's branches as origin's, their
// tags, and HEAD's branch of its own.
std::string clonePackedRefs(const CloneSource& src) {
  std::vector<CloneRef> refs;
  refs.reserve(src.refs.size() + 1);
  for (const CloneRef& r : src.refs) {
    if (r.name.starts_with("refs/heads/")) {
      refs.push_back({"refs/remotes/origin/" + r.name.substr(11), r.id});
    } else {
      refs.push_back(r);
    }
  }
  if (!src.head.empty() && !src.headId.empty()) refs.push_back({src.head, src.headId});
  std::sort(refs.begin(), refs.end(), [](const CloneRef& a, const CloneRef& b) { return a.name < b.name; });
  std::string text = "# pack-refs with: sorted \n";
  for (const CloneRef& r : refs) text += r.id + " " + r.name + "\n";
  return text;
}

// The index the developer has, and the shared index a split one refers to.
Status copyIndex(const CloneSource& src, const std::string& cloneGitDir) {
  if (::access(src.index.c_str(), F_OK) != 0) return ok();  // nothing staged ever
  if (auto st = fs::copyFile(src.index, cloneGitDir + "/index"); !st) return st;
  auto shared = fs::readDir(src.gitDir, false, "sharedindex.");
  if (!shared) return ok();
  for (const fs::DirEntry& e : *shared) {
    if (auto st = fs::copyFile(src.gitDir + "/" + e.name, cloneGitDir + "/" + e.name); !st) return st;
  }
  return ok();
}

// A repository at dest/.git (dest exists) that shares src's objects read-only, as `git
// clone --shared` does, with everything else of its own: HEAD where src's is, src's refs
// as a clone has them, src's index, src's origin address or no origin. Like the checkouts
// most CI systems make, it has no origin/HEAD; and like them it is made of few files,
// each of which costs a new inode on the run's file system.
Status writeRepository(const CloneSource& src, const std::string& dest) {
  const std::string git = dest + "/.git";
  for (const char* d : {"", "/objects", "/objects/info", "/refs"}) {
    if (auto st = makeDir(git + d); !st) return st;
  }
  if (auto st = writeNew(git + "/objects/info/alternates", src.objects + "\n"); !st) return st;
  if (auto st = writeNew(git + "/HEAD", src.head.empty() ? src.headId + "\n" : "ref: " + src.head + "\n"); !st) {
    return st;
  }
  if (auto st = writeNew(git + "/packed-refs", clonePackedRefs(src)); !st) return st;
  // A shallow repository's history ends where its file says.
  if (::access(src.shallow.c_str(), F_OK) == 0) {
    if (auto st = fs::copyFile(src.shallow, git + "/shallow"); !st) return st;
  }
  if (auto st = writeNew(git + "/config", cloneConfig(src)); !st) return st;
  return copyIndex(src, git);
}

Status cloneNested(const std::string& dir, const std::string& dest, int depth, std::vector<std::string>& links);

// The path from the folder `from` to `to`, both absolute and clean: "../x/y".
std::string relativePath(std::string_view from, std::string_view to) {
  const std::vector<std::string> a = split(from == "/" ? "" : from.substr(1), '/');
  const std::vector<std::string> b = split(to == "/" ? "" : to.substr(1), '/');
  std::size_t common = 0;
  while (common < a.size() && common < b.size() && a[common] == b[common] && !a[common].empty()) ++common;
  std::string out;
  for (std::size_t i = common; i < a.size(); ++i) {
    if (!a[i].empty()) out += "../";
  }
  for (std::size_t i = common; i < b.size(); ++i) out += b[i] + "/";
  if (out.empty()) return ".";
  out.pop_back();
  return out;
}

// The developer's tree, by where it really lies, and the clone that stands for it.
struct TreeMap {
  std::string source;  // no link on the way
  std::string clone;
};

// A link in the clone that leads into the developer's tree, however its target gets there
// (through "..", "." or "//", relative or absolute, through links on the way or a linked
// parent folder), leads to the same place in the clone instead, so that nothing written
// through it reaches their tree. A relative target stays relative.
Status retarget(const std::string& link, const TreeMap& tree) {
  std::string target(PATH_MAX, '\0');
  const ssize_t n = ::readlink(link.c_str(), target.data(), target.size());
  if (n < 0) return fail(errnoError("readlink", link, errno));
  target.resize(static_cast<std::size_t>(n));
  const std::string folder = link.substr(0, link.rfind('/'));
  const std::optional<std::string> reached = fs::followLinks(target, folder);
  // A loop leads nowhere a write could go.
  if (!reached) return ok();
  const std::string& top = tree.source;
  if (*reached != top && !(reached->starts_with(top) && (*reached)[top.size()] == '/')) return ok();
  const std::string inClone = tree.clone + reached->substr(top.size());
  const std::string newTarget = target.starts_with('/') ? inClone : relativePath(folder, inClone);
  if (::unlink(link.c_str()) != 0) return fail(errnoError("unlink", link, errno));
  if (::symlink(newTarget.c_str(), link.c_str()) != 0) return fail(errnoError("symlink", link, errno));
  return ok();
}

// Copies the developer's files into the clone: regular files with their modes, links as
// links; a folder that is a repository of its own (a checked-out submodule, a nested
// clone) becomes a clone of it in turn.
Status copyWork(CloneSource& src, const std::string& dest, int depth, std::vector<std::string>& links) {
  std::set<std::string> made{dest};
  for (std::string& rel : src.files) {
    // A Ctrl-C while a large tree is copied ends the run now, not once the copy is done.
    if (proc::interrupted() != 0) return fail(Error("interrupted"));
    if (rel.ends_with('/')) rel.pop_back();
    const std::string from = src.top + "/" + rel;
    const std::string to = dest + "/" + rel;
    const std::string parent = to.substr(0, to.rfind('/'));
    if (!made.contains(parent)) {
      if (auto st = fs::mkdirAll(parent); !st) return st;
      made.insert(parent);
    }
    struct stat sb{};
    if (::lstat(from.c_str(), &sb) != 0) {
      if (errno == ENOENT || errno == ENOTDIR) continue;  // removed from the working tree: absent here too
      return fail(errnoError("stat", from, errno));
    }
    if (S_ISDIR(sb.st_mode)) {
      if (::access((from + "/.git").c_str(), F_OK) == 0) {
        if (depth >= kMaxNesting) return fail(Error(from + ": repositories nested too deep"));
        if (auto st = cloneNested(from, to, depth + 1, links); !st) return st;
      } else if (auto st = fs::mkdirAll(to); !st) {
        return st;  // a submodule that is not checked out: its empty folder
      }
      made.insert(to);
      continue;
    }
    if (!S_ISREG(sb.st_mode) && !S_ISLNK(sb.st_mode)) continue;
    if (auto st = fs::copyFile(from, to); !st) return st;
    if (S_ISLNK(sb.st_mode)) links.push_back(to);
  }
  return ok();
}

Status cloneNested(const std::string& dir, const std::string& dest, int depth, std::vector<std::string>& links) {
  auto src = locate(dir, Find::ByFolder, depth);
  if (!src) return fail(src.error());
  if (auto st = makeDir(dest); !st) return st;
  if (auto st = writeRepository(*src, dest); !st) return st;
  return copyWork(*src, dest, depth, links);
}

}  // namespace

Result<CloneSource> locateWork(const std::string& dir) { return locate(dir, Find::Inherited, 0); }

Status copyIntoClone(CloneSource& src, const std::string& top) {
  if (auto st = writeRepository(src, top); !st) return st;
  // Links are followed once the whole tree is there, as the checks will find it.
  std::vector<std::string> links;
  if (auto st = copyWork(src, top, 0, links); !st) return st;
  const TreeMap tree{fs::realPath(src.top).value_or(src.top), top};
  for (const std::string& link : links) {
    if (auto st = retarget(link, tree); !st) return st;
  }
  return ok();
}

}  // namespace brisko::pipeline
