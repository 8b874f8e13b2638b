/*
 * Trims white space from both ends of a view and splits text into lines. Both return views into
 * the caller's text, so that text must outlive the results. Trimming checks any byte of 0x80 or
 * more against the fixed table of multi-byte spaces, and stops at the first byte that starts none
 * of them.
 */
#include "intel/text.h"

#include <array>

namespace brisko::intel {

namespace {

// UTF-8 forms of the non-ASCII white-space characters.
constexpr std::array<std::string_view, 19> kWideSpaces = {
    "\xc2\x85",     "\xc2\xa0",     "\xe1\x9a\x80", "\xe2\x80\x80", "\xe2\x80\x81", "\xe2\x80\x82",
    "\xe2\x80\x83", "\xe2\x80\x84", "\xe2\x80\x85", "\xe2\x80\x86", "\xe2\x80\x87", "\xe2\x80\x88",
    "\xe2\x80\x89", "\xe2\x80\x8a", "\xe2\x80\xa8", "\xe2\x80\xa9", "\xe2\x80\xaf", "\xe2\x81\x9f",
    "\xe3\x80\x80",
};

bool asciiSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// Length of the wide space that s starts (front) or ends (back) with; 0 when none.
size_t wideSpaceLen(std::string_view s, bool front) {
  // Only whole byte sequences match, so a space cut in half at the edge of s is not removed.
  auto test = [&](std::string_view w) {
    return s.size() >= w.size() && (front ? s.substr(0, w.size()) == w : s.substr(s.size() - w.size()) == w);
  };
  for (auto w : kWideSpaces) {
    if (test(w)) return w.size();
  }
  return 0;
}

}  // namespace

std::string_view trimSpace(std::string_view s) {
  while (!s.empty()) {
    if (asciiSpace(s.front())) {
      s.remove_prefix(1);
    } else if (static_cast<unsigned char>(s.front()) >= 0x80) {
      size_t n = wideSpaceLen(s, true);
      if (n == 0) break;
      s.remove_prefix(n);
    } else {
      break;
    }
  }
  while (!s.empty()) {
    if (asciiSpace(s.back())) {
      s.remove_suffix(1);
    } else if (static_cast<unsigned char>(s.back()) >= 0x80) {
      size_t n = wideSpaceLen(s, false);
      if (n == 0) break;
      s.remove_suffix(n);
    } else {
      break;
    }
  }
  return s;
}

std::vector<std::string_view> splitLines(std::string_view s) {
  std::vector<std::string_view> out;
  size_t start = 0;
  for (;;) {
    // For example, "a\nb\n" gives "a", "b" and "", and an empty text gives one empty piece.
    size_t p = s.find('\n', start);
    if (p == std::string_view::npos) {
      out.push_back(s.substr(start));
      return out;
    }
    out.push_back(s.substr(start, p - start));
    start = p + 1;
  }
}

}  // namespace brisko::intel
