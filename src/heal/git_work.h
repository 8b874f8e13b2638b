// What an AI-proposed git command may do to the developer's work. The checked folder is
// the developer's own checkout, with edits, staged files and branches git holds nowhere
// else: a fix may stage, move and inspect files, and put back a file heal itself wrote,
// but never discard uncommitted work, overwrite a file or move HEAD or a branch.
#pragma once

#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace brisko::heal {

// Why the git command argv (argv[first] its sub-command, one ai_tool_table.cpp allows)
// would throw away the developer's work, or nothing. checkout and restore may name only
// files in `written` (cleaned, relative to folder; absolute paths below folder count as
// their relative form): never ".", a folder, a pattern or pathspec magic, a branch or a
// commit; and neither they nor mv take an option that forces, creates or detaches
// ("-f", "-B", "--orphan", ...). Options are read as git reads them: short letters grouped
// ("-qfB"), long names abbreviated ("--orph"), nothing an option after "--".
std::optional<std::string> gitDiscardsWork(const std::string& folder, const std::vector<std::string>& argv,
                                           size_t first, const std::set<std::string>& written);

}  // namespace brisko::heal
