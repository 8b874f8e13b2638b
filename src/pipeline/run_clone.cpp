#include "pipeline/run_clone.h"

#include <sys/prctl.h>
#include <sys/stat.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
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

namespace brisko::pipeline {

namespace {

// The variables through which git finds a repository, or parts of one, other than the one
// of the current folder (`git rev-parse --local-env-vars`), and the command-line settings
// of an outer git command. A git hook has some of them set for the developer's repository.
constexpr std::array<std::string_view, 16> kRepositoryVariables{
    "GIT_ALTERNATE_OBJECT_DIRECTORIES", "GIT_CONFIG",       "GIT_CONFIG_PARAMETERS", "GIT_CONFIG_COUNT",
    "GIT_OBJECT_DIRECTORY",             "GIT_DIR",          "GIT_WORK_TREE",         "GIT_IMPLICIT_WORK_TREE",
    "GIT_GRAFT_FILE",                   "GIT_INDEX_FILE",   "GIT_NO_REPLACE_OBJECTS", "GIT_REPLACE_REF_BASE",
    "GIT_PREFIX",                       "GIT_SHALLOW_FILE", "GIT_COMMON_DIR",        "GIT_INTERNAL_SUPER_PREFIX"};

// Submodules inside submodules are cloned too, to this depth.
constexpr int kMaxNesting = 8;

// brisko's own run logs, which a clone has no use for and which grow with every run: git
// does not even look into them, at the top of the tree or in the folder of the run.
constexpr std::array<std::string_view, 2> kLeaveOutRunLogs = {":(top,exclude).brisko/logs/", ":(exclude).brisko/logs/"};

// The repository variables, as names a child does not inherit.
std::vector<std::string> repositoryVariables() { return {kRepositoryVariables.begin(), kRepositoryVariables.end()}; }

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

// A branch or tag of the developer's repository.
struct Ref {
  std::string name, id;
};

// Where the repository holding dir has its parts, and what of it a clone takes.
struct Source {
  std::string top;           // the working tree's top folder
  std::string prefix;        // dir relative to top, "" or ending in "/"
  std::string gitDir;        // absolute
  std::string objects;       // the object folder, absolute
  std::string index;         // the index file, absolute
  std::string shallow;       // where a shallow repository says where its history ends, absolute
  std::string objectFormat;  // "sha1", "sha256"
  std::string origin;        // the origin address, "" when there is none
  std::string head;          // the branch HEAD names ("refs/heads/x"), "" when detached
  std::string headId;        // the commit HEAD is at, "" on an unborn branch
  std::vector<Ref> refs;     // the branches and tags
  // The files of the developer's work: tracked (as the index has them) and untracked but
  // not ignored, each once, in git's order. A folder git does not look into (a nested
  // repository) ends in "/".
  std::vector<std::string> files;
};

bool objectId(std::string_view s) {
  return (s.size() == 40 || s.size() == 64) &&
         s.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

std::string absoluteFrom(const std::string& dir, std::string_view path) {
  return path.starts_with('/') ? std::string(path) : fs::joinPath(dir, path);
}

// HEAD when no branch holds it: detached at a commit, or a branch not born yet. A HEAD the
// file does not tell (another ref storage) is asked of git.
Status readDetachedHead(Source& s, const std::string& dir, Find find) {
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
Result<Source> locate(const std::string& dir, Find find, int depth) {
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
  Source s{.top = parts[0],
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
std::string cloneConfig(const Source& src) {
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
std::string clonePackedRefs(const Source& src) {
  std::vector<Ref> refs;
  refs.reserve(src.refs.size() + 1);
  for (const Ref& r : src.refs) {
    if (r.name.starts_with("refs/heads/")) {
      refs.push_back({"refs/remotes/origin/" + r.name.substr(11), r.id});
    } else {
      refs.push_back(r);
    }
  }
  if (!src.head.empty() && !src.headId.empty()) refs.push_back({src.head, src.headId});
  std::sort(refs.begin(), refs.end(), [](const Ref& a, const Ref& b) { return a.name < b.name; });
  std::string text = "# pack-refs with: sorted \n";
  for (const Ref& r : refs) text += r.id + " " + r.name + "\n";
  return text;
}

// The index the developer has, and the shared index a split one refers to.
Status copyIndex(const Source& src, const std::string& cloneGitDir) {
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
Status writeRepository(const Source& src, const std::string& dest) {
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
Status copyWork(Source& src, const std::string& dest, int depth, std::vector<std::string>& links) {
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

bool pathChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == '.';
}

// Rewrites the occurrences of top in text from `from` on. Without `final`, stops where an
// occurrence may still be completing at the end and returns that position.
std::size_t rewrite(std::string_view text, const std::string& top, bool final, std::string& out) {
  std::size_t i = 0;
  for (;;) {
    const std::size_t at = text.find(top, i);
    if (at == std::string_view::npos) break;
    const std::size_t after = at + top.size();
    if (after == text.size() && !final) {
      out.append(text.substr(i, at - i));
      return at;
    }
    const char next = after < text.size() ? text[after] : '\n';
    if (pathChar(next)) {  // another folder whose name begins the same way
      out.append(text.substr(i, after - i));
      i = after;
      continue;
    }
    out.append(text.substr(i, at - i));
    if (next == '/') {
      i = after + 1;
    } else {
      out += '.';
      i = after;
    }
  }
  // Only an end that may still begin the top waits: the longest one that is a start of it.
  std::size_t keep = 0;
  if (!final && !top.empty()) {
    for (std::size_t at = std::max(i, text.size() - std::min(text.size(), top.size() - 1)); at < text.size(); ++at) {
      if (top.starts_with(text.substr(at))) {
        keep = text.size() - at;
        break;
      }
    }
  }
  out.append(text.substr(i, text.size() - i - keep));
  return text.size() - keep;
}

// Variables a package manager hands the script it runs, naming the folder it was started
// in or the package there: in a clone they could only name the developer's tree (or a
// folder around it), whatever their value.
constexpr std::array<std::string_view, 5> kScriptFolderVariables{"INIT_CWD", "PROJECT_CWD", "PNPM_SCRIPT_SRC_DIR",
                                                                 "npm_package_json", "npm_config_local_prefix"};

// The variables of package managers and of the environments they make (their settings,
// what they hand a script, the environment an activation exports), by how their names
// begin. One that names the developer's tree would have a check's install, cache or
// build output land there.
constexpr std::array<std::string_view, 20> kPackageManagerVariables{
    "npm_",   "NPM_",    "YARN_",   "yarn_", "BERRY_", "PNPM_",   "pnpm_",    "BUN_", "COREPACK_", "VIRTUAL_ENV",
    "CONDA_", "PIPENV_", "POETRY_", "PIP_",  "UV_",    "BUNDLE_", "BUNDLER_", "GEM_", "CARGO_",    "COMPOSER_"};

// Variables whose paths in the developer's tree lead to the same place in the clone: the
// programs and modules found through them are the job's own install, once it made one
// (`<tree>/node_modules/.bin` becomes `<clone>/node_modules/.bin`).
constexpr std::array<std::string_view, 3> kMappedVariables{"PATH", "NODE_PATH", "NODE_OPTIONS"};

bool oneOf(std::string_view name, std::span<const std::string_view> names) {
  return std::ranges::find(names, name) != names.end();
}

bool packageManagerVariable(std::string_view name) {
  return std::ranges::any_of(kPackageManagerVariables, [&](std::string_view p) { return name.starts_with(p); });
}

// The developer's tree as paths may spell it: as git names it, with its links resolved,
// and as the shell that started brisko names it (PWD through a linked folder).
std::vector<std::string> treeSpellings(const std::string& top) {
  std::vector<std::string> out = {top};
  auto add = [&](std::string s) {
    if (s.size() > 1 && std::ranges::find(out, s) == out.end()) out.push_back(std::move(s));
  };
  const auto real = fs::realPath(top);
  if (real) add(*real);
  const char* pwd = std::getenv("PWD");
  if (pwd == nullptr || pwd[0] != '/') return out;
  const std::string logical = fs::cleanPath(pwd);
  const auto pwdReal = fs::realPath(logical);
  if (!pwdReal) return out;
  for (const std::string& t : std::vector<std::string>(out)) {
    if (!pwdReal->starts_with(t) || (pwdReal->size() > t.size() && (*pwdReal)[t.size()] != '/')) continue;
    const std::string rest = pwdReal->substr(t.size());
    if (logical.ends_with(rest)) add(logical.substr(0, logical.size() - rest.size()));
  }
  return out;
}

// Where a spelling of the tree begins a path in text: at its start or after a character
// that ends a word, and followed by its end, "/" or a character that is not a path's.
bool pathStartsAt(std::string_view text, std::size_t at, std::size_t length) {
  if (at > 0 && (pathChar(text[at - 1]) || text[at - 1] == '/')) return false;
  const std::size_t after = at + length;
  return after == text.size() || !pathChar(text[after]);
}

// text with every path in the tree leading to the same place in the clone.
std::string mapTree(std::string_view text, const std::vector<std::string>& tree, const std::string& clone) {
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t matched = 0;
    for (const std::string& t : tree) {
      if (text.substr(i).starts_with(t) && pathStartsAt(text, i, t.size())) matched = std::max(matched, t.size());
    }
    if (matched > 0) {
      out += clone;
      i += matched;
    } else {
      out += text[i++];
    }
  }
  return out;
}

// Whether value names the tree or a path in it.
bool namesTree(std::string_view value, const std::vector<std::string>& tree) {
  for (const std::string& t : tree) {
    for (std::size_t at = value.find(t); at != std::string_view::npos; at = value.find(t, at + 1)) {
      if (pathStartsAt(value, at, t.size())) return true;
    }
  }
  return false;
}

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

Result<WorkClone> WorkClone::make(const std::string& dir, const std::string& parent) {
  // The developer's repository is found as git finds it here, with what a hook exports
  // for it; the clone's own commands, and everything after them, run without that.
  auto src = locate(dir, Find::Inherited, 0);
  if (!src) return fail(src.error());

  WorkClone c;
  // Named after the developer's folder, as a CI checkout is named after the repository.
  auto made = fs::mkdirUnique(parent + "/" + fs::baseName(src->top), 0700);
  if (!made) return fail(made.error());
  c.owner_ = true;
  // The path the checks see as their folder, and so the one their output names.
  auto real = fs::realPath(*made);
  c.top_ = real ? *real : *made;
  struct stat folder{};
  if (::lstat(fs::dirName(c.top_).c_str(), &folder) != 0) return fail(errnoError("stat", fs::dirName(c.top_), errno));
  c.parent_ = {folder.st_dev, folder.st_ino};
  c.sourceTop_ = src->top;
  c.workDir_ = src->prefix.empty() ? c.top_ : c.top_ + "/" + src->prefix;
  while (c.workDir_.size() > 1 && c.workDir_.back() == '/') c.workDir_.pop_back();
  if (auto st = writeRepository(*src, c.top_); !st) return fail(st.error());
  // Links are followed once the whole tree is there, as the checks will find it.
  std::vector<std::string> links;
  if (auto st = copyWork(*src, c.top_, 0, links); !st) return fail(st.error());
  const TreeMap tree{fs::realPath(src->top).value_or(src->top), c.top_};
  for (const std::string& link : links) {
    if (auto st = retarget(link, tree); !st) return fail(st.error());
  }
  // A stage's folder that only the run makes must exist where the checks start.
  if (auto st = fs::mkdirAll(c.workDir_); !st) return fail(st.error());
  // Beside the clone, after it, so that the clone keeps the repository's name.
  auto tmp = fs::mkdirUnique(fs::dirName(c.top_) + "/tmp", 0700);
  if (!tmp) return fail(tmp.error());
  c.tmpDir_ = *tmp;
  auto folders = RunFolders::record(c.top_, c.tmpDir_);
  if (!folders) return fail(folders.error());
  c.folders_ = std::move(*folders);
  return c;
}

WorkClone::WorkClone(WorkClone&& o) noexcept
    : top_(std::move(o.top_)),
      sourceTop_(std::move(o.sourceTop_)),
      workDir_(std::move(o.workDir_)),
      tmpDir_(std::move(o.tmpDir_)),
      parent_(o.parent_),
      folders_(std::move(o.folders_)),
      owner_(std::exchange(o.owner_, false)) {}

WorkClone::~WorkClone() {
  // What cannot go (a mount a check left in the clone) stays for the removal of the run's
  // folder around it, which names it.
  if (!owner_ || top_.empty()) return;
  // What a check mounted over the run's folder (or replaced it with) is not the clone's.
  struct stat now{};
  if (::lstat(fs::dirName(top_).c_str(), &now) != 0 || now.st_dev != parent_.first || now.st_ino != parent_.second) {
    return;
  }
  // A link left in their place goes, never followed.
  (void)fs::removeAll(top_);
  if (!tmpDir_.empty()) (void)fs::removeAll(tmpDir_);
  if (folders_) {
    for (const std::string& aside : folders_->putAside()) (void)fs::removeAll(aside);
  }
}

RunEnv WorkClone::env() const {
  // A check started from a shell inherits the folder the developer was in before, where
  // `cd -` would take it.
  RunEnv e{.unset = repositoryVariables(), .pwdIsDir = true, .tmpDir = tmpDir_, .folders = folders_};
  e.unset.emplace_back("OLDPWD");
  const std::vector<std::string> tree = treeSpellings(sourceTop_);
  for (auto& [name, value] : proc::environ()) {
    if (oneOf(name, kMappedVariables)) {
      std::string mapped = mapTree(value, tree, top_);
      if (mapped != value) e.set.emplace_back(std::move(name), std::move(mapped));
    } else if (oneOf(name, kScriptFolderVariables) || (packageManagerVariable(name) && namesTree(value, tree))) {
      e.unset.push_back(std::move(name));
    }
  }
  // Over the developer's own export too, which names their services.
  e.set.emplace_back("COMPOSE_PROJECT_NAME", composeProject());
  return e;
}

std::string WorkClone::composeProject() const {
  // As compose makes a project name of a folder's: lower case, only letters, digits, "-"
  // and "_", beginning with a letter or a digit.
  std::string name;
  for (char c : lower(fs::baseName(sourceTop_))) {
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || ((c == '-' || c == '_') && !name.empty())) name += c;
  }
  return name.empty() ? "brisko" : name + "-brisko";
}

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

Status RunEnv::applyTo(proc::Options& o) const {
  if (folders) {
    if (auto st = folders->check(); !st) return st;
  }
  o.unset.insert(o.unset.end(), unset.begin(), unset.end());
  std::vector<std::pair<std::string, std::string>> all;
  if (pwdIsDir && o.dir.starts_with('/')) all.emplace_back("PWD", fs::cleanPath(o.dir));
  if (!tmpDir.empty()) {
    for (const char* name : {"TMPDIR", "TMP", "TEMP"}) all.emplace_back(name, tmpDir);
  }
  all.insert(all.end(), set.begin(), set.end());
  if (!all.empty()) {
    if (o.envMode == proc::EnvMode::Inherit) o.envMode = proc::EnvMode::Overlay;
    // Before o's own entries, which win.
    o.env.insert(o.env.begin(), all.begin(), all.end());
  }
  // A check, deploy or skill step that calls brisko finds this one.
  proc::reachSelfOnPath(o);
  return ok();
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

std::string ClonePathRewriter::write(std::string_view piece) {
  pending_.append(piece);
  std::string out;
  const std::size_t done = rewrite(pending_, top_, false, out);
  pending_.erase(0, done);
  return out;
}

std::string ClonePathRewriter::flush() {
  std::string out;
  rewrite(pending_, top_, true, out);
  pending_.clear();
  return out;
}

std::string ClonePathRewriter::apply(std::string_view text) const {
  std::string out;
  rewrite(text, top_, true, out);
  return out;
}

}  // namespace brisko::pipeline
