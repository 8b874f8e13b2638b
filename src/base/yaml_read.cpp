// The YAML reader: libyaml's events of the first document built into a Node tree, with
// anchors and aliases, "<<" merges, repeated keys, the depth and node budgets, and the
// positions errors name.
#include <yaml.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/gotext.h"
#include "base/yaml.h"
#include "base/yaml_chars.h"

namespace brisko::yaml {

// ---- parsing ----

namespace {

using chars::isPrintable;
using chars::utf8Next;

// Thrown from inside the tree builder to stop reading; caught in parse().
struct Abort {
  Error error;
  int line = 0;  // 1-based, for syntax errors
};

Error lineError(int line, std::string_view what) { return Error(fmt::format("yaml: line {}: {}", line, what)); }

// Rejects bytes that are not UTF-8 and characters YAML does not allow before the reader sees
// the text; binary files fail here.
Status checkCharacters(std::string_view text) {
  int line = 1;
  for (std::size_t i = 0; i < text.size();) {
    // Printable ASCII, most of any text, needs no decoding.
    if (const auto c = static_cast<unsigned char>(text[i]); c >= 0x20 && c < 0x7F) {
      ++i;
      continue;
    }
    char32_t cp;
    std::size_t n = utf8Next(text, i, cp);
    if (n == 0) return fail(lineError(line, "invalid UTF-8"));
    if (!isPrintable(cp)) return fail(lineError(line, "control characters are not allowed"));
    if (cp == '\n') ++line;
    i += n;
  }
  return ok();
}

// "tag:yaml.org,2002:str" -> "!!str"; other tags stay as written.
std::string shortTag(std::string_view tag) {
  static constexpr std::string_view kLong = "tag:yaml.org,2002:";
  if (tag.starts_with(kLong)) return "!!" + std::string(tag.substr(kLong.size()));
  return std::string(tag);
}

// A position in the text, 0-based as the reader gives it.
struct Mark {
  std::size_t line = 0, column = 0;
};

struct DuplicateKey {
  std::size_t mapPos;
  std::size_t first, second;
  std::string entry;
};

// Builds the node tree from the reader's events: anchors and aliases, "<<" merges, repeated
// keys, and the depth and node budgets.
class TreeBuilder {
 public:
  TreeBuilder(const ParseOptions& options, int maxDepth) : options_(options), maxDepth_(maxDepth) {}

  Node takeRoot() { return root_ ? std::move(*root_) : Node(); }
  std::vector<DuplicateKey>& duplicates() { return duplicates_; }

  void alias(const Mark& mark, const std::string& name) {
    const int line = static_cast<int>(mark.line) + 1;
    auto it = anchors_.find(name);
    if (it == anchors_.end()) throw Abort{lineError(line, "the referenced anchor is not defined")};
    if (!it->second.done) throw Abort{lineError(line, fmt::format("anchor '{}' value contains itself", name))};
    const AnchorEntry& a = it->second;
    spend(a.size, mark, true);
    Node copy = a.node;
    copy.anchor.clear();
    copy.alias = name;
    finish(std::move(copy), {}, a.size);
  }

  // tag is empty for a plain scalar without one (its tag is resolved from its text).
  void scalar(const Mark& mark, std::string anchor, const std::string& tag, std::string value, Style style) {
    Node n = leaf(mark);
    n.value = std::move(value);
    if (tag.empty() && style == Style::Plain) {
      n.tag = resolveTag(n.value);
      if (n.tag == kNullTag) n.value.clear();
    } else {
      n.tag = tag.empty() || tag == "!" ? std::string(kStrTag) : shortTag(tag);
      n.style = style;
    }
    if (!anchor.empty()) opening(anchor);
    finish(std::move(n), std::move(anchor), 1);
  }

  void open(const Mark& mark, Kind kind, std::string anchor, std::string_view tag, bool flow) {
    if (static_cast<int>(stack_.size()) >= maxDepth_) {
      throw Abort{lineError(static_cast<int>(mark.line) + 1, fmt::format("exceeded max depth of {}", maxDepth_))};
    }
    Frame f;
    f.node = leaf(mark);
    f.node.kind = kind;
    f.node.style = flow ? Style::Flow : Style::Plain;
    f.node.tag = (tag.empty() || tag == "!") ? std::string(kind == Kind::Sequence ? kSeqTag : kMapTag) : shortTag(tag);
    f.pos = order_++;
    if (!anchor.empty()) {
      opening(anchor);
      f.node.anchor = anchor;
    }
    f.anchor = std::move(anchor);
    stack_.push_back(std::move(f));
  }

  void close() {
    Frame f = std::move(stack_.back());
    stack_.pop_back();
    if (f.node.kind == Kind::Mapping) {
      if (options_.uniqueKeys) findDuplicates(f.node, f.pos);
      expandMerges(f.node);
    }
    finish(std::move(f.node), std::move(f.anchor), f.size);
  }

 private:
  struct Frame {
    Node node;
    std::string anchor;
    std::size_t size = 1;  // nodes in this subtree, alias copies included
    std::size_t pos = 0;  // where the collection starts, in the order of the text
    std::optional<Node> key;  // mappings: the key waiting for its value
  };
  struct AnchorEntry {
    Node node;
    std::size_t size = 0;
    bool done = false;
  };

  Node leaf(const Mark& mark) {
    spend(1, mark, false);
    Node n;
    n.line = static_cast<int>(mark.line) + 1;
    n.column = static_cast<int>(mark.column) + 1;
    return n;
  }

  void spend(std::size_t count, const Mark& mark, bool alias) {
    if (count > options_.maxNodes || nodes_ > options_.maxNodes - count) {
      if (alias) throw Abort{Error("yaml: document contains excessive aliasing")};
      throw Abort{lineError(static_cast<int>(mark.line) + 1,
                            fmt::format("document holds more than {} nodes", options_.maxNodes))};
    }
    nodes_ += count;
  }

  // An anchor being defined: aliases to it are refused until its node is complete. A name
  // defined again names the new node from here on.
  void opening(const std::string& name) { anchors_[name] = AnchorEntry{}; }

  void finish(Node n, std::string anchor, std::size_t size) {
    if (!anchor.empty()) {
      n.anchor = anchor;
      // The table keeps its own copy, so it counts against the budget too.
      spend(size, {}, true);
      AnchorEntry& a = anchors_[anchor];
      a.node = n;
      a.size = size;
      a.done = true;
    }
    if (stack_.empty()) {
      root_ = std::move(n);
      return;
    }
    Frame& parent = stack_.back();
    parent.size += size;
    if (parent.node.kind == Kind::Sequence) {
      parent.node.items.push_back(std::move(n));
    } else if (!parent.key) {
      parent.key = std::move(n);
    } else {
      parent.node.pairs.push_back(Pair{std::move(*parent.key), std::move(n)});
      parent.key.reset();
    }
  }

  // The Go YAML library compares every pair of keys by their text and reports each later
  // occurrence against each earlier one.
  void findDuplicates(const Node& map, std::size_t pos) {
    std::unordered_map<std::string_view, std::vector<std::size_t>> seen;
    bool any = false;
    for (std::size_t i = 0; i < map.pairs.size(); ++i) {
      const Node& k = map.pairs[i].key;
      if (k.kind != Kind::Scalar) continue;
      if (options_.repeatedMergeKeys && isMergeKey(k)) continue;
      auto& list = seen[k.value];
      list.push_back(i);
      any = any || list.size() > 1;
    }
    if (!any) return;
    std::vector<DuplicateKey> found;
    for (const auto& [text, list] : seen) {
      for (std::size_t a = 0; a < list.size(); ++a) {
        for (std::size_t b = a + 1; b < list.size(); ++b) {
          const Node& first = map.pairs[list[a]].key;
          const Node& second = map.pairs[list[b]].key;
          found.push_back(DuplicateKey{pos, list[a], list[b],
                                       fmt::format("line {}: mapping key {} already defined at line {}", second.line,
                                                   gotext::quote(second.value), first.line)});
        }
      }
    }
    std::sort(found.begin(), found.end(), [](const DuplicateKey& x, const DuplicateKey& y) {
      return std::tie(x.first, x.second) < std::tie(y.first, y.second);
    });
    for (auto& d : found) duplicates_.push_back(std::move(d));
  }

  static std::string keyId(const Node& k) { return k.tag + '\n' + k.value; }

  static bool isMergeKey(const Node& k) { return k.kind == Kind::Scalar && k.tag == kMergeTag && k.value == "<<"; }

  // "<<" merge keys: explicit keys win over merged ones, earlier sources over later ones; the
  // merged pairs take the place of the "<<" pair.
  void expandMerges(Node& map) {
    auto isMerge = [](const Pair& p) { return isMergeKey(p.key); };
    if (std::none_of(map.pairs.begin(), map.pairs.end(), isMerge)) return;
    std::unordered_set<std::string> seen;
    for (const Pair& p : map.pairs) {
      if (!isMerge(p) && p.key.kind == Kind::Scalar) seen.insert(keyId(p.key));
    }
    std::vector<Pair> out;
    out.reserve(map.pairs.size());
    auto mergeFrom = [&](Node& source) {
      for (Pair& p : source.pairs) {
        if (p.key.kind == Kind::Scalar && !seen.insert(keyId(p.key)).second) continue;
        out.push_back(std::move(p));
      }
    };
    for (Pair& p : map.pairs) {
      if (!isMerge(p)) {
        out.push_back(std::move(p));
        continue;
      }
      Node& v = p.value;
      auto bad = [&] {
        return Abort{lineError(p.key.line, "map merge requires map or sequence of maps as the value")};
      };
      if (v.kind == Kind::Mapping) {
        mergeFrom(v);
      } else if (v.kind == Kind::Sequence) {
        for (Node& item : v.items) {
          if (item.kind != Kind::Mapping) throw bad();
        }
        for (Node& item : v.items) mergeFrom(item);
      } else {
        throw bad();
      }
    }
    map.pairs = std::move(out);
  }

  const ParseOptions& options_;
  int maxDepth_;
  std::vector<Frame> stack_;
  std::unordered_map<std::string, AnchorEntry> anchors_;
  std::optional<Node> root_;
  std::size_t nodes_ = 0;
  std::size_t order_ = 0;  // collections opened so far: the order of their starts in the text
  std::vector<DuplicateKey> duplicates_;
};

// Positions in the text. libyaml counts columns in characters and also breaks lines at a
// lone CR and at U+0085, U+2028 and U+2029; a node's position is given, as it always was, by
// lines that end at LF and columns in bytes.
class Positions {
 public:
  explicit Positions(std::string_view text) : text_(text) {
    for (const char* p = text.data(); (p = static_cast<const char*>(std::memchr(p, '\n', text.end() - p)));) {
      lfLines_.push_back(static_cast<std::size_t>(++p - text.data()));
    }
    // The reader's lines are the same unless the text holds its other line breaks.
    const bool otherBreaks = text.find("\xC2\x85") != std::string_view::npos ||
                             text.find("\xE2\x80\xA8") != std::string_view::npos ||
                             text.find("\xE2\x80\xA9") != std::string_view::npos ||
                             std::count(text.begin(), text.end(), '\r') > static_cast<std::ptrdiff_t>(
                                 std::count_if(lfLines_.begin(), lfLines_.end(),
                                               [&](std::size_t at) { return at >= 2 && text[at - 2] == '\r'; }));
    readerLines_.push_back(0);
    if (!otherBreaks) {
      readerLines_.insert(readerLines_.end(), lfLines_.begin(), lfLines_.end());
      return;
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
      const auto c = static_cast<unsigned char>(text[i]);
      std::size_t width = 0;  // of a line break starting here
      if (c == '\n') {
        width = 1;
      } else if (c == '\r') {
        width = i + 1 < text.size() && text[i + 1] == '\n' ? 2 : 1;
      } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x85) {
        width = 2;
      } else if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
                 (static_cast<unsigned char>(text[i + 2]) == 0xA8 || static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
        width = 3;
      }
      if (width == 0) continue;
      i += width - 1;
      readerLines_.push_back(i + 1);
    }
  }

  // The byte offset of a reader's position.
  std::size_t offset(const yaml_mark_t& m) {
    if (m.line >= readerLines_.size()) return text_.size();
    std::size_t at = readerLines_[m.line], chars = 0;
    // Positions come mostly in order: go on from the last one on the same line.
    if (m.line == lastLine_ && m.column >= lastColumn_) at = lastOffset_, chars = lastColumn_;
    for (; chars < m.column && at < text_.size(); ++chars) {
      ++at;
      while (at < text_.size() && (static_cast<unsigned char>(text_[at]) & 0xC0) == 0x80) ++at;
    }
    lastLine_ = m.line, lastColumn_ = m.column, lastOffset_ = at;
    return at;
  }

  // The line (LF-ended) and byte column of a byte offset, 0-based.
  Mark at(std::size_t offset) const {
    const auto it = std::upper_bound(lfLines_.begin(), lfLines_.end(), offset);
    const auto line = static_cast<std::size_t>(it - lfLines_.begin());
    return Mark{line, offset - (line == 0 ? 0 : lfLines_[line - 1])};
  }

  Mark at(const yaml_mark_t& m) { return at(offset(m)); }

  // Where the token after an empty value starts. The reader places the value right after
  // the indicator before it (":", "-", "?"); it has always been placed at what comes next,
  // so that errors about it name the line that follows. With nothing after it, at the end
  // of a last line of blanks, or at the start of a last line that holds text.
  Mark afterEmpty(const yaml_mark_t& m) {
    for (std::size_t i = offset(m); i < text_.size(); ++i) {
      const char c = text_[i];
      if (c == '#' && (i == 0 || text_[i - 1] == ' ' || text_[i - 1] == '\t' || text_[i - 1] == '\n')) {
        while (i + 1 < text_.size() && text_[i + 1] != '\n') ++i;
      } else if (c != ' ' && c != '\t' && c != '\r' && c != '\n') {
        return at(i);
      }
    }
    const std::size_t lastLine = lfLines_.empty() ? 0 : lfLines_.back();
    const bool blank = text_.substr(lastLine).find_first_not_of(" \t") == std::string_view::npos;
    return at(blank ? text_.size() : lastLine);
  }

 private:
  std::string_view text_;
  std::vector<std::size_t> readerLines_;  // where each of the reader's lines starts
  std::vector<std::size_t> lfLines_;      // where each LF-ended line after the first starts
  std::size_t lastLine_ = 0, lastColumn_ = 0, lastOffset_ = 0;
};

// libyaml's reader, released on every way out.
class Reader {
 public:
  Reader(std::string_view text, Positions& positions) : positions_(positions) {
    if (!yaml_parser_initialize(&parser_)) throw std::bad_alloc();
    yaml_parser_set_input_string(&parser_, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  }
  ~Reader() {
    if (held_) yaml_event_delete(&event_);
    yaml_parser_delete(&parser_);
  }
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  // The next event; a syntax error stops reading with "yaml: line N: <problem>". The line is
  // where the problem was found, except for a token that never ends (a quote that does not
  // close), which is named by the line where it starts.
  yaml_event_t& next() {
    if (held_) yaml_event_delete(&event_);
    held_ = false;
    if (!yaml_parser_parse(&parser_, &event_)) {
      if (parser_.error == YAML_MEMORY_ERROR) throw std::bad_alloc();
      const bool unended = parser_.error == YAML_SCANNER_ERROR && parser_.context;
      const Mark at = positions_.at(unended ? parser_.context_mark : parser_.problem_mark);
      const int line = static_cast<int>(at.line) + 1;
      throw Abort{lineError(line, parser_.problem ? parser_.problem : "unknown problem"), line};
    }
    held_ = true;
    return event_;
  }

 private:
  Positions& positions_;
  yaml_parser_t parser_{};
  yaml_event_t event_{};
  bool held_ = false;
};

std::string text(const yaml_char_t* s) { return s ? std::string(reinterpret_cast<const char*>(s)) : std::string(); }

Style scalarStyle(yaml_scalar_style_t style) {
  switch (style) {
    case YAML_SINGLE_QUOTED_SCALAR_STYLE: return Style::SingleQuoted;
    case YAML_DOUBLE_QUOTED_SCALAR_STYLE: return Style::DoubleQuoted;
    case YAML_LITERAL_SCALAR_STYLE: return Style::Literal;
    case YAML_FOLDED_SCALAR_STYLE: return Style::Folded;
    default: return Style::Plain;
  }
}

// An empty document ("---" alone, or with only comments) holds one empty plain scalar.
bool emptyRoot(const yaml_event_t& e) {
  if (e.type != YAML_SCALAR_EVENT) return false;
  const auto& sc = e.data.scalar;
  return sc.length == 0 && sc.plain_implicit && !sc.tag && !sc.anchor && sc.style == YAML_PLAIN_SCALAR_STYLE;
}

// The line where the first document from e (a document's start) on that holds anything
// starts; 0 when none does. What cannot be read counts as something.
int laterDocumentLine(yaml_event_t* e, Reader& reader, Positions& positions) {
  int line = 0;
  try {
    while (e->type == YAML_DOCUMENT_START_EVENT) {
      line = static_cast<int>(positions.at(e->start_mark).line) + 1;
      if (!emptyRoot(reader.next())) return line;
      reader.next();  // the document's end
      line = 0;
      e = &reader.next();
    }
  } catch (const Abort& a) {
    return line > 0 ? line : a.line;
  }
  return 0;
}

// Feeds the first document's events to the builder. With later non-null, it is set to
// the line where a later document that holds anything starts, or 0.
void readFirstDocument(std::string_view source, TreeBuilder& builder, int* later) {
  Positions positions(source);
  Reader reader(source, positions);
  bool documentEnded = false;
  for (;;) {
    yaml_event_t& e = reader.next();
    if (documentEnded) {  // only the next document's start or the end may follow
      if (later) *later = laterDocumentLine(&e, reader, positions);
      return;
    }
    switch (e.type) {
      case YAML_STREAM_END_EVENT: return;
      case YAML_DOCUMENT_END_EVENT: documentEnded = true; break;
      case YAML_ALIAS_EVENT: builder.alias(positions.at(e.start_mark), text(e.data.alias.anchor)); break;
      case YAML_SCALAR_EVENT: {
        const auto& sc = e.data.scalar;
        // A plain scalar's tag is resolved from its text unless one is written.
        const bool resolved = sc.plain_implicit && !sc.tag;
        const bool empty = resolved && sc.length == 0 && !sc.anchor && sc.style == YAML_PLAIN_SCALAR_STYLE;
        builder.scalar(empty ? positions.afterEmpty(e.start_mark) : positions.at(e.start_mark), text(sc.anchor),
                       resolved ? std::string() : text(sc.tag),
                       std::string(reinterpret_cast<const char*>(sc.value), sc.length),
                       resolved ? Style::Plain : scalarStyle(sc.style));
        break;
      }
      case YAML_SEQUENCE_START_EVENT:
        builder.open(positions.at(e.start_mark), Kind::Sequence, text(e.data.sequence_start.anchor),
                     text(e.data.sequence_start.tag), e.data.sequence_start.style == YAML_FLOW_SEQUENCE_STYLE);
        break;
      case YAML_MAPPING_START_EVENT:
        builder.open(positions.at(e.start_mark), Kind::Mapping, text(e.data.mapping_start.anchor),
                     text(e.data.mapping_start.tag), e.data.mapping_start.style == YAML_FLOW_MAPPING_STYLE);
        break;
      case YAML_SEQUENCE_END_EVENT:
      case YAML_MAPPING_END_EVENT: builder.close(); break;
      default: break;
    }
  }
}

}  // namespace

namespace {

Result<Node> parseFirst(std::string_view text, const ParseOptions& options, int* later) {
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  if (auto st = checkCharacters(text); !st) return fail(st.error());
  int maxDepth = std::clamp(options.maxDepth, 1, kDepthCeiling);

  TreeBuilder builder(options, maxDepth);
  try {
    readFirstDocument(text, builder, later);
  } catch (const Abort& a) {
    return fail(a.error);
  } catch (const std::bad_alloc&) {
    return fail("yaml: out of memory");
  }

  auto& dups = builder.duplicates();
  if (!dups.empty()) {
    // Outer mappings before inner ones, as a top-down decoder meets them.
    std::stable_sort(dups.begin(), dups.end(),
                     [](const DuplicateKey& a, const DuplicateKey& b) { return a.mapPos < b.mapPos; });
    std::vector<std::string> entries;
    for (auto& d : dups) entries.push_back(std::move(d.entry));
    return fail(unmarshalError(entries));
  }
  return builder.takeRoot();
}

}  // namespace

Result<Node> parse(std::string_view text, const ParseOptions& options) { return parseFirst(text, options, nullptr); }

Result<FirstDocument> parseFirstDocument(std::string_view text, const ParseOptions& options) {
  FirstDocument doc;
  auto root = parseFirst(text, options, &doc.laterDocumentLine);
  if (!root) return fail(root.error());
  doc.root = std::move(*root);
  return doc;
}

}  // namespace brisko::yaml
