#include "base/shell_line.h"

#include <algorithm>

namespace brisko::shell {

namespace {

// Words that a shell runs itself (the keywords and builtins of POSIX sh, dash and bash):
// `exec` skips builtins and cannot start a keyword, so such a line stays as it is.
constexpr std::string_view kShellOwnWords[] = {
    "!",       ".",      ":",        "[",       "[[",      "]]",       "{",        "}",        "alias",
    "bg",      "bind",   "break",    "builtin", "caller",  "case",     "cd",       "chdir",    "command",
    "compgen", "complete", "compopt", "continue", "coproc", "declare", "dirs",     "disown",   "do",
    "done",    "echo",   "elif",     "else",    "enable",  "esac",     "eval",     "exec",     "exit",
    "export",  "false",  "fc",       "fg",      "fi",      "for",      "function", "getopts",  "hash",
    "help",    "history", "if",      "in",      "jobs",    "kill",     "let",      "local",    "logout",
    "mapfile", "popd",   "printf",   "pushd",   "pwd",     "read",     "readarray", "readonly", "return",
    "select",  "set",    "shift",    "shopt",   "source",  "suspend",  "test",     "then",     "time",
    "times",   "trap",   "true",     "type",    "typeset", "ulimit",   "umask",    "unalias",  "unset",
    "until",   "wait",   "while",
};

bool lineBlank(char c) { return c == ' ' || c == '\t'; }

bool plainNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("_./+-@%,:").find(c) != std::string_view::npos;
}

// What `${...}` may hold: a name and the plain operators of a parameter expansion.
bool plainExpansionChar(char c) { return plainNameChar(c) || std::string_view("#?=!*^~").find(c) != std::string_view::npos; }

constexpr std::size_t kRefused = std::string_view::npos;

// Past blank lines and comment lines from i: where the next command begins, or the
// line's end.
std::size_t skipBlankLines(std::string_view s, std::size_t i) {
  while (i < s.size()) {
    if (lineBlank(s[i]) || s[i] == '\n') {
      ++i;
    } else if (s[i] == '#') {
      const std::size_t nl = s.find('\n', i);
      i = nl == std::string_view::npos ? s.size() : nl + 1;
    } else {
      break;
    }
  }
  return i;
}

// Just past the `}` of the `${` at s[i]; kRefused when it holds more than plain characters.
std::size_t expansionEnd(std::string_view s, std::size_t i) {
  for (std::size_t j = i + 2; j < s.size(); ++j) {
    if (s[j] == '}') return j + 1;
    if (!plainExpansionChar(s[j])) return kRefused;
  }
  return kRefused;
}

// Just past a `$` at s[i] and what it expands; kRefused for a substitution, `$'...'`
// and `$"..."`, and a `${...}` that holds more than plain characters.
std::size_t dollarEnd(std::string_view s, std::size_t i) {
  if (i + 1 >= s.size()) return i + 1;
  switch (s[i + 1]) {
    case '(':
    case '\'':
    case '"': return kRefused;
    case '{': return expansionEnd(s, i);
    default: return i + 1;
  }
}

// Just past the double-quoted text that opens at s[i].
std::size_t doubleQuotedEnd(std::string_view s, std::size_t i) {
  for (std::size_t j = i + 1; j < s.size();) {
    switch (s[j]) {
      case '"': return j + 1;
      case '\\': j += 2; break;
      case '`': return kRefused;
      case '$':
        if (j + 1 < s.size() && (s[j + 1] == '\'' || s[j + 1] == '"')) {
          ++j;  // in double quotes these are plain characters
          break;
        }
        j = dollarEnd(s, j);
        if (j == kRefused) return kRefused;
        break;
      default: ++j;
    }
  }
  return kRefused;
}

// Just past the redirection operator at s[i] (`<` or `>`); kRefused for a here-document,
// `>|` and a process substitution.
std::size_t redirectionEnd(std::string_view s, std::size_t i) {
  const char op = s[i];
  if (i + 1 >= s.size()) return i + 1;
  const char next = s[i + 1];
  if ((op == '<' && next == '<') || next == '|' || next == '(') return kRefused;
  if (next == '&' || (op == '>' && next == '>') || (op == '<' && next == '>')) return i + 2;
  return i + 1;
}

// True when the words from i to the line's end add nothing to the simple command but
// arguments, redirections and comments.
bool onlyArguments(std::string_view s, std::size_t i) {
  bool wordStart = true;
  while (i < s.size()) {
    const char c = s[i];
    if (lineBlank(c)) {
      wordStart = true;
      ++i;
      continue;
    }
    if (c == '\n' || (c == '#' && wordStart)) return skipBlankLines(s, i) == s.size();
    switch (c) {
      case '\'': {
        const std::size_t close = s.find('\'', i + 1);
        i = close == std::string_view::npos ? kRefused : close + 1;
        break;
      }
      case '"': i = doubleQuotedEnd(s, i); break;
      case '\\': i = i + 1 < s.size() ? i + 2 : kRefused; break;
      case '$': i = dollarEnd(s, i); break;
      case '<':
      case '>':
        i = redirectionEnd(s, i);
        wordStart = true;  // a comment may follow an operator
        if (i == kRefused) return false;
        continue;
      case ';':
      case '&':
      case '|':
      case '(':
      case ')':
      case '`': return false;
      default: ++i;
    }
    if (i == kRefused) return false;
    wordStart = false;
  }
  return true;
}

}  // namespace

std::optional<SoleProgram> soleProgram(std::string_view line) {
  const std::size_t at = skipBlankLines(line, 0);
  std::size_t end = at;
  while (end < line.size() && plainNameChar(line[end])) ++end;
  if (end == at) return std::nullopt;  // no command, or a first word that is not plain
  if (end < line.size() && !lineBlank(line[end]) && line[end] != '\n') return std::nullopt;
  const std::string_view name = line.substr(at, end - at);
  if (name.front() == '-') return std::nullopt;  // read by `exec` as its own option
  if (std::ranges::find(kShellOwnWords, name) != std::end(kShellOwnWords)) return std::nullopt;
  if (!onlyArguments(line, end)) return std::nullopt;
  return SoleProgram{at, name};
}

std::string execForm(std::string_view line, const SoleProgram& program) {
  std::string out;
  out.reserve(line.size() + 5);
  out.append(line.substr(0, program.at));
  out.append("exec ");
  out.append(line.substr(program.at));
  return out;
}

}  // namespace brisko::shell
