// What an AI-proposed git command may do to the developer's work. The checked folder is
// the developer's own checkout, with edits, staged files and branches git holds nowhere
// else: a fix may stage and put back a file heal itself wrote, move and inspect files,
// but never discard uncommitted work, change an index entry heal did not make, overwrite
// a file or move HEAD or a branch.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "heal/heal.h"

namespace brisko::heal {

// Why the git command argv (argv[first] its sub-command, one ai_tool_table.cpp allows)
// would throw away the developer's work, or nothing. Each sub-command takes only the
// options it lists, read as git reads them: short letters grouped ("-qf"), a value
// attached or in the next word, nothing an option after "--" or "--end-of-options"; a long
// name is taken whole, and one git would expand to a refused option ("--for" for
// "--force") is told as that one. checkout, restore and add may name only files in the
// record's `written` (cleaned, relative to folder; absolute paths below folder count as
// their relative form): never ".", a folder, a pattern or pathspec magic, and add takes no
// option that stages the whole tree (-A, -u); checkout reads a
// word before "--" as git does, so a name git can read as a branch, tag or commit ("other",
// "HEAD~1", "-", "a...b") is refused there, and so is a lone name that is no file (git
// would make a branch of a remote one). Nothing forces, creates or detaches ("-f", "-B",
// "--orphan"), stages an ignored file (add -f), or changes an index entry the developer
// staged: add over one whose working file differs from it, restore --staged over any.
std::optional<std::string> gitDiscardsWork(const std::string& folder, const std::vector<std::string>& argv,
                                           size_t first, const HealRecord& record);

}  // namespace brisko::heal
