// A string-aware scan for readers of C-like texts (JSON, Terraform): brackets, braces and
// comment marks inside double-quoted strings are text, and a backslash in a string escapes
// the byte after it. (The YAML reader has its own scanner: its quoting rules differ.)
#pragma once

#include <cstddef>
#include <string_view>

namespace brisko::scan {

// The offset just past the string that opens with the double quote at text[open]; the
// text's size when the string is not closed.
size_t quotedEnd(std::string_view text, size_t open);

// The offset of the first byte at or after pos that is one of `chars` and not inside a
// double-quoted string; npos when there is none.
size_t findUnquoted(std::string_view text, size_t pos, std::string_view chars);

}  // namespace brisko::scan
