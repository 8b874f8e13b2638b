#include "base/yaml_scan.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstddef>
#include <vector>

namespace brisko::yaml::detail {

namespace {

bool oneOf(char c, std::string_view set) { return set.find(c) != std::string_view::npos; }

bool isAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Follows yaml-cpp's scanner token by token; each token kind is decided by the characters
// at its start, in the scanner's order of tests.
class FlowScanner {
 public:
  FlowScanner(std::string_view text, int limit) : t_(text), n_(text.size()), limit_(limit) {}

  FlowDepth run() {
    for (;;) {
      skipToNextToken();
      if (stop_ || i_ >= n_) return result_;
      nextToken();
      if (stop_) return result_;
    }
  }

 private:
  struct Indent {
    int col;
    bool seq;
    unsigned id = 0;
    bool invalid = false;  // opened for a potential key that did not become one
  };
  // A token that may still turn out to be a mapping key.
  struct PotentialKey {
    std::size_t flow;
    int line;
    std::size_t pos;
    unsigned indent;  // id of the block indentation it opened, 0 for none
  };

  // ---- characters ----

  bool is(std::size_t k, char c) const { return k < n_ && t_[k] == c; }
  bool blank(std::size_t k) const { return is(k, ' ') || is(k, '\t'); }
  // A line break is "\n" or "\r\n"; a lone "\r" is an ordinary character to yaml-cpp.
  std::size_t breakLen(std::size_t k) const {
    if (is(k, '\n')) return 1;
    if (is(k, '\r') && is(k + 1, '\n')) return 2;
    return 0;
  }
  bool blankOrBreak(std::size_t k) const { return blank(k) || breakLen(k) > 0; }
  bool blankBreakOrEnd(std::size_t k) const { return k >= n_ || blankOrBreak(k); }
  // "#" starts a comment after white space or a line break.
  bool commentAfter(std::size_t k) const {
    if (blank(k)) return is(k + 1, '#');
    std::size_t b = breakLen(k);
    return b > 0 && is(k + b, '#');
  }
  int column() const { return static_cast<int>(i_ - lineStart_); }
  void eatBreak() {
    i_ += breakLen(i_);
    ++line_;
    lineStart_ = i_;
  }
  bool atDocIndicator() const {
    if (column() != 0 || n_ - i_ < 3) return false;
    std::string_view s = t_.substr(i_, 3);
    return (s == "---" || s == "...") && blankBreakOrEnd(i_ + 3);
  }

  // ---- block indentation and potential keys ----

  // Returns the new entry's id, 0 when nothing was opened.
  unsigned pushIndent(int col, bool seq) {
    if (!flows_.empty()) return 0;
    const Indent& top = indents_.back();
    if (col < top.col || (col == top.col && !(seq && !top.seq))) return 0;
    indents_.push_back({col, seq, ++lastIndentId_});
    // Block nesting this deep fails the reader's own depth check; nothing after it is read.
    if (indents_.size() > 2 * static_cast<std::size_t>(limit_) + 2) stop_ = true;
    return lastIndentId_;
  }
  void popIndentsTo(int col, bool blockEntry) {
    if (!flows_.empty()) return;
    while (indents_.size() > 1) {
      const Indent& top = indents_.back();
      if (top.col < col || (top.col == col && !(top.seq && !blockEntry))) break;
      indents_.pop_back();
    }
    while (indents_.size() > 1 && indents_.back().invalid) indents_.pop_back();
  }
  // In block context a potential key opens a mapping at its column, which is what decides
  // how far the next plain scalar's lines must be indented.
  void insertKey() {
    // A potential key left from an earlier line can no longer become one; yaml-cpp lets a
    // new one start (a plain scalar that ran on over lines leaves one behind).
    if (!keys_.empty() && keys_.back().flow == flows_.size() && keys_.back().line != line_) takeKey();
    if (!keyAllowed_ || (!keys_.empty() && keys_.back().flow == flows_.size())) return;
    unsigned indent = pushIndent(column(), false);
    keys_.push_back({flows_.size(), line_, i_, indent});
  }
  // Ends the potential key of this flow level; true when it becomes a key (the value
  // indicator is on its line, within 1024 bytes). A key that does not leaves its
  // indentation entry to be dropped.
  bool takeKey(bool invalidate = false) {
    if (keys_.empty() || keys_.back().flow != flows_.size()) return false;
    PotentialKey k = keys_.back();
    keys_.pop_back();
    bool valid = !invalidate && k.line == line_ && i_ - k.pos <= 1024;
    if (!valid && k.indent > 0) {
      // Ids grow up the stack, so the entry, if still open, is found from the top.
      for (auto it = indents_.rbegin(); it != indents_.rend() && it->id >= k.indent; ++it) {
        if (it->id == k.indent) it->invalid = true;
      }
    }
    return valid;
  }

  // ---- tokens ----

  void skipToNextToken() {
    for (;;) {
      while (blank(i_)) {
        if (flows_.empty() && t_[i_] == '\t') keyAllowed_ = false;
        ++i_;
      }
      if (is(i_, '#')) {
        while (i_ < n_ && breakLen(i_) == 0) ++i_;
      }
      if (breakLen(i_) == 0) return;
      eatBreak();
      takeKey(true);
      if (flows_.empty()) keyAllowed_ = true;
    }
  }

  bool isValue() const {
    if (blankBreakOrEnd(i_ + 1)) return true;
    return !flows_.empty() && (json_ || oneOf(t_[i_ + 1], ",]}"));
  }

  void nextToken() {
    const char c = t_[i_];
    const bool blockEntry = c == '-' && blankBreakOrEnd(i_ + 1);
    popIndentsTo(column(), blockEntry);

    if (column() == 0 && c == '%') {  // a directive takes the line
      if (flows_.empty()) indents_.resize(1);
      keys_.clear();
      keyAllowed_ = false;
      while (i_ < n_ && breakLen(i_) == 0) ++i_;
      return;
    }
    if (atDocIndicator()) {
      if (flows_.empty()) indents_.resize(1);
      keys_.clear();
      keyAllowed_ = false;
      json_ = false;
      i_ += 3;
      return;
    }
    if (c == '[' || c == '{') {
      insertKey();
      flows_.push_back(c);
      const int depth = static_cast<int>(flows_.size());
      if (depth > result_.depth) {
        result_ = {depth, line_};
        if (depth > limit_) stop_ = true;
      }
      keyAllowed_ = true;
      json_ = false;
      ++i_;
      return;
    }
    if (c == ']' || c == '}') {
      // yaml-cpp stops at a closing bracket that matches no open one.
      if (flows_.empty() || flows_.back() != (c == ']' ? '[' : '{')) {
        stop_ = true;
        return;
      }
      takeKey();
      flows_.pop_back();
      keyAllowed_ = false;
      json_ = true;
      ++i_;
      return;
    }
    if (c == ',') {
      if (!flows_.empty()) takeKey();
      keyAllowed_ = true;
      json_ = false;
      ++i_;
      return;
    }
    if (blockEntry) {
      if (!flows_.empty()) {  // "illegal block entry"
        stop_ = true;
        return;
      }
      pushIndent(column(), true);
      keyAllowed_ = true;
      json_ = false;
      ++i_;
      return;
    }
    if (c == '?' && blankOrBreak(i_ + 1)) {
      pushIndent(column(), false);
      keyAllowed_ = flows_.empty();
      ++i_;
      return;
    }
    if (c == ':' && isValue()) {
      if (takeKey()) {
        keyAllowed_ = false;
      } else {
        pushIndent(column(), false);
        keyAllowed_ = flows_.empty();
      }
      json_ = false;
      ++i_;
      return;
    }
    if (c == '&' || c == '*') {
      insertKey();
      keyAllowed_ = false;
      json_ = c == '*';
      scanAnchor();
      return;
    }
    if (c == '!') {
      insertKey();
      keyAllowed_ = false;
      json_ = false;
      scanTag();
      return;
    }
    if (flows_.empty() && (c == '|' || c == '>')) {
      scanBlockScalar();
      keyAllowed_ = true;
      json_ = false;
      return;
    }
    if (c == '\'' || c == '"') {
      insertKey();
      skipQuoted(c);
      keyAllowed_ = false;
      json_ = true;
      return;
    }
    // Anything else starts a plain scalar, or is a character yaml-cpp refuses.
    const bool flow = !flows_.empty();
    if (oneOf(c, flow ? "?,[]{}#&*!|>'\"%@`" : ",[]{}#&*!|>'\"%@`") ||
        (oneOf(c, flow ? "-:" : "-?:") && blankBreakOrEnd(i_ + 1))) {
      stop_ = true;
      return;
    }
    const int indent = flow ? 0 : indents_.back().col + 1;
    insertKey();
    keyAllowed_ = scanPlain(indent);
    json_ = false;
  }

  void scanAnchor() {
    ++i_;
    const std::size_t start = i_;
    while (i_ < n_ && !blankOrBreak(i_) && !oneOf(t_[i_], "[]{},")) ++i_;
    // An empty name, or one followed by "[" or "{", ends yaml-cpp's parse.
    if (i_ == start || is(i_, '[') || is(i_, '{')) stop_ = true;
  }

  // Length of one tag character at k (a "%XX" escape counts 3), 0 for none.
  std::size_t tagChar(std::size_t k, bool uri) const {
    if (k >= n_) return 0;
    char c = t_[k];
    if (isAlnum(c) || c == '-' || oneOf(c, "#;/?:@&=+$_.~*'()")) return 1;
    if (uri && oneOf(c, ",![]")) return 1;
    if (c == '%' && k + 2 < n_ && isHex(t_[k + 1]) && isHex(t_[k + 2])) return 3;
    return 0;
  }

  void scanTag() {
    ++i_;
    if (is(i_, '<')) {  // verbatim: URI characters up to ">"
      ++i_;
      while (std::size_t len = tagChar(i_, true)) i_ += len;
      if (is(i_, '>')) {
        ++i_;
      } else {
        stop_ = true;
      }
      return;
    }
    // A handle of word characters may end in "!" and be followed by a suffix.
    bool handle = true;
    for (;;) {
      if (is(i_, '!')) {
        if (!handle) {
          stop_ = true;
          return;
        }
        ++i_;
        while (std::size_t len = tagChar(i_, false)) i_ += len;
        return;
      }
      if (handle && i_ < n_ && (isAlnum(t_[i_]) || t_[i_] == '-')) {
        ++i_;
        continue;
      }
      handle = false;
      std::size_t len = tagChar(i_, false);
      if (len == 0) return;
      i_ += len;
    }
  }

  void skipQuoted(char quote) {
    ++i_;
    while (i_ < n_) {
      if (breakLen(i_) > 0) {
        eatBreak();
        if (atDocIndicator()) {  // "illegal document indicator in scalar"
          stop_ = true;
          return;
        }
        continue;
      }
      char c = t_[i_];
      if (quote == '\'' && c == '\'') {
        if (is(i_ + 1, '\'')) {
          i_ += 2;
          continue;
        }
        ++i_;
        return;
      }
      if (quote == '"' && c == '\\') {
        ++i_;
        if (breakLen(i_) > 0) {
          eatBreak();
        } else if (i_ < n_) {
          ++i_;
        }
        continue;
      }
      ++i_;
      if (quote == '"' && c == '"') return;
    }
  }

  // Where a plain scalar stops on its line.
  bool plainEnds() const {
    if (commentAfter(i_)) return true;
    const char c = t_[i_];
    if (flows_.empty()) return c == ':' && blankBreakOrEnd(i_ + 1);
    if (c == ':') return blankBreakOrEnd(i_ + 1) || oneOf(t_[i_ + 1], ",]}");
    return oneOf(c, ",?[]{}");
  }

  // Skips a plain scalar, which runs on over the following lines indented at least
  // `indent`. True when it ended at the start of a less indented line.
  bool scanPlain(int indent) {
    for (;;) {
      while (i_ < n_ && breakLen(i_) == 0 && !plainEnds()) {
        if (atDocIndicator()) return false;
        ++i_;
      }
      if (i_ >= n_ || atDocIndicator() || plainEnds()) return false;
      eatBreak();
      while (is(i_, ' ') && column() < indent && !plainEnds()) ++i_;
      while (blank(i_) && !plainEnds()) {
        // yaml-cpp refuses a tab in the indentation; taking the line as the end of the scalar
        // makes the rest of it count.
        if (t_[i_] == '\t' && column() < indent) return true;
        ++i_;
      }
      if (breakLen(i_) == 0 && column() < indent) return true;
    }
  }

  void scanBlockScalar() {
    ++i_;
    // Header: a chomping indicator and an indentation digit, in either order.
    auto chomp = [&](std::size_t k) { return is(k, '+') || is(k, '-'); };
    auto digit = [&](std::size_t k) { return k < n_ && t_[k] >= '0' && t_[k] <= '9'; };
    std::size_t len = 0;
    if ((chomp(i_) && digit(i_ + 1)) || (digit(i_) && chomp(i_ + 1))) {
      len = 2;
    } else if (chomp(i_) || digit(i_)) {
      len = 1;
    }
    int indent = 1;
    bool detect = true;
    for (std::size_t k = i_; k < i_ + len; ++k) {
      if (!digit(k)) continue;
      if (t_[k] == '0') {  // "cannot set zero indentation"
        stop_ = true;
        return;
      }
      indent = t_[k] - '0';
      detect = false;
    }
    i_ += len;
    while (blank(i_)) ++i_;
    if (is(i_, '#')) {
      while (i_ < n_ && breakLen(i_) == 0) ++i_;
    }
    if (i_ < n_ && breakLen(i_) == 0) {  // "unexpected character in block scalar"
      stop_ = true;
      return;
    }
    if (indents_.back().col >= 0) indent += indents_.back().col;

    // Content lines: the first line with text fixes the indentation (white-space-only
    // lines before it raise it too); the first less indented line with text ends it.
    bool found = false;
    while (i_ < n_) {
      while (i_ < n_ && breakLen(i_) == 0) {
        found = true;
        ++i_;
      }
      if (i_ >= n_) return;
      eatBreak();
      while (is(i_, ' ') && (column() < indent || (detect && !found))) ++i_;
      if (detect && !found) indent = std::max(indent, column());
      if (is(i_, '\t') && column() < indent) return;  // refused by yaml-cpp; the rest counts
      if (breakLen(i_) == 0 && column() < indent) return;
    }
  }

  std::string_view t_;
  std::size_t n_;
  int limit_;
  std::size_t i_ = 0;
  int line_ = 1;
  std::size_t lineStart_ = 0;
  std::vector<char> flows_;                  // the open flow collections, "[" or "{"
  std::vector<Indent> indents_{{-1, false}};  // block collections; the stream's own at -1
  unsigned lastIndentId_ = 0;
  std::vector<PotentialKey> keys_;
  bool keyAllowed_ = true;
  bool json_ = false;  // just after a quoted scalar or a closing bracket: ":" needs no blank
  bool stop_ = false;
  FlowDepth result_;
};

}  // namespace

FlowDepth maxFlowDepth(std::string_view text, int limit) { return FlowScanner(text, limit).run(); }

Status checkFlowDepth(std::string_view text, int maxDepth) {
  FlowDepth d = maxFlowDepth(text, maxDepth);
  if (d.depth > maxDepth) return fail(fmt::format("yaml: line {}: exceeded max depth of {}", d.line, maxDepth));
  return ok();
}

}  // namespace brisko::yaml::detail
