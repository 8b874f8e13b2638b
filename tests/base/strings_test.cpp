#include "base/strings.h"

#include <gtest/gtest.h>

#include <string>

namespace brisko {
namespace {

TEST(EscapeControls, ControlCharactersBecomeEscapes) {
  using namespace std::string_literals;
  struct Case {
    std::string in;
    std::string keep;
    std::string out;
  } cases[] = {
      {"build", "", "build"},
      {"Unit Tests (fast) — ünïcode ✓", "", "Unit Tests (fast) — ünïcode ✓"},
      {"a\\b", "", "a\\b"},  // not a quoting: backslashes stay
      {"\x1b[2Jwiped", "", "\\x1b[2Jwiped"},
      {"ok\rFAKE", "", "ok\\rFAKE"},
      {"nul\0byte"s, "", "nul\\x00byte"},
      {"\a\b\t\n\v\f\x7f\x01", "", "\\a\\b\\t\\n\\v\\f\\x7f\\x01"},
      // C1 controls as UTF-8 (CSI is U+009B); other two-byte characters stay.
      {"\xc2\x9b" "31m\xc2\x85\xc2\xa0", "", "\\u009b31m\\u0085\xc2\xa0"},
      // Invalid UTF-8 is not a control: unchanged, including a lone 0xc2 at the end.
      {"\xff\xc2", "", "\xff\xc2"},
      // A multi-line command keeps its line breaks and tabs, nothing else.
      {"echo a\n\techo b\r\x1b[K", "\n\t", "echo a\n\techo b\\r\\x1b[K"},
  };
  for (const auto& c : cases) EXPECT_EQ(escapeControls(c.in, c.keep), c.out) << c.in;
}

TEST(TailBuffer, KeepsTheLastBytes) {
  TailBuffer all(0);
  all.append("abc");
  all.append("def");
  EXPECT_EQ(all.take(), "abcdef");
  EXPECT_EQ(all.take(), "");  // empty after take

  // Pieces of every size around the limit: the result is always the end of the whole.
  TailBuffer tail(7);
  std::string whole;
  for (int i = 0; i < 200; ++i) {
    std::string piece = std::string(static_cast<size_t>(i % 17), static_cast<char>('a' + i % 26)) + std::to_string(i);
    tail.append(piece);
    whole += piece;
  }
  EXPECT_EQ(tail.take(), whole.substr(whole.size() - 7));
  tail.append("12");
  EXPECT_EQ(tail.take(), "12");
  tail.append(std::string(100, 'y') + "tail!!!");  // one piece longer than the limit
  tail.append("");
  EXPECT_EQ(tail.take(), "tail!!!");
}

}  // namespace
}  // namespace brisko
