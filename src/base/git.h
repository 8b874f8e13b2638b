// Git queries: small questions to the git program about a working tree, each answered
// from git's standard output, with a fixed answer when git fails.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context_fwd.h"
#include "base/error.h"

namespace brisko::git {

// "owner/repo" of the origin remote of the current folder's repository; "" when it
// cannot be told.
std::string gitRemoteRepo();
// The slug of one remote address (the parsing half of gitRemoteRepo).
std::string repoSlugFromRemote(std::string_view remote);

// git's standard output with surrounding white space trimmed, run in dir (the current
// folder when empty); "" when git fails.
std::string gitQuery(const std::vector<std::string>& args, const std::string& dir = "");
// git's standard output as printed, for callers that must tell a failure from an empty
// answer: the error says how git ended ("exit status 128", or why it could not start).
Result<std::string> gitOutput(const std::vector<std::string>& args, const std::string& dir = "");

// Paths as git lists them (log --name-only, diff --name-only, ls-files, status): by
// default git writes a name with a byte outside printable ASCII in C quotes with octal
// escapes ("caf\303\251.go"). gitPathArgs puts "-c core.quotePath=false" before args, so
// that such names come as they are; git then still quotes a name that holds a control
// character, a double quote or a backslash, which gitPath reads back.
std::vector<std::string> gitPathArgs(std::vector<std::string> args);
// One name of such a list as the file is named: a C-quoted one unquoted, others as they are.
std::string gitPath(std::string_view listed);

// A repository on GitHub, as a remote address names it.
struct GitHubRepo {
  std::string owner;
  std::string repo;
};
// The owner and repository of a github.com remote in any of git's forms
// ("git@github.com:acme/my.repo.git", "https://github.com/acme/app/"); one trailing
// ".git" and "/" are not part of the name, dots inside it are. Nothing for another host
// (the host is the one git connects to, whatever the path holds), nor for an owner or a
// repository that is "." or "..", which would climb out of an API path.
std::optional<GitHubRepo> parseGitHubRemote(std::string_view remote);
// "owner/repo" of the origin remote when it is on GitHub; "" otherwise.
std::string githubRepoSlug();

// The diff of a revision range ("HEAD~1..HEAD") in dir (the current folder when empty):
// git's standard output only, so a warning on standard error never becomes part of the
// patch. The range is always read as revisions, never as an option or a path, so
// "--output=x" or a file name is an error ("bad revision"), not a different diff. On a
// failure the error is "<exit>: <git's trimmed standard error>".
brisko::Result<std::string> gitDiff(std::string_view range, const std::string& dir = "");

// The folder git runs hooks from for the working tree that starts at dir, as
// `git rev-parse --git-path hooks` tells it: core.hooksPath when set, the shared git folder's
// hooks in a linked worktree. A relative answer is relative to dir. "" when git cannot tell
// or dir is not the top of a working tree (a subfolder, a git folder).
std::string gitHooksDir(const std::string& dir);

// The current branch of the current folder; "main" when git fails.
std::string currentBranch();
// The current branch of a folder; "unknown" when git fails ("HEAD" on a detached head).
std::string gitBranch(const std::string& dir);

// What `git rev-parse --abbrev-ref HEAD` in dir (the current folder when empty) prints,
// read from the repository's files without starting git: the branch's short name, "HEAD"
// on a detached head, "" where git fails (no repository, an unborn branch, no git on
// PATH). nullopt wherever the files alone cannot promise git's answer: a git environment
// variable, a repository of another owner, a linked git folder that does not check out,
// repository extensions, another ref that the short name could also mean (git then
// answers "heads/<name>"), anything unusual. The caller asks git then.
std::optional<std::string> headBranchFromFiles(const std::string& dir);

// Queries in the current folder, trimmed; "" when git fails: the address of the origin
// remote, the configured user's e-mail and name, the HEAD commit and the subject of the
// last commit.
std::string gitRemote();
std::string gitEmail();
std::string gitName();
std::string gitHead();
std::string gitCommitMessage();

// ---- worktrees of other commits (the webhook agent tests each event's own commit) ----
//
// These run git on a repository whose shared git folder code under test may have written
// (a worktree shares it): no hook, no fsmonitor, and no program that the repository's own
// configuration, or a file it includes, names: ssh command, pager, editor, askpass, filter
// drivers, credential helpers, proxy, remote helper, upload-pack; conditional includes
// count as the folder each command runs in reads them (a new worktree's checkout runs in
// that worktree). Such keys take the value
// the system, global or command-line configuration gives them, else a harmless one. The
// "ext" transport (a command in the remote's address) is closed, nothing recurses into
// submodules or starts maintenance, and nothing prompts. Every program git still starts
// gets this process's environment.

// git's standard output as printed, run guarded as above in dir; the error says how git
// ended ("exit status 1", or why it could not start).
Result<std::string> gitGuardedOutput(const std::vector<std::string>& args, const std::string& dir);

// The repository at dir holds the commit (any object name git reads as one).
bool gitHasCommit(const std::string& dir, std::string_view commit);
// The full id of the commit an object name (an abbreviated id, say) names in the
// repository at dir, by `git rev-parse --verify <name>^{commit}`; an error when it names
// none: unknown, ambiguous, or no commit.
brisko::Result<std::string> gitResolveCommit(const std::string& dir, std::string_view name);
// The commit checked out in the worktree at dir; "" when git cannot tell.
std::string gitWorktreeHead(const std::string& dir);
// Fetches one commit from a remote of the repository at dir, without tags and without
// asking for credentials; ctx bounds it. Error: "git fetch: <exit>: <git's stderr>".
brisko::Status gitFetchCommit(const std::string& dir, std::string_view remote, std::string_view commit,
                              const ContextPtr& ctx = nullptr);
// A detached worktree of the commit at path (which must not exist yet or be empty); with a
// lock reason it is locked from its creation on, so that no prune or other user of the
// repository takes it. Error: "git worktree add: <exit>: <git's stderr>".
brisko::Status gitWorktreeAdd(const std::string& dir, const std::string& path, std::string_view commit,
                              const ContextPtr& ctx = nullptr, std::string_view lockReason = {});
// One worktree as `git worktree list --porcelain -z` describes it.
struct WorktreeEntry {
  std::string path;
  std::optional<std::string> lockReason;  // "" when locked without a reason
};
// The repository's worktrees, the main one first. Error: "git worktree list: <exit>".
brisko::Result<std::vector<WorktreeEntry>> gitWorktreeList(const std::string& dir);
// Removes the worktree at path, changes in it included, locked or not.
brisko::Status gitWorktreeRemove(const std::string& dir, const std::string& path);
// Unlocks the worktree at path (whose folder may be gone), so that prune may forget it.
brisko::Status gitWorktreeUnlock(const std::string& dir, const std::string& path);
// Forgets worktrees whose folders are gone, unless they are locked.
brisko::Status gitWorktreePrune(const std::string& dir);

}  // namespace brisko::git
