// What the package managers run from package.json scripts (a runner of repository_runs.h).
#pragma once

#include <optional>
#include <string_view>

#include "migrate/repository_files.h"
#include "migrate/repository_reading.h"
#include "migrate/shell_words.h"

namespace brisko::migrate {

// What `npm run <name>` (run-script, test, start ...), `yarn [run] <name>`, `pnpm [run]
// <name>`, `bun run <name>`, and run-s, run-p and npm-run-all run from the package.json of
// the folder (or --prefix, --cwd, -C, --dir): the named scripts, npm's and yarn's pre and
// post scripts around them. Nothing when it is another command of the package manager,
// names a workspace or filter, or the script is not in a package.json the view can read.
std::optional<RepositoryRun> packageScriptRun(const CommandWords& command, std::string_view folder,
                                              const RepositoryFiles& files);

}  // namespace brisko::migrate
