// What `task` runs from the repository's Taskfile (a runner of repository_runs.h).
#pragma once

#include <optional>
#include <string_view>

#include "migrate/repository_files.h"
#include "migrate/repository_reading.h"
#include "migrate/shell_words.h"

namespace brisko::migrate {

// What `task [NAME=VALUE]... [name]...` runs from the Taskfile of the folder (--dir,
// --taskfile): the tasks named (else default), each one's deps first, then its cmds (a
// `task:` entry runs that task's), each a shell of its own in the task's dir, {{.NAME}}
// read from the Taskfile's variables, the task's and the command line's. Nothing when a
// task named is not in a Taskfile the view can read (one an included Taskfile defines);
// no scripts for task's own commands that run none (--list, --dry ...).
std::optional<RepositoryRun> taskRun(const CommandWords& task, std::string_view folder, const RepositoryFiles& files);

}  // namespace brisko::migrate
