// Small text helpers shared across components.
#pragma once

#include <string>
#include <string_view>

namespace brisko {

// The text without leading and trailing ASCII white space (" \t\n\v\f\r").
std::string_view trimSpace(std::string_view s);

// POSIX shell quoting for a value pasted into a command line: unchanged when every byte
// is one of [A-Za-z0-9._/@:=+-] (so ordinary values read as before), otherwise wrapped
// in single quotes with embedded quotes written as '\''. The empty text becomes ''.
std::string shellQuote(std::string_view s);

// The text with every byte sequence that is not valid UTF-8 replaced by U+FFFD; sets
// *replaced when anything was. Generated YAML can only hold valid UTF-8.
std::string toValidUTF8(std::string_view s, bool* replaced = nullptr);

}  // namespace brisko
