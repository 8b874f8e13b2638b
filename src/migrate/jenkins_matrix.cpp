/*
 * Reads a declarative Jenkinsfile's matrices and build parameters out of a groovy::Text, which
 * tells which characters are code and where string literals start, so braces, keywords and quotes
 * inside strings or comments are passed over. jenkinsMatrices finds each `matrix {` block,
 * summarises its axes with axesText and expands them with combinationsOf, dropping the
 * combinations an `excludes` entry matches. jenkinsParameters collects the literal defaults that
 * axisCondition's AxisReader reads, together with one combination, to decide a condition in
 * three-valued logic. jenkinsMatrixOs puts a combination's values into the agent's label and
 * passes the result to runnerOs.
 */
#include "migrate/jenkins_matrix.h"

#include <algorithm>
#include <cctype>
#include <string_view>
#include <utility>

#include "base/strings.h"
#include "base/yaml.h"
#include "migrate/node_text.h"

namespace brisko::migrate {

// A named namespace keeps these helpers apart from other files' in a unity build.
namespace jenkins_matrix_detail {
namespace {

using groovy::Span;
using Axis = std::pair<std::string, std::vector<std::string>>;

// Each block `keyword { … }` standing directly in the span, in order.
std::vector<Span> directBlocks(const groovy::Text& g, Span within, std::string_view keyword) {
  std::vector<Span> out;
  while (!within.empty()) {
    const Span block = groovy::directBlock(g, within, keyword);
    if (block.empty()) break;
    out.push_back(block);
    // Resuming one past the found block's end keeps any block from being returned twice; the loop
    // ends when directBlock finds no more.
    within.begin = block.end + 1;
  }
  return out;
}

// Where the word stands in the span's code, at depth 0 of the span's braces.
std::optional<std::size_t> directWord(const groovy::Text& g, Span within, std::string_view word) {
  const std::string& t = g.text;
  int depth = 0;
  // Only braces in code change the depth, so a word inside a nested `{ … }` of the span is skipped
  // while one at the span's own level is found; the first match wins.
  for (std::size_t i = within.begin; i < within.end; ++i) {
    if (!g.code(i)) continue;
    if (t[i] == '{') ++depth;
    if (t[i] == '}') --depth;
    // Neither neighbour may be an identifier character, so "name" is not found in "names" or
    // "rename"; the text's start and end count as boundaries.
    if (depth == 0 && t.compare(i, word.size(), word) == 0 && (i == 0 || !groovy::identChar(t[i - 1])) &&
        (i + word.size() >= t.size() || !groovy::identChar(t[i + word.size()]))) {
      return i;
    }
  }
  return std::nullopt;
}

// The string literals that follow the word, separated by commas ("values 'a', 'b'"): their
// text; none when the word is missing, a value is no literal of plain text, or none follows.
std::optional<std::vector<std::string>> literalsAfter(const groovy::Text& g, Span within, std::string_view word) {
  const std::optional<std::size_t> at = directWord(g, within, word);
  if (!at) return std::nullopt;
  std::vector<std::string> out;
  std::size_t i = *at + word.size();
  for (;;) {
    while (i < within.end && (std::isspace(static_cast<unsigned char>(g.text[i])) != 0 || g.text[i] == ',')) ++i;
    auto lit = g.literals.find(i);
    // Literals are keyed by their opening quote's position; reading stops at the first position
    // that starts no closed literal.
    if (i >= within.end || lit == g.literals.end() || !lit->second.closed) break;
    std::vector<groovy::Piece> pieces = g.literalPieces(i);
    // One interpolated value ("$X") makes the whole list unreadable rather than shorter.
    if (!groovy::allText(pieces)) return std::nullopt;
    out.push_back(groovy::textOf(pieces));
    i = lit->second.end;
  }
  if (out.empty()) return std::nullopt;
  return out;
}

// An `axis { name 'X'; values 'a', 'b' }` block (or with notValues, in an exclude).
struct AxisFilter {
  std::string name;
  std::vector<std::string> values;
  bool notValues = false;
};

// The name must be exactly one literal and the values at least one, as literalsAfter gives none
// for an empty list; notValues is read only in an exclude, and values wins when both are written.
std::optional<AxisFilter> readAxis(const groovy::Text& g, Span axis, bool excluding) {
  auto name = literalsAfter(g, axis, "name");
  if (!name || name->size() != 1) return std::nullopt;
  AxisFilter out{name->front(), {}, false};
  if (auto values = literalsAfter(g, axis, "values")) {
    out.values = std::move(*values);
  } else if (auto others = excluding ? literalsAfter(g, axis, "notValues") : std::nullopt) {
    out.values = std::move(*others);
    out.notValues = true;
  } else {
    return std::nullopt;
  }
  return out;
}

const yaml::Node* valueOf(const MatrixCombination& c, std::string_view name) {
  for (const auto& [k, v] : c) {
    if (k == name) return &v;
  }
  return nullptr;
}

// Whether every axis of an exclude entry names the combination's value.
bool excludes(const std::vector<AxisFilter>& entry, const MatrixCombination& c) {
  // An entry matches when all its filters do, and a filter naming an axis the combination lacks
  // fails the entry. Values 'windows' matches PLATFORM windows (listed true, notValues false);
  // notValues 'linux' also matches it (listed false, notValues true).
  return std::all_of(entry.begin(), entry.end(), [&](const AxisFilter& a) {
    const yaml::Node* v = valueOf(c, a.name);
    if (v == nullptr) return false;
    const bool listed = std::find(a.values.begin(), a.values.end(), v->value) != a.values.end();
    return listed != a.notValues;
  });
}

std::optional<std::vector<MatrixCombination>> combinationsOf(const groovy::Text& g, Span inside) {
  const Span axesBlock = groovy::directBlock(g, inside, "axes");
  // No axes block, or any axis not written in literals, makes the whole matrix unreadable rather
  // than partly expanded.
  if (axesBlock.empty()) return std::nullopt;
  std::vector<Axis> axes;
  for (const Span& block : directBlocks(g, axesBlock, "axis")) {
    std::optional<AxisFilter> axis = readAxis(g, block, false);
    if (!axis) return std::nullopt;
    axes.emplace_back(std::move(axis->name), std::move(axis->values));
  }
  if (axes.empty()) return std::nullopt;
  // The product is checked before each multiplication, so n never passes kMaxMatrixCombinations
  // and cannot overflow; readAxis rejects empty values, so each divisor is at least one. Axes of 2
  // and 3 values give n = 6.
  std::size_t n = 1;
  for (const Axis& a : axes) {
    if (n > kMaxMatrixCombinations / a.second.size()) return std::nullopt;
    n *= a.second.size();
  }
  std::vector<std::vector<AxisFilter>> excluded;
  for (const Span& entry : directBlocks(g, groovy::directBlock(g, inside, "excludes"), "exclude")) {
    std::vector<AxisFilter> filters;
    for (const Span& block : directBlocks(g, entry, "axis")) {
      std::optional<AxisFilter> axis = readAxis(g, block, true);
      if (!axis) return std::nullopt;
      filters.push_back(std::move(*axis));
    }
    // An entry with no axis is dropped: kept, all_of over no filters would be true and exclude
    // every combination.
    if (!filters.empty()) excluded.push_back(std::move(filters));
  }
  std::vector<MatrixCombination> out;
  // at holds one index per axis and counts like an odometer with the last axis turning fastest, so
  // PLATFORM [linux, windows] and JDK [17, 21] give linux/17, linux/21, windows/17, windows/21.
  std::vector<std::size_t> at(axes.size(), 0);
  for (std::size_t k = 0; k < n; ++k) {
    MatrixCombination c;
    for (std::size_t i = 0; i < axes.size(); ++i) c.emplace_back(axes[i].first, yaml::Node::str(axes[i].second[at[i]]));
    if (std::none_of(excluded.begin(), excluded.end(), [&](const auto& e) { return excludes(e, c); })) {
      out.push_back(std::move(c));
    }
    // Counting down from the last axis, an index that wraps to zero carries into the axis before
    // it; after the n-th combination all have wrapped and k reaching n ends the loop.
    for (std::size_t i = axes.size(); i-- > 0;) {
      if (++at[i] < axes[i].second.size()) break;
      at[i] = 0;
    }
  }
  return out;
}

// Unlike combinationsOf it reads each axis leniently, writing "?" for a name or values it cannot
// read, so a summary exists even when combinations is none.
std::string axesText(const groovy::Text& g, Span inside) {
  std::vector<std::string> out;
  for (const Span& block : directBlocks(g, groovy::directBlock(g, inside, "axes"), "axis")) {
    auto name = literalsAfter(g, block, "name");
    auto values = literalsAfter(g, block, "values");
    out.push_back((name && !name->empty() ? name->front() : "?") + ": [" + (values ? join(*values, ", ") : "?") + "]");
  }
  return join(out, ", ");
}

// The ")" that closes the "(" at open, counting only code.
std::optional<std::size_t> closingParen(const groovy::Text& g, std::size_t open, std::size_t limit) {
  // Depth starts at zero and the "(" at open raises it to one, so the first code ")" that brings
  // it back to zero is the match; none before limit gives none.
  int depth = 0;
  for (std::size_t i = open; i < limit; ++i) {
    if (!g.code(i)) continue;
    if (g.text[i] == '(') ++depth;
    if (g.text[i] == ')' && --depth == 0) return i;
  }
  return std::nullopt;
}

// Where the value of a named argument ("key: …") begins in the span, past blanks.
std::optional<std::size_t> namedArgument(const groovy::Text& g, Span args, std::string_view key) {
  // The key is looked for at brace depth 0 of the span and must be followed, past blanks, by a
  // colon; "name: 'X'" gives the position of the quote.
  std::optional<std::size_t> at = directWord(g, args, key);
  if (!at) return std::nullopt;
  std::size_t i = *at + key.size();
  while (i < args.end && std::isspace(static_cast<unsigned char>(g.text[i])) != 0) ++i;
  if (i >= args.end || g.text[i] != ':') return std::nullopt;
  ++i;
  while (i < args.end && std::isspace(static_cast<unsigned char>(g.text[i])) != 0) ++i;
  return i;
}

// The text of the string literal at i, when it is one of plain text.
std::optional<std::string> plainLiteral(const groovy::Text& g, std::size_t i) {
  auto lit = g.literals.find(i);
  // The literal must start exactly at i and be closed, and every piece must be plain text, so
  // "${X}" gives none.
  if (lit == g.literals.end() || !lit->second.closed) return std::nullopt;
  std::vector<groovy::Piece> pieces = g.literalPieces(i);
  if (!groovy::allText(pieces)) return std::nullopt;
  return groovy::textOf(pieces);
}

// A named argument's value: a plain string literal; a bare word (true, false).
std::optional<std::string> namedLiteral(const groovy::Text& g, Span args, std::string_view key) {
  const std::optional<std::size_t> at = namedArgument(g, args, key);
  return at ? plainLiteral(g, *at) : std::nullopt;
}
std::optional<std::string> namedWord(const groovy::Text& g, Span args, std::string_view key) {
  const std::optional<std::size_t> at = namedArgument(g, args, key);
  if (!at) return std::nullopt;
  std::size_t end = *at;
  while (end < args.end && groovy::identChar(g.text[end])) ++end;
  return g.text.substr(*at, end - *at);
}

// A choice parameter's default, its first choice: of a list of literals, or of a string
// of lines.
std::optional<std::string> firstChoice(const groovy::Text& g, Span args) {
  std::optional<std::size_t> at = namedArgument(g, args, "choices");
  if (!at) return std::nullopt;
  // A list `['a', 'b']` gives its first literal; a string of lines gives the text before its first
  // newline, or all of it when there is none.
  if (g.text[*at] == '[') {
    std::size_t i = *at + 1;
    while (i < args.end && std::isspace(static_cast<unsigned char>(g.text[i])) != 0) ++i;
    return plainLiteral(g, i);
  }
  std::optional<std::string> lines = plainLiteral(g, *at);
  if (!lines) return std::nullopt;
  return lines->substr(0, lines->find('\n'));
}

// The name a Groovy expression piece of a string reads ("${env.JDK}", "$PLATFORM"), or
// the expression as written when it is more than a name.
std::string_view pieceName(std::string_view expression) {
  // "${ env.JDK }" gives env.JDK with blanks trimmed and "$PLATFORM" gives PLATFORM; named strips
  // env. afterwards.
  if (expression.starts_with("${") && expression.ends_with("}")) {
    expression = trimSpace(expression.substr(2, expression.size() - 3));
  } else if (expression.starts_with('$')) {
    expression.remove_prefix(1);
  }
  return expression;
}

// A reader of a condition over the axes (axisCondition), three-valued: a term it cannot
// tell is Unknown.
class AxisReader {
 public:
  // Unknown is a term whose value cannot be told; a condition that cannot be parsed is a missing
  // optional instead.
  enum class Truth { False, True, Unknown };

  AxisReader(std::string_view text, const MatrixCombination& values, const ParamDefaults& params)
      : text_(text), values_(values), params_(params) {}

  std::optional<Truth> read() {
    skipBlanks();
    // word needs a boundary after it, so "returned" is not taken for return.
    if (word("return")) skipBlanks();
    std::optional<Truth> t = either();
    skipBlanks();
    if (at_ < text_.size() && text_[at_] == ';') ++at_;
    skipBlanks();
    // Any text left over, such as "A == 'x' B", makes the whole condition unreadable.
    if (!t || at_ != text_.size()) return std::nullopt;
    return t;
  }
  // Filled by named as each axis or parameter is looked up, each "name: value" once, in first-read
  // order; axisCondition moves it out.
  std::vector<std::string> axesRead;  // "NAME: value", each axis or parameter read

 private:
  // Each "!" or "(" nests another unary call; deeper nesting than this is rejected instead of
  // recursing further.
  static constexpr int kMaxDepth = 32;

  // What an operand is: a value it cannot tell, text, or a boolean.
  struct Operand {
    enum class Kind { Untold, Text, Bool } kind = Kind::Untold;
    std::string text;  // Text: the text; Bool: "true" or "false"
  };

  // || binds more loosely than &&, as each side is a both. A True side decides it, so Unknown ||
  // True is True while False || Unknown stays Unknown; both sides are always parsed, so a
  // malformed right side fails the whole.
  std::optional<Truth> either() {
    std::optional<Truth> t = both();
    while (t && op("||")) {
      std::optional<Truth> r = both();
      if (!r) return std::nullopt;
      t = *t == Truth::True || *r == Truth::True     ? Truth::True
          : *t == Truth::False && *r == Truth::False ? Truth::False
                                                     : Truth::Unknown;
    }
    return t;
  }
  std::optional<Truth> both() {
    std::optional<Truth> t = unary();
    while (t && op("&&")) {
      std::optional<Truth> r = unary();
      if (!r) return std::nullopt;
      // Likewise a False side decides &&: False && Unknown is False, True && Unknown is Unknown.
      t = *t == Truth::False || *r == Truth::False ? Truth::False
          : *t == Truth::True && *r == Truth::True ? Truth::True
                                                   : Truth::Unknown;
    }
    return t;
  }
  std::optional<Truth> unary() {
    // depth_ is lowered on every return, so it counts open nesting, not how many terms a chain
    // has.
    if (++depth_ > kMaxDepth) return std::nullopt;
    std::optional<Truth> t;
    if (op("!")) {
      t = unary();
      if (t && *t != Truth::Unknown) t = *t == Truth::True ? Truth::False : Truth::True;
    } else if (op("(")) {
      t = either();
      if (!op(")")) t.reset();
    } else {
      t = comparison();
    }
    --depth_;
    return t;
  }
  // operand (== | !=) operand, or a term alone: a boolean, or one it cannot tell. Text
  // alone, and text compared with a boolean, are read as Groovy would not be trusted to.
  std::optional<Truth> comparison() {
    std::optional<Operand> left = operand();
    if (!left) return std::nullopt;
    const bool equal = op("==");
    if (!equal && !op("!=")) {
      // Text alone, such as 'linux', fails; a lone true or false is its own value, and a lone
      // untold name is Unknown.
      if (left->kind == Operand::Kind::Text) return std::nullopt;
      if (left->kind == Operand::Kind::Bool) return left->text == "true" ? Truth::True : Truth::False;
      return Truth::Unknown;
    }
    std::optional<Operand> right = operand();
    if (!right) return std::nullopt;
    // An untold side, or text compared with a boolean, is Unknown; otherwise PLATFORM == 'linux'
    // with PLATFORM linux is True, and with != False.
    if (left->kind == Operand::Kind::Untold || right->kind == Operand::Kind::Untold || left->kind != right->kind) {
      return Truth::Unknown;
    }
    return (left->text == right->text) == equal ? Truth::True : Truth::False;
  }
  // A string literal (one that puts axes or parameters into its text too), true or false,
  // an axis or a parameter: its value; another name: untold; nothing for text of another
  // form.
  std::optional<Operand> operand() {
    skipBlanks();
    if (at_ >= text_.size()) return std::nullopt;
    const char c = text_[at_];
    if (c == '\'' || c == '"') {
      // The literal ends at the next quote of the same kind; escapes are not read, so any
      // backslash inside makes the operand untold.
      const std::size_t close = text_.find(c, at_ + 1);
      if (close == std::string_view::npos) return std::nullopt;
      const std::string_view inside = text_.substr(at_ + 1, close - at_ - 1);
      at_ = close + 1;
      if (inside.find('\\') != std::string_view::npos) return Operand{};
      // Single-quoted text, or double-quoted text without "$", is taken as written; other
      // double-quoted text goes to interpolated.
      if (c == '\'' || inside.find('$') == std::string_view::npos) return Operand{Operand::Kind::Text, std::string(inside)};
      return interpolated(inside);
    }
    const std::size_t start = at_;
    while (at_ < text_.size() && (groovy::identChar(text_[at_]) || text_[at_] == '.')) ++at_;
    if (at_ == start) return std::nullopt;
    const std::string_view bare = text_.substr(start, at_ - start);
    skipBlanks();
    // Such an operand fails the whole condition rather than being read as untold.
    if (at_ < text_.size() && (text_[at_] == '(' || text_[at_] == '[')) return std::nullopt;  // a call, an index
    if (bare == "true" || bare == "false") return Operand{Operand::Kind::Bool, std::string(bare)};
    return named(bare);
  }
  // A string whose pieces are text, axes and parameters: its text; untold otherwise.
  Operand interpolated(std::string_view inside) {
    std::string text;
    // A reference's text is the name itself; other non-text pieces go through pieceName. One piece
    // that is neither an axis nor a known parameter makes the string untold; "${PLATFORM}-x" with
    // PLATFORM linux gives linux-x.
    for (const groovy::Piece& p : groovy::groovyPieces(inside, true)) {
      if (p.kind == groovy::Piece::Kind::Text) {
        text += p.text;
        continue;
      }
      const Operand v = named(p.kind == groovy::Piece::Kind::Ref ? std::string_view(p.text) : pieceName(p.text));
      if (v.kind == Operand::Kind::Untold) return Operand{};
      text += v.text;
    }
    return Operand{Operand::Kind::Text, std::move(text)};
  }
  // An axis (NAME, env.NAME) or a parameter with a default (params.NAME).
  Operand named(std::string_view name) {
    // A params. name is looked up only in params_, so a parameter whose default was not read is
    // untold; a booleanParam gives a Bool operand.
    if (name.starts_with("params.")) {
      name.remove_prefix(7);
      for (const ParamDefault& p : params_) {
        if (p.name != name) continue;
        read("params." + p.name, p.value);
        return Operand{p.boolean ? Operand::Kind::Bool : Operand::Kind::Text, p.value};
      }
      return Operand{};
    }
    // env.NAME and NAME both read the axis NAME; any other name, dotted or not, is untold.
    if (name.starts_with("env.")) name.remove_prefix(4);
    const yaml::Node* v = valueOf(values_, name);
    if (v == nullptr) return Operand{};
    read(std::string(name), v->value);
    return Operand{Operand::Kind::Text, v->value};
  }
  void read(const std::string& name, const std::string& value) {
    const std::string shown = name + ": " + value;
    if (std::find(axesRead.begin(), axesRead.end(), shown) == axesRead.end()) axesRead.push_back(shown);
  }
  bool op(std::string_view o) {
    skipBlanks();
    if (text_.substr(at_, o.size()) != o) return false;
    // "!" is not "!=", "=" not "==" of another.
    if (o == "!" && text_.substr(at_, 2) == "!=") return false;
    at_ += o.size();
    return true;
  }
  bool word(std::string_view w) {
    // Unlike op, word skips no blanks and needs a non-identifier character or the end after the
    // word.
    if (text_.substr(at_, w.size()) != w || (at_ + w.size() < text_.size() && groovy::identChar(text_[at_ + w.size()]))) {
      return false;
    }
    at_ += w.size();
    return true;
  }
  void skipBlanks() {
    while (at_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[at_])) != 0) ++at_;
  }

  // text_ views the caller's condition, and values_ and params_ refer to the caller's objects, so
  // the reader must not outlive them.
  std::string_view text_;
  const MatrixCombination& values_;
  const ParamDefaults& params_;
  std::size_t at_ = 0;
  int depth_ = 0;
};

}  // namespace
}  // namespace jenkins_matrix_detail

std::optional<AxisTruth> axisCondition(std::string_view condition, const MatrixCombination& values,
                                       const ParamDefaults& params) {
  using jenkins_matrix_detail::AxisReader;
  AxisReader reader(condition, values, params);
  const std::optional<AxisReader::Truth> t = reader.read();
  // A parse failure and an Unknown result both give none, so values are returned only for a
  // decided condition.
  if (!t || *t == AxisReader::Truth::Unknown) return std::nullopt;
  return AxisTruth{*t == AxisReader::Truth::True, std::move(reader.axesRead)};
}

std::vector<std::string> axesNamed(std::string_view condition, const MatrixCombination& values) {
  using namespace jenkins_matrix_detail;
  std::vector<std::string> out;
  // Scans runs of identifier characters without parsing, so a name counts wherever it stands,
  // inside quotes too; env.PLATFORM gives PLATFORM, as the run after the dot is looked up alone.
  for (std::size_t i = 0; i < condition.size();) {
    if (!groovy::identChar(condition[i])) {
      ++i;
      continue;
    }
    const std::size_t start = i;
    while (i < condition.size() && groovy::identChar(condition[i])) ++i;
    // A name right after "params." is a parameter, so params.PLATFORM does not give the axis
    // PLATFORM.
    if (start > 0 && condition[start - 1] == '.' && condition.substr(0, start).ends_with("params.")) continue;
    const yaml::Node* v = valueOf(values, condition.substr(start, i - start));
    if (v == nullptr) continue;
    std::string shown = std::string(condition.substr(start, i - start)) + ": " + v->value;
    if (std::find(out.begin(), out.end(), shown) == out.end()) out.push_back(std::move(shown));
  }
  return out;
}

ParamDefaults jenkinsParameters(const groovy::Text& g, groovy::Span pipeline) {
  using namespace jenkins_matrix_detail;
  ParamDefaults out;
  const Span block = groovy::directBlock(g, pipeline, "parameters");
  const std::string& t = g.text;
  for (std::size_t i = block.begin; i < block.end; ++i) {
    if (!g.code(i) || t[i] != '(') continue;
    // Each code "(" in the block is read as a call named by the word before it.
    const std::pair<std::string, std::size_t> call = g.wordBefore(i);
    const std::optional<std::size_t> close = closingParen(g, i, block.end);
    // An unclosed call stops the scan; otherwise the cursor jumps to the ")" so parentheses inside
    // arguments are not read as calls.
    if (!close) break;
    const Span args{i + 1, *close};
    i = *close;
    const bool boolean = call.first == "booleanParam";
    if (!boolean && call.first != "string" && call.first != "choice" && call.first != "text") continue;
    const std::optional<std::string> name = namedLiteral(g, args, "name");
    if (!name) continue;
    std::optional<std::string> value;
    if (call.first == "choice") {
      value = firstChoice(g, args);
    } else if (boolean) {
      value = namedWord(g, args, "defaultValue");
      // A booleanParam's default must be the bare word true or false; anything else, such as a
      // variable, leaves the parameter out.
      if (value != "true" && value != "false") value.reset();
    } else {
      value = namedLiteral(g, args, "defaultValue");
    }
    if (value) out.push_back(ParamDefault{*name, *value, boolean});
  }
  return out;
}

std::vector<JenkinsMatrix> jenkinsMatrices(const groovy::Text& g, groovy::Span within) {
  using namespace jenkins_matrix_detail;
  std::vector<JenkinsMatrix> out;
  constexpr std::string_view kWord = "matrix";
  const std::string& t = g.text;
  for (std::size_t i = t.find(kWord, within.begin); i != std::string::npos && i < within.end; i = t.find(kWord, i + 1)) {
    const std::size_t end = i + kWord.size();
    // Skipped when outside code, part of a longer name or after a dot (params.matrix), or followed
    // by an identifier character.
    if (!g.code(i) || (i > 0 && (groovy::identChar(t[i - 1]) || t[i - 1] == '.')) ||
        (end < t.size() && groovy::identChar(t[end]))) {
      continue;
    }
    std::size_t open = end;
    while (open < within.end && std::isspace(static_cast<unsigned char>(t[open])) != 0) ++open;
    // `matrix` must be followed, past blanks, by a "{" in code; otherwise it is no block.
    if (open >= within.end || t[open] != '{' || !g.code(open)) continue;
    const std::optional<std::size_t> close = groovy::closingBrace(g, open, within.end);
    if (!close) continue;
    const Span inside{open + 1, *close};
    out.push_back(JenkinsMatrix{inside, axesText(g, inside), combinationsOf(g, inside)});
    // Resuming past the closing brace keeps text inside one matrix from being searched again.
    i = *close;
  }
  return out;
}

RunnerOs jenkinsMatrixOs(const groovy::Text& g, const JenkinsMatrix& matrix, const MatrixCombination& values) {
  using namespace jenkins_matrix_detail;
  const Span agent = groovy::directBlock(g, matrix.inside, "agent");
  if (agent.empty()) return RunnerOs::Linux;
  // `label '…'`, also inside `node { … }`.
  Span where = agent;
  // A `node { … }` inside the agent is read in its place, so `agent { node { label '…' } }` and
  // `agent { label '…' }` both work.
  if (Span node = groovy::directBlock(g, agent, "node"); !node.empty()) where = node;
  const std::optional<std::size_t> at = directWord(g, where, "label");
  if (!at) return RunnerOs::Linux;
  const std::optional<std::vector<groovy::Piece>> pieces = g.firstLiteral(Span{*at, where.end});
  if (!pieces) return RunnerOs::Linux;
  std::string label;
  for (const groovy::Piece& p : *pieces) {
    // A reference is the variable's name; an expression as written ("${platform}").
    std::string_view name = p.text;
    if (p.kind == groovy::Piece::Kind::Expr) {
      if (name.starts_with("${") && name.ends_with("}")) name = trimSpace(name.substr(2, name.size() - 3));
      if (name.starts_with('$')) name.remove_prefix(1);
    }
    // Text pieces are kept; a reference or expression naming an axis takes the combination's value
    // and any other keeps its written text, so "${PLATFORM}-agent" with PLATFORM windows gives
    // windows-agent.
    const yaml::Node* v = p.kind == groovy::Piece::Kind::Text ? nullptr : valueOf(values, name);
    label += v != nullptr ? v->value : p.text;
  }
  return runnerOs(label);
}

}  // namespace brisko::migrate
