/*
 * Reproduces Go's text conventions: UTF-8 decoding and encoding, quoting like strconv.Quote,
 * duration formatting, parsing and rounding, shortest float output, int parsing, half-even
 * rounding, and RFC 3339 times. Error texts copy Go's wording. Time errors use timeQuote and
 * parseInt errors use quote. quote is built on decodeRune, isPrint, appendControlEscape and
 * appendRune. shortestFloat is built on shortestDigits. The functions share no state apart from
 * isPrint's static regular expression.
 */
#include "base/gotext.h"

#include <re2/re2.h>

#include <charconv>
#include <cmath>
#include <ctime>
#include <limits>
#include <optional>

#include <fmt/format.h>

namespace brisko::gotext {

namespace {

constexpr char kLowerHex[] = "0123456789abcdef";

// Writes "\x" plus two lowercase hex digits, e.g. 0xE9 becomes "\xe9".
void appendHexByte(std::string& out, unsigned char b) {
  out += "\\x";
  out += kLowerHex[b >> 4];
  out += kLowerHex[b & 0xF];
}

// Printable in Go's sense: letters, marks, numbers, punctuation, symbols, ASCII space.
bool isPrint(char32_t r) {
  if (r < 0x80) return r >= 0x20 && r < 0x7F;
  static const RE2 printable("[\\p{L}\\p{M}\\p{N}\\p{P}\\p{S}]");
  std::string enc;
  appendRune(enc, r);
  return RE2::FullMatch(enc, printable);
}

// The quoting of Go's time package: ASCII kept, everything else byte-wise as \xNN.
// Its error texts use this form, not strconv's.
std::string timeQuote(std::string_view s) {
  std::string out = "\"";
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    if (c >= 0x80 || c < 0x20) {
      appendHexByte(out, c);
      continue;
    }
    if (c == '"' || c == '\\') out += '\\';
    out += static_cast<char>(c);
  }
  out += '"';
  return out;
}

// Decimal digits and decimal-point position of the shortest round-trip form:
// value = 0.d1d2d3... × 10^dp.
struct Digits {
  bool neg = false;
  std::string digits;
  int dp = 0;
};

Digits shortestDigits(double f) {
  char buf[64];
  // Scientific to_chars without a precision gives the shortest form that reads back as the same
  // double, e.g. "1.2345e+02". Dropping the point leaves the digits, and dp is the exponent plus
  // one.
  auto res = std::to_chars(buf, buf + sizeof buf, f, std::chars_format::scientific);
  std::string_view s(buf, static_cast<size_t>(res.ptr - buf));
  Digits d;
  if (!s.empty() && s.front() == '-') {
    d.neg = true;
    s.remove_prefix(1);
  }
  size_t e = s.find('e');
  for (char c : s.substr(0, e)) {
    if (c != '.') d.digits += c;
  }
  int exp = 0;
  std::string_view es = s.substr(e + 1);
  // from_chars accepts a leading '-' but not '+', so the plus sign is removed first.
  if (!es.empty() && es.front() == '+') es.remove_prefix(1);
  std::from_chars(es.data(), es.data() + es.size(), exp);
  d.dp = exp + 1;
  return d;
}

// Called only for non-finite values, so anything not NaN is an infinity of f's sign.
std::string specialFloat(double f) {
  if (std::isnan(f)) return "NaN";
  return f > 0 ? "+Inf" : "-Inf";
}

}  // namespace

// Returns the rune and the bytes it took. Empty input gives size 0, and any invalid sequence gives
// the error rune with size 1, so callers skip one byte. Lead bytes C0, C1 and F5 and above are
// never valid.
DecodedRune decodeRune(std::string_view s) {
  if (s.empty()) return {kRuneError, 0};
  auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 < 0x80) return {b0, 1};
  int need;
  char32_t r;
  char32_t min;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1, r = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2, r = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3, r = b0 & 0x07, min = 0x10000;
  } else {
    return {kRuneError, 1};
  }
  if (s.size() < static_cast<size_t>(need) + 1) return {kRuneError, 1};
  for (int i = 1; i <= need; ++i) {
    auto b = static_cast<unsigned char>(s[i]);
    if ((b & 0xC0) != 0x80) return {kRuneError, 1};
    r = (r << 6) | (b & 0x3F);
  }
  // Rejects overlong forms (below min, e.g. E0 80 80 decodes to 0), values past U+10FFFF and
  // UTF-16 surrogates.
  if (r < min || r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) return {kRuneError, 1};
  return {r, need + 1};
}

// Seven controls get their C escape and every other byte gets \xNN. quote passes bytes below 0x20
// and 0x7F.
void appendControlEscape(std::string& out, unsigned char c) {
  switch (c) {
    case '\a': out += "\\a"; break;
    case '\b': out += "\\b"; break;
    case '\f': out += "\\f"; break;
    case '\n': out += "\\n"; break;
    case '\r': out += "\\r"; break;
    case '\t': out += "\\t"; break;
    case '\v': out += "\\v"; break;
    default: appendHexByte(out, c);
  }
}

// Picks 1 to 4 bytes by the rune's magnitude and writes the standard UTF-8 lead and continuation
// bits.
void appendRune(std::string& out, char32_t r) {
  if (r < 0x80) {
    out += static_cast<char>(r);
  } else if (r < 0x800) {
    out += static_cast<char>(0xC0 | (r >> 6));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else if (r < 0x10000) {
    out += static_cast<char>(0xE0 | (r >> 12));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (r >> 18));
    out += static_cast<char>(0x80 | ((r >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  }
}

// Rounds d to the nearest multiple of m, with halves away from zero, and saturates at the int64
// limits. A unit of zero or less returns d unchanged. Example: 1.5s with m 1s has r 0.5s, not less
// than half, so the result is 2s.
std::chrono::nanoseconds roundDuration(std::chrono::nanoseconds d, std::chrono::nanoseconds m) {
  using ns = std::chrono::nanoseconds;
  const int64_t v = d.count();
  const int64_t unit = m.count();
  if (unit <= 0) return d;
  int64_t r = v % unit;
  // r + r < unit, without overflow for large remainders.
  auto lessThanHalf = [unit](int64_t x) {
    return static_cast<uint64_t>(x) + static_cast<uint64_t>(x) < static_cast<uint64_t>(unit);
  };
  // C++ % keeps the sign of v, so r is negated into a magnitude. Example: -1.4s gives r 0.4s, less
  // than half, so the result is -1s.
  if (v < 0) {
    r = -r;
    if (lessThanHalf(r)) return ns(v + r);
    if (v >= std::numeric_limits<int64_t>::min() + (unit - r)) return ns(v - (unit - r));
    return ns(std::numeric_limits<int64_t>::min());
  }
  if (lessThanHalf(r)) return ns(v - r);
  if (v <= std::numeric_limits<int64_t>::max() - (unit - r)) return ns(v + (unit - r));
  return ns(std::numeric_limits<int64_t>::max());
}

// Fills buf from its end leftward, w marking the first written byte. Example: 5400s becomes
// "1h30m0s", and 1,500,000ns becomes "1.5ms".
std::string formatDuration(std::chrono::nanoseconds d) {
  char buf[40];
  int w = sizeof buf;
  auto u = static_cast<uint64_t>(d.count());
  bool neg = d.count() < 0;
  // Unsigned negation gives the magnitude even for the most negative value.
  if (neg) u = -u;

  // Writes the low `prec` decimal digits of v as a fraction, dropping trailing zeros
  // and the point itself when nothing is left; returns v without those digits.
  auto frac = [&](uint64_t v, int prec) {
    bool print = false;
    for (int i = 0; i < prec; ++i) {
      auto digit = static_cast<char>(v % 10);
      print = print || digit != 0;
      if (print) buf[--w] = static_cast<char>('0' + digit);
      v /= 10;
    }
    if (print) buf[--w] = '.';
    return v;
  };
  auto integer = [&](uint64_t v) {
    if (v == 0) {
      buf[--w] = '0';
      return;
    }
    for (; v > 0; v /= 10) buf[--w] = static_cast<char>('0' + v % 10);
  };

  if (u < 1'000'000'000ULL) {
    if (u == 0) return "0s";
    int prec;
    buf[--w] = 's';
    if (u < 1'000ULL) {
      prec = 0;
      buf[--w] = 'n';
    } else if (u < 1'000'000ULL) {
      prec = 3;
      // The micro sign's two bytes go in reverse order because the buffer fills backward.
      buf[--w] = '\xB5';  // U+00B5 micro sign
      buf[--w] = '\xC2';
    } else {
      prec = 6;
      buf[--w] = 'm';
    }
    u = frac(u, prec);
    integer(u);
  } else {
    buf[--w] = 's';
    u = frac(u, 9);
    integer(u % 60);
    u /= 60;
    if (u > 0) {
      buf[--w] = 'm';
      integer(u % 60);
      u /= 60;
      // Hours are the largest unit: days vary in length.
      if (u > 0) {
        buf[--w] = 'h';
        integer(u);
      }
    }
  }
  if (neg) buf[--w] = '-';
  return std::string(buf + w, sizeof buf - w);
}

// Reads one or more number-and-unit pairs and sums them in nanoseconds. A magnitude of 2^63 is
// allowed only for a negative duration. Example: "1.5s" gives v 1, f 5, scale 10, so 1e9 + 5 ×
// (1e9/10) = 1.5e9 ns.
Result<std::chrono::nanoseconds> parseDuration(std::string_view text) {
  constexpr uint64_t kLimit = 1ULL << 63;
  const std::string_view orig = text;
  auto invalid = [&] { return fail("time: invalid duration " + timeQuote(orig)); };
  std::string_view s = text;
  bool neg = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  // A bare "0", signed or not, is the only number accepted without a unit.
  if (s == "0") return std::chrono::nanoseconds(0);
  if (s.empty()) return invalid();

  auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
  uint64_t total = 0;
  while (!s.empty()) {
    if (!(s[0] == '.' || isDigit(s[0]))) return invalid();

    uint64_t v = 0;
    size_t i = 0;
    for (; i < s.size() && isDigit(s[i]); ++i) {
      // Checking before and after the multiply keeps v at or below 2^63 without wrapping.
      if (v > kLimit / 10) return invalid();
      v = v * 10 + static_cast<uint64_t>(s[i] - '0');
      if (v > kLimit) return invalid();
    }
    bool pre = i > 0;
    s.remove_prefix(i);

    uint64_t f = 0;
    double scale = 1;
    bool post = false;
    if (!s.empty() && s[0] == '.') {
      s.remove_prefix(1);
      bool overflow = false;
      size_t j = 0;
      for (; j < s.size() && isDigit(s[j]); ++j) {
        // Past 63 bits the digits no longer add precision; they are consumed only.
        if (overflow) continue;
        if (f > (kLimit - 1) / 10) {
          overflow = true;
          continue;
        }
        uint64_t y = f * 10 + static_cast<uint64_t>(s[j] - '0');
        if (y > kLimit) {
          overflow = true;
          continue;
        }
        f = y;
        scale *= 10;
      }
      post = j > 0;
      s.remove_prefix(j);
    }
    // A number needs a digit before or after the point, so "." and ".s" are invalid.
    if (!pre && !post) return invalid();

    size_t k = 0;
    while (k < s.size() && !(s[k] == '.' || isDigit(s[k]))) ++k;
    if (k == 0) return fail("time: missing unit in duration " + timeQuote(orig));
    std::string_view unitText = s.substr(0, k);
    s.remove_prefix(k);
    uint64_t unit;
    if (unitText == "ns") {
      unit = 1;
    } else if (unitText == "us" || unitText == "\xC2\xB5s" || unitText == "\xCE\xBCs") {
      unit = 1'000;
    } else if (unitText == "ms") {
      unit = 1'000'000;
    } else if (unitText == "s") {
      unit = 1'000'000'000;
    } else if (unitText == "m") {
      unit = 60'000'000'000ULL;
    } else if (unitText == "h") {
      unit = 3'600'000'000'000ULL;
    } else {
      return fail("time: unknown unit " + timeQuote(unitText) + " in duration " + timeQuote(orig));
    }
    if (v > kLimit / unit) return invalid();
    v *= unit;
    if (f > 0) {
      // A double is exact enough here: the fraction of the largest unit stays below 2^53 ns.
      v += static_cast<uint64_t>(static_cast<double>(f) * (static_cast<double>(unit) / scale));
      if (v > kLimit) return invalid();
    }
    total += v;
    if (total > kLimit) return invalid();
  }
  // Unsigned negation maps a total of exactly 2^63 to the most negative int64.
  if (neg) return std::chrono::nanoseconds(static_cast<int64_t>(-total));
  if (total > kLimit - 1) return invalid();
  return std::chrono::nanoseconds(static_cast<int64_t>(total));
}

std::string quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  while (!text.empty()) {
    auto [r, size] = decodeRune(text);
    if (size == 1 && r == kRuneError) {
      appendHexByte(out, static_cast<unsigned char>(text[0]));
      text.remove_prefix(1);
      continue;
    }
    text.remove_prefix(static_cast<size_t>(size));
    if (r == '"' || r == '\\') {
      out += '\\';
      out += static_cast<char>(r);
      continue;
    }
    if (isPrint(r)) {
      appendRune(out, r);
      continue;
    }
    if (r < ' ' || r == 0x7F) {
      appendControlEscape(out, static_cast<unsigned char>(r));
    } else if (r < 0x10000) {
      out += fmt::format("\\u{:04x}", static_cast<uint32_t>(r));
    } else {
      out += fmt::format("\\U{:08x}", static_cast<uint32_t>(r));
    }
  }
  out += '"';
  return out;
}

// Items are joined by single spaces inside brackets with no quoting, e.g. {"a","b"} becomes "[a
// b]".
std::string formatList(const std::vector<std::string>& items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ' ';
    out += items[i];
  }
  out += ']';
  return out;
}

// std::map iterates in key order, so {b:2, a:1} becomes "map[a:1 b:2]".
std::string formatMap(const std::map<std::string, std::string>& items) {
  std::string out = "map[";
  bool first = true;
  for (const auto& [k, v] : items) {
    if (!first) out += ' ';
    first = false;
    out += k;
    out += ':';
    out += v;
  }
  out += ']';
  return out;
}

std::string formatBool(bool b) { return b ? "true" : "false"; }

// 'e' always uses the exponent form, 'g' chooses by exponent, and any other format writes plain
// decimals. The exponent has at least two digits. Example: 1234567 under 'g' has exponent 6, so it
// becomes "1.234567e+06". 0.00012 has digits "12" and dp -3, so it becomes "0.00012".
std::string shortestFloat(double f, char format) {
  if (!std::isfinite(f)) return specialFloat(f);
  Digits d = shortestDigits(f);
  const int nd = static_cast<int>(d.digits.size());
  const int exp = d.dp - 1;
  std::string out = d.neg ? "-" : "";
  // Shortest 'g' switches to the exponent form outside [1e-4, 1e6).
  bool expForm = format == 'e' || (format == 'g' && (exp < -4 || exp >= 6));
  if (expForm) {
    out += d.digits[0];
    if (nd > 1) {
      out += '.';
      out.append(d.digits, 1, std::string::npos);
    }
    out += exp < 0 ? "e-" : "e+";
    int a = exp < 0 ? -exp : exp;
    if (a < 10) out += '0';
    out += std::to_string(a);
    return out;
  }
  if (d.dp > 0) {
    // Positions past the digits are zeros, so digits "1" with dp 3 write "100".
    for (int i = 0; i < d.dp; ++i) out += i < nd ? d.digits[i] : '0';
  } else {
    out += '0';
  }
  int decimals = nd - d.dp;
  if (decimals > 0) {
    out += '.';
    for (int i = 0; i < decimals; ++i) {
      int idx = d.dp + i;
      out += (idx >= 0 && idx < nd) ? d.digits[idx] : '0';
    }
  }
  return out;
}

std::string formatFloat(double f) { return shortestFloat(f); }

// Accepts base 10 only, with an optional sign. Example: "9223372036854775808" is out of range, but
// with a leading '-' it fits.
Result<std::int64_t> parseInt(std::string_view text) {
  auto bad = [&](std::string_view why) {
    return fail(fmt::format("strconv.ParseInt: parsing {}: {}", quote(text), why));
  };
  std::string_view digits = text;
  bool neg = false;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
    neg = digits[0] == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return bad("invalid syntax");
  // Accumulated as a magnitude so that the most negative value fits.
  std::uint64_t n = 0;
  const std::uint64_t limit = neg ? std::uint64_t{1} << 63 : (std::uint64_t{1} << 63) - 1;
  for (char c : digits) {
    if (c < '0' || c > '9') return bad("invalid syntax");
    std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    // This is n*10 + d > limit rearranged so that it cannot overflow.
    if (n > (limit - d) / 10) return bad("value out of range");
    n = n * 10 + d;
  }
  // Unsigned 0 - n wraps to the two's complement bits of the negative value.
  if (neg) return static_cast<std::int64_t>(0 - n);
  return static_cast<std::int64_t>(n);
}

std::string formatFloatPrec(double f, int prec) {
  if (!std::isfinite(f)) return specialFloat(f);
  if (prec < 0) prec = 0;
  // Fixed notation with prec decimals. A negative prec is treated as 0.
  return fmt::format("{:.{}f}", f, prec);
}

// nearbyint rounds in the current rounding mode, which is to nearest with ties to even by default.
// Example: 0.125 with 2 decimals scales to 12.5, rounds to 12 and gives 0.12. With -2 decimals,
// 1250 gives 1200. If scaling overflows, x is returned unchanged.
double roundHalfEven(double x, int decimals) {
  if (!std::isfinite(x)) return x;
  if (decimals == 0) return std::nearbyint(x);
  double p = std::pow(10.0, std::abs(decimals));
  if (decimals > 0) {
    double scaled = x * p;
    if (!std::isfinite(scaled)) return x;
    return std::nearbyint(scaled) / p;
  }
  return std::nearbyint(x / p) * p;
}

std::int64_t roundHalfEvenInt(double x) {
  if (std::isnan(x)) return 0;
  double r = std::nearbyint(x);
  // 2^63 is exact as a double, so r >= kMax catches every value beyond int64's maximum, while
  // -2^63 itself still converts.
  constexpr double kMax = 9223372036854775808.0;  // 2^63
  if (r >= kMax) return std::numeric_limits<std::int64_t>::max();
  if (r < -kMax) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(r);
}

namespace {

struct Broken {
  std::tm tm{};
  // Only breakDown's local branch sets this, so UTC times keep offset 0.
  long offset = 0;  // seconds east of UTC
  long nanos = 0;
};

Broken breakDown(TimePoint t, bool utc) {
  // floor keeps nanos non-negative for times before 1970.
  auto secs = std::chrono::floor<std::chrono::seconds>(t);
  Broken b;
  b.nanos = static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(t - secs).count());
  std::time_t tt = static_cast<std::time_t>(secs.time_since_epoch().count());
  if (utc) {
    gmtime_r(&tt, &b.tm);
  } else {
    localtime_r(&tt, &b.tm);
    b.offset = b.tm.tm_gmtoff;
  }
  return b;
}

// Writes the fraction only when asked and nonzero, trimmed of trailing zeros: 500,000,000 ns gives
// ".5". A zero offset prints "Z" even for a local zone at UTC. Seconds of an offset are dropped:
// 19800 gives "+05:30".
std::string formatBroken(const Broken& b, bool withFraction) {
  std::string out = fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}", b.tm.tm_year + 1900,
                                b.tm.tm_mon + 1, b.tm.tm_mday, b.tm.tm_hour, b.tm.tm_min, b.tm.tm_sec);
  if (withFraction && b.nanos > 0) {
    std::string frac = fmt::format("{:09d}", b.nanos);
    while (frac.back() == '0') frac.pop_back();
    out += '.';
    out += frac;
  }
  if (b.offset == 0) {
    out += 'Z';
  } else {
    long minutes = b.offset / 60;
    out += minutes < 0 ? '-' : '+';
    if (minutes < 0) minutes = -minutes;
    out += fmt::format("{:02d}:{:02d}", minutes / 60, minutes % 60);
  }
  return out;
}

}  // namespace

std::string formatRFC3339(TimePoint t, bool utc) { return formatBroken(breakDown(t, utc), false); }

std::string formatRFC3339Nano(TimePoint t, bool utc) { return formatBroken(breakDown(t, utc), true); }

// Parses Go's RFC3339 layout into a UTC time point. The hour takes one or two digits and every
// other field a fixed width. An offset is subtracted, so "+05:30" moves the time 19800 seconds
// earlier.
Result<TimePoint> parseRFC3339(std::string_view text) {
  constexpr std::string_view kLayout = "2006-01-02T15:04:05Z07:00";
  const std::string_view orig = text;
  std::string_view s = text;
  auto cannot = [&](std::string_view elem) {
    return fail(fmt::format("parsing time {} as {}: cannot parse {} as {}", timeQuote(orig),
                            timeQuote(kLayout), timeQuote(s), timeQuote(elem)));
  };
  auto outOfRange = [&](std::string_view what) {
    return fail(fmt::format("parsing time {}: {} out of range", timeQuote(orig), what));
  };
  auto isDigit = [&](size_t i) { return i < s.size() && s[i] >= '0' && s[i] <= '9'; };
  // Reads exactly `width` digits, or 1-2 digits when width is 0.
  auto number = [&](int width) -> std::optional<int> {
    int n = 0;
    size_t len = 0;
    size_t max = width == 0 ? 2 : static_cast<size_t>(width);
    while (len < max && isDigit(len)) n = n * 10 + (s[len++] - '0');
    if (len == 0 || (width != 0 && len != static_cast<size_t>(width))) return std::nullopt;
    s.remove_prefix(len);
    return n;
  };
  auto literal = [&](char c) {
    if (s.empty() || s[0] != c) return false;
    s.remove_prefix(1);
    return true;
  };

  auto year = number(4);
  if (!year) return cannot("2006");
  if (!literal('-')) return cannot("-");
  auto month = number(2);
  if (!month) return cannot("01");
  if (*month < 1 || *month > 12) return outOfRange("month");
  if (!literal('-')) return cannot("-");
  auto day = number(2);
  if (!day) return cannot("02");
  if (!literal('T')) return cannot("T");
  auto hour = number(0);
  if (!hour) return cannot("15");
  if (*hour >= 24) return outOfRange("hour");
  if (!literal(':')) return cannot(":");
  auto minute = number(2);
  if (!minute) return cannot("04");
  if (*minute >= 60) return outOfRange("minute");
  if (!literal(':')) return cannot(":");
  auto second = number(2);
  if (!second) return cannot("05");
  if (*second >= 60) return outOfRange("second");

  long nanos = 0;
  // The fraction may start with '.' or ',' but needs a digit after it. Digits past the ninth are
  // consumed and ignored.
  if (s.size() >= 2 && (s[0] == '.' || s[0] == ',') && isDigit(1)) {
    s.remove_prefix(1);
    int digits = 0;
    while (isDigit(0)) {
      if (digits < 9) {
        nanos = nanos * 10 + (s[0] - '0');
        ++digits;
      }
      s.remove_prefix(1);
    }
    // Pads to nanoseconds: ".5" gives 5, then 500,000,000.
    for (; digits < 9; ++digits) nanos *= 10;
  }

  long offset = 0;
  if (!s.empty() && s[0] == 'Z') {
    s.remove_prefix(1);
  } else {
    auto two = [](std::string_view v) -> std::optional<int> {
      if (v.size() != 2 || v[0] < '0' || v[0] > '9' || v[1] < '0' || v[1] > '9') return std::nullopt;
      return (v[0] - '0') * 10 + (v[1] - '0');
    };
    std::optional<int> zh, zm;
    // The size check comes first so that indexing s[3] stays inside the text.
    if (s.size() >= 6 && (s[0] == '+' || s[0] == '-') && s[3] == ':') {
      zh = two(s.substr(1, 2));
      zm = two(s.substr(4, 2));
    }
    if (!zh || !zm) return cannot("Z07:00");
    // An offset hour of up to 24 and a minute of up to 60 are accepted.
    if (*zh > 24) return outOfRange("time zone offset hour");
    if (*zm > 60) return outOfRange("time zone offset minute");
    bool west = s[0] == '-';
    s.remove_prefix(6);
    offset = (*zh * 60L + *zm) * 60L;
    if (west) offset = -offset;
  }
  if (!s.empty()) return fail(fmt::format("parsing time {}: extra text: {}", timeQuote(orig), timeQuote(s)));

  // Times are kept in nanoseconds since 1970, which reach only from 1678 to 2262; a
  // year outside that would wrap around to a wrong time instead of failing.
  if (*year < 1678 || *year > 2261) return outOfRange("year");
  using namespace std::chrono;
  year_month_day ymd{std::chrono::year(*year), std::chrono::month(static_cast<unsigned>(*month)),
                     std::chrono::day(static_cast<unsigned>(*day))};
  // year_month_day::ok rejects days past the month's end, such as February 29 in a non-leap year.
  if (*day < 1 || !ymd.ok()) return outOfRange("day");
  auto t = sys_days(ymd) + hours(*hour) + minutes(*minute) + seconds(*second) + nanoseconds(nanos) -
           seconds(offset);
  return time_point_cast<system_clock::duration>(t);
}

std::string formatLocalTime(TimePoint t, const char* strftimeFormat) {
  // Sub-second parts are dropped before conversion to the local calendar.
  std::time_t tt = std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(t));
  std::tm tm{};
  localtime_r(&tt, &tm);
  char buf[256];
  // strftime returns 0 when the result does not fit in 256 bytes, which gives "".
  size_t n = std::strftime(buf, sizeof buf, strftimeFormat, &tm);
  return std::string(buf, n);
}

}  // namespace brisko::gotext
