// A reader of Groovy as Jenkinsfiles are written. It reads the language only: comments
// blanked out, string literals found and marked, braces and parentheses matched outside
// strings, the head before a block ("dir('web') {", "} else if (x) {"), and the pieces of a
// string's body (text, variable references, expressions Groovy evaluates). What the words
// of a Jenkinsfile mean is the converter's (jenkins.cpp).
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace brisko::migrate::groovy {

// A part of the text: [begin, end).
struct Span {
  std::size_t begin = 0;
  std::size_t end = 0;

  bool empty() const { return begin >= end; }
};

// One string literal, from its opening quote.
struct Literal {
  std::size_t end = 0;  // just past its closing quote, or where it was cut off
  bool closed = false;
  bool triple = false;
};

// One piece of a Groovy string: text as it stands, a reference to an environment variable
// ($NAME, ${NAME}, ${env.NAME}), or an expression Groovy evaluates and a shell cannot
// (${params.X}, $currentBuild.number, ${version}, ${x.collect { ... }}).
struct Piece {
  enum class Kind { Text, Ref, Expr } kind = Kind::Text;
  std::string text;  // the text; the variable's name; the expression as written
};

// A block's head: the word before its "{" and, when it has them, the parenthesised
// arguments between ("dir('web') {", "if (params.CLEAN) {", "} else {").
struct Head {
  std::string name;
  Span args;
  bool hasArgs = false;
  std::size_t start = 0;  // where the head begins (at "else" of "else if")
  bool elseIf = false;
};

// The text with its comments replaced by blanks (line feeds kept, so offsets and line
// starts stay), and for every byte whether it lies inside a string literal. Braces,
// keywords and step names count only outside strings; a commented-out step is no step.
// The lookups that walk back from a position keep what they found, so asking about many
// steps in text order stays linear.
class Text {
 public:
  std::string text;
  std::vector<bool> inString;
  std::map<std::size_t, Literal> literals;  // by the position of the opening quote

  bool code(std::size_t i) const { return i < inString.size() && !inString[i]; }

  // The open braces around pos, outermost first.
  const std::vector<std::size_t>& bracesAround(std::size_t pos);
  // The "{" or "(" that the "}" or ")" at pos closes, counting only code.
  std::optional<std::size_t> openerOf(std::size_t pos);
  std::size_t skipBlanksBack(std::size_t j) const;
  // The word that ends just before j (after blanks), and where it begins.
  std::pair<std::string, std::size_t> wordBefore(std::size_t j) const;
  // The head of the statement that ends just before pos: of a block when pos is its "{",
  // of a step written without braces ("if (x) sh '...'") when pos is the step.
  Head headBefore(std::size_t pos);
  // The value of the first closed string literal in a span, as pieces; none when there is none.
  std::optional<std::vector<Piece>> firstLiteral(Span span) const;
  // The pieces of the literal whose opening quote is at open.
  std::vector<Piece> literalPieces(std::size_t open) const;

 private:
  std::map<std::size_t, Head> heads_;                     // by the position they end at
  std::unordered_map<std::size_t, std::size_t> openers_;  // by the closing position
  bool openersFound_ = false;
  std::vector<std::size_t> braceStack_;
  std::size_t braceCursor_ = 0;
};

// Reads a Groovy text.
Text read(std::string_view src);

std::string_view view(const Text& g, Span s);
// The brace that closes the one at `open`, counting only braces outside strings.
std::optional<std::size_t> closingBrace(const Text& g, std::size_t open, std::size_t limit);
// The inside of the keyword's first block within the span; empty when there is none or it
// is not closed.
Span extractBlock(const Text& g, Span within, std::string_view keyword);
// The inside of the keyword's block standing directly in the span (a directive of the
// block the span is the inside of, not one nested deeper); empty when none.
Span directBlock(const Text& g, Span within, std::string_view keyword);

bool identChar(char c);
// The value of a string literal's body: escapes resolved, and a backslash before a line
// feed joins the lines, as Groovy does.
std::string unescapeGroovy(std::string_view s);
// The pieces of a string literal's body. Only double-quoted strings interpolate; a
// single-quoted one is all text.
std::vector<Piece> groovyPieces(std::string_view raw, bool interpolates);
bool allText(const std::vector<Piece>& pieces);
std::string textOf(const std::vector<Piece>& pieces);

// A triple-quoted script as sh is to run it: its lines without the blank lines around them
// and without the indentation all of them share, which only places them in the Groovy text
// (a here-document's end line starts its line, so no here-document loses any).
std::string scriptText(std::string_view script);
// The command lines of a triple-quoted script: trimmed, without empty and comment lines; a
// line ending in a backslash continues on the next one.
std::vector<std::string> scriptLines(std::string_view script);

}  // namespace brisko::migrate::groovy
