// YAML: a node tree on top of libyaml's event reader, typed decoding with the Go YAML
// library's error texts, and the one scalar writer and emitter every generator uses.
//
// Reading follows the YAML 1.2 core schema the way the pipeline file's readers expect:
// plain scalars get resolved tags, null is null (never the text "null"), aliases are
// resolved into copies, "<<" merge keys are expanded, and a key repeated in one mapping
// is an error. Writing quotes every value that would not read back as the same string
// under YAML 1.1 or 1.2, so generated files always load back to exactly what was written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace brisko::yaml {

// Node kinds, numbered as the Go YAML library numbers them; error texts print the number.
enum class Kind : int { Document = 1, Sequence = 2, Mapping = 4, Scalar = 8, Alias = 16 };
int kindNumber(Kind kind);

// How a node was written. Scalars: Plain, SingleQuoted, DoubleQuoted, Literal ("|"),
// Folded (">"). Collections: Plain for block style, Flow for "[a, b]" and "{a: b}".
enum class Style : std::uint8_t { Plain, SingleQuoted, DoubleQuoted, Literal, Folded, Flow };

// Tags in their short form. Explicit non-core tags ("!reference") are kept as written.
inline constexpr std::string_view kNullTag = "!!null";
inline constexpr std::string_view kBoolTag = "!!bool";
inline constexpr std::string_view kIntTag = "!!int";
inline constexpr std::string_view kFloatTag = "!!float";
inline constexpr std::string_view kStrTag = "!!str";
inline constexpr std::string_view kTimestampTag = "!!timestamp";
inline constexpr std::string_view kMergeTag = "!!merge";
inline constexpr std::string_view kSeqTag = "!!seq";
inline constexpr std::string_view kMapTag = "!!map";

// Code carried by decoding errors ("yaml: unmarshal errors:\n  line N: ..."), duplicate keys included.
inline constexpr std::string_view kErrUnmarshal = "yaml-unmarshal";

struct Pair;

class Node {
 public:
  Node();  // a null scalar

  static Node null();
  static Node str(std::string_view text);    // a string, whatever the text looks like
  static Node plain(std::string_view text);  // a plain scalar; its tag is resolved from the text (true, 42, ...)
  static Node seq();
  static Node map();

  // Builders; both return *this so calls chain.
  Node& add(std::string_view key, Node value);  // string key
  Node& add(Node key, Node value);
  Node& push(Node item);

  bool isNull() const { return kind == Kind::Scalar && tag == kNullTag; }
  bool isScalar() const { return kind == Kind::Scalar; }
  bool isSeq() const { return kind == Kind::Sequence; }
  bool isMap() const { return kind == Kind::Mapping; }

  // The value of the first pair whose scalar key has this text; null when absent or not a mapping.
  const Node* get(std::string_view key) const;
  Node* get(std::string_view key);

  // Same kind, tag, value and children (pairs in order). Style, position and anchor names are not compared.
  friend bool operator==(const Node& a, const Node& b);

  Kind kind = Kind::Scalar;
  Style style = Style::Plain;
  std::string tag;    // short form: "!!str", "!!int", "!!seq", "!reference", ...
  std::string value;  // scalar text ("" for null and for collections)
  int line = 0;       // 1-based position in the source; 0 for built nodes
  int column = 0;     // 1-based, in bytes
  std::string anchor;  // "&name" given to this node in the source, without "&"
  std::string alias;   // set on a copy made for "*name", without "*"
  std::vector<Node> items;  // sequence entries
  std::vector<Pair> pairs;  // mapping entries in file order (after merge-key expansion)
};

struct Pair {
  Node key;
  Node value;
};

// The highest depth limit a caller may set: the tree is built and later walked by recursion.
inline constexpr int kDepthCeiling = 400;

struct ParseOptions {
  bool uniqueKeys = true;  // a key repeated within one mapping is an error
  // Several "<<" merge keys in one mapping are merged in order (earlier ones win, as in
  // "<<: [*a, *b]") instead of being a repeated key, as some CI systems' readers accept.
  bool repeatedMergeKeys = false;
  int maxDepth = 256;      // nested collections, checked as each one opens; real files nest < 20
  std::size_t maxNodes = 1'000'000;  // nodes created, alias copies included
};

// Parses the first document of the text and returns its root node. An empty text or one with
// only comments gives a null node; what follows the first document must be another document
// or nothing. Errors read "yaml: line N: ..." (syntax, in libyaml's words, and limits) or
// "yaml: unmarshal errors:\n  line N: mapping key \"k\" already defined at line M".
Result<Node> parse(std::string_view text, const ParseOptions& options = {});

// The first document's root, as parse gives it, and the 1-based line where the first later
// document that holds anything starts (0 when there is none: a lone "---" at the end, or
// one followed by comments only, holds nothing). Errors are parse's.
struct FirstDocument {
  Node root;
  int laterDocumentLine = 0;
};
Result<FirstDocument> parseFirstDocument(std::string_view text, const ParseOptions& options = {});

// The core-schema tag a plain scalar with this text resolves to.
std::string_view resolveTag(std::string_view plainText);

// ---- typed decoding, with the Go YAML library's error texts ----

// "line N: cannot unmarshal !!str `abc` into int": one entry for a value of the wrong kind.
std::string mismatch(const Node& node, std::string_view into);
// "yaml: unmarshal errors:\n  <entry>\n  <entry>" with code kErrUnmarshal.
Error unmarshalError(const std::vector<std::string>& entries);

Result<std::string> toString(const Node& node);                // any non-null scalar's text; null gives ""
Result<std::int64_t> toInt(const Node& node);                  // decimal, 0x/0o/0b, "_", sign; null gives 0
Result<bool> toBool(const Node& node);                         // true/false, and yes/no/on/off/y/n; null gives false
Result<std::vector<std::string>> toStringList(const Node& node);  // sequence of scalars; null gives {}
Result<std::map<std::string, std::string>> toStringMap(const Node& node);  // sorted by key; null gives {}
// The same in file order.
Result<std::vector<std::pair<std::string, std::string>>> toStringPairs(const Node& node);

// Collects decoding failures of one record tree the way the Go YAML library does: wrong-kind
// entries accumulate and are reported together; any other error stops decoding and is
// reported alone (the first one wins).
class DecodeErrors {
 public:
  void add(std::string entry);       // one "line N: ..." entry
  void add(const Error& error);      // unmarshal entries are merged, anything else is fatal
  void mismatch(const Node& node, std::string_view into);

  // Stores the value on success, records the error otherwise; returns whether it succeeded.
  template <class T>
  bool assign(T& out, Result<T> result) {
    if (result) {
      out = std::move(*result);
      return true;
    }
    add(result.error());
    return false;
  }

  bool empty() const { return entries_.empty() && !fatal_; }
  bool fatal() const { return fatal_; }
  const std::vector<std::string>& entries() const { return entries_; }
  Status status() const;

 private:
  std::vector<std::string> entries_;
  Error fatalError_;
  bool fatal_ = false;
};

// ---- writing ----

// The text to put after "key: " or "- " so that reading it back gives exactly this string.
// Ordinary values (npm test, go test ./..., ${{ secrets.X }}) come out unchanged; anything a
// YAML 1.1 or 1.2 reader would take differently is double-quoted with escapes. Bytes that are
// not UTF-8 cannot be represented in YAML: each is written as \xNN and reads back as U+00NN.
std::string scalar(std::string_view value);
// Always the double-quoted form.
std::string quoted(std::string_view value);

// The text to put in a "# ..." comment line so that it stays one comment and the file still
// loads: line breaks and other control characters are written "\n", "\r", "\xNN" (also
// U+0085, U+2028 and U+2029, which some readers take as line breaks, and characters YAML does
// not allow), and bytes that are not UTF-8 "\xNN". Ordinary text comes out unchanged.
std::string comment(std::string_view text);

struct EmitOptions {
  bool literalBlocks = true;  // multi-line strings as "|" blocks where that reads back exactly
};

// Block style with two-space indentation; sequences under a key are indented by two; empty
// collections as [] and {}; scalars through scalar(); ends with a line break.
std::string emit(const Node& node, const EmitOptions& options = {});

}  // namespace brisko::yaml
