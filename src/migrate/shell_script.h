// The script writer: how a converted step's script is written into a check's command.
//
// Hosted CI systems stop a multi-line script at its first failing command and some run it
// under bash; `brisko run` runs every check with `sh -c`, and sh may be dash. So a
// multi-line script is written as one command that `sh -c` runs with the source's rule
// (shell_rules.h):
//   bash sources:  bash <flags> -c '<script>'   (the script POSIX-quoted, read back exactly)
//   sh sources:    set -e, a line feed, then the script
// A one-line script is written as it stands unless sh would run it differently
// (needsOwnShell). Python and PowerShell steps always run under their own interpreter.
//
// The script is passed with -c rather than on standard input so that commands in it which
// read standard input cannot eat the rest. A script too long for one argument is read by
// the interpreter from a here-document on descriptor 3 instead.
//
// Commands that a no-op table holds (machine-wide ones, ...) are kept in place as no-op
// commands followed by the table's marker, so the shell around them stays valid; so are
// commands that reach an outside system, where the step does other work (a step with
// nothing else to run is written as it stands, for its converter to guard whole). A file
// that a command writes outside the repository through an output redirection, or as tee's
// file, is written into the run's private folder instead, and the command runs; so is a
// command run with sudo whose command no table holds, without sudo.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "migrate/findings.h"
#include "migrate/shell_rules.h"
#include "migrate/shell_script_parts.h"
#include "migrate/shell_walk.h"

namespace brisko::migrate {

class RepositoryFiles;

struct NoOpTable {
  NoOpKind kind;
  const CommandJudge& (*judge)();
  std::string_view marker;  // the comment after the no-op: "# brisko: machine-wide: "
  // The warning for a step whose commands of this table were taken out, naming its stage
  // first ("Stage '<place>': ..."), as findings (findings.h) are given.
  std::string (*warning)(std::string_view place, const std::vector<std::string>& commands);
};
// In the order they are asked: a command two tables hold is the first one's.
std::span<const NoOpTable> noOpTables();

struct NoOp {
  std::string command;  // on one line and trimmed
  NoOpKind kind;
  std::string why = {};  // the table's reason, for the first command of the run taken out
  // A fallback after "||": not run here, what stands in for it keeps the failure before it.
  bool fallback = false;
  // The condition of a while or until loop: the wait is not done here, the loop ends.
  bool wait = false;
};

// A write outside the repository moved into the run's private folder.
struct MovedWrite {
  std::string command;  // the simple command that writes, as written, on one line
  std::string path;     // the file it named, as written (a relative one where a `cd` took it)
  std::string to;       // where the file goes: "$BRISKO_RUN_TMP/<its name>"
};

// The word a moved write names instead of its file: the file's name in the run's private
// folder ($BRISKO_RUN_TMP, which `brisko run` sets for every check), else in the
// temporary folder.
std::string movedWriteWord(std::string_view path);

// A script as it is to be written after "run:".
struct ConvertedScript {
  std::string run;
  std::vector<NoOp> noOps;  // the commands taken out, in the script's order
  std::vector<MovedWrite> moved;  // the writes moved into the run's private folder, in order
  // Commands whose program is a variable with no value the script sets, so that whether
  // a table holds them could not be checked.
  std::vector<std::string> unchecked;
  // Commands that run a script the script itself wrote where the walker could not see
  // what (a download, a copy, a template filled in), which no table holds by its name.
  std::vector<std::string> unreadScripts;
  // Every command of the script was taken out: only no-ops and comments are left.
  bool onlyNoOps = false;
  // Nothing that does some work is left: only assignments, folder changes, prints and
  // no-ops (taken out or written so), in the script's own shell and the functions it calls,
  // in every branch of its loops, conditions, case, groups and subshells. The head of a for
  // loop or a case, its patterns and a test that picks a branch ([ ], test) do no work; a
  // print into a moved file does, once a command of the conversion reads that file.
  bool nothingLeft = false;
  // Commands run with sudo in the script that run without it (their command changes
  // nothing outside the repository), as written.
  std::vector<std::string> withoutSudo;
  // Reads of files that a write before them (in the script, or an earlier step of the
  // stage) moved into the run's private folder, read there instead.
  std::vector<MovedWrite> rereads;
  // Reads of files that a write of another stage moved, read there instead.
  std::vector<MovedWrite> otherStageReads;
  // Its commands were read as shell (not Python or PowerShell, nor a shell without a rule):
  // the no-op tables and the outside-systems table were asked of each.
  bool shellRead = false;
  // The commands that reach an outside system (outside_systems.h), each as written and why:
  // taken out in place, or, where nothing else is left to run (outsideOnly), left as they
  // stand for the step to be guarded whole.
  std::vector<NoOp> outside;
  bool outsideOnly = false;
  // Commands a table holds in text the reader could not follow to its end (a quote or
  // substitution left open): they could not be taken out alone, so the script is written
  // as it stands, and they join `outside`, for the step to be guarded whole.
  std::vector<NoOp> uncut;

  // The commands of one table that were taken out.
  std::vector<std::string> taken(NoOpKind kind) const;
};

// Takes out the commands the no-op tables hold (here-document bodies are data and stay as
// they are), then applies the rule to a script of several lines and to a one-line script
// that needs its own shell. Without a rule (another shell) the script is returned
// unchanged; Python and PowerShell scripts are never commented.
//
// Commands that reach an outside system are taken out as the tables' are where something
// else works (ConvertedScript::taken(NoOpKind::Outside)), so `a && <upload>` keeps a's
// status and `<upload> && b` runs b; a one-line script so changed is written under its
// rule, so that a failing command before the no-op still stops it as its source stops.
// In a pipeline whose commands before it do work beyond feeding it (prints, reads of files,
// downloads), the command and the rest of the pipeline are taken out as a no-op that reads
// the pipe to its end, `cat >/dev/null`, so that the commands before it are never cut off by
// a closed pipe; else the pipeline is taken out whole. Where nothing else works, the
// script is written as it stands (outsideOnly). ConvertedScript::outside names them.
//
// A line whose every command is held (with the separators and comments between them) is
// commented whole: its indentation, ": " and the marker of its first held command, then
// the line as it was; the lines it continues over likewise, and the bodies of its
// here-documents as plain comments. In a line that holds more, each held command (a
// pipeline, whole) is replaced by ":" and the line ends in each table's marker and the
// commands it took out, joined by "; ":
//   a) sudo apt-get install -y lcov;;   becomes   a) :;; # brisko: machine-wide: sudo apt-get install -y lcov
// so that a `case` branch keeps its ";;" and a one-line `if` its "fi". The here-documents a
// replaced command opens stay open on the no-op, their delimiter quoted, so that the body
// is data that never runs, where it ends in the shell (a delimiter the body has joined to
// a backslash-ended line gets a name of its own):
//   out=$(ssh h <<EOF        becomes   out=$(: <<'EOF'
// Lines the shell reads as one command (after "&&", "||", "|" or a backslash, inside a
// quote or substitution) keep their number, and an operator that ends a line stays code,
// the markers after it:
//   pip install -r r.txt ||  becomes   : || # brisko: machine-wide: pip install -r r.txt
// What reads only a held command's output is held with it: the rest of its pipeline, and a
// later command that names a file only held commands wrote (named beside its writer in
// ConvertedScript::outside). A command held in text the reader cannot follow to its end
// is not taken out (ConvertedScript::uncut).
//
// What stands in for a held command keeps the status it found: with the held commands
// succeeding, the script ends as its source would. A fallback after "||" cannot run here,
// so its stand-in keeps the failure before it (NoOp::fallback), and so does a reader of a
// file only held commands wrote, which fails where they did not run:
//   ./ut.sh || kubectl rollout undo d   becomes   ./ut.sh || (exit $?) # brisko: outside: kubectl rollout undo d
// and so does a subshell or braced group after "||" that a held command ends. A loop that
// waits on a held command (its while or until condition) ends at once: the wait is not done
// here (NoOp::wait):
//   while ssh h pgrep x; do sleep 1; done   becomes   while false; do sleep 1; done # brisko: ...
//
// In a command that is kept, a file written outside the repository (an output
// redirection's target, a file operand of tee run as the command itself) becomes
// movedWriteWord in place: the command runs and decides its step as before, a pipeline
// stays one, and only its output lands elsewhere:
//   node run-tests | tee ~/t.tap   becomes   node run-tests | tee "${BRISKO_RUN_TMP:-${TMPDIR:-/tmp}}"/t.tap
//
// known holds what the step's or job's variables set (its `env:`, ...), read as the
// script's own assignments are; files is the repository's, where the commands' targets and
// scripts are read (none: judged by their names).
ConvertedScript convertScript(std::string_view script, const std::optional<ShellRule>& rule,
                              const Assignments& known = {}, const RepositoryFiles* files = nullptr);

// The files outside the repository that the steps of a conversion moved into the run's
// private folder, by stage (outsidePathKey, in order), and every such file a kept command
// names (an operand or an input redirection), in any stage.
struct OutsideFiles {
  std::map<std::string, std::vector<std::string>, std::less<>> moved;
  std::set<std::string, std::less<>> named;
};

// What a conversion reads its steps' scripts against besides their text: the repository's
// files (none for a file converted on its own), the files outside the repository that
// each stage's steps so far moved into the run's private folder, so that a later step of
// the stage reads them there, and, in a second conversion, what the first one's stages
// moved and named (convertKnowingMovedWrites). A converter is handed one for its
// conversion and hands it to each step's convertScript (in the steps' order) and
// guardOutsideSystems.
class ScriptContext {
 public:
  ScriptContext() = default;
  explicit ScriptContext(const RepositoryFiles* files) : files_(files) {}
  // For a second conversion: the files that the first one's stages moved are read in the
  // run's private folder by every other stage, and the files its commands named count as
  // read.
  ScriptContext(const RepositoryFiles* files, OutsideFiles first);

  const RepositoryFiles* files() const { return files_; }
  // What the repository's files were found to hold, for the whole conversion.
  FollowCache* cache() const { return &cache_; }
  // The stage's moved files (outsidePathKey), in order.
  std::vector<std::string>& movedIn(std::string_view stage);
  // The files the other stages of the first conversion moved.
  std::set<std::string, std::less<>> movedElsewhere(std::string_view stage) const;
  // Every file outside the repository a kept command of the conversion named so far (and of
  // the first one).
  std::set<std::string, std::less<>>& named() { return seen_.named; }
  // What this conversion's steps moved and named.
  const OutsideFiles& seen() const { return seen_; }
  bool movedAny() const;

 private:
  const RepositoryFiles* files_ = nullptr;
  mutable FollowCache cache_;
  OutsideFiles seen_;
  std::map<std::string, std::vector<std::string>, std::less<>> movedBefore_;  // the first conversion's
};

// A conversion, convert(context) with a fresh context. Where a step's write was moved, the
// conversion is run again against a context that knows what the first run's stages moved
// and named: a later job reads the file an earlier job's write moved there, whichever order
// the file lists them in (the developer's own file is never read in its place; in a job that
// runs first it is not there, as on a fresh machine), and a print into a moved file that some
// step reads is work.
template <class Convert>
auto convertKnowingMovedWrites(const RepositoryFiles* files, const Convert& convert) {
  ScriptContext first(files);
  auto out = convert(first);
  if (!first.movedAny()) return out;
  ScriptContext second(files, first.seen());
  return convert(second);
}

// convertScript, with its warnings (if any) given at the stage named `place` ("Stage
// '<place>': ..."): one per table that took commands out (the outside systems' are the
// step's, guardOutsideSystems), the one for writes moved, the one for reads of moved files,
// the one for reads of other stages' moved files, the one for sudo taken out, then the ones
// for commands that could not be checked (programs named by variables, then scripts the
// step wrote). With a context, the files the stage's earlier steps (and other stages, in a
// second conversion) moved are read in the run's private folder too.
ConvertedScript convertScript(std::string_view script, const std::optional<ShellRule>& rule, std::string_view place,
                              const FindingSink& warnings, const Assignments& known = {},
                              ScriptContext* context = nullptr);

// The script written to run under the rule's interpreter:
//   sh:     "set <flags>", a line feed, the script
//   bash:   "bash <flags> -c '<script>'"
//   python: "python3 /dev/fd/3 3<<'BRISKO_SCRIPT'" and the script as a here-document, so
//           that python reads it as a file, as its source hands it one
//   pwsh:   "pwsh -command '<script>'", the script between "$ErrorActionPreference =
//           'stop'" and an exit with the last program's status, as its source wraps it
// A bash or pwsh script longer than one argument may be (proc::kMaxArgumentLength) is read
// from descriptor 3 as python's is; bash sources it ("bash <flags> -c '. /dev/fd/3'").
std::string underShell(std::string_view script, const ShellRule& rule);

// The warning for a step whose writes outside the repository were moved.
std::string movedWriteWarning(std::string_view place, const std::vector<MovedWrite>& moved);

// The warning for a step whose reads of moved files read them in the run's private folder.
std::string movedReadWarning(std::string_view place, const std::vector<MovedWrite>& reads);

// The same for files that another stage's writes moved.
std::string otherStageReadWarning(std::string_view place, const std::vector<MovedWrite>& reads);

// The warning for a step whose commands a no-op table took out were fallbacks after "||":
// not run here, their stand-ins keep the failure before them.
std::string fallbackWarning(std::string_view place, const std::vector<std::string>& commands);

// The warning for a step whose commands a no-op table took out were the conditions of
// while or until loops: the loops end at once, the waits are not done here.
std::string loopWaitWarning(std::string_view place, const std::vector<std::string>& commands);

// The warning for a step whose commands run without sudo.
std::string withoutSudoWarning(std::string_view place, const std::vector<std::string>& commands);

// The warning for a step with commands whose program is a variable it does not set.
std::string uncheckedWarning(std::string_view place, const std::vector<std::string>& commands);

// The warning for a step with commands that run a script it wrote where that could not be
// read (ConvertedScript::unreadScripts).
std::string unreadScriptWarning(std::string_view place, const std::vector<std::string>& commands);

}  // namespace brisko::migrate
