// Go-style glob patterns: matching a name, expanding a pattern on disk, escaping a path.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace brisko::fs {

// Go's filepath.Match: "*" any run of non-"/" bytes, "?" one non-"/" character,
// "[a-z]" / "[^a-z]" classes, "\\" escapes. A malformed pattern gives the error
// "syntax error in pattern" (code kErrBadPattern).
inline constexpr std::string_view kErrBadPattern = "bad-pattern";
Result<bool> match(std::string_view pattern, std::string_view name);

// Go's filepath.Glob: the matching paths, each folder's entries in sorted order; I/O
// errors are ignored; only a malformed pattern is an error.
Result<std::vector<std::string>> glob(std::string_view pattern);
// The path with the pattern characters of match and glob ("*", "?", "[", "\\") escaped, so
// a folder such as "app[1]" reads as that folder when a pattern is joined to it.
std::string escapeGlob(std::string_view path);

}  // namespace brisko::fs
