#include "base/scan.h"

#include <gtest/gtest.h>

#include <string>

namespace brisko::scan {
namespace {

constexpr size_t npos = std::string_view::npos;

TEST(Scan, QuotedEnd) {
  struct Case {
    std::string text;
    size_t open, end;
  } cases[] = {
      {R"("abc" x)", 0, 5},
      {R"(x "" y)", 2, 4},
      {R"("a\"b" c)", 0, 6},    // an escaped quote does not close
      {R"("a\\" c)", 0, 5},     // an escaped backslash does not escape the quote
      {R"("open)", 0, 5},       // not closed: the rest is string
      {"\"ends in \\", 0, 10},  // a backslash as the last byte
  };
  for (const auto& c : cases) EXPECT_EQ(quotedEnd(c.text, c.open), c.end) << c.text;
}

TEST(Scan, FindUnquotedSkipsStrings) {
  struct Case {
    std::string text;
    size_t pos;
    std::string chars;
    size_t want;
  } cases[] = {
      {R"(a = "{" { })", 0, "{", 8},
      {R"("[\"]" [)", 0, "[]", 7},
      {R"(x "y)", 0, "y", npos},     // inside an unclosed string
      {R"(k = "v" # c)", 0, "#/", 8},
      {R"(k = "#" )", 0, "#", npos},
      {R"({ } {)", 1, "{", 4},        // from pos on
      {R"(\"{)", 0, "{", npos},       // a backslash outside a string escapes nothing
      {"", 0, "{", npos},
  };
  for (const auto& c : cases) EXPECT_EQ(findUnquoted(c.text, c.pos, c.chars), c.want) << c.text;
}

}  // namespace
}  // namespace brisko::scan
