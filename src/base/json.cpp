/*
 * Writes nlohmann values as JSON text and parses JSON text back, matching Go's output and Go's
 * error texts. The writer escapes HTML-significant characters, prints floats in their shortest
 * form and writes binary values as base64. Before parsing, invalid UTF-8 is replaced and nesting
 * depth is checked, and parser exceptions are turned into Go-style offset messages. arrayEntries
 * and rawMembers slice raw entry or member text out of a document without parsing the values,
 * using scan::findUnquoted so that brackets and commas inside strings are ignored.
 */
#include "base/json.h"

#include <openssl/evp.h>

#include <cmath>

#include <fmt/format.h>

#include "base/gotext.h"
#include "base/scan.h"

namespace brisko::json {

namespace {

constexpr char kHex[] = "0123456789abcdef";
// tooDeepAt enforces this limit before the text reaches the recursive parser, so input nested
// deeper than this fails with an error.
constexpr int kMaxDepth = 10000;

void appendQuoted(std::string& out, std::string_view s) {
  out += '"';
  size_t start = 0;  // first byte not yet copied
  size_t i = 0;
  // Copies s[start, i); it must run before any escape is appended so that the output keeps the
  // input's order.
  auto flush = [&] { out.append(s.substr(start, i - start)); };
  while (i < s.size()) {
    auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      bool safe = b >= 0x20 && b != '"' && b != '\\' && b != '<' && b != '>' && b != '&';
      if (safe) {
        ++i;
        continue;
      }
      flush();
      switch (b) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
          out += "\\u00";
          out += kHex[b >> 4];
          out += kHex[b & 0xF];
      }
      // Moving start past the escaped byte keeps the next flush from copying it a second time.
      start = ++i;
      continue;
    }
    auto [r, size] = gotext::decodeRune(s.substr(i));
    // Only a size of 1 marks an invalid byte; a literal U+FFFD in the input decodes with size 3
    // and is copied as it is.
    if (r == gotext::kRuneError && size == 1) {
      flush();
      out += "\\ufffd";
      start = ++i;
      continue;
    }
    // Line and paragraph separators break JavaScript string literals.
    if (r == 0x2028 || r == 0x2029) {
      flush();
      out += r == 0x2028 ? "\\u2028" : "\\u2029";
      i += static_cast<size_t>(size);
      start = i;
      continue;
    }
    i += static_cast<size_t>(size);
  }
  flush();
  out += '"';
}

void appendBase64(std::string& out, const std::vector<std::uint8_t>& bytes) {
  // Base64 of n bytes takes 4*ceil(n/3) characters, and EVP_EncodeBlock also writes a trailing
  // NUL, hence the +1. For example, 4 bytes need 8 characters plus 1. The returned n leaves out
  // the NUL.
  std::string buf(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(buf.data()), bytes.data(),
                          static_cast<int>(bytes.size()));
  out += '"';
  out.append(buf.data(), static_cast<size_t>(n));
  out += '"';
}

// Indents two spaces per level; with Indent::none nothing is written, so compact output has no
// whitespace at all.
void newline(std::string& out, Indent indent, int depth) {
  if (indent == Indent::none) return;
  out += '\n';
  out.append(static_cast<size_t>(depth) * 2, ' ');
}

// Recurses over the value. Empty containers print as [] or {} with no line breaks. Object keys
// come out in the container's iteration order: sorted for nlohmann::json and insertion order for
// ordered_json.
template <class J>
void write(std::string& out, const J& v, Indent indent, int depth) {
  using nlohmann::detail::value_t;
  switch (v.type()) {
    case value_t::null:
    case value_t::discarded:
      out += "null";
      return;
    case value_t::boolean:
      out += v.template get<bool>() ? "true" : "false";
      return;
    case value_t::number_integer:
      out += fmt::format("{}", v.template get<std::int64_t>());
      return;
    case value_t::number_unsigned:
      out += fmt::format("{}", v.template get<std::uint64_t>());
      return;
    case value_t::number_float: {
      double d = v.template get<double>();
      // NaN and the infinities have no JSON form, so they are written as null.
      out += std::isfinite(d) ? formatNumber(d) : "null";
      return;
    }
    case value_t::string:
      appendQuoted(out, v.template get_ref<const std::string&>());
      return;
    case value_t::binary:
      appendBase64(out, v.get_binary());
      return;
    case value_t::array: {
      if (v.empty()) {
        out += "[]";
        return;
      }
      out += '[';
      bool first = true;
      for (const auto& e : v) {
        if (!first) out += ',';
        first = false;
        newline(out, indent, depth + 1);
        write(out, e, indent, depth + 1);
      }
      newline(out, indent, depth);
      out += ']';
      return;
    }
    case value_t::object: {
      if (v.empty()) {
        out += "{}";
        return;
      }
      out += '{';
      bool first = true;
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (!first) out += ',';
        first = false;
        newline(out, indent, depth + 1);
        appendQuoted(out, it.key());
        out += indent == Indent::none ? ":" : ": ";
        write(out, it.value(), indent, depth + 1);
      }
      newline(out, indent, depth);
      out += '}';
      return;
    }
  }
}

// Go's decoder reads invalid UTF-8 as U+FFFD; nlohmann refuses it, so replace first.
// Returns an empty string when the text is already valid (the common case).
std::string replaceInvalidUtf8(std::string_view text) {
  // The first pass only looks for the first invalid byte, so valid text is never copied.
  size_t i = 0;
  while (i < text.size()) {
    auto [r, size] = gotext::decodeRune(text.substr(i));
    if (r == gotext::kRuneError && size == 1) break;
    i += static_cast<size_t>(size);
  }
  // An empty result can mean "valid" because any repaired string holds at least one three-byte
  // replacement. Empty input also lands here, and the caller then falls back to the original text,
  // which is the same.
  if (i == text.size()) return {};
  // The second pass copies the valid prefix, then replaces each invalid byte with the UTF-8
  // encoding of U+FFFD.
  std::string out(text.substr(0, i));
  while (i < text.size()) {
    auto [r, size] = gotext::decodeRune(text.substr(i));
    if (r == gotext::kRuneError && size == 1) {
      out += "\xEF\xBF\xBD";
    } else {
      out.append(text.substr(i, static_cast<size_t>(size)));
    }
    i += static_cast<size_t>(size);
  }
  return out;
}

// The offset of the first bracket nested deeper than kMaxDepth, or npos.
size_t tooDeepAt(std::string_view text) {
  // Counts only brackets outside string literals and does not check that closers match openers;
  // the parser reports mismatches. With 10001 leading '[' the result is offset 10000.
  int depth = 0;
  for (size_t i = scan::findUnquoted(text, 0, "[]{}"); i != std::string_view::npos;
       i = scan::findUnquoted(text, i + 1, "[]{}")) {
    if (text[i] == '[' || text[i] == '{') {
      if (++depth > kMaxDepth) return i;
    } else {
      --depth;
    }
  }
  return std::string_view::npos;
}

// Go's form of a character in a syntax error: 'x', '\'' or '"'.
std::string quoteChar(std::string_view at) {
  // Requires a non-empty `at`; the callers only pass offsets inside the input. gotext::quote's
  // surrounding double quotes are stripped and replaced by single ones, so a newline becomes '\n'.
  if (at[0] == '\'') return "'\\''";
  if (at[0] == '"') return "'\"'";
  auto [r, size] = gotext::decodeRune(at);
  std::string q = gotext::quote(at.substr(0, static_cast<size_t>(size)));
  return "'" + q.substr(1, q.size() - 2) + "'";
}

template <class J>
Result<J> parseAs(std::string_view text) {
  // Offsets in later errors count within the repaired text, which grows by two bytes for each
  // replaced byte.
  std::string fixed = replaceInvalidUtf8(text);
  std::string_view input = fixed.empty() ? text : std::string_view(fixed);
  if (size_t at = tooDeepAt(input); at != std::string_view::npos) {
    return fail(fmt::format("invalid character {} exceeded max depth at offset {}", quoteChar(input.substr(at)), at));
  }
  try {
    J value = J::parse(input.begin(), input.end());
    // nlohmann reads a NUL byte as the end of the input and ignores what follows it. Inside
    // a value it is refused already; after one it is text after the value, as in Go.
    if (size_t at = input.find('\0'); at != std::string_view::npos) {
      return fail(fmt::format("invalid character {} at offset {}", quoteChar(input.substr(at)), at));
    }
    return value;
  } catch (const nlohmann::json::parse_error& e) {
    // e.byte counts from 1 and points at the character that could not be read.
    if (e.byte == 0 || e.byte > input.size()) return fail("unexpected end of JSON input");
    size_t at = e.byte - 1;
    return fail(fmt::format("invalid character {} at offset {}", quoteChar(input.substr(at)), at));
  } catch (const nlohmann::json::out_of_range&) {
    return fail("json: number out of range");
  } catch (const std::exception& e) {
    return fail(std::string("json: ") + e.what());
  }
}

}  // namespace

std::string quoteString(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  appendQuoted(out, text);
  return out;
}

std::string formatNumber(double value) {
  double a = std::fabs(value);
  // 0 and magnitudes in [1e-6, 1e21) print in plain decimal; everything else, 1e21 included, uses
  // exponent form.
  if (a == 0 || (a >= 1e-6 && a < 1e21)) return gotext::shortestFloat(value, 'f');
  // Exponent form, written like Go: at least two exponent digits, except that a
  // negative exponent loses its leading zero (1e-07 becomes 1e-7).
  std::string s = gotext::shortestFloat(value, 'e');
  size_t n = s.size();
  // Only a two-digit negative exponent starting with a zero matches here. For example "1e-07"
  // loses the zero at n-2, while "1e+21" and "1e-100" stay as they are.
  if (n >= 4 && s[n - 4] == 'e' && s[n - 3] == '-' && s[n - 2] == '0') s.erase(n - 2, 1);
  return s;
}

std::string dump(const nlohmann::json& value, Indent indent) {
  std::string out;
  write(out, value, indent, 0);
  return out;
}

std::string dump(const nlohmann::ordered_json& value, Indent indent) {
  std::string out;
  write(out, value, indent, 0);
  return out;
}

// Builds the text Go prints for a decoded value: null as <nil>, arrays space-separated in brackets
// and objects as map[key:value]. Every number goes through double, so integers beyond 2^53 lose
// precision. Binary values fall through to "[]".
std::string valueText(const nlohmann::json& value) {
  using nlohmann::detail::value_t;
  switch (value.type()) {
    case value_t::null:
    case value_t::discarded: return "<nil>";
    case value_t::boolean: return gotext::formatBool(value.get<bool>());
    case value_t::number_integer:
    case value_t::number_unsigned:
    case value_t::number_float: return gotext::formatFloat(value.get<double>());
    case value_t::string: return value.get_ref<const std::string&>();
    case value_t::binary: break;
    case value_t::array: {
      std::string out = "[";
      for (size_t i = 0; i < value.size(); ++i) {
        if (i > 0) out += ' ';
        out += valueText(value[i]);
      }
      return out + "]";
    }
    case value_t::object: {
      std::string out = "map[";  // nlohmann::json keeps its keys sorted
      bool first = true;
      for (auto it = value.begin(); it != value.end(); ++it) {
        if (!first) out += ' ';
        first = false;
        out += it.key() + ":" + valueText(it.value());
      }
      return out + "]";
    }
  }
  return "[]";
}

// Turns integer and unsigned numbers into doubles at every depth. For objects the loop visits the
// values, so keys are left alone.
nlohmann::json numbersAsDoubles(nlohmann::json value) {
  if (value.is_number_integer()) return value.get<double>();  // unsigned ones included
  if (value.is_structured()) {
    for (auto& item : value) item = numbersAsDoubles(std::move(item));
  }
  return value;
}

Result<nlohmann::json> parse(std::string_view text) { return parseAs<nlohmann::json>(text); }

Result<nlohmann::ordered_json> parseOrdered(std::string_view text) {
  return parseAs<nlohmann::ordered_json>(text);
}

namespace {

// Skips only the four JSON whitespace bytes.
size_t skipSpace(std::string_view t, size_t i) {
  while (i < t.size() && (t[i] == ' ' || t[i] == '\t' || t[i] == '\n' || t[i] == '\r')) ++i;
  return i;
}

// The offset just past the value that starts at t[i].
size_t valueEnd(std::string_view t, size_t i) {
  if (t[i] == '"') return scan::quotedEnd(t, i);
  if (t[i] == '[' || t[i] == '{') {
    int depth = 0;
    for (size_t j = i; j != std::string_view::npos; j = scan::findUnquoted(t, j + 1, "[]{}")) {
      if (t[j] == '[' || t[j] == '{') {
        ++depth;
      } else if (--depth == 0) {
        return j + 1;
      }
    }
    return t.size();
  }
  while (i < t.size() && std::string_view(",]} \t\n\r").find(t[i]) == std::string_view::npos) ++i;
  return i;
}

std::string_view trimJsonSpace(std::string_view t) {
  const size_t b = skipSpace(t, 0);
  size_t e = t.size();
  while (e > b && (t[e - 1] == ' ' || t[e - 1] == '\t' || t[e - 1] == '\n' || t[e - 1] == '\r')) --e;
  return t.substr(b, e - b);
}

}  // namespace

// Returns views into `text`, valid only while `text` lives. "[1, {\"a\":[2,3]}, \"x,y\"]" gives 1,
// {"a":[2,3]} and "x,y". Commas inside strings and nested containers do not split entries, and an
// empty entry or anything after the closing bracket gives nullopt.
std::optional<std::vector<std::string_view>> arrayEntries(std::string_view text) {
  std::vector<std::string_view> out;
  const size_t open = skipSpace(text, 0);
  // A top-level null counts as an empty array; "nullx" fails because only whitespace may follow.
  if (text.substr(open, 4) == "null" && skipSpace(text, open + 4) == text.size()) return out;
  if (open == text.size() || text[open] != '[') return std::nullopt;
  // Used as a stack of opener kinds, so "[{]" is refused when ']' meets '{'.
  std::string nested;  // the brackets opened inside the array, not yet closed
  size_t start = open + 1;  // where the current entry's text starts
  for (size_t i = scan::findUnquoted(text, start, "[]{},"); i != std::string_view::npos;
       i = scan::findUnquoted(text, i + 1, "[]{},")) {
    const char c = text[i];
    if (c == '[' || c == '{') {
      nested += c;
    } else if (c == ',') {
      if (!nested.empty()) continue;
      const std::string_view entry = trimJsonSpace(text.substr(start, i - start));
      if (entry.empty()) return std::nullopt;
      out.push_back(entry);
      start = i + 1;
    } else if (!nested.empty()) {
      if (nested.back() != (c == ']' ? '[' : '{')) return std::nullopt;
      nested.pop_back();
    } else {
      // The array's own close: "[]" holds nothing, "[1,]" ends on an empty entry.
      const std::string_view entry = trimJsonSpace(text.substr(start, i - start));
      if (c != ']' || skipSpace(text, i + 1) != text.size()) return std::nullopt;
      if (entry.empty() && !out.empty()) return std::nullopt;
      if (!entry.empty()) out.push_back(entry);
      return out;
    }
  }
  // The array was never closed.
  return std::nullopt;
}

// Reads top-level object members on a best-effort basis: at the first malformed spot it returns
// the members read so far. Keys are decoded through parse so escapes are resolved, and a key that
// does not decode gives "". Duplicate keys stay, in order, and values are raw slices of `t`.
std::vector<RawMember> rawMembers(std::string_view t) {
  std::vector<RawMember> out;
  size_t i = skipSpace(t, 0);
  if (i >= t.size() || t[i] != '{') return out;
  ++i;
  while (true) {
    i = skipSpace(t, i);
    if (i >= t.size() || t[i] != '"') return out;
    const size_t keyEnd = scan::quotedEnd(t, i);
    auto key = parse(t.substr(i, keyEnd - i));
    i = skipSpace(t, keyEnd);
    if (i >= t.size() || t[i] != ':') return out;
    i = skipSpace(t, i + 1);
    if (i >= t.size()) return out;
    const size_t start = i;
    i = valueEnd(t, i);
    out.push_back({key && key->is_string() ? key->get<std::string>() : std::string(), t.substr(start, i - start)});
    i = skipSpace(t, i);
    if (i >= t.size() || t[i] != ',') return out;
    ++i;
  }
}

}  // namespace brisko::json
