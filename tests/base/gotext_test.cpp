#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <optional>

#include "base/gotext.h"

namespace brisko::gotext {
namespace {

using namespace std::chrono_literals;
using std::chrono::nanoseconds;

TEST(Duration, FormatsLikeGo) {
  struct Case {
    nanoseconds d;
    const char* want;
  } cases[] = {
      {0ns, "0s"},
      {1ns, "1ns"},
      {999ns, "999ns"},
      {1100ns, "1.1\u00b5s"},
      {12us, "12\u00b5s"},
      {1500us, "1.5ms"},
      {450ms, "450ms"},
      {3200ms, "3.2s"},
      {1s + 1ns, "1.000000001s"},
      {2min + 3500ms, "2m3.5s"},
      {1h + 2min + 3500ms, "1h2m3.5s"},
      {1h, "1h0m0s"},
      {-1500ms, "-1.5s"},
      {-1ns, "-1ns"},
      {nanoseconds(std::numeric_limits<int64_t>::max()), "2562047h47m16.854775807s"},
      {nanoseconds(std::numeric_limits<int64_t>::min()), "-2562047h47m16.854775808s"},
  };
  for (const auto& c : cases) EXPECT_EQ(formatDuration(c.d), c.want) << c.d.count();
}

TEST(Duration, RoundsLikeGo) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  struct Case {
    nanoseconds d, m, want;
  } cases[] = {
      {0ns, 1ms, 0ns},
      {1499999ns, 1ms, 1ms},
      {1500000ns, 1ms, 2ms},
      {2345678901ns, 1ms, 2346ms},
      {-1499999ns, 1ms, -1ms},
      {-1500000ns, 1ms, -2ms},
      {1h + 15min, 30min, 1h + 30min},
      {7ns, 0ns, 7ns},
      {7ns, -1ns, 7ns},
      {nanoseconds(kMax), 1s, nanoseconds(kMax)},
      {nanoseconds(kMin), 1s, nanoseconds(kMin)},
      {nanoseconds(kMax), nanoseconds(kMax), nanoseconds(kMax)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(roundDuration(c.d, c.m).count(), c.want.count()) << c.d.count() << " / " << c.m.count();
  }
}

TEST(Duration, ParsesValidText) {
  struct Case {
    const char* text;
    nanoseconds want;
  } cases[] = {
      {"0", 0ns},
      {"-0", 0ns},
      {"+0", 0ns},
      {"5s", 5s},
      {"1.5h", 90min},
      {".5s", 500ms},
      {"1.s", 1s},
      {"1h2m3.5s", 1h + 2min + 3500ms},
      {"-1.5s", -1500ms},
      {"1us", 1us},
      {"1\u00b5s", 1us},  // micro sign
      {"1\u03bcs", 1us},  // Greek mu
      {"100ns", 100ns},
      {"3ms5us", 3005us},
      {"1.000000001s", 1s + 1ns},
      {"0.3333333333333333333h", 20min},
      {"9223372036854775807ns", nanoseconds(std::numeric_limits<int64_t>::max())},
      {"-9223372036854775808ns", nanoseconds(std::numeric_limits<int64_t>::min())},
  };
  for (const auto& c : cases) {
    auto got = parseDuration(c.text);
    ASSERT_TRUE(got.has_value()) << c.text << ": " << got.error().message();
    EXPECT_EQ(got->count(), c.want.count()) << c.text;
  }
}

TEST(Duration, ParseErrorsUseGoTexts) {
  struct Case {
    const char* text;
    const char* want;
  } cases[] = {
      {"", R"(time: invalid duration "")"},
      {"abc", R"(time: invalid duration "abc")"},
      {"-", R"(time: invalid duration "-")"},
      {".s", R"(time: invalid duration ".s")"},
      {"1h-2m", R"(time: unknown unit "h-" in duration "1h-2m")"},  // the unit runs up to a digit or dot
      {"1", R"(time: missing unit in duration "1")"},
      {"1h5", R"(time: missing unit in duration "1h5")"},
      {"1x", R"(time: unknown unit "x" in duration "1x")"},
      {"1\xc3\xa9", R"(time: unknown unit "\xc3\xa9" in duration "1\xc3\xa9")"},
      {"3000000h", R"(time: invalid duration "3000000h")"},
      {"9223372036854775808ns", R"(time: invalid duration "9223372036854775808ns")"},
      {"99999999999999999999s", R"(time: invalid duration "99999999999999999999s")"},
  };
  for (const auto& c : cases) {
    auto got = parseDuration(c.text);
    ASSERT_FALSE(got.has_value()) << c.text;
    EXPECT_EQ(got.error().message(), c.want);
  }
}

TEST(Quote, EscapesLikeGo) {
  struct Case {
    std::string in;
    const char* want;
  } cases[] = {
      {"hello", R"("hello")"},
      {"", R"("")"},
      {"a\tb\nc", R"("a\tb\nc")"},
      {"say \"hi\" \\ ok", R"("say \"hi\" \\ ok")"},
      {"\a\b\f\r\v", R"("\a\b\f\r\v")"},
      {std::string("\x00\x1b\x7f", 3), R"("\x00\x1b\x7f")"},
      {"\xff", R"("\xff")"},
      {"\xe2\x82", R"("\xe2\x82")"},           // truncated sequence, byte by byte
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},   // encoded surrogate
      {"caf\u00e9 \U0001F600", "\"caf\u00e9 \U0001F600\""},  // printable Unicode kept
      {"\u00a0", R"("\u00a0")"},               // non-ASCII space is not printable
      {"\u200b\u2028", R"("\u200b\u2028")"},
      {"\U000E0001", R"("\U000e0001")"},
  };
  for (const auto& c : cases) EXPECT_EQ(quote(c.in), c.want) << c.in;
}

TEST(Values, ListsMapsBools) {
  EXPECT_EQ(formatList({}), "[]");
  EXPECT_EQ(formatList({"main"}), "[main]");
  EXPECT_EQ(formatList({"a", "b c", "d"}), "[a b c d]");
  EXPECT_EQ(formatMap({}), "map[]");
  EXPECT_EQ(formatMap({{"env", "dev"}, {"arch", "x86"}}), "map[arch:x86 env:dev]");
  EXPECT_EQ(formatBool(true), "true");
  EXPECT_EQ(formatBool(false), "false");
}

TEST(Int, ParsesLikeStrconv) {
  struct Case {
    const char* in;
    std::int64_t want;
    const char* error;  // "" when it parses
  } cases[] = {
      {"12345678", 12345678, ""},
      {"+7", 7, ""},
      {"-0042", -42, ""},
      {"9223372036854775807", INT64_MAX, ""},
      {"-9223372036854775808", INT64_MIN, ""},
      {"9223372036854775808", 0, R"(strconv.ParseInt: parsing "9223372036854775808": value out of range)"},
      {"-99999999999999999999x", 0, R"(strconv.ParseInt: parsing "-99999999999999999999x": value out of range)"},
      {"abc", 0, R"(strconv.ParseInt: parsing "abc": invalid syntax)"},
      {"", 0, R"(strconv.ParseInt: parsing "": invalid syntax)"},
      {"-", 0, R"(strconv.ParseInt: parsing "-": invalid syntax)"},
      {" 1", 0, R"(strconv.ParseInt: parsing " 1": invalid syntax)"},
      {"1_000", 0, R"(strconv.ParseInt: parsing "1_000": invalid syntax)"},
      {"0x1f", 0, R"(strconv.ParseInt: parsing "0x1f": invalid syntax)"},
  };
  for (const auto& c : cases) {
    auto r = parseInt(c.in);
    if (*c.error == '\0') {
      ASSERT_TRUE(r) << c.in << ": " << r.error().message();
      EXPECT_EQ(*r, c.want) << c.in;
    } else {
      ASSERT_FALSE(r) << c.in;
      EXPECT_EQ(r.error().message(), c.error);
    }
  }
}

TEST(Float, ShortestGForm) {
  struct Case {
    double f;
    const char* want;
  } cases[] = {
      {0, "0"},
      {-0.0, "-0"},
      {0.1, "0.1"},
      {1.5, "1.5"},
      {100, "100"},
      {123456, "123456"},
      {123456.7, "123456.7"},
      {1e6, "1e+06"},
      {1234567, "1.234567e+06"},
      {1e8, "1e+08"},
      {1e20, "1e+20"},
      {1e21, "1e+21"},
      {1e100, "1e+100"},
      {0.0001, "0.0001"},
      {0.000123, "0.000123"},
      {0.00001, "1e-05"},
      {-2.5e-7, "-2.5e-07"},
      {5e-324, "5e-324"},
      {std::nan(""), "NaN"},
      {std::numeric_limits<double>::infinity(), "+Inf"},
      {-std::numeric_limits<double>::infinity(), "-Inf"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shortestFloat(c.f), c.want) << c.want;
    EXPECT_EQ(formatFloat(c.f), c.want) << c.want;
  }
  EXPECT_EQ(shortestFloat(1e21, 'f'), "1000000000000000000000");
  EXPECT_EQ(shortestFloat(1.5e-7, 'f'), "0.00000015");
  EXPECT_EQ(shortestFloat(150, 'e'), "1.5e+02");
}

TEST(Float, FixedPrecisionRoundsHalfToEven) {
  struct Case {
    double f;
    int prec;
    const char* want;
  } cases[] = {
      {20, 1, "20.0"},
      {0.25, 1, "0.2"},   // exact half: even neighbour
      {0.35, 1, "0.3"},   // 0.35 is really 0.34999...
      {2.5, 0, "2"},
      {3.5, 0, "4"},
      {12.345, 2, "12.35"},  // 12.3450000000000006...
      {1.5, -1, "2"},
      {std::nan(""), 1, "NaN"},
      {-std::numeric_limits<double>::infinity(), 1, "-Inf"},
  };
  for (const auto& c : cases) EXPECT_EQ(formatFloatPrec(c.f, c.prec), c.want) << c.f;
}

TEST(Round, HalfEven) {
  struct IntCase {
    double x;
    int64_t want;
  } ints[] = {
      {0.5, 0}, {1.5, 2}, {2.5, 2}, {3.5, 4}, {-0.5, 0}, {-1.5, -2}, {-2.5, -2}, {2.4, 2}, {2.6, 3},
      {std::nan(""), 0}, {1e300, std::numeric_limits<int64_t>::max()}, {-1e300, std::numeric_limits<int64_t>::min()},
  };
  for (const auto& c : ints) EXPECT_EQ(roundHalfEvenInt(c.x), c.want) << c.x;

  struct Case {
    double x;
    int decimals;
    double want;
  } cases[] = {
      {2.5, 0, 2}, {0.125, 2, 0.12}, {0.375, 2, 0.38}, {1.005, 2, 1.0}, {1250, -2, 1200}, {1350, -2, 1400},
  };
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(roundHalfEven(c.x, c.decimals), c.want) << c.x;
  EXPECT_TRUE(std::isinf(roundHalfEven(std::numeric_limits<double>::infinity(), 2)));
}

// Sets TZ for the scope of a test and restores the previous zone.
class ZoneGuard {
 public:
  explicit ZoneGuard(const char* tz) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    setenv("TZ", tz, 1);
    tzset();
  }
  ~ZoneGuard() {
    if (old_) {
      setenv("TZ", old_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  std::optional<std::string> old_;
};

TimePoint at(int y, unsigned mo, unsigned d, int h, int mi, int s, int64_t ns = 0) {
  using namespace std::chrono;
  return time_point_cast<system_clock::duration>(sys_days(year(y) / mo / d) + hours(h) + minutes(mi) + seconds(s) +
                                                 nanoseconds(ns));
}

TEST(RFC3339, FormatsUtcAndLocalOffsets) {
  const TimePoint t = at(2024, 3, 5, 14, 7, 9, 120'000'000);
  EXPECT_EQ(formatRFC3339(t, true), "2024-03-05T14:07:09Z");
  EXPECT_EQ(formatRFC3339Nano(t, true), "2024-03-05T14:07:09.12Z");
  EXPECT_EQ(formatRFC3339Nano(at(2024, 3, 5, 14, 7, 9), true), "2024-03-05T14:07:09Z");
  EXPECT_EQ(formatRFC3339Nano(at(2024, 3, 5, 14, 7, 9, 1), true), "2024-03-05T14:07:09.000000001Z");
  EXPECT_EQ(formatRFC3339Nano(at(1969, 12, 31, 23, 59, 59, 999'999'999), true), "1969-12-31T23:59:59.999999999Z");

  struct Case {
    const char* tz;
    const char* want;
  } zones[] = {
      {"UTC0", "2024-03-05T14:07:09.12Z"},
      {"CET-1", "2024-03-05T15:07:09.12+01:00"},
      {"EST5", "2024-03-05T09:07:09.12-05:00"},
      {"IST-5:30", "2024-03-05T19:37:09.12+05:30"},
  };
  for (const auto& z : zones) {
    ZoneGuard guard(z.tz);
    EXPECT_EQ(formatRFC3339Nano(t), z.want) << z.tz;
  }
  ZoneGuard guard("CET-1");
  EXPECT_EQ(formatRFC3339(t), "2024-03-05T15:07:09+01:00");
  EXPECT_EQ(formatLocalTime(t, "%Y/%m/%d %H:%M:%S"), "2024/03/05 15:07:09");
}

TEST(RFC3339, ParsesBothForms) {
  const TimePoint base = at(2024, 3, 5, 14, 7, 9);
  struct Case {
    const char* text;
    TimePoint want;
  } cases[] = {
      {"2024-03-05T14:07:09Z", base},
      {"2024-03-05T15:07:09+01:00", base},
      {"2024-03-05T09:07:09-05:00", base},
      {"2024-03-05T14:07:09.123456789Z", base + nanoseconds(123456789)},
      {"2024-03-05T14:07:09.5Z", base + 500ms},
      {"2024-03-05T14:07:09,5Z", base + 500ms},
      {"2024-03-05T14:07:09.1234567891234Z", base + nanoseconds(123456789)},
      {"2024-02-29T00:00:00Z", at(2024, 2, 29, 0, 0, 0)},
  };
  for (const auto& c : cases) {
    auto got = parseRFC3339(c.text);
    ASSERT_TRUE(got.has_value()) << c.text << ": " << got.error().message();
    EXPECT_EQ(*got, c.want) << c.text;
  }
  const TimePoint now = std::chrono::system_clock::now();
  EXPECT_EQ(parseRFC3339(formatRFC3339Nano(now)).value(), now);
}

TEST(RFC3339, ParseErrors) {
  struct Case {
    const char* text;
    const char* want;
  } cases[] = {
      {"abc", R"(parsing time "abc" as "2006-01-02T15:04:05Z07:00": cannot parse "abc" as "2006")"},
      {"2024-03-05 14:07:09Z",
       R"(parsing time "2024-03-05 14:07:09Z" as "2006-01-02T15:04:05Z07:00": cannot parse " 14:07:09Z" as "T")"},
      {"2024-03-05T14:07:09",
       R"(parsing time "2024-03-05T14:07:09" as "2006-01-02T15:04:05Z07:00": cannot parse "" as "Z07:00")"},
      {"2024-03-05T14:07:09+0100",
       R"(parsing time "2024-03-05T14:07:09+0100" as "2006-01-02T15:04:05Z07:00": cannot parse "+0100" as "Z07:00")"},
      {"2024-13-01T00:00:00Z", R"(parsing time "2024-13-01T00:00:00Z": month out of range)"},
      {"2023-02-29T00:00:00Z", R"(parsing time "2023-02-29T00:00:00Z": day out of range)"},
      {"2024-03-05T24:00:00Z", R"(parsing time "2024-03-05T24:00:00Z": hour out of range)"},
      {"2024-03-05T14:07:60Z", R"(parsing time "2024-03-05T14:07:60Z": second out of range)"},
      {"2024-03-05T14:07:09Zjunk", R"(parsing time "2024-03-05T14:07:09Zjunk": extra text: "junk")"},
      // Beyond what a nanosecond clock holds: an error, never a wrapped-around time.
      {"0001-01-01T00:00:00Z", R"(parsing time "0001-01-01T00:00:00Z": year out of range)"},
      {"2262-06-01T00:00:00Z", R"(parsing time "2262-06-01T00:00:00Z": year out of range)"},
  };
  for (const auto& c : cases) {
    auto got = parseRFC3339(c.text);
    ASSERT_FALSE(got.has_value()) << c.text;
    EXPECT_EQ(got.error().message(), c.want);
  }
}

}  // namespace
}  // namespace brisko::gotext
