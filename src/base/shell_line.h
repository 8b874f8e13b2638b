// A cautious reader of POSIX shell command lines, for a caller that starts them with
// `sh -c` and wants to know whether the shell has anything to do after the one program
// the line starts.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace brisko::shell {

// The program of a line that is one simple command and nothing else: where its first
// word begins (after blank lines and comment lines) and that word, the program's name.
struct SoleProgram {
  std::size_t at = 0;
  std::string_view name;
};

// The line's program when `exec` before it changes nothing but the shell's own process
// (the shell becomes the program instead of waiting for it); nullopt whenever the reading
// is in doubt. The first word must be a plain name (letters, digits and `_./+-@%,:`, no
// leading `-`) that is no shell keyword or builtin, where `exec` would change what runs or fail. The rest
// may hold words, quotes, backslashes, `$NAME` and `${...}` of plain characters,
// redirections (`<`, `>`, `>>`, `<>`, `<&`, `>&`) and a trailing comment, with blank
// lines and comment lines after it. Anything that may run more or otherwise is refused:
// `;`, `&`, `|`, parentheses, a line break outside quotes before more commands, command
// substitutions, here-documents, `$'...'`, leading assignments, a line that is only
// redirections.
std::optional<SoleProgram> soleProgram(std::string_view line);

// The line with `exec ` before its program, as soleProgram found it.
std::string execForm(std::string_view line, const SoleProgram& program);

}  // namespace brisko::shell
