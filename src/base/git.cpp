#include "base/git.h"

#include <array>
#include <charconv>
#include <cstdlib>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <re2/re2.h>

#include "base/git_table.h"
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

std::optional<GitHubRepo> parseGitHubRemote(std::string_view remote) {
  // The name is everything up to the end but an optional ".git" and "/": cutting it at a
  // dot would address another repository. The host must be github.com itself (or one of
  // its subdomains), not a host whose name merely ends in it.
  static const RE2 re(R"((?:^|[/@.])github\.com[:/]([^/]+)/([^/\s]+?)(?:\.git)?/?$)");
  std::string owner, repo;
  if (!RE2::PartialMatch(re2::StringPiece(remote.data(), remote.size()), re, &owner, &repo)) return std::nullopt;
  return GitHubRepo{std::move(owner), std::move(repo)};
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

std::string currentBranch() {
  bool ok = false;
  std::string out = gitOut({"rev-parse", "--abbrev-ref", "HEAD"}, "", &ok);
  if (!ok) return "main";
  return std::string(trimSpace(out));
}

std::string gitBranch(const std::string& dir) {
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

bool gitHasCommit(const std::string& dir, std::string_view commit) {
  return guardedQuery({"cat-file", "-e", "--end-of-options", std::string(commit) + "^{commit}"}, dir).has_value();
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
