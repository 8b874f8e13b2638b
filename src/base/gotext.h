// Text forms shared with the Go tool ecosystem: durations, %q, %v, floats, RFC 3339.
// Output of these functions must match Go's byte for byte, because users and other
// tools compare, parse and diff it.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace brisko::gotext {

// Duration text as "1h2m3.5s", "1.5ms", "12µs", "0s", "-1.5s".
std::string formatDuration(std::chrono::nanoseconds d);

// Go's Duration.Round: d rounded to the nearest multiple of m, halves away from zero,
// saturating at the limits; d unchanged when m is not positive.
std::chrono::nanoseconds roundDuration(std::chrono::nanoseconds d, std::chrono::nanoseconds m);

// Parses duration text ("1h30m", "1.5s", "-2m", "0") with the same error texts as
// Go's time.ParseDuration, e.g. `time: missing unit in duration "1"`.
Result<std::chrono::nanoseconds> parseDuration(std::string_view text);

// Double-quoted text with backslash escapes (%q): printable Unicode kept, invalid
// UTF-8 bytes as \xNN.
std::string quote(std::string_view text);

// %v of a list of texts: "[a b c]", "[]" when empty.
std::string formatList(const std::vector<std::string>& items);
// %v of a text-keyed table: "map[a:1 b:2]" in ascending key order.
std::string formatMap(const std::map<std::string, std::string>& items);
// %v of a flag: "true" or "false".
std::string formatBool(bool b);

// A decimal 64-bit integer with an optional sign, as Go's strconv.ParseInt(s, 10, 64)
// reads it, with its error texts: `strconv.ParseInt: parsing "abc": invalid syntax`,
// `... : value out of range`.
Result<std::int64_t> parseInt(std::string_view text);

// Shortest text that reads back as the same double. format 'g': "0.1", "123456",
// "1.234567e+06", "1e-05"; 'e': "1.5e+00"; 'f': "1000000", never an exponent.
// NaN and infinities give "NaN", "+Inf", "-Inf".
std::string shortestFloat(double f, char format = 'g');
// %v of a double; the same as shortestFloat.
std::string formatFloat(double f);
// "%.<prec>f": exact decimal rounding of the binary value, ties to even.
std::string formatFloatPrec(double f, int prec);

// Rounds to the given number of decimals, an exact half going to the even neighbour.
// The scaling by 10^decimals happens in binary, so a value such as 2.675 (really
// 2.67499999...) rounds down, as it would when printed.
double roundHalfEven(double x, int decimals);
// Rounds to a whole number, ties to even; saturates at the int64 limits, NaN gives 0.
std::int64_t roundHalfEvenInt(double x);

using TimePoint = std::chrono::system_clock::time_point;

// "2006-01-02T15:04:05+01:00" in local time ("Z" when the offset is zero), or in UTC.
std::string formatRFC3339(TimePoint t, bool utc = false);
// As formatRFC3339 with the fraction of a second, trailing zeros dropped:
// "2006-01-02T15:04:05.5Z"; no dot at all for whole seconds.
std::string formatRFC3339Nano(TimePoint t, bool utc = false);
// Reads both forms above (a fraction is optional; "," also separates it).
Result<TimePoint> parseRFC3339(std::string_view text);

// strftime of the local time, for fixed layouts such as the logger's prefix.
std::string formatLocalTime(TimePoint t, const char* strftimeFormat);

// One UTF-8 decoding step with Go's rules: overlong forms, surrogates and values
// above U+10FFFF are invalid; an invalid sequence decodes as U+FFFD with size 1.
struct DecodedRune {
  char32_t rune;
  int size;
};
DecodedRune decodeRune(std::string_view s);
// Appends the UTF-8 encoding of a code point (at most U+10FFFF).
void appendRune(std::string& out, char32_t r);
// Appends a control character as Go's %q writes it: \a \b \f \n \r \t \v by name, any
// other byte below U+0080 as \xHH.
void appendControlEscape(std::string& out, unsigned char c);
inline constexpr char32_t kRuneError = 0xFFFD;

}  // namespace brisko::gotext
