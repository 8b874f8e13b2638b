#include "migrate/checkout_lines.h"

namespace brisko::migrate {

namespace {

// A bare `git checkout` or `git switch` only reports; any revision, path or flag moves
// HEAD, rewrites files or creates a branch.
constexpr std::string_view kQuiet[] = {"-q", "--quiet", "--progress", "--no-progress"};
// A dry run only lists what would be removed or committed.
constexpr std::string_view kCleanDryRun[] = {"-n", "--dry-run"};
constexpr std::string_view kCommitDryRun[] = {"--dry-run"};
// Updating the index's stat information changes nothing a developer sees.
constexpr std::string_view kRefresh[] = {"--refresh", "--really-refresh"};
// Listing and showing read; a bare `git stash` pushes.
constexpr std::string_view kStashReads[] = {"list", "show"};
// get-url, show and a bare `git remote` (-v) read.
constexpr std::string_view kRemoteWrites[] = {"add",      "set-url",      "remove", "rm",    "rename",
                                              "set-head", "set-branches", "prune",  "update"};
// status and summary read.
constexpr std::string_view kSubmoduleWrites[] = {"update", "init",       "sync",    "deinit",
                                                 "add",    "set-branch", "set-url", "absorbgitdirs"};
constexpr std::string_view kForEach[] = {"foreach"};
// list reads.
constexpr std::string_view kWorktreeWrites[] = {"add", "remove", "prune", "move", "lock", "unlock", "repair"};
constexpr std::string_view kSparseWrites[] = {"set", "add", "init", "disable", "reapply"};
// The large-file extension's own clone steps; ls-files, status and env read.
constexpr std::string_view kLfsWrites[] = {"pull",      "fetch", "checkout", "install",
                                           "uninstall", "prune", "update",   "migrate"};
// A name creates a tag or branch unless a listing flag is given; the write flags write
// whatever else is given.
constexpr std::string_view kTagWriteFlags[] = {"-d", "--delete"};
constexpr std::string_view kTagReads[] = {"-l", "--list", "-v", "--verify", "-n"};
constexpr std::string_view kTagValued[] = {"-m",         "--message",   "-F",          "--file",   "-u",
                                           "--local-user", "--sort",    "--contains",  "--no-contains",
                                           "--points-at", "--merged",   "--no-merged", "--format", "--cleanup"};
constexpr std::string_view kBranchWriteFlags[] = {"-d", "-D", "--delete", "-m", "-M", "--move", "-c", "-C", "--copy",
                                                  "-f", "--force", "-u", "--set-upstream-to", "--unset-upstream",
                                                  "--edit-description"};
// Given with a name, these list branches (or git refuses) rather than creating one.
constexpr std::string_view kBranchReads[] = {"-l",         "--list",        "-a",       "--all",       "-r",
                                             "--remotes",  "-v",            "--verbose", "--contains", "--no-contains",
                                             "--merged",   "--no-merged",   "--points-at", "--show-current"};
constexpr std::string_view kBranchValued[] = {"--contains", "--no-contains", "--merged", "--no-merged",
                                              "--points-at", "--sort", "--format"};
constexpr std::string_view kSymbolicRefWriteFlags[] = {"-d", "--delete"};
constexpr std::string_view kSymbolicRefValued[] = {"-m"};

// sed and perl write the files they name only when editing in place.
constexpr std::string_view kInPlaceFlags[] = {"-i", "--in-place"};

}  // namespace

std::span<const std::string_view> ownURLVariables() {
  static constexpr std::string_view kNames[] = {
      "CI_REPOSITORY_URL",      "CI_PROJECT_URL",          "CI_PROJECT_PATH",      "CI_MERGE_REQUEST_PROJECT_URL",
      "GITHUB_REPOSITORY",      "CIRCLE_REPOSITORY_URL",   "CIRCLE_PROJECT_REPONAME", "BITBUCKET_GIT_HTTP_ORIGIN",
      "BITBUCKET_GIT_SSH_ORIGIN", "BITBUCKET_REPO_FULL_NAME", "BITBUCKET_REPO_SLUG", "BUILD_REPOSITORY_URI",
      "BUILD_REPOSITORY_NAME",  "CODEBUILD_SOURCE_REPO_URL", "GIT_URL",             "DRONE_GIT_HTTP_URL",
      "DRONE_REMOTE_URL"};
  return kNames;
}

std::span<const CheckoutRow> checkoutRows() {
  static constexpr CheckoutRow kRows[] = {
      // The clone itself: remote, fetch, revision, submodules, clean tree.
      {"git", "clone", CheckoutMatch::Clone},
      {"git", "remote", CheckoutMatch::Operation, kRemoteWrites},
      {"git", "fetch", CheckoutMatch::Always},
      {"git", "pull", CheckoutMatch::Always},
      {"git", "checkout", CheckoutMatch::UnlessBare, kQuiet},
      {"git", "switch", CheckoutMatch::UnlessBare, kQuiet},
      {"git", "restore", CheckoutMatch::Always},
      // Every form writes: --hard/--merge/--keep the files, --mixed (the default) the
      // index, --soft the branch.
      {"git", "reset", CheckoutMatch::Always},
      {"git", "clean", CheckoutMatch::UnlessFlag, kCleanDryRun},
      {"git", "stash", CheckoutMatch::UnlessOperation, kStashReads},
      {"git", "submodule", CheckoutMatch::Operation, kSubmoduleWrites},
      {"git", "submodule", CheckoutMatch::ForEach, kForEach},
      {"git", "lfs", CheckoutMatch::Operation, kLfsWrites},
      {"git", "sparse-checkout", CheckoutMatch::Operation, kSparseWrites},
      {"git", "worktree", CheckoutMatch::Operation, kWorktreeWrites},
      {"git", "config", CheckoutMatch::Config},
      // History, refs and the index.
      {"git", "commit", CheckoutMatch::UnlessFlag, kCommitDryRun},
      {"git", "tag", CheckoutMatch::WithFlag, kTagWriteFlags},
      {"git", "tag", CheckoutMatch::Operands, kTagReads, kTagValued},
      {"git", "branch", CheckoutMatch::WithFlag, kBranchWriteFlags},
      {"git", "branch", CheckoutMatch::Operands, kBranchReads, kBranchValued},
      {"git", "update-ref", CheckoutMatch::Always},
      {"git", "symbolic-ref", CheckoutMatch::WithFlag, kSymbolicRefWriteFlags},
      {"git", "symbolic-ref", CheckoutMatch::Operands, {}, kSymbolicRefValued, 2},
      {"git", "update-index", CheckoutMatch::UnlessFlag, kRefresh},
      {"git", "rebase", CheckoutMatch::Always},
      {"git", "merge", CheckoutMatch::Always},
      {"git", "cherry-pick", CheckoutMatch::Always},
      {"git", "revert", CheckoutMatch::Always},
      {"git", "am", CheckoutMatch::Always},
      // Writes, removals and lock-file removals under .git.
      {"rm", "", CheckoutMatch::AnyOperand},
      {"rmdir", "", CheckoutMatch::AnyOperand},
      {"unlink", "", CheckoutMatch::AnyOperand},
      {"shred", "", CheckoutMatch::AnyOperand},
      {"mv", "", CheckoutMatch::AnyOperand},
      {"tee", "", CheckoutMatch::AnyOperand},
      {"touch", "", CheckoutMatch::AnyOperand},
      {"truncate", "", CheckoutMatch::AnyOperand},
      {"mkdir", "", CheckoutMatch::AnyOperand},
      {"chmod", "", CheckoutMatch::AnyOperand},
      {"chown", "", CheckoutMatch::AnyOperand},
      {"chgrp", "", CheckoutMatch::AnyOperand},
      {"cp", "", CheckoutMatch::Destination},
      {"ln", "", CheckoutMatch::Destination},
      {"install", "", CheckoutMatch::Destination},
      {"sed", "", CheckoutMatch::InPlace, kInPlaceFlags},
      {"perl", "", CheckoutMatch::InPlace, kInPlaceFlags},
  };
  return kRows;
}

}  // namespace brisko::migrate
