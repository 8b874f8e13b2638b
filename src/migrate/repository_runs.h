// What a command runs from the repository's own files, read through RepositoryFiles: the
// recipe lines of the make targets it names (repository_make.h), the package.json scripts
// `npm run` and its kin run (repository_packages.h), just's recipes (repository_just.h),
// Taskfile tasks (repository_tasks.h), and the lines of a shell script it runs (here).
// The walker (shell_walk.h) reads each as a script of its own and judges what it holds, so
// that `make release` whose recipe only builds runs and `make ship` whose recipe deploys
// does not.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "migrate/repository_files.h"
#include "migrate/repository_reading.h"
#include "migrate/shell_words.h"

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
