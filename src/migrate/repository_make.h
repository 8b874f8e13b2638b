// What `make` runs from the repository's Makefiles (a runner of repository_runs.h).
#pragma once

#include <optional>
#include <string_view>

#include "migrate/repository_files.h"
#include "migrate/repository_reading.h"
#include "migrate/shell_words.h"

namespace brisko::migrate {

// What `make` runs (its words from the program on, in the folder it runs in, relative to
// the top): with -C and -f as make reads them, the targets it names (else the Makefile's
// first), their prerequisites first, with the Makefile's variables and the command line's
// read into the recipe lines ($(MAKE) is make; a variable the Makefile does not set is left
// as a shell variable of the same name). Nothing when the Makefile cannot be read or a
// target it names has no rule of its own there (one from a pattern or an included file
// the view cannot read). A dry run (-n, -q, -t) runs no recipe.
std::optional<RepositoryRun> makeRun(const CommandWords& make, std::string_view folder, const RepositoryFiles& files);

}  // namespace brisko::migrate
