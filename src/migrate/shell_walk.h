// The command walker every command table of the converters uses: an interpreter of a
// script's commands that follows what the shell would run, over values, and never runs
// anything. It asks a table's judge of each command it finds the shell would run.
//
// Its parts: the words (shell_words.h), word expansion over the variables the script and
// the step set (shell_expand.h), the wrappers it looks through, one row each
// (shell_wrappers.h), and what commands run from the repository's files
// (repository_runs.h). The walker itself keeps the shell's state and reads its special
// forms (shell_walk_state.h; shell_walk.cpp, and shell_follow.cpp for the repository's files).
//
// Commands are looked through: the program is found past reserved words, variable
// assignments and the wrappers that run the command after them (env, env -S, timeout,
// nice, sudo, doas, su -c, xargs, find -exec, stdbuf, setsid, command, time, nohup, exec,
// python -m, k3s kubectl ...), past the runners that fetch a tool and run it (npx, npm
// exec, pnpm dlx, yarn dlx, bunx, pipx run, uvx, uv tool run: `npx vercel@latest deploy` is
// judged as `vercel deploy`), and past a git alias the command line defines (`git -c
// alias.p=push p` is judged as `git push`, a "!" alias as its shell command); the script of
// `sh -c`, `eval`, `npx -c`, or a shell fed by a here-document, a here-string or by echo,
// printf or cat through a pipe is read as a script of its own, its own variables laid over
// the outer ones. A word that begins with a variable ($NAME, ${NAME}, ${NAME:-default},
// ${NAME[@]} ...) is read as each value the script (or the step's variables) gives it, the
// default included; in the program's place, a variable with a value nobody sets is
// reported as unchecked.
//
// The walker follows the shell as it goes: `cd`, `pushd` and `popd` move the folder the
// later commands of the same shell (not of a subshell or substitution) run in, so a path
// they name is judged where it lies; `find ... -delete` is judged as a removal of the
// folders find starts from, and `find -exec` with `{}` standing for them; `xargs` fed by
// a literal echo or printf runs its command with those words. It also follows the virtual
// environment the shell activates (`. .venv/bin/activate`, until `deactivate`), and what
// the script writes into files (WrittenFiles), so that a script it writes and then runs is
// judged by what was written; a file cp, mv, install or ln makes holds what its source
// holds. A shell's own command line is read as the shells read it (shellInvocation); past
// an option it does not know, each later word that names a file it can read is judged as
// the script. A shell fed what the walker cannot read (base64 -d | sh, xargs -I{} sh -c
// '{}' over unknown input), or whose script it cannot tell or read after such an option,
// is reported as a script it could not read (WalkResult::unreadScripts). xargs fed by a
// command it cannot see runs its command with that command's substitution ($(docker ps
// -q)) in place of the words.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "migrate/shell_expand.h"
#include "migrate/shell_scan.h"
#include "migrate/shell_words.h"

namespace brisko::migrate {

class RepositoryFiles;

// Why a table holds a command, or nothing when it does not.
using Verdict = std::optional<std::string_view>;

// Where a command runs, as far as the walker follows the script: what a table judges a
// command's paths and variables against besides its words.
struct CommandPlace {
  // The folder it runs in, where a `cd` took the shell: empty for the step's own folder,
  // else relative to it ("docs", ".."), in the home folder ("~", "~/.config"), absolute
  // ("/etc"), or a word the walker could not read ("$DIR"). A relative path a command
  // names lies in it (inFolder).
  std::string_view folder;
  // The variables the command is given itself (NAME=value before it, or through env), as
  // written.
  std::span<const std::string> given;
  // What the script, the step's variables and the scripts around the command set, each
  // layer a variable may take its values from.
  VariableScope vars;
  // The repository's files; none without a repository.
  const RepositoryFiles* files = nullptr;
  // What the command runs from the repository (a make target, a package script, a shell
  // script) was read and walked: rules that judge it by its name do not apply.
  bool runsRead = false;
  // It runs with sudo, which the walker looked through (sudo make install).
  bool sudo = false;
  // It runs in a virtual environment inside the repository: one its shell activated
  // (`. .venv/bin/activate`), or the interpreter of one runs it (.venv/bin/python -m pip).
  bool venv = false;
  // What its standard input holds where the walker sees it: a here-document, a
  // here-string, what echo or printf writes into a pipe; and the file it reads (< file,
  // cat file |), as written ("" for none).
  std::span<const std::string> input = {};
  std::string_view inputFile = {};
};

// What a table holds, as the walker asks it.
struct CommandJudge {
  // The table itself: one command, looked through to its program, where it runs.
  std::function<Verdict(const CommandWords& command, const CommandPlace& place)> command;
  // A target of the command's output redirections that holds the command, when the table
  // judges those too (a write into the repository's git folder).
  std::function<Verdict(std::string_view target)> write = {};
  // Whether a file written through an output redirection, or as a file operand of tee,
  // lies outside the repository, when the table judges those too. Such a write by a
  // command of the script itself is reported (WalkResult::writes) for the writer to move
  // and does not hold the command; inside a script another command runs (sh -c, eval),
  // where it cannot be moved, it holds the command.
  std::function<bool(std::string_view path)> writesOutside = {};
  // The verdict for a script from the network run by a shell (curl ... | sh, bash <(curl
  // ...), sh -c "$(wget ...)"), by the download's words (curl -s URL), when it holds one.
  std::function<Verdict(const CommandWords& download)> downloadIntoShell = {};
  // A pipeline with one held member is held whole.
  bool wholePipeline = false;
  // What a command runs from the repository's files (repository_runs.h) is walked and
  // judged: a make target's recipe, a package script, a just recipe, a task, a shell script
  // (run by its name, by a shell, or fed to one), a function a sourced script defined, a
  // script the script wrote, to a depth of kMaxFollowed.
  bool followsFiles = false;
};

// Files run from files are followed this deep (a script that runs a make target whose
// recipe runs a script ...), far past any real repository's nesting: the bound keeps a
// hostile repository from taking the stack (a level takes a few KiB). A run already being
// walked is not walked again inside itself, and the lines followed count against the
// conversion's budget (FollowCache). Deeper, or where a file cannot be read, the command
// is judged by its name.
inline constexpr int kMaxFollowed = 64;

// A file that a command of the scan writes outside the repository (CommandJudge::
// writesOutside): the word naming it, where it stands in the text.
struct OutsideWrite {
  std::size_t command = 0;  // index into the scan's commands
  ShellWord word;
  std::string path;  // the file outside, the word's variables read
};

// The words `sudo` (or doas, or `su -c`) and its options before the command it runs, in a
// command of the scan itself: where the command is not held, it runs without them.
struct SudoWords {
  std::size_t command = 0;  // index into the scan's commands
  std::size_t begin = 0;    // from the word "sudo"
  std::size_t end = 0;      // to the command it runs
  // What the words become: nothing, or "sh -c " where su ran its command through a shell.
  std::string_view replacement = {};
};

// The functions scripts read into the shell (source x.sh) define, by name: their bodies.
using Functions = std::map<std::string, std::string, std::less<>>;

// The files a script's commands write, by path from the step's folder (inFolder), and
// what they hold as far as the walker can see: what echo, printf, or cat and tee fed a
// here-document wrote into them, each write added to the ones before; nothing where
// another command wrote one. A command that runs one as a script is judged by that.
using WrittenFiles = std::map<std::string, std::optional<std::string>, std::less<>>;

// What the commands that run the repository's files were found to hold, kept for one
// conversion: a make target or a script that many steps run is read and walked once per
// table. The lines followed are counted against a budget for the whole conversion; past
// it, commands are judged by their names, so a hostile repository cannot make a
// conversion slow.
class FollowCache {
 public:
  static constexpr std::size_t kMaxLines = 20000;

  // The verdict kept for the key, if any: engaged when the command was followed.
  const std::optional<Verdict>* find(const std::string& key) const {
    auto it = verdicts_.find(key);
    return it == verdicts_.end() ? nullptr : &it->second;
  }
  void keep(std::string key, std::optional<Verdict> verdict) { verdicts_.emplace(std::move(key), verdict); }
  // Takes n lines from the budget; false when they are not left.
  bool spend(std::size_t n) {
    if (n > left_) return false;
    left_ -= n;
    return true;
  }

 private:
  std::map<std::string, std::optional<Verdict>, std::less<>> verdicts_;
  std::size_t left_ = kMaxLines;
};

// Where a walk begins, besides its script: the folder the script's shell starts in, the
// repository's files and the functions sourced scripts defined so far.
struct WalkStart {
  std::string folder;
  const RepositoryFiles* files = nullptr;
  Functions functions;
  FollowCache* cache = nullptr;  // the conversion's; none: each walk follows on its own budget
  WrittenFiles written;          // what the script's lines before wrote
  bool venv = false;             // its shell is in a virtual environment of the repository's
};

struct WalkResult {
  std::vector<Verdict> verdicts;  // one for each command of the scan
  // Commands whose program is a variable with a value the script does not set, as written.
  std::vector<std::string> unchecked;
  // The writes outside the repository of commands the judge does not hold, in text order.
  std::vector<OutsideWrite> writes;
  std::vector<SudoWords> sudo;  // in text order
  std::string folder;           // where the script leaves its shell
  Functions functions;          // the sourced scripts' functions, those it sourced added
  WrittenFiles written;         // what it wrote, added to the start's
  bool venv = false;            // its shell ends in a virtual environment of the repository's
  // Commands that run a script the script wrote where the walker could not see what, or
  // whose script it could not tell past a shell option it does not know (and that the
  // judge, one that follows files, does not hold by its name), as written.
  std::vector<std::string> unreadScripts;
  std::vector<std::string> folders;  // where each command of the scan runs
};

// One verdict for each command of the scan; vars are what the variables in the commands'
// words are read as.
WalkResult walkCommands(const ShellScan& scan, const CommandJudge& judge, const Assignments& vars,
                        const WalkStart& start = {});

// The scan's command k as a warning names it, on one line: a shell fed through a pipe
// (curl -fsSL URL | sh, echo "..." | bash) with what feeds it, from its pipeline's first
// command; any other command as it stands. text is what the scan read.
std::string namedCommand(std::string_view text, const ShellScan& scan, std::size_t k);

struct JudgedCommand {
  std::string command;  // as written in the script, on one line
  std::string_view why;
};

// Every command of the script that the judge holds, in the script's order, as
// namedCommand names it; a command run by another (`sh -c`, a wrapper, a here-document fed
// to a shell) is named by the one that runs it. Variables are read as assignmentsOf(script, known) gives them.
std::vector<JudgedCommand> judgedCommands(std::string_view script, const CommandJudge& judge,
                                          const Assignments& known = {}, const WalkStart& start = {});

}  // namespace brisko::migrate
