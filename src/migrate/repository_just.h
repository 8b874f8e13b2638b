// What `just` runs from the repository's justfile (a runner of repository_runs.h).
#pragma once

#include <optional>
#include <string_view>

#include "migrate/repository_files.h"
#include "migrate/repository_reading.h"
#include "migrate/shell_words.h"

namespace brisko::migrate {

// What `just [NAME=VALUE]... [recipe [args]]...` runs from the justfile of the folder or a
// folder above it (--justfile, --working-directory and --set as just reads them): the
// recipes named (else the first), their dependencies first and those after "&&" last,
// each line a shell of its own (a recipe that begins with a shell's #! line is one
// script), {{...}} read from the justfile's variables, the command line's and the
// recipe's arguments (a name nothing sets is left as a shell variable of that name), run
// where the justfile lies. Nothing when a recipe named is not in a justfile the view can
// read, or runs another interpreter; no scripts for just's own commands that run no
// recipe (--list, --dry-run ...).
std::optional<RepositoryRun> justRun(const CommandWords& just, std::string_view folder, const RepositoryFiles& files);

}  // namespace brisko::migrate
