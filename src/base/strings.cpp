#include "base/strings.h"

#include "base/gotext.h"

namespace brisko {

std::string_view trimSpace(std::string_view s) {
  constexpr std::string_view kSpace = " \t\n\v\f\r";
  size_t b = s.find_first_not_of(kSpace);
  if (b == std::string_view::npos) return {};
  size_t e = s.find_last_not_of(kSpace);
  return s.substr(b, e - b + 1);
}

std::string shellQuote(std::string_view s) {
  auto safe = [](unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '/' || c == '@' || c == ':' || c == '=' || c == '+' || c == '-';
  };
  bool plain = !s.empty();
  for (unsigned char c : s) plain = plain && safe(c);
  if (plain) return std::string(s);
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  out += '\'';
  return out;
}

std::string toValidUTF8(std::string_view s, bool* replaced) {
  std::string out;
  out.reserve(s.size());
  bool changed = false;
  while (!s.empty()) {
    gotext::DecodedRune r = gotext::decodeRune(s);
    size_t n = r.size > 0 ? static_cast<size_t>(r.size) : 1;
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
    switch (c) {
      case '\a': out += "\\a"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\v': out += "\\v"; break;
      default:
        out += "\\x";
        out += kHex[c >> 4];
        out += kHex[c & 0xf];
    }
  }
  return out;
}

void TailBuffer::append(std::string_view s) {
  if (limit_ > 0 && s.size() >= limit_) {
    buf_.assign(s.substr(s.size() - limit_));
    return;
  }
  buf_.append(s);
  // Trimming only once twice the limit is reached keeps the cost of erasing amortised.
  if (limit_ > 0 && buf_.size() > 2 * limit_) buf_.erase(0, buf_.size() - limit_);
}

std::string TailBuffer::take() {
  if (limit_ > 0 && buf_.size() > limit_) buf_.erase(0, buf_.size() - limit_);
  std::string out;
  out.swap(buf_);
  return out;
}

}  // namespace brisko
