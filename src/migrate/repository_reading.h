// What the readers of the repository's runner files share (repository_make,
// repository_packages, repository_just, repository_tasks; repository_runs.h names them):
// the run each returns, and the helpers they read files with.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brisko::migrate {

struct RepositoryRun {
  // The shell texts the command runs, in order: each recipe line of a make target is a
  // shell of its own; a package script or a shell script is one.
  std::vector<std::string> scripts;
  // Where they run, relative to the repository's top ("" for the top).
  std::string folder;
  // A shell script read into the caller's own shell (source x.sh, . x.sh): the functions
  // it defines stay for the caller's later commands.
  bool sourced = false;
};

namespace runs {

// Includes and nested expansions followed at most this deep, and recipe lines at most
// this many: a hostile file must not make a conversion slow.
inline constexpr int kMaxExpansion = 16;
inline constexpr std::size_t kMaxRecipeLines = 4096;

// A folder the view can read from: the top or a folder below it, as the walker names it.
std::optional<std::string> readableFolder(std::string_view folder);
// The file's path in the folder ("" for the top).
std::string inside(std::string_view folder, std::string_view name);
// The lines of a Makefile (or a justfile) with backslash-newline continuations joined.
std::vector<std::string> makeLines(std::string_view text);
// The part of a line before an unescaped "#".
std::string_view withoutComment(std::string_view line);

}  // namespace runs

}  // namespace brisko::migrate
