// Which commands of a converted script set up or rewrite the repository as a CI clone
// does. A hosted CI system runs each job in a fresh clone of its own, and some jobs
// re-create that clone themselves: set the remote, fetch, check out the revision, clean,
// reset. A converted pipeline runs in the developer's own checkout, where the same lines
// replace the remote, switch the branch and discard uncommitted work; the script writer
// (shell_script.h) keeps them as no-ops followed by a comment that begins with
// kCheckoutMarker. Commands that only read the repository (git status, diff, log,
// rev-parse, ...) stay, and so does a clone of another repository: only a clone of the
// repository's own URL, or into its top folder, is its checkout.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "migrate/shell_walk.h"

namespace brisko::migrate {

inline constexpr std::string_view kCheckoutMarker = "# brisko: own checkout: ";
// What a commented line begins with: a no-op, then the marker and the line as it was.
inline constexpr std::string_view kCheckoutLine = ": # brisko: own checkout: ";

// A git command matches when its sub-command, read past git's global options (-C, -c,
// --git-dir, --work-tree, --no-pager, ...), is the row's and the row's test holds; one
// whose -C, --git-dir or --work-tree names a folder outside the repository works on
// another repository and matches no row but Clone. A file tool matches when it writes
// under the repository's .git folder (or $GIT_DIR). Besides the rows: output redirected
// under .git is held too.
enum class CheckoutMatch {
  // git's sub-commands ("-n" in `words` also matches a cluster of short flags holding n)
  Always,           // every form writes (fetch, pull, restore, reset, rebase, ...)
  UnlessBare,       // every form but the sub-command alone or with only `words` (checkout -q)
  UnlessFlag,       // every form but those given one of `words` (clean -n, commit --dry-run)
  WithFlag,         // one of `words` is given (branch -D, tag -d)
  Operation,        // the operands begin with one of `words` (remote add, submodule update)
  UnlessOperation,  // every form but those whose operands begin with one of `words` (stash list)
  Operands,         // at least `operands` operands, and none of `words` (tag v1, but not tag -l)
  Config,           // sets or unsets the repository's own configuration (a tracked file's too)
  Clone,            // clones the repository itself (a URL the CI names it by: ownURLVariables,
                    // or one of its own remotes) into a folder inside it, or anything into
                    // its top folder (".", $CI_PROJECT_DIR ...)
  ForEach,          // runs, in each submodule, a command the table holds
  // tools that write files
  AnyOperand,       // an operand lies under .git (rm -f .git/index.lock)
  Destination,      // the destination lies under .git (cp hook .git/hooks/)
  InPlace,          // edits in place (-i) a file under .git (sed -i ... .git/config)
};
struct CheckoutRow {
  std::string_view program;  // "git", or a tool that writes files
  std::string_view command;  // git's sub-command; empty for a tool
  CheckoutMatch match;
  std::span<const std::string_view> words = {};
  std::span<const std::string_view> valued = {};  // the sub-command's options that take a separate value
  std::size_t operands = 1;                       // for Operands
};
std::span<const CheckoutRow> checkoutRows();

// The variables a CI system names the repository's own clone URL or path by
// (CI_REPOSITORY_URL, GITHUB_REPOSITORY, ...): a clone of a URL that holds one clones the
// repository itself.
std::span<const std::string_view> ownURLVariables();
// Whether a clone URL names the repository itself: it holds one of ownURLVariables, it
// is the working folder ("."), or it is one of the repository's own remote URLs (remotes),
// scheme, user, ".git" and the scp form aside.
bool isOwnRepositoryURL(std::string_view url, const std::vector<std::string>& remotes);

// The table as the walker asks it.
const CommandJudge& checkoutJudge();

// Whether one line of shell (continuation lines joined) sets up or rewrites the
// repository in any of its simple commands.
bool isCheckoutLine(std::string_view line);

// The warning for a step whose lines were kept as no-ops, naming where it is.
std::string checkoutWarning(std::string_view place, const std::vector<std::string>& commands);

}  // namespace brisko::migrate
