/*
 * Decides, without running it, what a bash run step writes to $GITHUB_OUTPUT, and carries those
 * values into later steps' `if:` conditions. The Lexer turns a script into tokens, reading quotes
 * and the known variables' values and marking words that name $GITHUB_OUTPUT. The Decider parses
 * those tokens by recursive descent and evaluates them as it goes: for each command it tracks
 * whether it runs (Yes, Maybe, No) and the exit status it leaves, and it collects the name=value
 * lines of each sure write. putDecidedOutputs walks a job's steps in order and rewrites each `if:`
 * with the outputs decided so far before judging that step, and turnsAway expects the conditions
 * already rewritten this way. onlyDecides and deciderStep only scan a script or a job; they decide
 * nothing.
 */
#include "migrate/actions_outputs.h"

#include <fnmatch.h>

#include <algorithm>
#include <cctype>

#include "base/strings.h"
#include "migrate/node_text.h"

namespace brisko::migrate {

// A named namespace keeps these helpers apart from other files' in a unity build.
namespace actions_outputs_detail {
namespace {

// The lexer matches this as a variable name, and decidedOutputs and deciderStep search for it as
// plain text in a whole script.
constexpr std::string_view kOutputFile = "GITHUB_OUTPUT";

// ---- the script's tokens ----

enum class Tok { Word, Sep, DoubleSemi, And, Or, Pipe, LParen, RParen, Append, Write, Other, End };

struct Token {
  Tok kind = Tok::End;
  std::string text;      // a word: its value, quotes removed and known variables read
  bool literal = true;   // a word: nothing in it is left to the shell to expand
  bool quoted = false;   // a word: some part of it was quoted (no keyword, no pattern)
  bool output = false;   // a word: it names $GITHUB_OUTPUT
};

// The characters of a shell variable name; digits count too, so $1 reads as a variable named "1".
bool nameChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; }

// Splits a script into words and operators as bash does, as far as a decider needs:
// quotes, escapes, $NAME and ${NAME} of the variables known, and a comment; what else
// the shell would expand ($( ), `…`, other variables) leaves a word that is not literal.
class Lexer {
 public:
  // Holds the script and the variable map by reference, so both must outlive the call to tokens().
  Lexer(std::string_view s, const std::map<std::string, std::string>& vars) : s_(s), vars_(vars) {}

  // Each turn of the loop consumes whitespace, a backslash-newline, a comment, a separator, an
  // operator or one whole word. A '#' starts a comment only here, where a token starts, because
  // word() keeps a '#' inside a word.
  std::vector<Token> tokens() {
    std::vector<Token> out;
    while (i_ < s_.size()) {
      const char c = s_[i_];
      if (c == ' ' || c == '\t' || c == '\r') {
        ++i_;
      } else if (c == '\\' && i_ + 1 < s_.size() && s_[i_ + 1] == '\n') {
        i_ += 2;
      } else if (c == '#') {
        while (i_ < s_.size() && s_[i_] != '\n') ++i_;
      } else if (c == '\n' || c == ';') {
        // ";;" ends a case clause and is kept apart from two separators: "a;;b" gives Word,
        // DoubleSemi, Word.
        const bool twice = c == ';' && s_.substr(i_, 2) == ";;";
        out.push_back({twice ? Tok::DoubleSemi : Tok::Sep});
        i_ += twice ? 2 : 1;
      } else if (std::string_view("&|()<>").find(c) != std::string_view::npos) {
        out.push_back(op());
      } else {
        out.push_back(word());
      }
    }
    // The End sentinel lets the Decider's peek() read the current token without a bounds check.
    // The Decider advances only past tokens whose kind it has checked, so it never moves past End.
    out.push_back({Tok::End});
    return out;
  }

 private:
  // Two-character operators are tried first, so ">>" becomes Append rather than two Writes, and
  // "&&" becomes And rather than two background marks.
  Token op() {
    const std::string_view two = s_.substr(i_, 2);
    for (auto [text, kind] : {std::pair{"&&", Tok::And}, {"||", Tok::Or}, {">>", Tok::Append}}) {
      if (two == text) {
        i_ += 2;
        return {kind};
      }
    }
    const char c = s_[i_++];
    if (c == '(') return {Tok::LParen};
    if (c == ')') return {Tok::RParen};
    if (c == '>') return {Tok::Write};
    if (c == '|') return {Tok::Pipe};
    return {Tok::Other};  // a background job, an input or a here-document
  }

  // A word runs until an unquoted blank or operator character, and adjacent quoted and unquoted
  // parts join: a'b'"c" gives the text abc, marked quoted.
  Token word() {
    Token t{Tok::Word};
    while (i_ < s_.size()) {
      const char c = s_[i_];
      if (std::string_view(" \t\r\n;&|()<>").find(c) != std::string_view::npos) break;
      if (c == '\'') {
        const std::size_t close = s_.find('\'', i_ + 1);
        if (close == std::string_view::npos) return {Tok::Other};
        t.text.append(s_.substr(i_ + 1, close - i_ - 1));
        t.quoted = true;
        i_ = close + 1;
      } else if (c == '"') {
        t.quoted = true;
        for (++i_; i_ < s_.size() && s_[i_] != '"';) {
          if (s_[i_] == '\\' && i_ + 1 < s_.size() && std::string_view("$`\"\\\n").find(s_[i_ + 1]) != std::string_view::npos) {
            t.text += s_[i_ + 1];
            i_ += 2;
          } else if (s_[i_] == '$' || s_[i_] == '`') {
            expansion(t);
          } else {
            t.text += s_[i_++];
          }
        }
        // An unclosed double quote ends the word as an Other token, which both the decider and
        // onlyDecides reject.
        if (i_ >= s_.size()) return {Tok::Other};
        ++i_;
      } else if (c == '\\' && i_ + 1 < s_.size()) {
        t.text += s_[i_ + 1];
        t.quoted = true;
        i_ += 2;
      } else if (c == '$' || c == '`') {
        expansion(t);
      } else {
        t.text += s_[i_++];
      }
    }
    return t;
  }

  // A "$" or "`" at i_: a known variable's value; $GITHUB_OUTPUT marks the word; anything
  // else makes it no literal, and is read past as far as its end.
  void expansion(Token& t) {
    // Only $NAME, and ${NAME} closed right after the name, are read as variables. "${x:-y}" has a
    // name but no closing brace after it, so it falls through to the balanced skip below.
    if (s_[i_] == '$' && i_ + 1 < s_.size() && (s_[i_ + 1] == '{' || nameChar(s_[i_ + 1]))) {
      const bool braced = s_[i_ + 1] == '{';
      std::size_t start = i_ + (braced ? 2 : 1);
      std::size_t end = start;
      while (end < s_.size() && nameChar(s_[end])) ++end;
      const std::string name(s_.substr(start, end - start));
      if (!braced || (end < s_.size() && s_[end] == '}')) {
        i_ = end + (braced ? 1 : 0);
        // Naming $GITHUB_OUTPUT makes the word no literal. Among a command's words it then fails
        // the decision, and it is accepted only as a redirection target.
        if (name == kOutputFile) {
          t.output = true;
          t.literal = false;
        } else if (auto v = vars_.find(name); v != vars_.end()) {
          // The value is taken as it is, with no word splitting or globbing, and it is not scanned
          // again.
          t.text += v->second;
        } else {
          t.literal = false;
        }
        return;
      }
    }
    // $( … ), ` … `, ${ … } of another form, $? and the like: read past, balanced.
    t.literal = false;
    const char open = s_[i_];
    if (open == '`') {
      const std::size_t close = s_.find('`', i_ + 1);
      i_ = close == std::string_view::npos ? s_.size() : close + 1;
      return;
    }
    ++i_;
    if (i_ < s_.size() && (s_[i_] == '(' || s_[i_] == '{')) {
      int depth = 0;
      for (; i_ < s_.size(); ++i_) {
        if (s_[i_] == '(' || s_[i_] == '{') ++depth;
        if ((s_[i_] == ')' || s_[i_] == '}') && --depth == 0) break;
      }
      ++i_;
    } else if (i_ < s_.size()) {
      ++i_;
    }
  }

  std::string_view s_;
  const std::map<std::string, std::string>& vars_;
  std::size_t i_ = 0;
};

// ---- the decider, evaluated as it is read ----

enum class Truth { False, True, Unknown };
// Whether a command runs: surely, perhaps (under a test brisko cannot tell), or not.
enum class Runs { Yes, Maybe, No };

// Gives whether a command under a test runs; onTrue is true for the right side of && or a
// then-branch, false for || or the next branch. Under an outer Yes, a True test gives Yes when
// onTrue and No otherwise. An Unknown test gives Maybe, a True test under an outer Maybe gives
// Maybe, and an outer No gives No.
Runs after(Runs outer, Truth t, bool onTrue) {
  if (outer == Runs::No) return Runs::No;
  if (t == Truth::Unknown) return Runs::Maybe;
  return (t == Truth::True) == onTrue ? outer : Runs::No;
}

// Each level (list, andOr, command, then if, case or simple) is told whether its code runs and
// returns the exit status that code leaves. Code that surely does not run is still parsed, so its
// syntax must be readable, but its writes are not recorded.
class Decider {
 public:
  explicit Decider(std::vector<Token> tokens) : t_(std::move(tokens)) {}

  // The whole script must be consumed. A stray "fi", "done" or ")" stops list() short of End and
  // gives none, as does any failure.
  std::optional<StepOutputs> run() {
    list(Runs::Yes);
    if (failed_ || peek() != Tok::End) return std::nullopt;
    return outputs_;
  }

 private:
  // Nesting of commands deeper than this fails the decision instead of recursing further.
  static constexpr int kMaxDepth = 32;

  Tok peek() const { return t_[pos_].kind; }
  // A quoted word is never a reserved word, so 'if' or \fi is an ordinary argument.
  bool keyword(std::string_view w) const {
    return t_[pos_].kind == Tok::Word && !t_[pos_].quoted && t_[pos_].text == w;
  }
  void skipSeps() {
    while (peek() == Tok::Sep) ++pos_;
  }
  bool expect(std::string_view w) {
    skipSeps();
    if (!keyword(w)) return fail();
    ++pos_;
    return true;
  }
  bool fail() {
    failed_ = true;
    return false;
  }
  // Returning Truth::Unknown directly leaves only one status open, while this fails the whole
  // script. builtin gives a plain Unknown for a program it does not recognise, so a `make` step
  // does not stop the decision, but a loop keyword does.
  Truth unknown() {
    failed_ = true;
    return Truth::Unknown;
  }
  // After an exit: nothing later runs.
  Runs live(Runs r) const { return exited_ ? Runs::No : r; }

  // Commands up to a reserved word that ends the list, ";;", ")" or the end.
  Truth list(Runs runs) {
    // Starts true, so a list with no commands gives true; otherwise the status is that of the last
    // and-or list.
    Truth status = Truth::True;
    for (;;) {
      skipSeps();
      // The terminators are left in place for the caller (ifClause, caseClause or run) to consume
      // or reject.
      if (failed_ || peek() == Tok::End || peek() == Tok::DoubleSemi || peek() == Tok::RParen) return status;
      for (std::string_view w : {"then", "elif", "else", "fi", "esac", "do", "done"}) {
        if (keyword(w)) return status;
      }
      status = andOr(runs);
    }
  }

  // With && the right command runs only after a true status, and with || only after a false one;
  // it is parsed even when skipped. Example: in `[ a = a ] || echo x=1 >> $GITHUB_OUTPUT` the
  // right side gets No, records nothing, and the left side's true status is kept.
  Truth andOr(Runs runs) {
    Truth status = command(runs);
    while (!failed_ && (peek() == Tok::And || peek() == Tok::Or)) {
      const bool onTrue = peek() == Tok::And;
      ++pos_;
      skipSeps();
      const Runs next = after(runs, status, onTrue);
      const Truth right = command(next);
      // A right side that is surely skipped keeps the left status, one that surely runs sets its
      // own, and one that may run makes the status unknown.
      status = next == Runs::No ? status : next == Runs::Yes ? right : Truth::Unknown;
    }
    return status;
  }

  // Simple commands get live(runs), so everything after a sure exit counts as not running; if and
  // case apply live() to their own parts.
  Truth command(Runs runs) {
    if (++depth_ > kMaxDepth) return unknown();
    Truth status = Truth::Unknown;
    if (keyword("if")) {
      status = ifClause(runs);
    } else if (keyword("case")) {
      status = caseClause(runs);
    } else {
      status = simple(live(runs));
    }
    --depth_;
    return status;
  }

  // rest tracks whether control can still reach a later branch. Example: under Yes, `if [ a = b ];
  // then X; elif true; then Y; else Z; fi` runs X as No (rest stays Yes), Y as Yes (rest becomes
  // No) and Z as No, so the clause takes Y's status.
  Truth ifClause(Runs runs) {
    ++pos_;
    Runs rest = runs;  // whether a later branch is still to be tried
    std::vector<std::pair<Runs, Truth>> ran;
    for (bool more = true; more && !failed_;) {
      const Truth test = list(live(rest));
      if (!expect("then")) break;
      const Runs branch = after(live(rest), test, true);
      ran.emplace_back(branch, list(branch));
      rest = after(rest, test, false);
      skipSeps();
      if (keyword("elif")) {
        ++pos_;
      } else {
        more = false;
      }
    }
    if (keyword("else")) {
      ++pos_;
      ran.emplace_back(live(rest), list(live(rest)));
    }
    expect("fi");
    return outcome(ran);
  }

  // The subject must be one word, followed by "in". Each clause is an optional "(", patterns
  // joined by "|", a ")", a list, and an optional ";;" before esac.
  Truth caseClause(Runs runs) {
    ++pos_;
    if (peek() != Tok::Word) return unknown();
    const Token subject = t_[pos_++];
    if (!expect("in")) return Truth::Unknown;
    Runs rest = runs;
    std::vector<std::pair<Runs, Truth>> ran;
    for (skipSeps(); !failed_ && !keyword("esac") && peek() != Tok::End; skipSeps()) {
      if (peek() == Tok::LParen) ++pos_;
      Truth match = Truth::False;
      for (bool more = true; more;) {
        if (peek() != Tok::Word) return unknown();
        const Truth m = matches(subject, t_[pos_++]);
        // A True alternative settles the match, and an Unknown one replaces only a False. So
        // `a|b)` with one unknown and one true alternative surely matches.
        if (m == Truth::True || (m == Truth::Unknown && match == Truth::False)) match = m;
        more = peek() == Tok::Pipe;
        if (more) ++pos_;
      }
      if (peek() != Tok::RParen) return unknown();
      ++pos_;
      const Runs branch = after(live(rest), match, true);
      ran.emplace_back(branch, list(branch));
      // A surely matched clause turns rest to No, so no later clause runs.
      rest = after(rest, match, false);
      if (peek() == Tok::DoubleSemi) ++pos_;
    }
    expect("esac");
    // When no clause surely matched, the case may end with no match at all, which leaves a true
    // status. That path is added as one more branch.
    if (rest != Runs::No) ran.emplace_back(rest, Truth::True);
    return outcome(ran);
  }

  // The status of a clause from its branches: that of the one that surely ran; true where
  // none ran; unknown where it cannot be told which did.
  static Truth outcome(const std::vector<std::pair<Runs, Truth>>& ran) {
    // Example: [(No, False), (Maybe, True)] gives Unknown, and [(No, False), (No, True)] gives
    // True.
    const auto yes = std::find_if(ran.begin(), ran.end(), [](const auto& r) { return r.first == Runs::Yes; });
    if (yes != ran.end()) return yes->second;
    return std::all_of(ran.begin(), ran.end(), [](const auto& r) { return r.first == Runs::No; }) ? Truth::True
                                                                                                 : Truth::Unknown;
  }

  // An expansion on either side leaves the match unknown. Any quoted part makes the whole pattern
  // compare exactly, so "v"* matches only the text v*, not v1; otherwise fnmatch applies glob
  // rules with no flags.
  static Truth matches(const Token& subject, const Token& pattern) {
    if (!subject.literal || !pattern.literal) return Truth::Unknown;
    if (pattern.quoted) return subject.text == pattern.text ? Truth::True : Truth::False;
    return fnmatch(pattern.text.c_str(), subject.text.c_str(), 0) == 0 ? Truth::True : Truth::False;
  }

  // Words and redirections may interleave. Each redirection needs a word target, and a target
  // other than $GITHUB_OUTPUT is consumed and ignored. A second redirection to $GITHUB_OUTPUT in
  // one command fails the decision.
  Truth simple(Runs runs) {
    std::vector<Token> words;
    bool toOutput = false;
    bool namesOutput = false;
    while (peek() == Tok::Word || peek() == Tok::Append || peek() == Tok::Write) {
      if (peek() == Tok::Word) {
        namesOutput = namesOutput || t_[pos_].output;
        words.push_back(t_[pos_++]);
        continue;
      }
      ++pos_;
      if (peek() != Tok::Word) return unknown();
      const Token& target = t_[pos_++];
      if (target.output) {
        if (toOutput) return unknown();
        toOutput = true;
      }
    }
    // A pipeline, a subshell, an input, a here-document: not read here.
    if (words.empty() || peek() == Tok::Other || peek() == Tok::Pipe || peek() == Tok::LParen) return unknown();
    if (namesOutput) return unknown();  // $GITHUB_OUTPUT handed to a program
    // Only a command redirected to $GITHUB_OUTPUT is read as a write, and its own words decide
    // what is written.
    if (toOutput) return write(words, runs);
    return builtin(words, runs);
  }

  // The command word must be an unquoted literal to be recognised. Any other program, or a quoted
  // or expanded command word, gives an unknown status without failing the decision. Loop and group
  // words fail it, because their bodies are not parsed here.
  Truth builtin(const std::vector<Token>& words, Runs runs) {
    const std::string& program = words.front().text;
    if (words.front().quoted || !words.front().literal) return Truth::Unknown;
    for (std::string_view w : {"for", "while", "until", "select", "function", "{", "}", "do", "done", "then", "fi"}) {
      if (program == w) return unknown();
    }
    if (program == "true" || program == ":") return Truth::True;
    if (program == "false") return Truth::False;
    if (program == "exit") {
      // exit with no argument or a literal 0 succeeds; `exit 1` or `exit $CODE` counts as failing.
      const bool success = words.size() == 1 || (words[1].literal && words[1].text == "0");
      // An exit that may or may not happen, or that fails the step, leaves nothing decided.
      if (runs == Runs::Maybe || (runs == Runs::Yes && !success)) return unknown();
      // A sure successful exit ends the script for the decision, because live() then turns every
      // later command to No. An exit that does not run returns true with no effect.
      if (runs == Runs::Yes) exited_ = true;
      return Truth::True;
    }
    if (program == "[" || program == "test" || program == "[[") return test(words);
    return Truth::Unknown;
  }

  // [ a = b ], [[ a == b ]], test a != b, -z and -n, a word alone, ! before it.
  static Truth test(std::vector<Token> words) {
    const bool brackets = words.front().text != "test";
    const std::string_view close = words.front().text == "[[" ? "]]" : "]";
    // The bracket forms need an unquoted closing word, so `[ a = b` or `[ a = b "]"` gives
    // Unknown.
    if (brackets && (words.size() < 2 || words.back().text != close || words.back().quoted)) return Truth::Unknown;
    std::vector<Token> args(words.begin() + 1, words.end() - (brackets ? 1 : 0));
    bool negate = false;
    if (!args.empty() && !args.front().quoted && args.front().text == "!") {
      negate = true;
      args.erase(args.begin());
    }
    auto known = [](const Token& t) { return t.literal; };
    Truth t = Truth::Unknown;
    if (args.size() == 1 && known(args[0])) {
      // A single word tests for non-empty text: [ "" ] is false and [ x ] is true.
      t = args[0].text.empty() ? Truth::False : Truth::True;
    } else if (args.size() == 2 && !args[0].quoted && (args[0].text == "-z" || args[0].text == "-n") && known(args[1])) {
      t = args[1].text.empty() == (args[0].text == "-z") ? Truth::True : Truth::False;
    } else if (args.size() == 3 && !args[1].quoted && known(args[0]) && known(args[2])) {
      const std::string& op = args[1].text;
      if (op != "=" && op != "==" && op != "!=") return Truth::Unknown;
      // In [[ ]], an unquoted right side is a pattern.
      const bool same = close == "]]" && !args[2].quoted
                            ? fnmatch(args[2].text.c_str(), args[0].text.c_str(), 0) == 0
                            : args[0].text == args[2].text;
      t = same == (op != "!=") ? Truth::True : Truth::False;
    }
    if (negate && t != Truth::Unknown) t = t == Truth::True ? Truth::False : Truth::True;
    return t;
  }

  // echo or printf of literal text appended to $GITHUB_OUTPUT: its name=value lines.
  Truth write(const std::vector<Token>& words, Runs runs) {
    if (runs == Runs::No) return Truth::True;
    if (runs == Runs::Maybe) return unknown();
    for (const Token& w : words) {
      if (!w.literal) return unknown();
    }
    std::string text;
    // echo joins its arguments with single spaces and adds a newline. A first argument starting
    // with "-" could be an option, so such an echo is not read.
    if (words.front().text == "echo" && (words.size() < 2 || !words[1].text.starts_with('-'))) {
      for (std::size_t i = 1; i < words.size(); ++i) {
        if (i > 1) text += ' ';
        text += words[i].text;
      }
      text += '\n';
    } else if (words.front().text == "printf" && words.size() >= 2 && words[1].text.find('%') == std::string::npos &&
               words.size() == 2) {
      const std::string& format = words[1].text;
      for (std::size_t i = 0; i < format.size(); ++i) {
        const bool newline = format[i] == '\\' && i + 1 < format.size() && format[i + 1] == 'n';
        text += newline ? '\n' : format[i];
        if (newline) ++i;
      }
    } else {
      return unknown();
    }
    // Each non-empty line must be name=value with a non-empty name, and a "<<" before the '='
    // fails. The name is lower-cased, and a later write of the same name replaces the earlier one.
    // Example: `echo continue=false` records continue as false, and `echo x=a=b` records x as a=b.
    for (std::string_view line : splitLines(text)) {
      if (line.empty()) continue;
      const std::size_t eq = line.find('=');
      const std::size_t heredoc = line.find("<<");
      if (eq == std::string_view::npos || eq == 0 || (heredoc != std::string_view::npos && heredoc < eq)) {
        return unknown();
      }
      outputs_[lower(line.substr(0, eq))] = std::string(line.substr(eq + 1));
    }
    return Truth::True;
  }

  std::vector<Token> t_;
  std::size_t pos_ = 0;
  int depth_ = 0;
  // Once set, it stays set: every caller unwinds and run() gives none.
  bool failed_ = false;
  bool exited_ = false;
  StepOutputs outputs_;
};

// ---- the job's steps ----

// The variables of a step a decider's script may read: the job's and the step's own
// literal values.
std::map<std::string, std::string> literalVars(const yaml::Node& job, const yaml::Node& step) {
  // The job's env is read first, then the step's, so a step's value replaces the job's. A
  // non-scalar value, or one holding "${{", removes the name altogether, so a step's `MODE: ${{
  // matrix.mode }}` hides the job's literal MODE.
  std::map<std::string, std::string> vars;
  for (const yaml::Node* env : {job.get("env"), step.get("env")}) {
    if (env == nullptr || !env->isMap()) continue;
    for (const yaml::Pair& p : env->pairs) {
      const std::string value = textForm(p.value);
      if (!p.value.isScalar() || value.find("${{") != std::string::npos) {
        vars.erase(textForm(p.key));
      } else {
        vars[textForm(p.key)] = value;
      }
    }
  }
  return vars;
}

// The characters of a step id or output name in a reference: letters, digits, '_' and '-'.
bool pathChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '-'; }

// Each steps.<id>.outputs.<name> of a condition (outside its strings) whose step decided
// its outputs, as a quoted literal.
std::string withOutputs(std::string_view text, const std::map<std::string, StepOutputs>& decided) {
  // Copies the text one character at a time, and single-quoted strings pass unchanged, so a
  // reference written inside one is not replaced. Example: when step check decided continue=false,
  // `steps.check.outputs.continue == 'true'` becomes `'false' == 'true'`.
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] == '\'') {
      std::size_t end = text.find('\'', i + 1);
      end = end == std::string_view::npos ? text.size() : end + 1;
      out.append(text.substr(i, end - i));
      i = end;
      continue;
    }
    // A reference must start its own path, so "mysteps.x" and "a.steps.x" are not references.
    // "steps." and ".outputs." match in any case.
    const bool start = i == 0 || (!pathChar(text[i - 1]) && text[i - 1] != '.');
    if (start && equalFold(text.substr(i, 6), "steps.")) {
      std::size_t j = i + 6;
      while (j < text.size() && pathChar(text[j])) ++j;
      const std::string id = lower(text.substr(i + 6, j - i - 6));
      std::size_t k = j + 9;
      if (equalFold(text.substr(j, 9), ".outputs.") && decided.count(id) != 0) {
        while (k < text.size() && pathChar(text[k])) ++k;
        // Only a whole reference is replaced: a name of at least one character that is not
        // followed by '.' or '['. So steps.check.outputs.json.field stays as written.
        const bool whole = k > j + 9 && (k >= text.size() || (text[k] != '.' && text[k] != '['));
        if (whole) {
          const StepOutputs& outputs = decided.at(id);
          auto value = outputs.find(lower(text.substr(j + 9, k - j - 9)));
          std::string quoted = "'";
          // An output the step never wrote becomes '', and a quote inside a value is doubled, as
          // the expression language escapes it.
          for (char c : value == outputs.end() ? std::string() : value->second) quoted += c == '\'' ? "''" : std::string(1, c);
          out += quoted + "'";
          i = k;
          continue;
        }
      }
    }
    out += text[i++];
  }
  return out;
}

// The step's id, lower case, as expressions name it; "" for none.
std::string stepId(const yaml::Node& step) { return lower(asText(step.get("id")).value_or("")); }

}  // namespace
}  // namespace actions_outputs_detail

std::optional<StepOutputs> decidedOutputs(std::string_view script, const std::map<std::string, std::string>& vars) {
  using namespace actions_outputs_detail;
  // Gives none at once when the script never mentions the output file or still holds a "${{"
  // expression.
  if (script.find(kOutputFile) == std::string_view::npos || script.find("${{") != std::string_view::npos) {
    return std::nullopt;
  }
  // A variable the script sets itself (NAME=…, read) has no value known ahead.
  std::map<std::string, std::string> known;
  // Any occurrence of "read", even inside another word such as "already", drops every variable, so
  // their expansions become non-literal.
  if (script.find("read") == std::string_view::npos) {
    for (const auto& [name, value] : vars) {
      bool assigned = false;
      const std::string set = name + "=";
      // A NAME= counts as an assignment when no name character comes right before it. With vars
      // {MODE: full}, "MODE=fast" hides MODE but "XMODE=fast" does not.
      for (std::size_t at = script.find(set); at != std::string_view::npos && !assigned; at = script.find(set, at + 1)) {
        assigned = at == 0 || !nameChar(script[at - 1]);
      }
      if (!assigned) known.emplace(name, value);
    }
  }
  return Decider(Lexer(script, known).tokens()).run();
}

// A token scan, not a parse. start marks where a command word may stand, and each such word must
// be an assignment, a case pattern or one of kDeciding. The lexer gets no variables, so a
// substitution only makes a word non-literal and does not matter here.
bool onlyDecides(std::string_view script) {
  using namespace actions_outputs_detail;
  // Named here: a unity batch may hold another file's Tok and Token.
  using Tok = actions_outputs_detail::Tok;
  using Token = actions_outputs_detail::Token;
  static constexpr std::string_view kDeciding[] = {"echo", "printf", "[", "[[", "test", "true", "false", ":",
                                                   "exit", "unset", "set", "if", "then", "elif", "else", "fi",
                                                   "case", "esac"};
  // The empty map is a temporary that the lexer refers to; it lives until the end of this
  // statement, which covers the call to tokens().
  const std::vector<Token> tokens = Lexer(script, {}).tokens();
  bool start = true;     // the next word begins a command
  bool pattern = false;  // a case pattern's "|" comes next
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    const Token& t = tokens[i];
    // A "|" is accepted only between case patterns; anywhere else it makes a pipeline and gives
    // false.
    if (t.kind == Tok::Pipe && pattern) {
      start = true;
      continue;
    }
    if (t.kind == Tok::Other || t.kind == Tok::Pipe || t.kind == Tok::LParen) return false;
    if (t.kind != Tok::Word) {
      // After a separator, &&, ||, ";;" or ")" a command may start. After a redirection its target
      // is skipped, and the next word is read as an argument.
      start = t.kind != Tok::Append && t.kind != Tok::Write;
      if (!start) ++i;  // the redirection's target
      continue;
    }
    if (!start) continue;
    const Tok next = i + 1 < tokens.size() ? tokens[i + 1].kind : Tok::End;
    const std::size_t eq = t.text.find('=');
    // An assignment is unquoted, has its '=' after the first character, and has only name
    // characters before it: "X=1" is one, but "=x" and "'X=1'" are not.
    const bool assignment = !t.quoted && eq != std::string::npos && eq > 0 &&
                            std::all_of(t.text.begin(), t.text.begin() + static_cast<std::ptrdiff_t>(eq), nameChar);
    pattern = next == Tok::Pipe;
    // A word followed by ")" or "|" is taken as a case pattern.
    const bool inCase = next == Tok::RParen || pattern;
    const bool keyword = !t.quoted && std::find(std::begin(kDeciding), std::end(kDeciding), t.text) != std::end(kDeciding);
    if (!assignment && !inCase && !keyword) return false;
    // After a keyword that stands before a command, another command begins; a case's
    // subject and "in" are no commands.
    start = keyword && (t.text == "then" || t.text == "else" || t.text == "if" || t.text == "elif");
    // The case's subject and "in" are skipped without being checked.
    if (t.text == "case") {
      i += 2;
      start = true;  // its first pattern
    }
  }
  return true;
}

// Each step's `if:` is rewritten with the outputs decided before it and only then judged, so a
// step gated on an earlier decider's output can decide in turn. A step decides when it has an id
// and a run script, an `if:` that is absent, null or holds locally, bash, sh or no shell, and a
// script decidedOutputs can read. A later step with the same id replaces the earlier step's
// outputs.
std::vector<std::size_t> putDecidedOutputs(yaml::Node& job, const LocalRuns& runs) {
  using namespace actions_outputs_detail;
  std::vector<std::size_t> deciders;
  yaml::Node* steps = job.get("steps");
  if (steps == nullptr || !steps->isSeq()) return deciders;
  std::map<std::string, StepOutputs> decided;
  for (std::size_t i = 0; i < steps->items.size(); ++i) {
    yaml::Node& step = steps->items[i];
    if (!step.isMap()) continue;
    // Only a scalar `if:` is rewritten, and only once some step has decided.
    if (yaml::Node* cond = step.get("if"); cond != nullptr && cond->isScalar() && !decided.empty()) {
      cond->value = withOutputs(cond->value, decided);
    }
    const std::string id = stepId(step);
    const std::optional<std::string> run = asText(step.get("run"));
    if (id.empty() || !run) continue;
    const yaml::Node* cond = step.get("if");
    if (cond != nullptr && !cond->isNull() && !holdsOnLocalRun(textForm(*cond), runs)) continue;
    // A shell other than bash or sh reads the script otherwise.
    if (auto shell = asText(step.get("shell")); shell && *shell != "bash" && *shell != "sh") continue;
    if (std::optional<StepOutputs> outputs = decidedOutputs(*run, literalVars(job, step))) {
      decided[id] = std::move(*outputs);
      deciders.push_back(i);
    }
  }
  return deciders;
}

// Checks from the step after the first decider. Each later map step must carry an `if:` that fails
// locally, and a step without one gives false at once. A job with no step after the decider gives
// false.
bool turnsAway(const yaml::Node& job, const std::vector<std::size_t>& deciders, const LocalRuns& runs) {
  const yaml::Node* steps = job.get("steps");
  if (deciders.empty() || steps == nullptr || !steps->isSeq()) return false;
  bool any = false;
  for (std::size_t i = deciders.front() + 1; i < steps->items.size(); ++i) {
    const yaml::Node& step = steps->items[i];
    if (!step.isMap()) continue;
    const yaml::Node* cond = step.get("if");
    if (cond == nullptr || !failsOnLocalRun(textForm(*cond), runs)) return false;
    any = true;
  }
  return any;
}

// Needs no decided outputs. It finds a reference to a step id by rewriting each later condition as
// if that step had written nothing and seeing whether the text changes. Example: with id gate, a
// later `steps.gate.outputs.go == 'yes'` becomes `'' == 'yes'`, so gate's index is returned,
// provided gate's run text mentions $GITHUB_OUTPUT.
std::optional<std::size_t> deciderStep(const yaml::Node& job) {
  using namespace actions_outputs_detail;
  const yaml::Node* steps = job.get("steps");
  if (steps == nullptr || !steps->isSeq()) return std::nullopt;
  for (std::size_t i = 0; i < steps->items.size(); ++i) {
    const std::string id = stepId(steps->items[i]);
    const std::optional<std::string> run = asText(steps->items[i].get("run"));
    if (id.empty() || !run || run->find(kOutputFile) == std::string::npos) continue;
    for (std::size_t j = i + 1; j < steps->items.size(); ++j) {
      const std::optional<std::string> cond = asText(steps->items[j].get("if"));
      if (cond && withOutputs(*cond, {{id, {}}}) != *cond) return i;
    }
  }
  return std::nullopt;
}

}  // namespace brisko::migrate
