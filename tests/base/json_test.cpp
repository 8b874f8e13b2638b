/*
 * Pins down the JSON layer in base/json.h through its output. dump writes compact or
 * two-space-indented text, with sorted keys for nlohmann::json maps and insertion order for
 * ordered_json. It escapes HTML-sensitive and control characters, replaces invalid UTF-8 with
 * U+FFFD and prints numbers in a short form. parse and parseOrdered return a result checked with
 * has_value(), whose error() carries a short message instead of throwing, and nesting depth is
 * capped. rawMembers and arrayEntries slice objects and arrays into views of the original text
 * without decoding, while valueText and numbersAsDoubles reshape parsed values.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "base/json.h"

namespace brisko::json {
namespace {

using nlohmann::ordered_json;

TEST(JsonWrite, MapsSortKeysRecordsKeepOrder) {
  nlohmann::json map = {{"zeta", 1}, {"alpha", 2}, {"Beta", 3}};
  // Keys sort by byte value, so uppercase "Beta" (0x42) comes before "alpha" (0x61).
  EXPECT_EQ(dump(map), R"({"Beta":3,"alpha":2,"zeta":1})");
  ordered_json record;
  record["zeta"] = 1;
  record["alpha"] = ordered_json::array({true, nullptr, "x"});
  // ordered_json keeps insertion order, so "zeta" stays first even though it sorts last.
  EXPECT_EQ(dump(record), R"({"zeta":1,"alpha":[true,null,"x"]})");
}

TEST(JsonWrite, StringEscapes) {
  struct Case {
    std::string in;
    const char* want;
  } cases[] = {
      {"plain", R"("plain")"},
      {"<a href=\"x\">&</a>", R"("\u003ca href=\"x\"\u003e\u0026\u003c/a\u003e")"},
      {"back\\slash", R"("back\\slash")"},
      {"\n\r\t\b\f", R"("\n\r\t\b\f")"},
      {std::string("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"\x7f", "\"\x7f\""},
      {"\u2028|\u2029", R"("\u2028|\u2029")"},
      {"caf\u00e9 \U0001F600", "\"caf\u00e9 \U0001F600\""},
      {"a\xffz", R"("a\ufffdz")"},
      {"\xe2\x82", R"("\ufffd\ufffd")"},          // truncated sequence
      {"\xc0\xaf", R"("\ufffd\ufffd")"},          // overlong slash
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},  // encoded surrogate
  };
  for (const auto& c : cases) EXPECT_EQ(quoteString(c.in), c.want) << c.in;
  // Keys go through the same escaping.
  EXPECT_EQ(dump(nlohmann::json{{"<k>", "\xff"}}), R"({"\u003ck\u003e":"\ufffd"})");
}

TEST(JsonWrite, NumbersInGoForm) {
  struct Case {
    double f;
    const char* want;
  } cases[] = {
      {0, "0"},
      {-0.0, "-0"},
      {0.1, "0.1"},
      {1.5, "1.5"},
      {100, "100"},
      {1e6, "1000000"},
      {123456789, "123456789"},
      {1e20, "100000000000000000000"},
      {1e21, "1e+21"},
      {1.5e300, "1.5e+300"},
      {0.000001, "0.000001"},
      {1e-7, "1e-7"},
      {-1e-7, "-1e-7"},
      {1.2345e-10, "1.2345e-10"},
      {5e-324, "5e-324"},
  };
  for (const auto& c : cases) {
    // Exponent form starts at both ends: 1e20 prints in full but 1e21 as 1e+21, and 0.000001
    // prints in full but 1e-7 as 1e-7, with no zero padding of the exponent; -0.0 keeps its sign.
    EXPECT_EQ(formatNumber(c.f), c.want) << c.want;
    // dump must format a double exactly as formatNumber does.
    EXPECT_EQ(dump(nlohmann::json(c.f)), c.want) << c.want;
  }
  nlohmann::json ints = {std::numeric_limits<int64_t>::min(), std::numeric_limits<uint64_t>::max(), 0, -7};
  // Integers print exactly across the full int64 and uint64 ranges instead of passing through
  // double.
  EXPECT_EQ(dump(ints), "[-9223372036854775808,18446744073709551615,0,-7]");
}

TEST(JsonWrite, NonFiniteBecomesNull) {
  nlohmann::json v = {std::nan(""), std::numeric_limits<double>::infinity(), 1.5};
  // NaN and infinity have no JSON form, so each is written as null and the array keeps its length.
  EXPECT_EQ(dump(v), "[null,null,1.5]");
}

TEST(JsonWrite, BinaryAsBase64) {
  // Binary values become a padded base64 string: four bytes give eight characters ending in "==".
  EXPECT_EQ(dump(nlohmann::json::binary({'h', 'i', '!', '?'})), R"("aGkhPw==")");
}

TEST(JsonWrite, IndentedLikeMarshalIndent) {
  ordered_json v;
  v["name"] = "build";
  v["steps"] = ordered_json::array({1, ordered_json::object({{"a", nullptr}})});
  v["empty_obj"] = ordered_json::object();
  v["empty_arr"] = ordered_json::array();
  const char* want =
      "{\n"
      "  \"name\": \"build\",\n"
      "  \"steps\": [\n"
      "    1,\n"
      "    {\n"
      "      \"a\": null\n"
      "    }\n"
      "  ],\n"
      "  \"empty_obj\": {},\n"
      "  \"empty_arr\": []\n"
      "}";
  // Each member and entry goes on its own line with ": " after keys, but empty objects and arrays
  // stay as {} and [] on one line, and no newline ends the text.
  EXPECT_EQ(dump(v, Indent::twoSpaces), want);
  EXPECT_EQ(dump(nlohmann::json::array(), Indent::twoSpaces), "[]");
  // Scalars and empty containers at the top level print the same indented as compact.
  EXPECT_EQ(dump(nlohmann::json("s"), Indent::twoSpaces), R"("s")");
}

TEST(JsonParse, RoundTripsThroughWriter) {
  const std::string text = R"({"b":1,"a":[1,2.5,"x\u003c",{}],"c":{"y":null,"x":false}})";
  auto ordered = parseOrdered(text);
  ASSERT_TRUE(ordered.has_value()) << ordered.error().message();
  EXPECT_EQ(dump(*ordered), text);
  auto sorted = parse(text);
  ASSERT_TRUE(sorted.has_value());
  // parse sorts keys at every level, including inside the nested object "c".
  EXPECT_EQ(dump(*sorted), R"({"a":[1,2.5,"x\u003c",{}],"b":1,"c":{"x":false,"y":null}})");
}

TEST(JsonParse, InvalidUtf8ReadAsReplacement) {
  auto v = parse("{\"k\":\"a\xff\xfe" "b\"}");
  ASSERT_TRUE(v.has_value()) << v.error().message();
  // Each invalid byte in a string is decoded as its own U+FFFD instead of failing the parse.
  EXPECT_EQ((*v)["k"], "a\uFFFD\uFFFDb");
}

TEST(JsonParse, ErrorsAreShortAndNeverThrow) {
  struct Case {
    std::string in;
    const char* want;
  } cases[] = {
      {"", "unexpected end of JSON input"},
      {"[1,", "unexpected end of JSON input"},
      {"abc", "invalid character 'a' at offset 0"},
      {R"({"a":1}x)", "invalid character 'x' at offset 7"},
      {"[1 2]", "invalid character '2' at offset 3"},
      // A NUL byte is a character like any other, not the end of the text.
      {std::string("[1]\0", 4), "invalid character '\\x00' at offset 3"},
      {std::string("{}\0{\"a\":1}", 10), "invalid character '\\x00' at offset 2"},
      {"1e999", "json: number out of range"},
  };
  for (const auto& c : cases) {
    auto got = parse(c.in);
    ASSERT_FALSE(got.has_value()) << c.in;
    // Offsets count bytes from the start of the input: in {"a":1}x the seven bytes before x put it
    // at offset 7. A NUL byte is shown as '\x00' instead of ending the text.
    EXPECT_EQ(got.error().message(), c.want) << c.in;
  }
  // A long bad input is not echoed back.
  std::string big = "[" + std::string(5000, '1') + "x]";
  auto got = parseOrdered(big);
  ASSERT_FALSE(got.has_value());
  // The 5000 digits before the bad byte must not end up in the message, which stays under 100
  // bytes.
  EXPECT_LT(got.error().message().size(), 100u);
}

TEST(JsonParse, NestingLimit) {
  auto nested = [](int depth) { return std::string(static_cast<size_t>(depth), '[') + std::string(static_cast<size_t>(depth), ']'); };
  // A depth of 10000 nested arrays is accepted and 10001 is rejected.
  EXPECT_TRUE(parse(nested(10000)).has_value());
  auto deep = parse(nested(10001));
  ASSERT_FALSE(deep.has_value());
  EXPECT_NE(deep.error().message().find("exceeded max depth"), std::string::npos);
  // Brackets inside strings do not count.
  EXPECT_TRUE(parse("\"" + std::string(20000, '[') + "\"").has_value());
}

TEST(JsonRawMembers, ValuesAsWritten) {
  struct Case {
    const char* text;
    std::vector<std::pair<std::string, std::string>> want;
  };
  const Case cases[] = {
      {R"({"id":1.50,"method":"x"})", {{"id", "1.50"}, {"method", R"("x")"}}},
      {" { \"id\" :\t\"a,}]\\\"b\" , \"n\" : null } ", {{"id", R"("a,}]\"b")"}, {"n", "null"}}},
      // Nested values end at their own closing bracket, whatever strings they hold.
      {R"({"p":{"a":[1,"]}",{"b":{}}]},"q":[ ],"r":-1e+5})",
       {{"p", R"({"a":[1,"]}",{"b":{}}]})"}, {"q", "[ ]"}, {"r", "-1e+5"}}},
      // Keys are decoded; a repeated key appears each time.
      {R"({"\u0069d":true,"id":false})", {{"id", "true"}, {"id", "false"}}},
      {"{}", {}},
      {"[1,2]", {}},
      {"null", {}},
  };
  for (const auto& c : cases) {
    std::vector<std::pair<std::string, std::string>> got;
    // Each member has a decoded key and a value viewed as written, trimmed of surrounding
    // whitespace, so 1.50 keeps its trailing zero and strings keep their quotes and escapes.
    // Anything other than an object yields no members.
    for (const auto& m : rawMembers(c.text)) got.emplace_back(m.key, std::string(m.value));
    EXPECT_EQ(got, c.want) << c.text;
  }
  // Cut-off texts stop early without reading past the end.
  for (std::string_view cut : {R"({"a":)", R"({"a":[1,)", R"({"a":"x)", R"({"a")", R"({"a":1,)"}) {
    for (const auto& m : rawMembers(cut)) {
      EXPECT_GE(m.value.data(), cut.data());
      // Every value yielded from a cut-off text must lie within the input's own bytes.
      EXPECT_LE(m.value.data() + m.value.size(), cut.data() + cut.size());
    }
  }
}

// Entries are found by brackets, strings and commas alone, in place, without decoding.
TEST(JsonArrayEntries, FollowTheStructure) {
  using Texts = std::vector<std::string_view>;
  struct Case {
    const char* text;
    Texts want;
  };
  const Case cases[] = {
      {"[]", {}},
      {" [ ] ", {}},
      {"null", {}},
      {" null\n", {}},
      {R"([{"a":"x,]}"},null,{"b":[1,2]}])", {R"({"a":"x,]}"})", "null", R"({"b":[1,2]})"}},
      {R"([{"a":"\"]"}])", {R"({"a":"\"]"})"}},
      {"\n[ 1 ,\t\"two\" ,[3, [4]] ]\n", {"1", "\"two\"", "[3, [4]]"}},
      // One entry as far as the structure goes: decoding tells that it is not one value.
      {"[1 2]", {"1 2"}},
  };
  for (const auto& c : cases) {
    // A top-level null yields no entries and an array yields its entries trimmed of whitespace. A
    // bare number, trailing text, empty entries or unbalanced brackets give no value.
    auto got = arrayEntries(c.text);
    ASSERT_TRUE(got.has_value()) << c.text;
    EXPECT_EQ(*got, c.want) << c.text;
  }
  for (const char* bad : {"", "[", "{}", "[{]", "[}]", R"(["open])", "[1]]x", "[1,]", "[,1]", "[1,,2]", "[,]",
                          "[1] x", "nul", "null x", R"(["a\"])", "[{]}", "1"}) {
    EXPECT_FALSE(arrayEntries(bad).has_value()) << bad;
  }
  // The entries are views into the text.
  const std::string text = R"([{"id":1},{"id":2}])";
  auto entries = arrayEntries(text);
  ASSERT_TRUE(entries.has_value());
  ASSERT_EQ(entries->size(), 2u);
  // Offset 10 is where the second object starts: one byte for [, eight for {"id":1} and one for
  // the comma.
  EXPECT_EQ((*entries)[1].data() - text.data(), 10);
}

TEST(JsonValues, TextAsGoPrintsUntypedValues) {
  struct Case {
    const char* json;
    const char* want;
  } cases[] = {
      {R"("dev")", "dev"},
      {"3", "3"},
      {"0.5", "0.5"},
      {"123456", "123456"},
      {"1000000", "1e+06"},
      {"123456789", "1.23456789e+08"},
      {"0.00001", "1e-05"},
      {"-2.50", "-2.5"},
      {"true", "true"},
      {"null", "<nil>"},
      {R"([1,"a"])", "[1 a]"},
      {"[]", "[]"},
      {R"({"b":2,"a":"x"})", "map[a:x b:2]"},
      {R"({"m":{"z":null,"y":[true]}})", "map[m:map[y:[true] z:<nil>]]"},
  };
  for (const auto& c : cases) {
    auto v = parse(c.json);
    ASSERT_TRUE(v) << c.json;
    // valueText shows 1000000 as 1e+06 while 123456 stays plain, and 0.00001 as 1e-05. It drops
    // trailing zeros, prints null as <nil>, writes arrays space-separated in brackets and objects
    // as map[...] with sorted keys.
    EXPECT_EQ(valueText(*v), c.want) << c.json;
  }
}

TEST(JsonValues, IntegersBecomeDoubles) {
  auto v = parse(R"({"b":1,"a":2.50,"big":12345678901234567890,"l":[-3,{"n":100000000000000000000000}]})");
  ASSERT_TRUE(v);
  // 12345678901234567890 is rounded to the nearest double and printed as 12345678901234567000.
  // 1e23 takes exponent form because it is at least 1e21.
  EXPECT_EQ(dump(numbersAsDoubles(*v)), R"({"a":2.5,"b":1,"big":12345678901234567000,"l":[-3,{"n":1e+23}]})");
  // Even b:1 is stored as a floating value afterwards, though it still prints as 1.
  EXPECT_TRUE(numbersAsDoubles(*v)["b"].is_number_float());
}

}  // namespace
}  // namespace brisko::json
