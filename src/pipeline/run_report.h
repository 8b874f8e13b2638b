// Reports of failed checks: fix hints from a table of known error texts, the last
// meaningful output lines, per-check log files, and the result table and failure summary
// of a run without a pipeline file.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/fs.h"
#include "pipeline/pipeline.h"
#include "runner/runner.h"

namespace brisko::pipeline {

struct hintRow {
  std::string_view pattern;  // compared case-insensitively, as a plain substring
  std::string_view hint;
};

// The fix-hint table, in matching order.
std::span<const hintRow> hintTable();

// The hints whose pattern occurs in the output, in table order, each text at most once.
std::vector<std::string> matchHints(std::string_view output);

// The last n lines of text that hold more than two bytes once trimmed of blanks, tabs
// and carriage returns; the lines are returned trimmed.
std::vector<std::string> lastLines(std::string_view text, size_t n);

// The first line of a failed check whose failure its pipeline allows, and the line under
// its output that says the stage goes on.
std::string allowedFailureHead(std::string_view name, std::string_view duration);
std::string allowedFailureNote();

// A failed or stopped check as a run reports it under its stage.
struct FailedCheck {
  std::string name;      // shown as it is: escaped by the caller
  std::string duration;  // duration text
  std::string command;   // shown escaped
  std::string_view output;
  bool allowed = false;  // its failure is allowed: the stage goes on
  int stoppedBy = 0;     // the signal of an interrupt that stopped it
  std::string timedOut;  // the stage's time-out text when the check ran past it
  std::string log;       // the path of its kept log, or ""
};

// "    ✗ <name> <duration>", "      $ <command>", the last two output lines, why it
// stopped (an interrupt, the stage's time-out), the allowed-failure note, the fix hints
// and "      Full log: <path>".
std::string failedCheckReport(const FailedCheck& c);

// Makes the run's log folder <dir>/.brisko/logs/<YYYYMMDD-HHMMSS> on the first call of
// the process; later calls do nothing. The folder is new to this run: when another run
// made that second's folder already, "-2", "-3", ... is added to the stamp. When no
// folder can be made, logs are off.
void initRunLogDir(const std::string& dir);
// The log folder of this run; "" before initRunLogDir or when it could not be made.
std::string runLogDir();

// The folder of this run's logs as the run reports it, relative to the run's folder;
// "" while no log has been written into it.
std::string keptLogsDir();

// Writes the whole output of a failed check with a short header, secret values masked.
// A check an interrupt stopped (interruptedBy, the signal) says so in the header.
// Returns the path relative to the run's folder, or "" when logs are off or the write
// failed. Two checks whose names give the same file name get distinct files.
std::string writeCheckLog(const std::string& stage, const std::string& check, const std::string& command,
                          const std::string& output, int interruptedBy = 0);

// The output of one running check on its way to a log file, so that it never has to be
// held in memory: pieces are appended to an unnamed file in the run's log folder, which
// disappears unless keep() makes it the check's log. Inactive (append does nothing,
// keep gives "") when logs are off or the file cannot be made.
class CheckOutputLog {
 public:
  CheckOutputLog();
  // A piece of the check's output, secrets already masked.
  void append(std::string_view masked);
  // Writes the log file of a failed or stopped check as writeCheckLog does, with the
  // output appended so far; the path, or "" when logs are off or a write failed.
  std::string keep(const std::string& stage, const std::string& check, const std::string& command,
                   int interruptedBy = 0);

 private:
  std::string dir_;  // the run's log folder; "" when logs are off
  // Made at the first output: most checks that pass print nothing, and an unnamed file
  // costs the file system an inode.
  std::optional<fs::ScratchFile> file_;
  bool broken_ = false;
};

// A file-name-safe form of a name: runs of other characters than letters, digits, ".",
// "_" and "-" become one "-"; at most 40 bytes; "check" when nothing is left.
std::string slugify(std::string_view text);

// The "Check / Status / Duration" table of a finished run of detected projects, and an
// empty line.
void printRunResults(const runner::Run& run);

// The failures of a finished run of detected projects: tails, hints and the pointer to
// `brisko diagnose`.
void printFailureSummary(const runner::Run& run);

}  // namespace brisko::pipeline
