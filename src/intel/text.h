// Text helpers of the intel component.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace brisko::intel {

// Removes leading and trailing white space: ASCII blanks and the Unicode spaces
// (NEL, NBSP, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000).
std::string_view trimSpace(std::string_view s);

// Splits at "\n"; a final empty piece after a trailing "\n" is kept, as in a plain split.
std::vector<std::string_view> splitLines(std::string_view s);

}  // namespace brisko::intel
