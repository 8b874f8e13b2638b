// The script writer's reading of a script's text: which runs of a line the no-op tables
// hold (a command, or a pipeline as one), the physical lines the shell reads as one
// command, how a held line is written (what stands in for it, and its here-documents'
// bodies), and whether a kept command does some work.
// Only the writer (shell_script.cpp) uses it.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "migrate/shell_scan.h"
#include "migrate/shell_script_parts.h"

namespace brisko::migrate::script_lines {

// A run of text [begin, end) that a table holds: a command, or a pipeline as one.
struct Held {
  std::size_t begin = 0;
  std::size_t end = 0;
  NoOpKind kind = NoOpKind::MachineWide;
  std::string_view why = {};    // the table's reason for its first command
  std::string_view text = ":";  // what is written in its place
  bool fallback = false;        // it stands after "||"
  bool wait = false;            // it is the condition of a while or until loop
  // Where the group it ends begins, when the group stands after "||" and runs commands
  // before it: the status the group found is kept there (kFailedStatus), for its stand-in.
  std::size_t keptAt = std::string_view::npos;
};

// The held runs of a scan, each outside every other, in text order. A pipeline whose command
// a table holds is held from that command to its end, since what reads the command's output
// only reads what the command would have made: the whole pipeline, where every command
// before it only feeds it (prints, reads of files, downloads); else from it on, written as
// a no-op that reads the pipe to its end, so that the commands before it are not cut off
// (nor fail, under pipefail) by a pipe closed early.
std::vector<Held> heldSpans(const ShellScan& scan, const std::vector<std::optional<NoOpKind>>& kinds,
                            const std::vector<std::string_view>& whys);

// A stand-in that keeps the status it found: the status of what ran before it.
inline constexpr std::string_view kKeepStatus = "(exit $?)";
// The status a fallback group found, kept at its start (Held::keptAt) and given back by its
// stand-in.
inline constexpr std::string_view kFailedStatus = "brisko_failed=$?; ";
inline constexpr std::string_view kKeepFailedStatus = "(exit $brisko_failed)";

// What stands in for a held run keeps the status it found where that decides the step: a
// fallback after "||" (Held::fallback; one that cannot run here) keeps the failure before
// it, and so does a reader of a file only commands taken out wrote (readers), which fails
// where they did not run. Elsewhere a held run's ":" stands for a command that succeeded.
void keepFoundStatus(const ShellScan& scan, const std::vector<std::optional<NoOpKind>>& kinds,
                     const std::vector<std::size_t>& readers, std::vector<Held>& spans);

// A held run that ends a subshell or a braced group standing after "||" decides the
// group's status: its stand-in keeps the failure before the group (the status found at the
// group's start), as a plain fallback's does, and it counts as a fallback. text is the
// scan's.
//   ./ut.sh || (kubectl rollout undo d)       becomes   ./ut.sh || ( (exit $?))
//   ./ut.sh || { echo back; kubectl ...; }    becomes   ./ut.sh || { brisko_failed=$?; echo back; (exit $brisko_failed); }
void keepGroupFailure(const ShellScan& scan, std::string_view text, std::vector<Held>& spans);

// A held run that is the condition of a while or until loop (its first command behind the
// loop's word) ends the loop here: its stand-in makes a while condition false and an until
// condition true (`!` before it taken into account), so the wait is not done.
void endLoopWaits(const ShellScan& scan, std::vector<Held>& spans);

// A loop over what a held machine-wide command in its body is given through the loop's
// variable (`for c in $(docker ps -aq); do docker rm -f "$c"; done`, `docker ps -q | while
// read c; ...`) only lists what that command removes: the list's commands (the for loop's
// substitutions, the commands feeding read) are held with it, for the same reason.
void holdLoopLists(const ShellScan& scan, std::vector<std::optional<NoOpKind>>& kinds,
                   std::vector<std::string_view>& whys);

// How the here-documents that held runs open are written where something else on their
// lines stays: a run whose here-document's body comes after it (inside a substitution, or
// after the lines) keeps it open on its stand-in, its delimiter quoted, so that the body is
// data and nothing in it runs (reopen, one per run). Where a quoted delimiter would end the
// body before the shell ends it (a line joined to a backslash-ended one equals it), the
// data gets a delimiter no line of the body equals, and its terminating line says it.
struct Terminator {
  std::size_t at;      // where the line begins in the text
  std::size_t length;  // and its length
  std::string line;    // what is written instead
};
struct Bodies {
  std::vector<std::string> reopen;
  std::vector<Terminator> terminators;
};
// text: a command's lines (the first partSize bytes) and the bodies after them; scan: of text.
Bodies heldBodies(std::string_view text, std::size_t partSize, const ShellScan& scan, const std::vector<Held>& spans);

// Which of the first `count` lines of text are the bodies and terminating lines of the
// here-documents that scan (of text) read.
std::vector<bool> bodyLines(std::string_view text, const ShellScan& scan, std::size_t count);

// A quote or substitution left open goes on over at most this many lines; one still open
// after them is taken as a mistake of the reader, and the line stands alone. The bytes read
// again while following such lines are bounded for a whole script too, so that a script of
// many unclosed openers cannot make its conversion slow.
inline constexpr std::size_t kMaxOpenLines = 200;
inline constexpr std::size_t kOpenScanBudget = std::size_t{8} << 20;

// The physical lines [first, last] of one command, and how the shell reads them: a line
// goes on in the next where it ends in a backslash, inside a quote or substitution, or after
// "&&", "||" or "|".
struct LogicalLine {
  std::size_t last = 0;
  ShellScan scan;
  std::vector<std::size_t> operatorEnds;  // the lines of it that end after such an operator
};

LogicalLine logicalLine(const std::vector<std::string_view>& lines, std::size_t first, std::size_t& budget);

// The line written in place of a held one: its indentation, the no-op and the marker,
// then the rest of it; without a no-op, a comment.
std::string commentedLine(std::string_view line, std::string_view marker, std::string_view noOp = ":");

// Whether the text outside the spans holds only blanks, line breaks, the separators
// between commands ("&&", "||", ";", "&", "|") and a comment: then the spans are all the
// text runs, and it can be commented whole.
bool onlySpans(std::string_view text, const std::vector<Held>& spans);

// What a command does: work, or no work but the files it writes outside the repository that
// were moved into the run's private folder (work once a command of the conversion reads
// one of them).
struct CommandWork {
  bool works = false;
  std::vector<std::string> moved;  // outsidePathKey of each moved file it writes
};

// Whether command k of a scan of text does some work: more than the assignments, variables,
// folder changes and prints (export, cd, echo, ...), the words of a compound form, a test
// used as a condition ([ ], [[ ]], test, headed by if, elif, while or until, or before "&&"
// or "||") and what a substitution in such a test only asks (git rev-parse, a version, ...).
// A print into a file writes it (tee's files too), unless the file is a stream, or one moved
// into the run's private folder (`moved`, by the word's offset: its key), which counts as
// work only where something reads it. The command is judged from the word at offset `runs`
// on, where the words before it were taken out (sudo).
CommandWork workOf(const ShellScan& scan, std::size_t k, std::string_view text,
                   const std::map<std::size_t, std::string>& moved, std::size_t runs = 0);

}  // namespace brisko::migrate::script_lines
