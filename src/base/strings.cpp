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

}  // namespace brisko
