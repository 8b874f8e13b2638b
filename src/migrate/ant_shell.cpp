/*
 * Quotes a word for a POSIX shell: a word of only the listed safe characters passes through
 * unchanged, while any other word is wrapped in single quotes.
 */
#include "migrate/ant_shell.h"

namespace brisko::migrate {

namespace {

bool plainShellChar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '.':
    case '_':
    case '/':
    case '@':
    case ':':
    case '=':
    case '+':
    case '-':
      return true;
    default:
      return false;
  }
}

}  // namespace

std::string shellQuote(std::string_view word) {
  // An empty word counts as not plain, so it becomes '' and still stands as an argument.
  bool plain = !word.empty();
  for (char c : word) {
    if (!plainShellChar(c)) {
      plain = false;
      break;
    }
  }
  if (plain) return std::string(word);
  std::string out = "'";
  for (char c : word) {
    if (c == '\'') {
      // Single quotes cannot be escaped inside single quotes, so this closes the quote, writes an
      // escaped quote and reopens: it's becomes 'it'\''s'.
      out += "'\\''";
    } else {
      out += c;
    }
  }
  out += '\'';
  return out;
}

}  // namespace brisko::migrate
