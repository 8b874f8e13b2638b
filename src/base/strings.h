// Small text helpers shared across components.
#pragma once

#include <cstddef>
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

// The text made safe to write to a terminal: control characters (C0, DEL and the C1
// range U+0080-U+009F) become escapes such as \r, \t, \x1b and \u009b, so a name read
// from a repository file cannot clear the screen, rewrite a line or change colours.
// Bytes listed in `keep` (for instance "\n\t" for a multi-line command) stay as they
// are; every other byte, invalid UTF-8 included, is unchanged.
std::string escapeControls(std::string_view s, std::string_view keep = {});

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
