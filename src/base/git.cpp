#include "base/git.h"

#include <vector>

#include <fmt/format.h>
#include <re2/re2.h>

#include "base/process.h"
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

// git in dir for a change of the repository: never a prompt for credentials or an editor;
// the error names the command, the exit and git's own message.
brisko::Status gitChange(std::string_view what, std::vector<std::string> args, const std::string& dir,
                         const ContextPtr& ctx) {
  proc::Options o;
  o.argv = {"git"};
  o.argv.insert(o.argv.end(), args.begin(), args.end());
  o.dir = dir;
  o.envMode = proc::EnvMode::Overlay;
  o.env = {{"GIT_TERMINAL_PROMPT", "0"}, {"GIT_ASKPASS", ""}, {"SSH_ASKPASS", ""}};
  o.mergeOutput = false;
  o.ctx = ctx;
  o.killGrace = std::chrono::seconds(2);
  o.tailLimit = 8192;
  proc::Result r = proc::run(o);
  if (!r.ok()) return fail(fmt::format("{}: {}: {}", what, r.describe(), trimSpace(r.err)));
  return {};
}

}  // namespace

bool gitHasCommit(const std::string& dir, std::string_view commit) {
  bool ok = false;
  gitOut({"cat-file", "-e", "--end-of-options", std::string(commit) + "^{commit}"}, dir, &ok);
  return ok;
}

brisko::Status gitFetchCommit(const std::string& dir, std::string_view remote, std::string_view commit,
                              const ContextPtr& ctx) {
  return gitChange("git fetch",
                   {"fetch", "--quiet", "--no-tags", "--no-write-fetch-head", "--end-of-options", std::string(remote),
                    std::string(commit)},
                   dir, ctx);
}

brisko::Status gitWorktreeAdd(const std::string& dir, const std::string& path, std::string_view commit,
                              const ContextPtr& ctx, std::string_view lockReason) {
  std::vector<std::string> args{"worktree", "add", "--quiet", "--detach"};
  if (!lockReason.empty()) {
    args.insert(args.end(), {"--lock", "--reason", std::string(lockReason)});
  }
  args.insert(args.end(), {"--end-of-options", path, std::string(commit)});
  return gitChange("git worktree add", args, dir, ctx);
}

brisko::Result<std::vector<WorktreeEntry>> gitWorktreeList(const std::string& dir) {
  auto out = gitOutput({"worktree", "list", "--porcelain", "-z"}, dir);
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
