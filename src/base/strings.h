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

}  // namespace brisko
