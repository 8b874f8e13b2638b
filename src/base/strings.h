// Small text helpers shared across components.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace brisko {

// The text without leading and trailing ASCII white space (" \t\n\v\f\r").
std::string_view trimSpace(std::string_view s);

// Unicode white space: the ASCII blanks, NEL, no-break space and the other space
// characters (U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000). A command
// or name pasted from a web page often holds a no-break space.
bool isSpaceRune(char32_t r);
// The text without leading and trailing Unicode white space.
std::string_view trimUnicodeSpace(std::string_view s);
// The words of the text between runs of Unicode white space; none for a blank text.
// Invalid UTF-8 is kept as part of its word.
std::vector<std::string> fields(std::string_view s);
// The first of fields(s); "" for a blank text.
std::string firstField(std::string_view s);
// The fields joined by single blanks: a text folded over lines reads as one line.
std::string collapseSpace(std::string_view s);

// ASCII case mapping; other bytes, UTF-8 included, are unchanged.
std::string lower(std::string_view s);
std::string upper(std::string_view s);
// Equal when ASCII letters are compared without case.
bool equalFold(std::string_view a, std::string_view b);
// Unicode lower case, character by character (simple mappings, as Go's strings.ToLower):
// "ÉCOLE" gives "école". Bytes that are not valid UTF-8 become U+FFFD.
std::string lowerUnicode(std::string_view s);

// The items with sep between them.
std::string join(std::span<const std::string> items, std::string_view sep);
// The pieces between each sep: always one piece more than there are separators, so ""
// gives one empty piece.
std::vector<std::string> split(std::string_view s, char sep);
// The items of a comma-separated list, each trimmed of white space; empty items are
// dropped and repeated ones kept: " a, ,b,a " gives [a b a], ",, " gives none.
std::vector<std::string> splitCSV(std::string_view s);
// As split, but at most n pieces (n >= 1): the last one holds the rest of the text.
std::vector<std::string> splitN(std::string_view s, char sep, size_t n);
// The text cut at each "\n", as views into it (keep the text alive while they are used);
// a final line feed leaves an empty last piece and a carriage return stays in its line.
std::vector<std::string_view> splitLines(std::string_view s);

// POSIX shell quoting for a value pasted into a command line: unchanged when every byte
// is one of [A-Za-z0-9._/@:=+-] (so ordinary values read as before), otherwise wrapped
// in single quotes with embedded quotes written as '\''. The empty text becomes ''.
std::string shellQuote(std::string_view s);
// Whether the name is one a POSIX shell variable can have: an ASCII letter or "_", then
// letters, digits or "_". Only such names reach a command's environment through a shell.
bool isShellName(std::string_view name);

// The text with every byte sequence that is not valid UTF-8 replaced by U+FFFD; sets
// *replaced when anything was. Generated YAML can only hold valid UTF-8.
std::string toValidUTF8(std::string_view s, bool* replaced = nullptr);

// The text made safe to write to a terminal: control characters (C0, DEL and the C1
// range U+0080-U+009F) become escapes such as \r, \t, \x1b and \u009b, so a name read
// from a repository file cannot clear the screen, rewrite a line or change colours.
// Bytes listed in `keep` (for instance "\n\t" for a multi-line command) stay as they
// are; every other byte, invalid UTF-8 included, is unchanged.
std::string escapeControls(std::string_view s, std::string_view keep = {});

// Text written by an outside party to be read as prose (a model's reply) made fit to show:
// terminal controls are removed rather than escaped, escape sequences whole (CSI, OSC and
// the other string commands to their terminator, in their ESC and C1 forms), so neither a
// command nor its parameters (a window title, a clipboard payload) is shown or obeyed.
// Other C0 and C1 characters and DEL go too; newline and tab stay. Invalid UTF-8 becomes
// U+FFFD first, so no stray byte can act as an 8-bit control.
std::string stripControls(std::string_view s);

// The longest start of the text of at most maxBytes bytes that does not end inside a
// UTF-8 character (a cut made for display must not leave half a character behind).
std::string_view utf8Prefix(std::string_view s, size_t maxBytes);

// Keeps the last `limit` bytes of what is appended (everything when limit is 0), in
// memory proportional to the limit however much is appended.
class TailBuffer {
 public:
  explicit TailBuffer(size_t limit) : limit_(limit) {}
  void append(std::string_view s);
  // The kept bytes; the buffer is empty afterwards.
  std::string take();

 private:
  size_t limit_;
  std::string buf_;
};

}  // namespace brisko
