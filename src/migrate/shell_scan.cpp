#include "migrate/shell_scan.h"

#include <algorithm>
#include <cctype>
#include <optional>

namespace brisko::migrate {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }
bool isNameStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool isNameChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }
// A name a function may be given: bash takes "-", ":" and "." in it too (build-all).
bool isFunctionName(const ShellWord& w) {
  if (w.quoted || w.text.empty() || !isNameStart(w.text[0])) return false;
  return std::all_of(w.text.begin(), w.text.end(), [](char c) { return isNameChar(c) || c == '-' || c == ':' || c == '.'; });
}
// Characters that end an unquoted word.
bool endsWord(char c) {
  return isBlank(c) || c == '\n' || c == ';' || c == '&' || c == '|' || c == '(' || c == ')' || c == '<' || c == '>';
}


// Words before a command's program that are not it.
bool isReservedPrefix(const ShellWord& w) {
  return !w.quoted && isOneOf(w.text, {"!", "if", "then", "else", "elif", "do", "while", "until", "{", "}"});
}

// NAME=... (or NAME+=..., which only bash reads as an assignment).
bool isAssignmentWord(const ShellWord& w, bool* append = nullptr) {
  std::size_t eq = w.text.find('=');
  if (eq == std::string::npos || eq == 0 || !isNameStart(w.text[0])) return false;
  std::size_t end = eq;
  if (w.text[eq - 1] == '+') --end;
  if (end == 0) return false;
  for (std::size_t i = 0; i < end; ++i) {
    if (!isNameChar(w.text[i])) return false;
  }
  if (append != nullptr) *append = end != eq;
  return true;
}

// Programs and keywords that dash does not have, or reads differently, at the head of a
// command.
bool bashOnlyHead(std::string_view program) {
  return isOneOf(program, {"[[", "function", "source", "select", "shopt", "declare", "typeset", "let", "coproc",
                           "time", "mapfile", "readarray", "pushd", "popd", "dirs", "disown", "builtin", "caller",
                           "compgen", "complete", "enable"});
}

// Option words of a builtin that dash's builtin of the same name refuses or ignores.
bool bashOnlyOptions(std::string_view program, const std::vector<ShellWord>& words, std::size_t p) {
  auto option = [&](std::size_t i) -> std::string_view {
    if (i >= words.size() || words[i].quoted) return {};
    std::string_view w = words[i].text;
    if (w.size() < 2 || w[0] != '-' || w == "--") return {};
    return w;
  };
  auto any = [&](auto pred) {
    for (std::size_t i = p + 1; i < words.size(); ++i) {
      if (pred(words[i])) return true;
    }
    return false;
  };
  if (program == "[" || program == "test") {
    return any([](const ShellWord& w) { return !w.quoted && w.text == "=="; });
  }
  if (program == "set") {
    return any([](const ShellWord& w) { return isOneOf(w.text, {"pipefail", "errtrace", "functrace"}); });
  }
  if (program == "echo") {
    // dash's echo takes no options but -n and always reads backslash escapes.
    std::string_view o = option(p + 1);
    return !o.empty() && o.find_first_not_of("neE", 1) == std::string_view::npos &&
           o.find_first_of("eE") != std::string_view::npos;
  }
  if (program == "trap") return any([](const ShellWord& w) { return isOneOf(w.text, {"ERR", "DEBUG", "RETURN"}); });
  if (program == "read") {
    for (std::size_t i = p + 1; !option(i).empty(); ++i) {
      if (option(i).find_first_not_of("pr", 1) != std::string_view::npos) return true;
    }
    return false;
  }
  if (program == "printf") return option(p + 1) == "-v";
  if (program == "export" || program == "readonly" || program == "local") {
    for (std::size_t i = p + 1; !option(i).empty(); ++i) {
      if (option(i) != "-p") return true;
    }
  }
  return false;
}

class Scanner {
 public:
  Scanner(std::string_view s, ShellScan& out) : s_(s), out_(out) {}

  void run() {
    code(0);
    if (i_ < s_.size()) out_.open = true;
    out_.awaits = awaits_ && !out_.open;
    for (std::size_t k = 0; k < out_.commands.size(); ++k) {
      for (std::size_t doc : docsOf_[k]) {
        out_.commands[k].hereDocs.push_back(out_.hereDocs[doc]);
        if (doc < bodiesRead_) out_.commands[k].input.push_back(std::move(bodies_[doc]));
      }
    }
    // Bodies read within the text are no longer to come.
    out_.hereDocs.erase(out_.hereDocs.begin(), out_.hereDocs.begin() + static_cast<std::ptrdiff_t>(bodiesRead_));
  }

 private:
  enum class Target { None, Skip, Write, Read, HereDoc, HereString };

  struct Command {
    explicit Command(std::size_t pipe) : pipeline(pipe) {}
    std::vector<ShellWord> words;
    ShellWord word;
    bool inWord = false;
    Target target = Target::None;
    bool stripTabs = false;
    std::size_t hereDocAt = 0;  // where the here-document operator being read stands
    int parens = 0;  // open "(" of subshells in this context
    bool casePattern = false;  // ended by a ")" that closes no subshell
    bool afterOr = false;      // it begins after "||"
    // Where the command stands: begin stays npos while only reserved words were read.
    std::size_t begin = std::string_view::npos;
    std::size_t end = 0;
    std::size_t wordStart = 0;
    std::size_t wordEnd = 0;
    std::size_t pipeline;
    std::vector<ShellWord> writes;
    std::vector<ShellWord> reads;
    std::vector<std::string> strings;  // words of its here-strings
    std::vector<std::size_t> docs;     // indexes into out_.hereDocs
  };

  static void extend(Command& c, std::size_t from, std::size_t to) {
    if (c.begin == std::string_view::npos) c.begin = from;
    c.end = std::max(c.end, to);
  }

  char at(std::size_t k) const { return k < s_.size() ? s_[k] : '\0'; }

  void add(Command& c, char ch) {
    c.word.text += ch;
    c.inWord = true;
  }
  void addQuoted(Command& c, std::string_view text) {
    c.word.text += text;
    c.word.quoted = true;
    c.inWord = true;
  }

  void endWord(Command& c) {
    if (!c.inWord) return;
    c.word.offset = c.wordStart;
    c.word.length = c.wordEnd - c.wordStart;
    if (c.target == Target::HereDoc) {
      c.docs.push_back(out_.hereDocs.size());
      out_.hereDocs.push_back({.delimiter = std::move(c.word.text),
                               .stripTabs = c.stripTabs,
                               .quoted = c.word.quoted,
                               .at = c.hereDocAt});
      extend(c, c.wordStart, c.wordEnd);
    } else if (c.target == Target::Write) {
      const std::string& t = c.word.text;
      // ">&2" and ">&-" name descriptors, not files.
      if (t != "-" && !std::all_of(t.begin(), t.end(), [](char d) { return std::isdigit(static_cast<unsigned char>(d)); })) {
        c.writes.push_back(std::move(c.word));
      }
      extend(c, c.wordStart, c.wordEnd);
    } else if (c.target == Target::Read) {
      c.reads.push_back(std::move(c.word));
      extend(c, c.wordStart, c.wordEnd);
    } else if (c.target == Target::HereString) {
      c.strings.push_back(std::move(c.word.text));
      extend(c, c.wordStart, c.wordEnd);
    } else if (c.target == Target::Skip) {
      extend(c, c.wordStart, c.wordEnd);
    } else if (!functionWord(c)) {
      if (c.begin != std::string_view::npos || !isReservedPrefix(c.word)) extend(c, c.wordStart, c.wordEnd);
      braces(c);
      c.words.push_back(std::move(c.word));
    }
    c.target = Target::None;
    c.word = {};
    c.inWord = false;
  }

  // Whether the word just read names a function being defined ("function" and the name
  // after it, which are no command's words).
  bool functionWord(Command& c) {
    if (c.target != Target::None || !c.words.empty()) return false;
    if (functionKeyword_) {
      functionKeyword_ = false;
      if (isFunctionName(c.word)) {
        pendingFunction_ = c.word.text;
        return true;
      }
      return false;
    }
    if (!c.word.quoted && c.word.text == "function") {
      out_.bashOnly = true;  // dash has no "function" keyword
      functionKeyword_ = true;
      return true;
    }
    return false;
  }

  // An unquoted "{" or "}" where a command begins opens or closes a group: the group a
  // function's name was waiting for is its body.
  void braces(const Command& c) {
    if (c.word.quoted || !std::all_of(c.words.begin(), c.words.end(), isReservedPrefix)) return;
    if (c.word.text == "{") {
      ++braceDepth_;
      if (pendingFunction_) {
        functions_.push_back({out_.functions.size(), braceDepth_});
        out_.functions.push_back({.name = std::move(*pendingFunction_), .begin = c.wordStart, .end = s_.size()});
        pendingFunction_.reset();
        opened_ = true;
      }
    } else if (c.word.text == "}" && braceDepth_ > 0) {
      if (!functions_.empty() && functions_.back().depth == braceDepth_) {
        out_.functions[functions_.back().index].end = c.wordEnd;
      }
      --braceDepth_;
    }
  }

  void pushContext() {
    contexts_.push_back(out_.contextParents.size());
    out_.contextParents.push_back(contexts_[contexts_.size() - 2]);
  }
  void popContext() {
    if (contexts_.size() > 1) contexts_.pop_back();
  }

  void endCommand(Command& c) {
    endWord(c);
    c.target = Target::None;  // an operator without its word ends with the command
    if (!c.words.empty()) {
      judge(c.words);
      if (muted_ == 0) {
        ShellCommand command{.words = std::move(c.words),
                             .pipeline = c.pipeline,
                             .writes = std::move(c.writes),
                             .reads = std::move(c.reads),
                             .input = std::move(c.strings),
                             .hereDoc = !c.docs.empty(),
                             .context = contexts_.back(),
                             .afterOr = c.afterOr,
                             .casePattern = c.casePattern};
        if (c.begin != std::string_view::npos) {
          command.offset = c.begin;
          command.length = c.end - c.begin;
        }
        if (!functions_.empty()) {
          command.function = static_cast<int>(functions_.back().index);
          out_.functions[functions_.back().index].commands.push_back(out_.commands.size());
        }
        // The alternatives before it ("a|b)") are patterns of the same branch.
        for (auto it = out_.commands.rbegin(); command.casePattern && it != out_.commands.rend(); ++it) {
          if (it->pipeline != command.pipeline) break;
          it->casePattern = true;
        }
        out_.commands.push_back(std::move(command));
        docsOf_.push_back(std::move(c.docs));
      }
      if (!opened_) pendingFunction_.reset();
      opened_ = false;
    }
    // A "}" closes the body of the function it ends once its command is done.
    while (!functions_.empty() && functions_.back().depth > braceDepth_) functions_.pop_back();
    c.words.clear();
    c.writes.clear();
    c.reads.clear();
    c.strings.clear();
    c.docs.clear();
    c.begin = std::string_view::npos;
    c.end = 0;
    c.casePattern = false;
    c.afterOr = false;
    c.pipeline = nextPipeline_++;
  }

  void judge(const std::vector<ShellWord>& words) {
    std::size_t p = 0;
    while (p < words.size()) {
      bool append = false;
      if (isReservedPrefix(words[p])) {
        ++p;
      } else if (isAssignmentWord(words[p], &append)) {
        if (append) out_.bashOnly = true;
        ++p;
      } else {
        break;
      }
    }
    if (p >= words.size() || words[p].quoted) return;
    const std::string& program = words[p].text;
    if (bashOnlyHead(program) || bashOnlyOptions(program, words, p)) out_.bashOnly = true;
  }

  // Substitutions nested deeper than this are not followed: the rest of the text is taken
  // as unread (open), so a hostile text cannot exhaust the stack.
  static constexpr int kMaxDepth = 100;

  // Counts one level of nesting for as long as it lives; false when too deep.
  struct Nesting {
    explicit Nesting(Scanner& s) : s_(s) { ok = ++s_.depth_ <= kMaxDepth; }
    ~Nesting() { --s_.depth_; }
    Nesting(const Nesting&) = delete;
    Nesting& operator=(const Nesting&) = delete;
    Scanner& s_;
    bool ok;
  };

  void giveUp() {
    out_.open = true;
    i_ = s_.size();
  }

  // Reads commands up to close (")" or "`"; 0 for the end of the text). False when the
  // text ended first.
  bool code(char close) {
    Nesting nesting(*this);
    if (!nesting.ok) {
      giveUp();
      return false;
    }
    // A substitution runs in a shell of its own.
    const std::size_t contexts = contexts_.size();
    if (close != 0) pushContext();
    Command c(nextPipeline_++);
    bool closed = false;
    while (i_ < s_.size()) {
      const std::size_t at0 = i_;
      const bool wasInWord = c.inWord;
      step(c, close);
      if (c.inWord) {
        if (!wasInWord) c.wordStart = at0;
        c.wordEnd = i_;
      }
      if (closed_) {
        closed_ = false;
        closed = true;
        break;
      }
    }
    if (!closed) endCommand(c);
    contexts_.resize(contexts);
    return closed || close == 0;
  }

  // Reads one token or character of code at i_; sets closed_ when it read close.
  void step(Command& c, char close) {
    const char ch = s_[i_];
    if (!isBlank(ch) && ch != '\n' && !(ch == '#' && !c.inWord)) {
      if (awaitsAfterOr_) c.afterOr = true;
      awaits_ = false;
      awaitsAfterOr_ = false;
    }
    if ((close == '`' && ch == '`') || (close == ')' && ch == ')' && c.parens == 0)) {
      ++i_;
      endCommand(c);
      closed_ = true;
      return;
    }
    switch (ch) {
      case '\n':
        return lineFeed(c);
      case '\\':
        return backslash(c);
      case '\'':
        ++i_;
        return addQuoted(c, singleQuoted());
      case '"': {
        ++i_;
        std::string text;
        doubleQuoted(text);
        return addQuoted(c, text);
      }
      case '`': {
        const std::size_t start = i_++;
        if (!code('`')) out_.open = true;
        return addQuoted(c, s_.substr(start, i_ - start));
      }
      case '$':
        return dollar(c);
      case ';':
        return semicolon(c);
      case '&':
        return ampersand(c);
      case '|':
        return bar(c);
      case '(':
        return openParen(c);
      case ')':
        return closeParen(c);
      case '<':
      case '>':
        return redirection(c);
      default:
        break;
    }
    if (isBlank(ch)) {
      endWord(c);
      ++i_;
    } else if (ch == '#' && !c.inWord) {
      while (i_ < s_.size() && s_[i_] != '\n') ++i_;
    } else {
      // A "{" that stands alone opens a group; one within a word may open a brace list.
      const bool alone = ch == '{' && !c.inWord && (i_ + 1 >= s_.size() || endsWord(s_[i_ + 1]));
      if (ch == '{' && !alone && braceExpansionAt(i_)) out_.bashOnly = true;
      add(c, ch);
      ++i_;
    }
  }

  // A line feed ends the command, and the bodies of the line's here-documents follow it.
  void lineFeed(Command& c) {
    // A pipeline whose "|" ends the line goes on in the next.
    const std::size_t pipeline = c.pipeline;
    endCommand(c);
    if (awaits_) c.pipeline = pipeline;
    ++i_;
    readBodies();
  }

  // An escape: of the next character, or of a line feed, which joins the lines.
  void backslash(Command& c) {
    if (i_ + 1 >= s_.size()) {
      out_.open = true;
      ++i_;
    } else if (s_[i_ + 1] == '\n') {
      i_ += 2;
    } else {
      addQuoted(c, s_.substr(i_ + 1, 1));
      i_ += 2;
    }
  }

  // ";", ";;" (a case branch's end), and bash's ";&" and ";;&", which fall through.
  void semicolon(Command& c) {
    endCommand(c);
    ++i_;
    if (at(i_) == ';') ++i_;
    if (at(i_) == '&') {
      out_.bashOnly = true;
      ++i_;
    }
  }

  // "&" (in the background), "&&", or bash's "&>" and "&>>", which send both streams.
  void ampersand(Command& c) {
    if (at(i_ + 1) == '>') {
      out_.bashOnly = true;
      endWord(c);
      const std::size_t op = i_;
      i_ += at(i_ + 2) == '>' ? 3 : 2;
      extend(c, op, i_);
      c.target = Target::Write;
      return;
    }
    endCommand(c);
    awaits_ = at(i_ + 1) == '&';
    i_ += awaits_ ? 2 : 1;
  }

  // "||", or a pipe ("|", bash's "|&"), whose commands share their pipeline's number.
  void bar(Command& c) {
    const std::size_t pipeline = c.pipeline;
    endCommand(c);
    awaits_ = true;
    if (at(i_ + 1) == '|') {
      awaitsAfterOr_ = true;
      i_ += 2;
      return;
    }
    out_.pipe = true;
    c.pipeline = pipeline;
    if (at(i_ + 1) == '&') {
      out_.bashOnly = true;
      ++i_;
    }
    ++i_;
  }

  // A ")" closes a subshell, or ends a case pattern where no subshell is open.
  void closeParen(Command& c) {
    c.casePattern = c.parens == 0;
    endCommand(c);
    if (c.parens > 0) {
      --c.parens;
      popContext();
    }
    ++i_;
  }

  // After the line feed that ends a line with here-documents: their bodies, as data.
  void readBodies() {
    while (bodiesRead_ < out_.hereDocs.size()) {
      HereDoc& doc = out_.hereDocs[bodiesRead_];
      if (i_ < s_.size()) doc.body = i_;
      HereDocBody reader(doc);
      bool closed = false;
      std::string body;
      while (i_ < s_.size() && !closed) {
        std::size_t end = s_.find('\n', i_);
        if (end == std::string_view::npos) end = s_.size();
        std::string_view line = s_.substr(i_, end - i_);
        closed = reader.ends(line);
        if (closed) {
          doc.end = i_;
          if (reader.ambiguous()) out_.open = true;
        } else {
          body += line;
          body += '\n';
        }
        i_ = std::min(end + 1, s_.size());
      }
      if (!closed) return;  // the body goes on after the text
      bodies_.resize(out_.hereDocs.size());
      bodies_[bodiesRead_] = std::move(body);
      ++bodiesRead_;
    }
  }

  void openParen(Command& c) {
    if (c.inWord) {
      bool append = false;
      if (!c.word.quoted && c.word.text.ends_with('=') && isAssignmentWord(c.word, &append)) {
        // name=( ... ): an array.
        out_.bashOnly = true;
        std::size_t start = i_++;
        ++muted_;
        if (!code(')')) out_.open = true;
        --muted_;
        c.word.text += s_.substr(start, i_ - start);
        return;
      }
      if (c.word.text == "@" || c.word.text == "!" || c.word.text == "+" || c.word.text == "*" ||
          c.word.text == "?") {
        out_.bashOnly = true;  // an extended glob pattern
      }
    } else if (c.words.empty() && at(i_ + 1) == '(') {
      // (( expression )): an arithmetic command.
      out_.bashOnly = true;
      skipArithmetic();
      return;
    }
    // name() or "function name ()": the parentheses of a function's definition.
    std::size_t close = i_ + 1;
    while (isBlank(at(close))) ++close;
    // The name, after reserved words only ("{ name()"), written against the parenthesis or not.
    const std::size_t before = c.words.size() - (c.inWord || c.words.empty() ? 0 : 1);
    const bool reserved = std::all_of(c.words.begin(), c.words.begin() + static_cast<std::ptrdiff_t>(before),
                                      isReservedPrefix);
    const bool named = reserved && (c.inWord ? isFunctionName(c.word) : before < c.words.size() &&
                                                                            isFunctionName(c.words.back()));
    if (at(close) == ')' && c.target == Target::None && (named || (!c.inWord && c.words.empty() && pendingFunction_))) {
      if (named) {
        pendingFunction_ = c.inWord ? c.word.text : c.words.back().text;
        if (!c.inWord) c.words.pop_back();
      }
      c.word = {};
      c.inWord = false;
      if (std::all_of(c.words.begin(), c.words.end(), isReservedPrefix)) {
        c.begin = std::string_view::npos;
        c.end = 0;
      }
      i_ = close + 1;
      return;
    }
    endCommand(c);
    pendingFunction_.reset();
    ++c.parens;
    pushContext();
    ++i_;
  }

  void redirection(Command& c) {
    // A descriptor number written right before the operator belongs to it.
    std::size_t op = i_;
    if (c.inWord && !c.word.quoted && !c.word.text.empty() &&
        std::all_of(c.word.text.begin(), c.word.text.end(), [](char d) { return std::isdigit(static_cast<unsigned char>(d)); })) {
      op = c.wordStart;
      c.word = {};
      c.inWord = false;
    }
    endWord(c);
    const char ch = s_[i_];
    if (at(i_ + 1) == '(') {  // <( ) and >( ): process substitution
      out_.bashOnly = true;
      i_ += 2;
      if (!code(')')) out_.open = true;
      extend(c, op, i_);
      return;
    }
    if (ch == '<' && at(i_ + 1) == '<') {
      if (at(i_ + 2) == '<') {  // <<< a here-string: its word is the command's input
        out_.bashOnly = true;
        i_ += 3;
        extend(c, op, i_);
        c.target = Target::HereString;
        return;
      }
      c.stripTabs = at(i_ + 2) == '-';
      c.hereDocAt = op;
      i_ += c.stripTabs ? 3 : 2;
      extend(c, op, i_);
      c.target = Target::HereDoc;
      return;
    }
    const char next = at(i_ + 1);
    if ((ch == '>' && (next == '>' || next == '|')) || next == '&' || (ch == '<' && next == '>')) {
      i_ += 2;
    } else {
      i_ += 1;
    }
    extend(c, op, i_);
    if (ch == '>' || next == '>') {
      c.target = Target::Write;
    } else {
      c.target = next == '&' ? Target::Skip : Target::Read;  // "<&3" names a descriptor
    }
  }

  std::string singleQuoted() {
    std::size_t end = s_.find('\'', i_);
    if (end == std::string_view::npos) {
      out_.open = true;
      std::string text(s_.substr(i_));
      i_ = s_.size();
      return text;
    }
    std::string text(s_.substr(i_, end - i_));
    i_ = end + 1;
    return text;
  }

  // After the opening quote; appends the text to out.
  void doubleQuoted(std::string& out) {
    while (i_ < s_.size()) {
      const char ch = s_[i_];
      if (ch == '"') {
        ++i_;
        return;
      }
      if (ch == '\\') {
        const char next = at(i_ + 1);
        if (next == '$' || next == '`' || next == '"' || next == '\\') {
          out += next;
          i_ += 2;
        } else if (next == '\n') {
          i_ += 2;
        } else {
          out += ch;
          ++i_;
        }
      } else if (ch == '`') {
        std::size_t start = i_++;
        if (!code('`')) out_.open = true;
        out += s_.substr(start, i_ - start);
      } else if (ch == '$' && (at(i_ + 1) == '(' || at(i_ + 1) == '{')) {
        std::size_t start = i_;
        substitution();
        out += s_.substr(start, i_ - start);
      } else {
        out += ch;
        ++i_;
      }
    }
    out_.open = true;
  }

  // At "$".
  void dollar(Command& c) {
    const char next = at(i_ + 1);
    if (next == '(' || next == '{') {
      std::size_t start = i_;
      substitution();
      addQuoted(c, s_.substr(start, i_ - start));
    } else if (next == '\'') {
      // $'...': escapes read by bash only.
      out_.bashOnly = true;
      i_ += 2;
      std::string text;
      while (i_ < s_.size() && s_[i_] != '\'') {
        if (s_[i_] == '\\' && i_ + 1 < s_.size()) text += s_[i_++];
        text += s_[i_++];
      }
      if (i_ >= s_.size()) out_.open = true;
      ++i_;
      addQuoted(c, text);
    } else if (next == '"') {
      out_.bashOnly = true;  // $"...": a translated string
      i_ += 2;
      std::string text;
      doubleQuoted(text);
      addQuoted(c, text);
    } else if (next == '[') {
      out_.bashOnly = true;  // $[ ]: old arithmetic
      add(c, '$');
      ++i_;
    } else {
      add(c, '$');
      ++i_;
    }
  }

  // At "$(" or "${": moves past the whole substitution.
  void substitution() {
    if (at(i_ + 1) == '(') {
      if (at(i_ + 2) == '(') {
        ++i_;
        skipArithmetic();
        return;
      }
      i_ += 2;
      if (!code(')')) out_.open = true;
      return;
    }
    parameter();
  }

  // At the first "(" of "((": past the matching "))".
  void skipArithmetic() {
    int depth = 0;
    while (i_ < s_.size()) {
      const char ch = s_[i_++];
      if (ch == '(') {
        ++depth;
      } else if (ch == ')') {
        if (--depth == 0) return;
      }
    }
    out_.open = true;
  }

  // At "${": judges the expansion's form, then moves past its closing brace.
  void parameter() {
    Nesting nesting(*this);
    if (!nesting.ok) return giveUp();
    std::size_t j = i_ + 2;
    if (at(j) == '!' && at(j + 1) != '}') out_.bashOnly = true;  // ${!name}: indirection (${!} is a pid)
    if (at(j) == '#' && at(j + 1) != '}') ++j;
    if (isNameStart(at(j))) {
      while (isNameChar(at(j))) ++j;
    } else if (std::isdigit(static_cast<unsigned char>(at(j)))) {
      while (std::isdigit(static_cast<unsigned char>(at(j)))) ++j;
    } else if (at(j) != '\0' && std::string_view("@*#?-$!0").find(at(j)) != std::string_view::npos) {
      ++j;
    }
    const char op = at(j);
    if (op == '[' || op == '/' || op == '^' || op == ',' || op == '@') out_.bashOnly = true;
    if (op == ':' && std::string_view("-=?+").find(at(j + 1)) == std::string_view::npos) out_.bashOnly = true;

    i_ += 2;
    int depth = 1;
    while (i_ < s_.size()) {
      const char ch = s_[i_];
      if (ch == '\\') {
        i_ += 2;
      } else if (ch == '\'') {
        ++i_;
        (void)singleQuoted();
      } else if (ch == '"') {
        ++i_;
        std::string ignored;
        doubleQuoted(ignored);
      } else if (ch == '`') {
        ++i_;
        if (!code('`')) out_.open = true;
      } else if (ch == '$' && (at(i_ + 1) == '(' || at(i_ + 1) == '{')) {
        substitution();
      } else if (ch == '{') {
        ++depth;
        ++i_;
      } else if (ch == '}') {
        ++i_;
        if (--depth == 0) return;
      } else {
        ++i_;
      }
    }
    out_.open = true;
  }

  // An unquoted "{" that opens a brace list ({a,b}) or sequence ({1..3}) within one word.
  bool braceExpansionAt(std::size_t k) const {
    int depth = 0;
    bool list = false;
    for (; k < s_.size(); ++k) {
      const char ch = s_[k];
      if (endsWord(ch)) return false;
      if (ch == '\\') {
        ++k;
      } else if (ch == '\'') {
        k = s_.find('\'', k + 1);
        if (k == std::string_view::npos) return false;
      } else if (ch == '"') {
        for (++k; k < s_.size() && s_[k] != '"'; ++k) {
          if (s_[k] == '\\') ++k;
        }
        if (k >= s_.size()) return false;
      } else if (ch == '$' && at(k + 1) == '{') {
        // A parameter expansion inside: its braces are not the list's.
        int inner = 0;
        for (++k; k < s_.size(); ++k) {
          if (s_[k] == '{') ++inner;
          if (s_[k] == '}' && --inner == 0) break;
        }
      } else if (ch == '{') {
        ++depth;
      } else if (ch == '}') {
        if (--depth == 0) return list;
      } else if (depth == 1 && (ch == ',' || (ch == '.' && at(k + 1) == '.'))) {
        list = true;
      }
    }
    return false;
  }

  std::string_view s_;
  ShellScan& out_;
  std::size_t i_ = 0;
  int depth_ = 0;
  int muted_ = 0;                // inside an array's parentheses: words, not commands
  std::size_t bodiesRead_ = 0;  // here-documents whose bodies were read
  std::vector<std::string> bodies_;                // of out_.hereDocs, as read
  std::vector<std::vector<std::size_t>> docsOf_;   // of out_.commands: their here-documents
  std::size_t nextPipeline_ = 0;
  bool closed_ = false;  // step read the close of its context
  bool awaits_ = false;  // the last token read was "&&", "||" or "|"
  bool awaitsAfterOr_ = false;  // it was "||"
  std::vector<std::size_t> contexts_ = {0};  // the subshells and substitutions open, innermost last
  // Functions being defined: the name read before its body opens, and the bodies open.
  struct OpenFunction {
    std::size_t index;  // into out_.functions
    int depth;          // the brace depth its body's "{" opened
  };
  std::optional<std::string> pendingFunction_;
  bool functionKeyword_ = false;  // "function" was read where a command begins
  bool opened_ = false;           // the command being read opened a function's body
  std::vector<OpenFunction> functions_;
  int braceDepth_ = 0;
};

}  // namespace

bool closesHereDoc(std::string_view line, const HereDoc& doc) {
  if (doc.stripTabs) {
    while (line.starts_with('\t')) line.remove_prefix(1);
  }
  if (line.ends_with('\r')) line.remove_suffix(1);
  return line == doc.delimiter;
}

bool continuesLine(std::string_view line) {
  std::size_t n = 0;
  while (n < line.size() && line[line.size() - 1 - n] == '\\') ++n;
  return n % 2 == 1;
}

bool HereDocBody::ends(std::string_view line) {
  if (doc_.quoted) return closesHereDoc(line, doc_);
  const bool joined = joining_;
  std::string read = std::move(joined_);
  joined_.clear();
  read += line;
  joining_ = continuesLine(read);
  if (joining_) {
    read.pop_back();  // the backslash and the line feed after it are not read
    joined_ = std::move(read);
    return false;
  }
  const bool ends = closesHereDoc(read, doc_);
  ambiguous_ = ends && joined;
  return ends;
}

ShellScan scanShell(std::string_view text) {
  ShellScan out;
  Scanner(text, out).run();
  return out;
}

bool isOneOf(std::string_view word, std::initializer_list<std::string_view> words) {
  return std::find(words.begin(), words.end(), word) != words.end();
}

}  // namespace brisko::migrate
