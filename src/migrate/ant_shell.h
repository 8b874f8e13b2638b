// POSIX shell quoting for repository-derived words (Ant target names, Chef script and
// cookbook names, Terraform values) pasted into the commands and suggestions the converters
// write.
#pragma once

#include <string>
#include <string_view>

namespace brisko::migrate {

// The word as it is to stand in a shell command: unchanged when every character is one of
// [A-Za-z0-9._/@:=+-] (and it is not empty), otherwise between single quotes with each
// single quote written as '\''.
std::string shellQuote(std::string_view word);

}  // namespace brisko::migrate
