/*
 * Text helpers, built around two scanners, spaceAt and runeLen, that step through UTF-8 one
 * character at a time. Trimming, field splitting and first-field extraction treat any Unicode
 * white space as a separator. Case mapping is ASCII-only except lowerUnicode, which uses a table
 * of runs. Other helpers split and join, quote for the shell, repair and cut UTF-8, escape or
 * strip terminal control sequences, and keep the tail of growing output. stripControls repairs the
 * text with toValidUTF8 first, so its byte tests for two-byte C1 controls only ever see valid
 * encodings.
 */
#include "base/strings.h"

#include <algorithm>

#include "base/gotext.h"
#include "base/unicode_lower_table.h"

namespace brisko {

// Only ASCII white space is removed; an empty or all-space input gives an empty view.
std::string_view trimSpace(std::string_view s) {
  constexpr std::string_view kSpace = " \t\n\v\f\r";
  size_t b = s.find_first_not_of(kSpace);
  if (b == std::string_view::npos) return {};
  size_t e = s.find_last_not_of(kSpace);
  return s.substr(b, e - b + 1);
}

bool isSpaceRune(char32_t r) {
  switch (r) {
    case ' ': case '\t': case '\n': case '\v': case '\f': case '\r':
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return r >= 0x2000 && r <= 0x200A;
  }
}

namespace {

// The byte length of the white-space character at the start of s, 0 when there is none.
size_t spaceAt(std::string_view s) {
  if (s.empty()) return 0;
  auto c = static_cast<unsigned char>(s[0]);
  // An ASCII byte is tested directly; a decoded character is tested only when it is not a lone
  // invalid byte, so such a byte counts as part of a word.
  if (c < 0x80) return isSpaceRune(c) ? 1 : 0;
  gotext::DecodedRune d = gotext::decodeRune(s);
  if (d.rune == gotext::kRuneError && d.size <= 1) return 0;
  return isSpaceRune(d.rune) ? static_cast<size_t>(d.size) : 0;
}

// The byte length of the character at the start of s; an invalid byte counts alone.
size_t runeLen(std::string_view s) {
  gotext::DecodedRune d = gotext::decodeRune(s);
  // Always at least 1, so every scan that adds it moves forward even over a truncated or invalid
  // sequence.
  return d.size > 0 ? static_cast<size_t>(d.size) : 1;
}

char lowerByte(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
char upperByte(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

std::string_view trimUnicodeSpace(std::string_view s) {
  while (size_t n = spaceAt(s)) s.remove_prefix(n);
  // From the end: the end of the last character that is not white space.
  size_t end = 0;
  // Scanned forward because a character's start cannot be found from its last byte; end is the
  // byte after the last non-space character, e.g. "ab" then U+3000 (5 bytes) gives end 2.
  for (size_t i = 0; i < s.size();) {
    if (size_t n = spaceAt(s.substr(i))) {
      i += n;
    } else {
      i += runeLen(s.substr(i));
      end = i;
    }
  }
  return s.substr(0, end);
}

// Leading, trailing and repeated white space produce no empty fields; an empty or all-space input
// gives an empty vector.
std::vector<std::string> fields(std::string_view s) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < s.size()) {
    if (size_t n = spaceAt(s.substr(i))) {
      i += n;
      continue;
    }
    size_t b = i;
    while (i < s.size() && spaceAt(s.substr(i)) == 0) i += runeLen(s.substr(i));
    out.emplace_back(s.substr(b, i - b));
  }
  return out;
}

// For example "  a \t b " becomes "a b".
std::string collapseSpace(std::string_view s) { return join(fields(s), " "); }

std::string firstField(std::string_view s) {
  while (size_t n = spaceAt(s)) s.remove_prefix(n);
  size_t i = 0;
  while (i < s.size() && spaceAt(s.substr(i)) == 0) i += runeLen(s.substr(i));
  return std::string(s.substr(0, i));
}

// Only A-Z change; bytes from 0x80 up are untouched, so a UTF-8 sequence stays valid.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = lowerByte(c);
  return out;
}

std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = upperByte(c);
  return out;
}

// Byte lengths must match and only ASCII letters fold, so two non-ASCII letters differing in case
// compare unequal.
bool equalFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (lowerByte(a[i]) != lowerByte(b[i])) return false;
  }
  return true;
}

namespace {

char32_t lowerRune(char32_t r) {
  const auto runs = unicode::lowerRuns();
  // The runs must be sorted by hi; this finds the first run whose hi is not below r, and r is
  // lowered only if it also lies at or after that run's lo.
  auto it = std::lower_bound(runs.begin(), runs.end(), r,
                             [](const unicode::LowerRun& run, char32_t c) { return run.hi < c; });
  if (it == runs.end() || r < it->lo) return r;
  // A run with step 0 maps only its lo; otherwise only every step-th rune from lo maps, so with
  // step 2 lo and lo+2 change but lo+1 does not.
  if (it->step == 0 ? r != it->lo : (r - it->lo) % it->step != 0) return r;
  return static_cast<char32_t>(static_cast<std::int32_t>(r) + it->delta);
}

}  // namespace

std::string lowerUnicode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  while (!s.empty()) {
    const auto c = static_cast<unsigned char>(s[0]);
    if (c < 0x80) {
      out += lowerByte(static_cast<char>(c));
      s.remove_prefix(1);
      continue;
    }
    gotext::DecodedRune d = gotext::decodeRune(s);
    gotext::appendRune(out, lowerRune(d.rune));  // an invalid byte decodes as U+FFFD
    s.remove_prefix(d.size > 0 ? static_cast<size_t>(d.size) : 1);
  }
  return out;
}

std::string join(std::span<const std::string> items, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += sep;
    out += items[i];
  }
  return out;
}

// No limit on pieces, so "a::b" gives "a", "" and "b".
std::vector<std::string> split(std::string_view s, char sep) { return splitN(s, sep, std::string_view::npos); }

// Items empty after trimming are dropped: " a, ,b" gives "a" and "b".
std::vector<std::string> splitCSV(std::string_view s) {
  std::vector<std::string> out;
  for (const std::string& item : split(s, ',')) {
    std::string_view t = trimUnicodeSpace(item);
    if (!t.empty()) out.emplace_back(t);
  }
  return out;
}

// n caps the number of pieces and the last one keeps the rest: "a:b:c" with n 2 gives "a" and
// "b:c"; n 0 or 1 returns s whole, and an empty s gives one empty piece.
std::vector<std::string> splitN(std::string_view s, char sep, size_t n) {
  std::vector<std::string> out;
  size_t start = 0;
  while (out.size() + 1 < n) {
    size_t p = s.find(sep, start);
    if (p == std::string_view::npos) break;
    out.emplace_back(s.substr(start, p - start));
    start = p + 1;
  }
  out.emplace_back(s.substr(start));
  return out;
}

// Splits on '\n' only, so a '\r' stays at a line's end; a trailing newline yields an empty last
// element.
std::vector<std::string_view> splitLines(std::string_view s) {
  std::vector<std::string_view> out;
  size_t start = 0;
  for (;;) {
    size_t p = s.find('\n', start);
    if (p == std::string_view::npos) {
      out.push_back(s.substr(start));
      return out;
    }
    out.push_back(s.substr(start, p - start));
    start = p + 1;
  }
}

std::string shellQuote(std::string_view s) {
  auto safe = [](unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '/' || c == '@' || c == ':' || c == '=' || c == '+' || c == '-';
  };
  // An empty string is never plain, so it comes out as two quotes.
  bool plain = !s.empty();
  for (unsigned char c : s) plain = plain && safe(c);
  if (plain) return std::string(s);
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') {
      // A quote closes the quoted text, adds an escaped quote and reopens it: it's becomes
      // 'it'\''s'.
      out += "'\\''";
    } else {
      out += c;
    }
  }
  out += '\'';
  return out;
}

// A letter or underscore first, then letters, digits and underscores only.
bool isShellName(std::string_view name) {
  auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; };
  return !name.empty() && letter(name.front()) &&
         std::all_of(name.begin(), name.end(), [&](char c) { return letter(c) || (c >= '0' && c <= '9'); });
}

std::string toValidUTF8(std::string_view s, bool* replaced) {
  std::string out;
  out.reserve(s.size());
  bool changed = false;
  while (!s.empty()) {
    gotext::DecodedRune r = gotext::decodeRune(s);
    size_t n = r.size > 0 ? static_cast<size_t>(r.size) : 1;
    // Only a lone invalid byte is replaced, each one separately; a genuine U+FFFD in the input is
    // three bytes and is copied unchanged.
    if (r.rune == gotext::kRuneError && n == 1) {
      out += "\xEF\xBF\xBD";
      changed = true;
    } else {
      out.append(s.substr(0, n));
    }
    s.remove_prefix(n);
  }
  if (replaced) *replaced = changed;
  return out;
}

std::string escapeControls(std::string_view s, std::string_view keep) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    // 0xc2 is held back because it may be the first byte of a two-byte C1 control.
    if (c >= 0x20 && c != 0x7f && c != 0xc2) {
      out += static_cast<char>(c);
      continue;
    }
    if (keep.find(static_cast<char>(c)) != std::string_view::npos) {
      out += static_cast<char>(c);
      continue;
    }
    if (c == 0xc2) {  // U+0080-U+009F: 0xc2 followed by 0x80-0x9f
      const auto next = i + 1 < s.size() ? static_cast<unsigned char>(s[i + 1]) : 0;
      if (next >= 0x80 && next <= 0x9f) {
        out += "\\u00";
        out += kHex[next >> 4];
        out += kHex[next & 0xf];
        ++i;
      } else {
        out += static_cast<char>(c);
      }
      continue;
    }
    gotext::appendControlEscape(out, c);
  }
  return out;
}

namespace {

constexpr unsigned char kEsc = 0x1b;

// The C1 control at s[i] (encoded as 0xc2 0x80-0x9f), or 0.
unsigned char c1At(std::string_view s, size_t i) {
  if (static_cast<unsigned char>(s[i]) != 0xc2 || i + 1 >= s.size()) return 0;
  const auto next = static_cast<unsigned char>(s[i + 1]);
  return next >= 0x80 && next <= 0x9f ? next : 0;
}

// Past the parameters, intermediates and final byte of a control sequence whose body
// starts at i; a byte out of place ends it there, as a terminal would.
size_t skipCSI(std::string_view s, size_t i) {
  while (i < s.size() && s[i] >= 0x30 && s[i] <= 0x3f) ++i;
  while (i < s.size() && s[i] >= 0x20 && s[i] <= 0x2f) ++i;
  // A final byte ends the sequence: for ESC [ 3 1 m the parameters 3 and 1 are skipped, then m.
  if (i < s.size() && s[i] >= 0x40 && s[i] <= 0x7e) ++i;
  return i;
}

// Past the terminator (BEL, ESC \ or the C1 string terminator) of a string command whose
// body starts at i; to the end when it has none, since a terminal would swallow the rest.
size_t skipString(std::string_view s, size_t i) {
  for (; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c == 0x07) return i + 1;
    if (c == kEsc && i + 1 < s.size() && s[i + 1] == '\\') return i + 2;
    // The C1 string terminator is the two bytes 0xc2 0x9c, so both are skipped.
    if (c1At(s, i) == 0x9c) return i + 2;
  }
  return i;
}

// Past the escape sequence whose ESC is at i.
size_t skipEscape(std::string_view s, size_t i) {
  size_t j = i + 1;
  if (j >= s.size()) return j;
  const char c = s[j];
  if (c == '[') return skipCSI(s, j + 1);
  // These five introduce string commands that run to a terminator; any other escape is
  // intermediates and one final byte.
  if (c == ']' || c == 'P' || c == 'X' || c == '^' || c == '_') return skipString(s, j + 1);
  while (j < s.size() && s[j] >= 0x20 && s[j] <= 0x2f) ++j;  // intermediates, as in ESC ( B
  if (j < s.size() && s[j] >= 0x30 && s[j] <= 0x7e) ++j;
  return j;
}

}  // namespace

std::string stripControls(std::string_view text) {
  const std::string s = toValidUTF8(text);
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    // Newline, tab and printable bytes pass; a 0xc2 that does not begin a C1 control is an
    // ordinary lead byte.
    if (c == '\n' || c == '\t' || (c >= 0x20 && c != 0x7f && c1At(s, i) == 0)) {
      out += s[i++];
      continue;
    }
    if (c == kEsc) {
      i = skipEscape(s, i);
    } else if (const unsigned char c1 = c1At(s, i); c1 == 0x9b) {
      i = skipCSI(s, i + 2);
    } else if (c1 == 0x9d || c1 == 0x90 || c1 == 0x98 || c1 == 0x9e || c1 == 0x9f) {
      i = skipString(s, i + 2);
    } else {
      // Any other C1 control (two bytes) or C0 control byte is dropped alone.
      i += c1 != 0 ? 2 : 1;
    }
  }
  return out;
}

// Cuts before the character that would straddle maxBytes: "a" plus é (61 C3 A9) with maxBytes 2
// stops at the continuation byte A9, backs up to C3 and returns "a".
std::string_view utf8Prefix(std::string_view s, size_t maxBytes) {
  if (s.size() <= maxBytes) return s;
  size_t cut = maxBytes;
  // Back over continuation bytes to the start of the character that straddles the cut.
  while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;
  return s.substr(0, cut);
}

void TailBuffer::append(std::string_view s) {
  // A limit of 0 keeps everything; a piece at least limit_ long replaces the buffer with its own
  // last limit_ bytes.
  if (limit_ > 0 && s.size() >= limit_) {
    buf_.assign(s.substr(s.size() - limit_));
    return;
  }
  buf_.append(s);
  // Trimming only once twice the limit is reached keeps the cost of erasing amortised.
  if (limit_ > 0 && buf_.size() > 2 * limit_) buf_.erase(0, buf_.size() - limit_);
}

std::string TailBuffer::take() {
  // The buffer is cut to its last limit_ bytes, handed over, and left empty.
  if (limit_ > 0 && buf_.size() > limit_) buf_.erase(0, buf_.size() - limit_);
  std::string out;
  out.swap(buf_);
  return out;
}

}  // namespace brisko
