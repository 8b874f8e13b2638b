// What a command runs from the repository's own files, read through RepositoryFiles: the
// recipe lines of the make targets it names (repository_make.h), the package.json scripts
// `npm run` and its kin run (repository_packages.h), just's recipes (repository_just.h),
// Taskfile tasks (repository_tasks.h), and the lines of a shell script it runs (here).
// The walker (shell_walk.h) reads each as a script of its own and judges what it holds, so
// that `make release` whose recipe only builds runs and `make ship` whose recipe deploys
// does not.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "migrate/repository_files.h"
#include "migrate/repository_reading.h"
#include "migrate/shell_words.h"
#include "migrate/shell_wrappers.h"

namespace brisko::migrate {

// A program whose runs are read from the repository's files, and how: make, the package
// managers' scripts, just and task.
struct FileRunner {
  std::string_view program;
  std::optional<RepositoryRun> (*run)(const CommandWords& command, std::string_view folder,
                                      const RepositoryFiles& files);
};
// The program's row, or null.
const FileRunner* fileRunner(std::string_view program);

// ---- the runners' command lines ----

// The options of a runner's command line: those that take a value (the next word, or after
// "=", or in a group the rest of the word) and those that take none. An option that is in
// neither list is one the reader does not know.
struct RunnerOptions {
  std::span<const WrapperOption> valued;
  std::span<const std::string_view> flags;
  bool grouped = false;  // short options in groups, as getopt reads them (-sC dir)
};
// The rows of the runners' options (repository_runs_table.cpp).
const RunnerOptions& makeOptions();
const RunnerOptions& justOptions();
const RunnerOptions& taskOptions();
// npm, yarn, pnpm and bun by their program name, and run-s, run-p and npm-run-all.
const RunnerOptions& packageOptions(std::string_view program);

// What the reading of one word makes of the line.
enum class LineRead {
  On,         // read on
  Rest,       // the runner's own words end here: those after it are not its options
  CannotTell  // what the line runs cannot be told
};
// Reads a runner's command line (its words from the program on) as getopt does: options,
// anywhere before "--", by pastOptions with the runner's options, each shown to `option`,
// and the other words, each shown to `operand` with its index. `option` gets `next`, the
// word the reading goes on from (past the option and its value), and may move it: back, to
// give back a word it does not take as its value (make -j takes a count only when one
// follows), or on, past words it takes too (just --set NAME VALUE). An option the runner
// does not know may take the next word as its value, as the shells' own options may, so
// which words are operands cannot be told: the line tells nothing, as it does where a
// callback says CannotTell. Otherwise the index where the runner's words ended: of "--",
// after the word that said Rest, or words.size().
std::optional<std::size_t> readRunnerLine(const CommandWords& words, const RunnerOptions& options,
                                          const std::function<LineRead(const OptionWord&, std::size_t& next)>& option,
                                          const std::function<LineRead(std::size_t at)>& operand);

// A shell script of the repository a command runs: its path as a program when it is named
// as one ("./ci/x.sh", "scripts/build.sh"; ./gradlew and ./configure are programs of their
// own), run by a shell (bash x.sh, sh -e x.sh), or read into the caller's shell (source
// x.sh, . x.sh). The words of the command with the script as its program
// ("./x.sh", args...), so that a table can judge it by the script's own name.
struct ScriptCall {
  std::string path;  // as written, "./" put before a bare name
  CommandWords asProgram;
  bool sourced = false;
};
std::optional<ScriptCall> scriptCall(const CommandWords& command);

// The script's text read from the folder, as one script; nothing where it cannot be read.
std::optional<RepositoryRun> scriptRun(const ScriptCall& call, std::string_view folder, const RepositoryFiles& files);

}  // namespace brisko::migrate
