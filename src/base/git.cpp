#include "base/git.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <expected>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/fs.h"
#include "base/git_table.h"
#include "base/paths.h"
#include "base/process.h"
#include "base/settings.h"
#include "base/strings.h"

namespace brisko::git {

namespace {

std::string lastTwo(std::string_view path) {
  std::vector<std::string> parts;
  for (auto& p : split(path, '/')) {
    if (!p.empty()) parts.push_back(p);
  }
  if (parts.size() < 2) return "";
  return parts[parts.size() - 2] + "/" + parts.back();
}

std::string gitOut(const std::vector<std::string>& args, const std::string& dir, bool* ok) {
  std::vector<std::string> argv{"git"};
  argv.insert(argv.end(), args.begin(), args.end());
  proc::Options o;
  o.argv = argv;
  o.dir = dir;
  o.mergeOutput = false;
  proc::Result r = proc::run(o);
  *ok = r.ok();
  return r.out;
}

}  // namespace

std::string repoSlugFromRemote(std::string_view remote) {
  std::string s = std::string(trimSpace(remote));
  while (!s.empty() && s.back() == '/') s.pop_back();
  if (s.size() >= 4 && s.compare(s.size() - 4, 4, ".git") == 0) s.resize(s.size() - 4);
  auto scheme = s.find("://");
  if (scheme != std::string::npos) {
    // URL form (https://, ssh://git@host:2222/...): the path after the host, port included.
    auto slash = s.find('/', scheme + 3);
    if (slash == std::string::npos) return "";
    return lastTwo(std::string_view(s).substr(slash));
  }
  const size_t colon = s.find(':');
  if (colon != std::string::npos && s.find("git@") != std::string::npos) {
    // scp-like form git@host:owner/repo: everything after the last ":".
    return s.substr(s.rfind(':') + 1);
  }
  if (colon != std::string::npos && s.find('/') > colon) {
    // scp-like form with another user or none (git's rule: a ":" before any "/"), such as
    // org-1@host:owner/repo: the host is not part of the slug.
    return lastTwo(std::string_view(s).substr(colon + 1));
  }
  return lastTwo(s);
}

brisko::Result<std::string> gitDiff(std::string_view range, const std::string& dir) {
  proc::Options o;
  // Colour and external diff programs from the user's configuration would hand the
  // reader something other than a patch.
  o.argv = {"git", "diff", "--no-color", "--no-ext-diff", "--end-of-options", std::string(range), "--"};
  o.dir = dir;
  o.mergeOutput = false;
  proc::Result r = proc::run(o);
  if (!r.ok()) return fail(r.describe() + ": " + std::string(trimSpace(r.err)));
  return std::move(r.out);
}

std::vector<std::string> gitPathArgs(std::vector<std::string> args) {
  args.insert(args.begin(), {"-c", "core.quotePath=false"});
  return args;
}

std::string gitPath(std::string_view listed) {
  if (listed.size() < 2 || listed.front() != '"' || listed.back() != '"') return std::string(listed);
  const std::string_view in = listed.substr(1, listed.size() - 2);
  std::string out;
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] != '\\' || i + 1 == in.size()) {
      out += in[i];
      continue;
    }
    const char c = in[++i];
    if (c >= '0' && c <= '3' && i + 2 < in.size() && in[i + 1] >= '0' && in[i + 1] <= '7' && in[i + 2] >= '0' &&
        in[i + 2] <= '7') {
      out += static_cast<char>(((c - '0') << 6) | ((in[i + 1] - '0') << 3) | (in[i + 2] - '0'));
      i += 2;
      continue;
    }
    static constexpr std::string_view kEscaped = "abtnvfr", kMeant = "\a\b\t\n\v\f\r";
    const std::size_t k = kEscaped.find(c);
    out += k == std::string_view::npos ? c : kMeant[k];
  }
  return out;
}

std::string gitQuery(const std::vector<std::string>& args, const std::string& dir) {
  bool ok = false;
  std::string out = gitOut(args, dir, &ok);
  return ok ? std::string(trimSpace(out)) : "";
}

Result<std::string> gitOutput(const std::vector<std::string>& args, const std::string& dir) {
  std::vector<std::string> argv{"git"};
  argv.insert(argv.end(), args.begin(), args.end());
  proc::Options o;
  o.argv = std::move(argv);
  o.dir = dir;
  o.mergeOutput = false;
  proc::Result r = proc::run(o);
  if (!r.ok()) return fail(r.describe());
  return std::move(r.out);
}

std::string gitRemoteRepo() { return repoSlugFromRemote(gitRemote()); }

namespace {

// One name of an owner or a repository as it may stand in an API path: not empty, not "."
// or ".." (a path segment that climbs), no "/" and no white space.
bool githubName(std::string_view s) {
  if (s.empty() || s == "." || s == "..") return false;
  return std::none_of(s.begin(), s.end(),
                      [](char c) { return c == '/' || std::isspace(static_cast<unsigned char>(c)); });
}

}  // namespace

std::optional<GitHubRepo> parseGitHubRemote(std::string_view remote) {
  // The host is read where git reads it, so "https://evil.example/github.com/o/r" is not on
  // GitHub: the address form (scheme://[user@]host[:port]/path) or the scp-like form
  // ([user@]host:path, a ":" before any "/").
  std::string_view host, path;
  if (size_t scheme = remote.find("://"); scheme != std::string_view::npos) {
    std::string_view rest = remote.substr(scheme + 3);
    const size_t slash = rest.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    host = rest.substr(0, slash);
    path = rest.substr(slash + 1);
    if (size_t at = host.rfind('@'); at != std::string_view::npos) host.remove_prefix(at + 1);
    if (size_t colon = host.rfind(':'); colon != std::string_view::npos) host = host.substr(0, colon);
  } else {
    const size_t colon = remote.find(':');
    if (colon == std::string_view::npos || remote.substr(0, colon).find('/') != std::string_view::npos) {
      return std::nullopt;
    }
    host = remote.substr(0, colon);
    path = remote.substr(colon + 1);
    if (size_t at = host.rfind('@'); at != std::string_view::npos) host.remove_prefix(at + 1);
    if (path.starts_with('/')) path.remove_prefix(1);
  }
  if (!equalFold(host, "github.com")) return std::nullopt;
  // The name is everything but one trailing "/" and ".git": cutting it at a dot would
  // address another repository.
  if (path.ends_with('/')) path.remove_suffix(1);
  if (path.ends_with(".git")) path.remove_suffix(4);
  const size_t slash = path.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  std::string_view owner = path.substr(0, slash), repo = path.substr(slash + 1);
  if (!githubName(owner) || !githubName(repo)) return std::nullopt;
  return GitHubRepo{std::string(owner), std::string(repo)};
}

std::string githubRepoSlug() {
  auto r = parseGitHubRemote(gitRemote());
  return r ? r->owner + "/" + r->repo : "";
}

std::string gitHooksDir(const std::string& dir) {
  bool ok = false;
  // --show-cdup prints an empty line only at the top of a working tree, where git's
  // relative answers are relative to dir whatever git's version.
  std::string out = gitOut({"rev-parse", "--show-cdup", "--git-path", "hooks"}, dir, &ok);
  if (!ok || !out.starts_with('\n')) return "";
  out.erase(0, 1);
  if (out.ends_with('\n')) out.pop_back();
  if (out.empty() || out.find('\n') != std::string::npos) return "";
  return out;
}

namespace {

// ---- the current branch from the repository's files ----
//
// `git rev-parse --abbrev-ref HEAD` costs a process start on every run; the files answer
// the same in the common layouts, and every case they cannot vouch for goes to git.

// Variables that move git's repository, its parts or its owner check elsewhere.
constexpr std::array<const char*, 6> kHeadGitVariables{
    "GIT_DIR",       "GIT_WORK_TREE", "GIT_COMMON_DIR", "GIT_OBJECT_DIRECTORY",
    "GIT_NAMESPACE", "GIT_TEST_ASSUME_DIFFERENT_OWNER"};

enum class HeadEntry { missing, present, unsure };

// Whether an entry exists (lstat: a symbolic link counts as itself). A path through a
// file (ENOTDIR) is missing, as git's own lookups find.
HeadEntry headEntry(const std::string& path, struct stat* st = nullptr) {
  struct stat buf {};
  if (::lstat(path.c_str(), st != nullptr ? st : &buf) == 0) return HeadEntry::present;
  return errno == ENOENT || errno == ENOTDIR ? HeadEntry::missing : HeadEntry::unsure;
}

std::string headJoin(const std::string& dir, std::string_view rel) {
  return (dir == "/" ? std::string() : dir) + "/" + std::string(rel);
}

// A path a git file names, taken from the folder that holds that file when relative.
std::string headResolve(const std::string& base, std::string_view path) {
  return path.starts_with('/') ? std::string(path) : headJoin(base, path);
}

std::string_view headTrimRight(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

bool headObjectId(std::string_view s) {
  return s.size() == 40 &&
         std::all_of(s.begin(), s.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
}

// A ref name well inside git's rules (check-ref-format), so git would read it as written.
bool headPlainRefName(std::string_view name) {
  if (name.empty() || name.back() == '/' || name.back() == '.' || name.find("..") != std::string_view::npos ||
      name.find("@{") != std::string_view::npos) {
    return false;
  }
  for (char ch : name) {
    const auto c = static_cast<unsigned char>(ch);
    if (c <= ' ' || c == 0x7f || std::string_view("~^:?*[\\").find(ch) != std::string_view::npos) return false;
  }
  for (const std::string& part : split(name, '/')) {
    if (part.empty() || part.front() == '.' || part.ends_with(".lock") || part == "@") return false;
  }
  return true;
}

// The repository's own configuration changes nothing of how git reads refs: no
// extensions (another ref storage or object format), no included files, and a format
// version git knows. Anything that merely looks like one of these counts.
bool headPlainConfig(const std::string& path) {
  auto text = fs::readFile(path);
  if (!text) return text.error().is(kErrNotExist);
  const std::string l = lower(*text);
  if (l.find("extensions") != std::string::npos || l.find("include") != std::string::npos) return false;
  constexpr std::string_view kVersion = "repositoryformatversion";
  for (size_t at = l.find(kVersion); at != std::string::npos; at = l.find(kVersion, at + 1)) {
    std::string_view rest = std::string_view(l).substr(at + kVersion.size());
    rest = rest.substr(0, rest.find('\n'));
    rest = rest.substr(0, rest.find_first_of(";#"));
    rest = trimSpace(rest);
    if (rest != "= 0" && rest != "= 1" && rest != "=0" && rest != "=1") return false;
  }
  return true;
}

// The names of a packed-refs text that are among `wanted`.
std::set<std::string> headPackedNames(std::string_view text, const std::vector<std::string>& wanted) {
  std::set<std::string> found;
  for (std::string_view line : splitLines(text)) {
    if (line.size() < 42 || line[40] != ' ' || !headObjectId(line.substr(0, 40))) continue;
    const std::string_view name = line.substr(41);
    if (std::find(wanted.begin(), wanted.end(), name) != wanted.end()) found.insert(std::string(name));
  }
  return found;
}

// What headBranchFromFiles answers: a branch, "HEAD", "" (git fails) or nullopt (ask git).
using HeadAnswer = std::optional<std::string>;

// Where a repository found from a folder keeps its parts.
struct HeadRepository {
  std::string start;   // the folder asked about, resolved
  std::string gitDir;  // the git folder of its working tree (a linked worktree's own)
  std::string common;  // where the refs and objects are
};

// The first phase: the repository git would find from dir, and whether git would read it
// as these files say; otherwise the answer itself.
std::expected<HeadRepository, HeadAnswer> headRepository(const std::string& dir) {
  const auto ask = std::unexpected<HeadAnswer>(std::nullopt);
  const auto gitFails = std::unexpected<HeadAnswer>(std::string());
  for (const char* name : kHeadGitVariables) {
    if (std::getenv(name) != nullptr) return ask;
  }
  if (!proc::lookPath("git")) return gitFails;  // git cannot even start
  const uid_t uid = ::geteuid();
  // Run by root under sudo, git takes the sudo user as the one who must own the repository.
  if (uid == 0 && std::getenv("SUDO_UID") != nullptr) return ask;
  auto start = fs::realPath(dir.empty() ? "." : dir);
  if (!start) return ask;

  // The first folder from dir upwards with a ".git", on dir's own file system, as git
  // discovers a repository.
  struct stat st {};
  if (::stat(start->c_str(), &st) != 0) return ask;
  const dev_t device = st.st_dev;
  std::string top = *start;
  std::string dotGit = headJoin(top, ".git");
  struct stat dotSt {};
  for (HeadEntry e = headEntry(dotGit, &dotSt); e != HeadEntry::present; e = headEntry(dotGit, &dotSt)) {
    if (e == HeadEntry::unsure) return ask;
    // A folder holding HEAD may itself be a git folder, which git takes as a bare repository.
    if (headEntry(headJoin(top, "HEAD")) != HeadEntry::missing) return ask;
    if (top == "/") return gitFails;  // no repository
    if (std::getenv("GIT_CEILING_DIRECTORIES") != nullptr) return ask;
    top = top.substr(0, std::max<size_t>(top.rfind('/'), 1));
    if (::stat(top.c_str(), &st) != 0 || st.st_dev != device) return ask;
    dotGit = headJoin(top, ".git");
  }

  // git refuses a repository whose working tree, ".git" or git folder another user owns,
  // unless configured to trust it.
  if (::lstat(top.c_str(), &st) != 0 || st.st_uid != uid || dotSt.st_uid != uid) return ask;
  std::string gitDir = dotGit;
  if (S_ISREG(dotSt.st_mode)) {  // a linked worktree's or a submodule's "gitdir: <path>"
    auto text = fs::readFile(dotGit, 4096);
    if (!text) return ask;
    std::string_view v = headTrimRight(*text);
    if (!v.starts_with("gitdir: ") || v.size() == 8) return ask;
    gitDir = headResolve(top, v.substr(8));
  } else if (!S_ISDIR(dotSt.st_mode)) {
    return ask;
  }
  if (::lstat(gitDir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != uid) return ask;

  // A linked worktree keeps its HEAD in its own git folder and the refs in the common one.
  std::string common = gitDir;
  const std::string commonFile = headJoin(gitDir, "commondir");
  if (HeadEntry e = headEntry(commonFile); e == HeadEntry::unsure) {
    return ask;
  } else if (e == HeadEntry::present) {
    auto text = fs::readFile(commonFile, 4096);
    if (!text) return ask;
    std::string_view v = headTrimRight(*text);
    if (v.empty()) return ask;
    common = headResolve(gitDir, v);
  }
  if (!fs::isDir(headJoin(common, "objects")) || !fs::isDir(headJoin(common, "refs")) ||
      headEntry(headJoin(common, "reftable")) != HeadEntry::missing || !headPlainConfig(headJoin(common, "config"))) {
    return ask;
  }
  return HeadRepository{std::move(*start), std::move(gitDir), std::move(common)};
}

// The second phase: the branch ref HEAD names ("refs/heads/<name>"); otherwise the answer
// itself ("HEAD" when detached).
std::expected<std::string, HeadAnswer> headRef(const HeadRepository& repo) {
  const auto ask = std::unexpected<HeadAnswer>(std::nullopt);
  const std::string headPath = headJoin(repo.gitDir, "HEAD");
  struct stat st {};
  if (::lstat(headPath.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return ask;
  auto head = fs::readFile(headPath, 4096);
  if (!head) return ask;
  std::string_view h = *head;
  if (h.ends_with('\n')) h.remove_suffix(1);
  if (headObjectId(h)) return std::unexpected<HeadAnswer>("HEAD");  // detached
  constexpr std::string_view kSymref = "ref: ";
  constexpr std::string_view kBranches = "refs/heads/";
  if (!h.starts_with(kSymref)) return ask;
  const std::string_view ref = h.substr(kSymref.size());
  if (!ref.starts_with(kBranches) || !headPlainRefName(ref)) return ask;
  return std::string(ref);
}

// The third phase: the branch's short name where git would print it, "" where the branch
// is unborn (git fails), nullopt where another ref of that name or an odd file leaves it
// to git.
HeadAnswer headBranchName(const HeadRepository& repo, const std::string& ref) {
  const std::string branch = ref.substr(std::string_view("refs/heads/").size());
  const std::string& gitDir = repo.gitDir;
  const std::string& common = repo.common;

  // git shortens to the branch's name only when no other ref goes by that name: a tag, a
  // remote, a top-level file such as ORIG_HEAD. Any entry of such a name leaves it to git.
  const std::vector<std::string> others{branch, "refs/" + branch, "refs/tags/" + branch, "refs/remotes/" + branch,
                                        "refs/remotes/" + branch + "/HEAD"};
  for (const std::string& other : others) {
    for (const std::string& root : {gitDir, common}) {
      if (headEntry(headJoin(root, other)) != HeadEntry::missing) return std::nullopt;
    }
  }
  std::vector<std::string> wanted = others;
  wanted.emplace_back(ref);
  std::set<std::string> packed;
  const std::string packedPath = headJoin(common, "packed-refs");
  if (HeadEntry e = headEntry(packedPath); e == HeadEntry::unsure) {
    return std::nullopt;
  } else if (e == HeadEntry::present) {
    auto text = fs::readFileUnbounded(packedPath);
    if (!text) return std::nullopt;
    packed = headPackedNames(*text, wanted);
  }
  if (packed.size() > (packed.contains(ref) ? 1u : 0u)) return std::nullopt;

  bool born = packed.contains(ref);
  const std::string loose = headJoin(common, ref);
  struct stat st {};
  if (HeadEntry e = headEntry(loose, &st); e == HeadEntry::unsure) {
    return std::nullopt;
  } else if (e == HeadEntry::present && !S_ISDIR(st.st_mode)) {
    if (!S_ISREG(st.st_mode)) return std::nullopt;
    auto text = fs::readFile(loose, 4096);
    // A symbolic ref or a damaged file: git's reading of it is not repeated here.
    if (!text || !text->ends_with('\n') || !headObjectId(std::string_view(*text).substr(0, text->size() - 1))) {
      return std::nullopt;
    }
    born = true;
  }
  if (born) return branch;
  // On an unborn branch git fails, unless a file named HEAD in the folder makes it a path.
  if (headEntry(headJoin(repo.start, "HEAD")) != HeadEntry::missing) return std::nullopt;
  return "";
}

}  // namespace

std::optional<std::string> headBranchFromFiles(const std::string& dir) {
  auto repo = headRepository(dir);
  if (!repo) return repo.error();
  auto ref = headRef(*repo);
  if (!ref) return ref.error();
  return headBranchName(*repo, *ref);
}

std::string currentBranch() {
  if (auto b = headBranchFromFiles("")) return b->empty() ? "main" : *b;
  bool ok = false;
  std::string out = gitOut({"rev-parse", "--abbrev-ref", "HEAD"}, "", &ok);
  if (!ok) return "main";
  return std::string(trimSpace(out));
}

std::string gitBranch(const std::string& dir) {
  if (auto b = headBranchFromFiles(dir)) return b->empty() ? "unknown" : *b;
  bool ok = false;
  std::string out = gitOut({"rev-parse", "--abbrev-ref", "HEAD"}, dir, &ok);
  if (!ok) return "unknown";
  return std::string(trimSpace(out));
}

std::string gitRemote() { return gitQuery({"remote", "get-url", "origin"}); }
std::string gitEmail() { return gitQuery({"config", "user.email"}); }
std::string gitName() { return gitQuery({"config", "user.name"}); }
std::string gitHead() { return gitQuery({"rev-parse", "HEAD"}); }
std::string gitCommitMessage() { return gitQuery({"log", "-1", "--format=%s"}); }

namespace {

// Set on every guarded command: hooks and fsmonitor off, the transport that runs the
// command its address names closed, no submodules, no maintenance started behind the
// command's back (a prefetch would read the remote's upload-pack from the repository).
constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kGuardSettings{{
    {"core.hooksPath", "/dev/null"},
    {"core.fsmonitor", "false"},
    {"protocol.ext.allow", "never"},
    {"submodule.recurse", "false"},
    {"maintenance.auto", "false"},
    {"gc.auto", "0"},
}};

// Scopes only the user (or the administrator) writes; the others ("local", "worktree")
// live in the repository's git folder.
bool protectedScope(std::string_view scope) { return scope == "system" || scope == "global" || scope == "command"; }

struct ConfigEntry {
  std::string scope;
  std::string key;  // section and name in lower case, subsection as written
  std::string value;
};

const ProgramKey* programKey(std::string_view key) {
  const size_t first = key.find('.');
  const size_t last = key.rfind('.');
  if (first == std::string_view::npos) return nullptr;
  const std::string_view section = key.substr(0, first);
  const std::string_view name = key.substr(last + 1);
  const bool hasSubsection = first != last;
  for (const ProgramKey& k : programKeys()) {
    if (k.section != section || k.name != name) continue;
    if (k.subsection == ProgramKey::Part::None && hasSubsection) continue;
    if (k.subsection == ProgramKey::Part::Required && !hasSubsection) continue;
    return &k;
  }
  return nullptr;
}

// The environment that hands git its settings as GIT_CONFIG_COUNT entries: read after
// every file, and, unlike -c, never split at a "=" in a key's subsection. Entries the
// caller's environment already holds come first.
void addConfigEntries(std::vector<std::pair<std::string, std::string>>& env,
                      const std::vector<std::pair<std::string, std::string>>& settings) {
  size_t base = 0;
  const std::string count = settings::env("GIT_CONFIG_COUNT");
  if (!count.empty()) {
    auto [end, ec] = std::from_chars(count.data(), count.data() + count.size(), base);
    if (ec != std::errc() || end != count.data() + count.size()) base = 0;
  }
  for (size_t i = 0; i < settings.size(); ++i) {
    env.emplace_back(fmt::format("GIT_CONFIG_KEY_{}", base + i), settings[i].first);
    env.emplace_back(fmt::format("GIT_CONFIG_VALUE_{}", base + i), settings[i].second);
  }
  env.emplace_back("GIT_CONFIG_COUNT", std::to_string(base + settings.size()));
}

// Never a prompt for credentials or an editor.
std::vector<std::pair<std::string, std::string>> quietEnvironment() {
  return {{"GIT_TERMINAL_PROMPT", "0"}, {"GIT_ASKPASS", ""}, {"SSH_ASKPASS", ""}};
}

std::vector<std::pair<std::string, std::string>> fixedSettings() {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& [k, v] : kGuardSettings) out.emplace_back(k, v);
  return out;
}

// Every configuration entry git reads in dir, includes followed; none when git fails
// (and then the guarded command fails the same way).
std::vector<ConfigEntry> configEntries(const std::string& dir) {
  proc::Options o;
  o.argv = {"git", "config", "--list", "--show-scope", "--includes", "-z"};
  o.dir = dir;
  o.envMode = proc::EnvMode::Overlay;
  o.env = quietEnvironment();
  addConfigEntries(o.env, fixedSettings());
  o.mergeOutput = false;
  proc::Result r = proc::run(o);
  std::vector<ConfigEntry> entries;
  if (!r.ok()) return entries;
  // "<scope>\0<key>\n<value>\0", or "<scope>\0<key>\0" for a key without a value (a
  // boolean's true).
  const auto parts = split(r.out, '\0');
  for (size_t i = 0; i + 1 < parts.size(); i += 2) {
    const std::string& item = parts[i + 1];
    const size_t nl = item.find('\n');
    entries.push_back({parts[i], item.substr(0, nl), nl == std::string::npos ? "true" : item.substr(nl + 1)});
  }
  return entries;
}

// The environment entries, on top of this process's, of a guarded git command in dir.
std::vector<std::pair<std::string, std::string>> guardedEnvironment(const std::string& dir) {
  const std::vector<ConfigEntry> entries = configEntries(dir);
  std::vector<std::pair<std::string, std::string>> settings = fixedSettings();
  std::set<std::string> overridden;
  bool helpers = false;
  bool proxy = false;
  for (const ConfigEntry& e : entries) {
    if (protectedScope(e.scope)) continue;
    const ProgramKey* k = programKey(e.key);
    if (k == nullptr) continue;
    switch (k->kind) {
      case ProgramKey::Kind::Value: {
        if (!overridden.insert(e.key).second) break;
        // What the key would be without the repository's entries: the last protected one.
        std::string value(k->safe);
        for (const ConfigEntry& p : entries) {
          if (protectedScope(p.scope) && p.key == e.key) value = p.value;
        }
        settings.emplace_back(e.key, std::move(value));
        break;
      }
      case ProgramKey::Kind::HelperList: helpers = true; break;
      case ProgramKey::Kind::ProxyEnv: proxy = true; break;
    }
  }
  if (helpers) {
    // An empty helper empties the list; the protected ones are then read again, in order.
    settings.emplace_back("credential.helper", "");
    for (const ConfigEntry& p : entries) {
      const ProgramKey* k = programKey(p.key);
      if (protectedScope(p.scope) && k != nullptr && k->kind == ProgramKey::Kind::HelperList) {
        settings.emplace_back(p.key, p.value);
      }
    }
  }
  std::vector<std::pair<std::string, std::string>> env = quietEnvironment();
  // The variable replaces every core.gitProxy, and an empty one is no proxy; one the
  // user set stays theirs.
  if (proxy && std::getenv("GIT_PROXY_COMMAND") == nullptr) env.emplace_back("GIT_PROXY_COMMAND", "");
  addConfigEntries(env, settings);
  return env;
}

// A guarded git command in dir.
proc::Options guarded(std::vector<std::string> args, const std::string& dir) {
  proc::Options o;
  o.argv = {"git"};
  o.argv.insert(o.argv.end(), args.begin(), args.end());
  o.dir = dir;
  o.envMode = proc::EnvMode::Overlay;
  o.env = guardedEnvironment(dir);
  o.mergeOutput = false;
  return o;
}

// git in dir for a change of the repository: guarded; the error names the command, the
// exit and git's own message.
brisko::Status gitChange(std::string_view what, std::vector<std::string> args, const std::string& dir,
                         const ContextPtr& ctx) {
  proc::Options o = guarded(std::move(args), dir);
  o.ctx = ctx;
  o.killGrace = std::chrono::seconds(2);
  o.tailLimit = 8192;
  proc::Result r = proc::run(o);
  if (!r.ok()) return fail(fmt::format("{}: {}: {}", what, r.describe(), trimSpace(r.err)));
  return {};
}

// A guarded query in dir: its standard output; the error says how git ended.
Result<std::string> guardedQuery(std::vector<std::string> args, const std::string& dir) {
  proc::Result r = proc::run(guarded(std::move(args), dir));
  if (!r.ok()) return fail(r.describe());
  return std::move(r.out);
}

}  // namespace

Result<std::string> gitGuardedOutput(const std::vector<std::string>& args, const std::string& dir) {
  return guardedQuery(args, dir);
}

bool gitHasCommit(const std::string& dir, std::string_view commit) {
  return guardedQuery({"cat-file", "-e", "--end-of-options", std::string(commit) + "^{commit}"}, dir).has_value();
}

brisko::Result<std::string> gitResolveCommit(const std::string& dir, std::string_view name) {
  auto out = guardedQuery({"rev-parse", "--verify", "--quiet", "--end-of-options", std::string(name) + "^{commit}"}, dir);
  if (!out) return fail(Error::wrap("git rev-parse", out.error()));
  return std::string(trimSpace(*out));
}

std::string gitWorktreeHead(const std::string& dir) {
  auto out = guardedQuery({"rev-parse", "--verify", "HEAD"}, dir);
  return out ? std::string(trimSpace(*out)) : "";
}

brisko::Status gitFetchCommit(const std::string& dir, std::string_view remote, std::string_view commit,
                              const ContextPtr& ctx) {
  // remote.<name>.uploadpack is read first-wins, so no setting can replace the
  // repository's: the command line names the program.
  return gitChange("git fetch",
                   {"fetch", "--quiet", "--no-tags", "--no-write-fetch-head", "--no-recurse-submodules",
                    "--no-auto-maintenance", "--upload-pack=git-upload-pack", "--end-of-options",
                    std::string(remote), std::string(commit)},
                   dir, ctx);
}

brisko::Status gitWorktreeAdd(const std::string& dir, const std::string& path, std::string_view commit,
                              const ContextPtr& ctx, std::string_view lockReason) {
  // The checkout runs in the new worktree, whose git folder conditional includes
  // ("gitdir:**/worktrees/**") may match where the main one's does not: the worktree is
  // made empty, and its files are checked out by a command guarded as the worktree reads
  // its configuration.
  std::vector<std::string> args{"worktree", "add", "--quiet", "--detach", "--no-checkout"};
  if (!lockReason.empty()) {
    args.insert(args.end(), {"--lock", "--reason", std::string(lockReason)});
  }
  args.insert(args.end(), {"--end-of-options", path, std::string(commit)});
  if (auto st = gitChange("git worktree add", args, dir, ctx); !st) return st;
  // What `worktree add` itself runs to check out.
  auto st = gitChange("git worktree add", {"reset", "--hard", "--quiet", "--no-recurse-submodules"}, path, ctx);
  if (!st) (void)gitWorktreeRemove(dir, path);
  return st;
}

brisko::Result<std::vector<WorktreeEntry>> gitWorktreeList(const std::string& dir) {
  auto out = guardedQuery({"worktree", "list", "--porcelain", "-z"}, dir);
  if (!out) return fail(Error::wrap("git worktree list", out.error()));
  std::vector<WorktreeEntry> entries;
  // NUL-terminated attribute lines, an empty one between worktrees.
  for (const std::string& line : split(*out, '\0')) {
    if (line.starts_with("worktree ")) {
      entries.push_back({line.substr(9), std::nullopt});
    } else if (!entries.empty() && (line == "locked" || line.starts_with("locked "))) {
      entries.back().lockReason = line.size() > 7 ? line.substr(7) : "";
    }
  }
  return entries;
}

brisko::Status gitWorktreeRemove(const std::string& dir, const std::string& path) {
  return gitChange("git worktree remove", {"worktree", "remove", "--force", "--force", "--end-of-options", path},
                   dir, nullptr);
}

brisko::Status gitWorktreeUnlock(const std::string& dir, const std::string& path) {
  return gitChange("git worktree unlock", {"worktree", "unlock", "--end-of-options", path}, dir, nullptr);
}

brisko::Status gitWorktreePrune(const std::string& dir) {
  return gitChange("git worktree prune", {"worktree", "prune"}, dir, nullptr);
}

}  // namespace brisko::git
