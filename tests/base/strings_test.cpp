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

// A model's reply is shown as prose: what would steer the terminal goes whole, the words
// around it stay.
TEST(StripControls, SequencesGoWholeTextStays) {
  using namespace std::string_literals;
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"Run: go mod tidy\n\tthen retry ✓", "Run: go mod tidy\n\tthen retry ✓"},
      {"a\x1b[2Jb", "ab"},                                  // clear screen (CSI)
      {"a\x1b[1;31mred\x1b[0m", "ared"},                     // colours of the model's own
      {"\x1b]0;pwned title\x07" "after", "after"},             // window title (OSC, BEL)
      {"\x1b]52;c;cm0gLXJmIH4=\x1b\\after", "after"},       // clipboard write (OSC, ST)
      {"\x1bP+q544e\x1b\\x", "x"},                          // DCS
      {"\x1b_apc\x07\x1b^pm\x07\x1bXsos\x07x", "x"},          // APC, PM, SOS
      {"\x1b(Bx\x1b" "7y\x1b" "cz", "xyz"},                        // charset, save cursor, reset
      {"\x1b]0;no end", ""},                                 // unterminated: the terminal would swallow the rest
      {"\xc2\x9b" "2J" "\xc2\x9d" "0;t\xc2\x9c" "ok", "ok"},  // the C1 forms
      {"ok\rFAKE\b\x7f\x01\0z"s, "okFAKEz"},
      {"\xc2\x85nel\xc2\xa0nbsp", "nel\xc2\xa0nbsp"},       // C1 NEL goes, U+00A0 stays
      {"\x9b" "2J\xff", "\xef\xbf\xbd" "2J\xef\xbf\xbd"},    // stray 8-bit bytes are no controls
      {"esc at end\x1b", "esc at end"},
  };
  for (const auto& c : cases) EXPECT_EQ(stripControls(c.in), c.out) << escapeControls(c.in);
}

TEST(Utf8Prefix, NeverSplitsACharacter) {
  struct Case {
    std::string in;
    size_t max;
    std::string out;
  } cases[] = {
      {"short", 22, "short"},
      {"abc", 0, ""},
      {"abcdef", 3, "abc"},
      {"ab\xc3\xa9" "cd", 3, "ab"},                 // "é" would be cut in half
      {"ab\xc3\xa9" "cd", 4, "ab\xc3\xa9"},
      {"a\xe2\x82\xac\xe2\x82\xac", 6, "a\xe2\x82\xac"},  // a three-byte "€" straddles the cut
      {"\xf0\x9f\x98\x80x", 3, ""},           // a four-byte character longer than the limit
      {"\xff\xfe\xfd", 2, "\xff\xfe"},         // invalid bytes are not continuations
  };
  for (const auto& c : cases) EXPECT_EQ(utf8Prefix(c.in, c.max), c.out) << c.in << " " << c.max;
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

TEST(Fields, SplitAtUnicodeWhiteSpace) {
  using V = std::vector<std::string>;
  struct Case {
    std::string in;
    V out;
  } cases[] = {
      {"", {}},
      {" \t\n\v\f\r", {}},
      {"  npm  run\tbuild \n", {"npm", "run", "build"}},
      // No-break, em and ideographic spaces and NEL separate like a blank; other non-ASCII
      // text stays inside its word.
      {"npm\u00a0run\u2003build\u3000--flag=\u00e9t\u00e9\u0085x", {"npm", "run", "build", "--flag=\u00e9t\u00e9", "x"}},
      {"\u00a0\u2009", {}},
      // Bytes that are not UTF-8 are never white space.
      {"a\xa0" "b \xc2", {"a\xa0" "b", "\xc2"}},
  };
  for (const auto& c : cases) EXPECT_EQ(fields(c.in), c.out) << c.in;
}

TEST(Fields, TrimUnicodeSpace) {
  EXPECT_EQ(trimUnicodeSpace("\u00a0 main\u3000\t"), "main");
  EXPECT_EQ(trimUnicodeSpace("a \u2009 b"), "a \u2009 b");  // inner space stays
  EXPECT_EQ(trimUnicodeSpace("\u205f\u0085"), "");
  EXPECT_EQ(trimUnicodeSpace("x\x80\xc2\xa0"), "x\x80");  // a stray byte ends the text
  EXPECT_EQ(trimUnicodeSpace("\xe2\xe2\x80\x80"), "\xe2");
  EXPECT_EQ(trimSpace("\u00a0x\u00a0"), "\u00a0x\u00a0");  // the ASCII trim leaves them
}

TEST(CaseMapping, AsciiOnly) {
  EXPECT_EQ(lower("MiXeD-09_Z@["), "mixed-09_z@[");
  EXPECT_EQ(upper("MiXeD-09_z`{"), "MIXED-09_Z`{");
  EXPECT_EQ(lower("\u00c9T\u00c9"), "\u00c9t\u00c9");  // non-ASCII letters are unchanged
  EXPECT_TRUE(equalFold("Content-Type", "content-TYPE"));
  EXPECT_FALSE(equalFold("Content-Type", "Content-Typ"));
  EXPECT_FALSE(equalFold("\u00e9", "\u00c9"));
  EXPECT_FALSE(equalFold("[", "{"));  // only letters fold
}

TEST(CaseMapping, UnicodeLower) {
  const std::pair<std::string, std::string> cases[] = {
      {"MiXeD-09_Z@[", "mixed-09_z@["},
      {"\u00c9COLE \u00c0 PARIS", "\u00e9cole \u00e0 paris"},   // Latin-1
      {"\u0141\u00d3D\u0179", "\u0142\u00f3d\u017a"},          // Latin Extended-A, odd and even steps
      {"\u03a3\u039f\u03a6\u0399\u0391", "\u03c3\u03bf\u03c6\u03b9\u03b1"},  // Greek
      {"\u041c\u041e\u0421\u041a\u0412\u0410", "\u043c\u043e\u0441\u043a\u0432\u0430"},  // Cyrillic
      {"\u0130", "i"},                         // dotted capital I: the one two-character full mapping
      {"\u00d7\u00df\u0131", "\u00d7\u00df\u0131"},  // multiplication sign, sharp s, dotless i stay
      {"\U00010400", "\U00010428"},           // four-byte letters too
      {"A\xff" "B\xe2\x82", "a\ufffdb\ufffd\ufffd"},  // invalid bytes become U+FFFD
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(lowerUnicode(in), want) << in;
}

TEST(Split, PiecesAndLines) {
  using V = std::vector<std::string>;
  EXPECT_EQ(split("", ','), V{""});
  EXPECT_EQ(split("a,,b,", ','), (V{"a", "", "b", ""}));
  EXPECT_EQ(splitN("k=v=w", '=', 2), (V{"k", "v=w"}));
  EXPECT_EQ(splitN("k=v=w", '=', 1), V{"k=v=w"});
  EXPECT_EQ(splitN("kvw", '=', 3), V{"kvw"});
  EXPECT_EQ(join(V{}, ", "), "");
  EXPECT_EQ(join(V{"a", "", "b"}, ", "), "a, , b");
  EXPECT_EQ(join(split("x/y//z", '/'), "/"), "x/y//z");

  using L = std::vector<std::string_view>;
  EXPECT_EQ(splitLines(""), L{""});
  EXPECT_EQ(splitLines("one\r\ntwo\n"), (L{"one\r", "two", ""}));
  EXPECT_EQ(splitLines("\n\n"), (L{"", "", ""}));
}

TEST(Split, CommaSeparatedList) {
  using V = std::vector<std::string>;
  EXPECT_EQ(splitCSV("anthropic,gemini"), (V{"anthropic", "gemini"}));
  EXPECT_EQ(splitCSV(" a , \t,b,a,"), (V{"a", "b", "a"}));  // blanks trimmed, empties dropped, repeats kept
  EXPECT_EQ(splitCSV("\xc2\xa0groq\xc2\xa0"), V{"groq"});   // a pasted no-break space is white space too
  EXPECT_EQ(splitCSV(""), V{});
  EXPECT_EQ(splitCSV(" , ,, "), V{});
}

}  // namespace
}  // namespace brisko
