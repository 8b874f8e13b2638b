#include "migrate/actions_expressions.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <functional>

#include <fmt/format.h>

#include "base/strings.h"
#include "migrate/node_text.h"
#include "migrate/push_values.h"

namespace brisko::migrate {

namespace {

// ---- conditions ----

enum class Truth { False, True, Unknown };

// A value of the expression language as far as a local run can know it.
struct Value {
  enum class Kind { Unknown, Null, Bool, Number, String } kind = Kind::Unknown;
  bool b = false;
  double n = 0;
  std::string s;
  bool prefixOnly = false;  // a string of which only the beginning (s) is known
  // For a string only the run knows all of (prefixOnly): its text as a command gets it,
  // with the run's part as the expression that names it ("refs/heads/${{ github.ref_name }}").
  std::optional<std::string> written;

  static Value unknown() { return {}; }
  static Value boolean(bool v) { return {Kind::Bool, v}; }
  static Value number(double v) { return {Kind::Number, false, v}; }
  static Value string(std::string v, bool prefix = false) { return {Kind::String, false, 0, std::move(v), prefix}; }
  // A string that begins with `known` and ends with what the run gives (its branch, its
  // commit: never empty).
  static Value ofRun(std::string known, std::string text) {
    Value v = string(std::move(known), true);
    v.written = std::move(text);
    return v;
  }
};

Truth truthOf(bool v) { return v ? Truth::True : Truth::False; }

Truth truthy(const Value& v) {
  switch (v.kind) {
    case Value::Kind::Unknown:
      return Truth::Unknown;
    case Value::Kind::Null:
      return Truth::False;
    case Value::Kind::Bool:
      return truthOf(v.b);
    case Value::Kind::Number:
      return truthOf(v.n != 0 && !std::isnan(v.n));
    case Value::Kind::String:
      if (v.prefixOnly) return v.s.empty() && !v.written ? Truth::Unknown : Truth::True;
      return truthOf(!v.s.empty());
  }
  return Truth::Unknown;
}

Value fromTruth(Truth t) { return t == Truth::Unknown ? Value::unknown() : Value::boolean(t == Truth::True); }

// The text of a value known in full, as format() and a "${{ }}" in text give it: null as
// nothing, booleans as true and false, whole numbers in digits.
std::optional<std::string> valueText(const Value& v) {
  switch (v.kind) {
    case Value::Kind::Null:
      return std::string();
    case Value::Kind::Bool:
      return std::string(v.b ? "true" : "false");
    case Value::Kind::Number:
      if (std::isfinite(v.n) && std::fabs(v.n) < 1e15 && v.n == std::floor(v.n)) {
        return fmt::format("{}", static_cast<long long>(v.n));
      }
      return std::nullopt;
    case Value::Kind::String:
      if (v.prefixOnly) return std::nullopt;
      return v.s;
    case Value::Kind::Unknown:
      break;
  }
  return std::nullopt;
}

// How the expressions for what only the run knows of a push are written: its branch and
// its commit (runValue gives them as a command reads them).
constexpr std::string_view kRunBranchExpression = "${{ github.ref_name }}";
constexpr std::string_view kRunCommitExpression = "${{ github.sha }}";

// One run a local run stands in for: on `branch`, or on a branch only the run knows.
struct Scenario {
  std::string_view event;
  std::optional<std::string> branch;
  // The job's matrix combination, where its values are read (none: matrix.* is unknown).
  const MatrixCombination* matrix = nullptr;
  // Whether the value is wanted rather than its truth: `a || b` with `a` unknown and `b`
  // true is true, but which of the two it is, nobody knows.
  bool values = false;
};

enum class Tok { End, Error, LParen, RParen, LBracket, RBracket, Comma, Dot, Star, Not, And, Or, Eq, Ne, Lt, Le, Gt, Ge,
                 String, Number, Ident };

struct Token {
  Tok kind = Tok::End;
  std::string text;
};

// Operators, the two-character ones first.
constexpr std::pair<std::string_view, Tok> kOperators[] = {
    {"&&", Tok::And},     {"||", Tok::Or},      {"==", Tok::Eq},    {"!=", Tok::Ne},
    {"<=", Tok::Le},      {">=", Tok::Ge},      {"(", Tok::LParen}, {")", Tok::RParen},
    {"[", Tok::LBracket}, {"]", Tok::RBracket}, {",", Tok::Comma},  {".", Tok::Dot},
    {"*", Tok::Star},     {"!", Tok::Not},      {"<", Tok::Lt},     {">", Tok::Gt},
};

std::vector<Token> tokenize(std::string_view s) {
  std::vector<Token> out;
  std::size_t i = 0;
  auto isDigit = [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; };
  while (i < s.size()) {
    char c = s[i];
    if (std::isspace(static_cast<unsigned char>(c))) {
      ++i;
    } else if (c == '\'') {
      // '' inside a string is one quote.
      std::string text;
      for (++i;; ++i) {
        if (i >= s.size()) return {{Tok::Error}};
        if (s[i] != '\'') {
          text += s[i];
        } else if (i + 1 < s.size() && s[i + 1] == '\'') {
          text += s[i++];
        } else {
          break;
        }
      }
      ++i;
      out.push_back({Tok::String, std::move(text)});
    } else if (isDigit(c) || (c == '-' && i + 1 < s.size() && isDigit(s[i + 1]))) {
      std::size_t start = i++;
      while (i < s.size() && (std::isalnum(static_cast<unsigned char>(s[i])) || s[i] == '.')) ++i;
      out.push_back({Tok::Number, std::string(s.substr(start, i - start))});
    } else if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
      std::size_t start = i++;
      while (i < s.size() && (std::isalnum(static_cast<unsigned char>(s[i])) || s[i] == '_' || s[i] == '-')) ++i;
      out.push_back({Tok::Ident, std::string(s.substr(start, i - start))});
    } else {
      const auto* op = std::find_if(std::begin(kOperators), std::end(kOperators),
                                    [&](const auto& o) { return s.substr(i).starts_with(o.first); });
      if (op == std::end(kOperators)) return {{Tok::Error}};
      out.push_back({op->second});
      i += op->first.size();
    }
  }
  out.push_back({Tok::End});
  return out;
}

constexpr int kMaxNesting = 100;

// Evaluates while it parses, for one scenario; any syntax it does not know makes the
// whole condition unknown.
class Evaluator {
 public:
  Evaluator(const std::vector<Token>& tokens, const Scenario& scenario) : t_(tokens), sc_(scenario) {}

  Truth run() { return truthy(value()); }

  Value value() {
    Value v = orExpr();
    if (failed_ || peek() != Tok::End) return Value::unknown();
    return v;
  }

 private:
  Tok peek() const { return t_[pos_].kind; }
  bool accept(Tok k) {
    if (peek() != k) return false;
    ++pos_;
    return true;
  }
  Value fail() {
    failed_ = true;
    return Value::unknown();
  }

  Value orExpr() {
    Value left = andExpr();
    while (accept(Tok::Or)) {
      Value right = andExpr();
      Truth a = truthy(left);
      if (a == Truth::True) continue;
      if (a == Truth::False) {
        left = right;
      } else {
        left = truthy(right) == Truth::True && !sc_.values ? Value::boolean(true) : Value::unknown();
      }
    }
    return left;
  }

  Value andExpr() {
    Value left = equality();
    while (accept(Tok::And)) {
      Value right = equality();
      Truth a = truthy(left);
      if (a == Truth::False) continue;
      if (a == Truth::True) {
        left = right;
      } else {
        left = truthy(right) == Truth::False && !sc_.values ? Value::boolean(false) : Value::unknown();
      }
    }
    return left;
  }

  Value equality() {
    Value left = comparison();
    for (;;) {
      if (accept(Tok::Eq)) {
        left = fromTruth(equal(left, comparison()));
      } else if (accept(Tok::Ne)) {
        Truth e = equal(left, comparison());
        left = fromTruth(e == Truth::Unknown ? e : truthOf(e == Truth::False));
      } else {
        return left;
      }
    }
  }

  Value comparison() {
    Value left = unary();
    for (;;) {
      Tok op = peek();
      if (op != Tok::Lt && op != Tok::Le && op != Tok::Gt && op != Tok::Ge) return left;
      ++pos_;
      Value right = unary();
      if (left.kind != Value::Kind::Number || right.kind != Value::Kind::Number) {
        left = Value::unknown();
        continue;
      }
      bool r = op == Tok::Lt   ? left.n < right.n
               : op == Tok::Le ? left.n <= right.n
               : op == Tok::Gt ? left.n > right.n
                               : left.n >= right.n;
      left = Value::boolean(r);
    }
  }

  Value unary() {
    // Every nesting passes here; deeper than any real condition would only use up the stack.
    if (depth_ >= kMaxNesting) return fail();
    ++depth_;
    struct Leave {
      int& depth;
      ~Leave() { --depth; }
    } leave{depth_};
    if (accept(Tok::Not)) {
      Truth t = truthy(unary());
      return fromTruth(t == Truth::Unknown ? t : truthOf(t == Truth::False));
    }
    return primary();
  }

  Value primary() {
    Token tok = t_[pos_];
    switch (tok.kind) {
      case Tok::LParen: {
        ++pos_;
        Value v = orExpr();
        if (!accept(Tok::RParen)) return fail();
        return accessors(std::move(v));
      }
      case Tok::String:
        ++pos_;
        return Value::string(tok.text);
      case Tok::Number: {
        ++pos_;
        char* end = nullptr;
        double n = std::strtod(tok.text.c_str(), &end);
        if (end == nullptr || *end != '\0') return fail();
        return Value::number(n);
      }
      case Tok::Ident:
        ++pos_;
        if (tok.text == "true" || tok.text == "false") return Value::boolean(tok.text == "true");
        if (tok.text == "null") return Value{Value::Kind::Null};
        if (accept(Tok::LParen)) return accessors(call(tok.text));
        return path(tok.text);
      default:
        return fail();
    }
  }

  // Property and index accesses after a value whose properties are not known.
  Value accessors(Value v) {
    bool accessed = false;
    for (;;) {
      if (accept(Tok::Dot)) {
        if (!accept(Tok::Ident) && !accept(Tok::Star)) return fail();
      } else if (accept(Tok::LBracket)) {
        orExpr();
        if (!accept(Tok::RBracket)) return fail();
      } else {
        return accessed ? Value::unknown() : v;
      }
      accessed = true;
    }
  }

  Value path(std::string name) {
    bool known = true;  // a plain dotted name, which the lookup may know
    for (;;) {
      if (accept(Tok::Dot)) {
        if (peek() == Tok::Ident) {
          name += "." + t_[pos_++].text;
        } else if (accept(Tok::Star)) {
          known = false;
        } else {
          return fail();
        }
      } else if (accept(Tok::LBracket)) {
        orExpr();
        if (!accept(Tok::RBracket)) return fail();
        known = false;
      } else {
        break;
      }
    }
    return known ? lookup(lower(name)) : Value::unknown();
  }

  Value lookup(std::string name) const {
    // Gitea's and Forgejo's runners name the same context gitea.
    if (name.starts_with("gitea.")) name.replace(0, 5, "github");
    if (name == "github.event_name") return Value::string(std::string(sc_.event));
    const bool push = sc_.event == "push";
    if (name == "github.ref") {
      if (sc_.branch) return Value::string("refs/heads/" + *sc_.branch);
      if (push) return Value::ofRun("refs/heads/", "refs/heads/" + std::string(kRunBranchExpression));
      // A pull request runs on its merge ref; pull_request_target on the base branch.
      return Value::string(sc_.event == "pull_request" ? "refs/pull/" : "refs/heads/", true);
    }
    if (name == "github.ref_name") {
      if (sc_.branch) return Value::string(*sc_.branch);
      if (push) return Value::ofRun("", std::string(kRunBranchExpression));
    }
    // What a push from a branch fixes: its commit is the run's, and no pull request is
    // involved.
    if (push) {
      if (name == "github.ref_type") return Value::string("branch");
      if (name == "github.head_ref" || name == "github.base_ref") return Value::string("");
      if (name == "github.sha") return Value::ofRun("", std::string(kRunCommitExpression));
    }
    if (sc_.matrix != nullptr && name.starts_with("matrix.")) {
      std::optional<std::string> text = matrixValue(*sc_.matrix, std::string_view(name).substr(7));
      if (!text) return Value::unknown();
      // What the combination does not set reads as null.
      return text->empty() ? Value{Value::Kind::Null} : Value::string(*text);
    }
    return Value::unknown();
  }

  Value call(const std::string& name) {
    std::vector<Value> args;
    if (!accept(Tok::RParen)) {
      do {
        args.push_back(orExpr());
      } while (accept(Tok::Comma));
      if (!accept(Tok::RParen)) return fail();
    }
    std::string fn = lower(name);
    if (args.empty()) {
      // The status of a run in which every earlier step passed.
      if (fn == "success" || fn == "always") return Value::boolean(true);
      if (fn == "failure" || fn == "cancelled") return Value::boolean(false);
      return Value::unknown();
    }
    if (args.size() == 2 && (fn == "startswith" || fn == "contains" || fn == "endswith")) {
      return fromTruth(stringTest(fn, args[0], args[1]));
    }
    if (fn == "format") return format(args);
    return Value::unknown();
  }

  // format('{0}-{1}', a, b): each {N} as the text of argument N, "{{" and "}}" as braces.
  static Value format(const std::vector<Value>& args) {
    if (args.empty() || args[0].kind != Value::Kind::String || args[0].prefixOnly) return Value::unknown();
    const std::string& f = args[0].s;
    std::string known;  // the text up to the first part only the run knows
    std::string written;
    bool ofRun = false;
    auto add = [&](std::string_view text) {
      if (!ofRun) known.append(text);
      written.append(text);
    };
    for (std::size_t i = 0; i < f.size(); ++i) {
      if ((f[i] == '{' || f[i] == '}') && i + 1 < f.size() && f[i + 1] == f[i]) {
        add(f.substr(i++, 1));
      } else if (f[i] == '{') {
        const std::size_t close = f.find('}', i);
        const std::string index = close == std::string::npos ? "" : f.substr(i + 1, close - i - 1);
        if (index.empty() || !std::all_of(index.begin(), index.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
            index.size() > 3 || std::stoul(index) + 1 >= args.size()) {
          return Value::unknown();
        }
        const Value& arg = args[std::stoul(index) + 1];
        if (arg.kind == Value::Kind::String && arg.prefixOnly) {
          if (!arg.written) return Value::unknown();
          if (!ofRun) known.append(arg.s);
          written.append(*arg.written);
          ofRun = true;
        } else if (std::optional<std::string> text = valueText(arg)) {
          add(*text);
        } else {
          return Value::unknown();
        }
        i = close;
      } else if (f[i] == '}') {
        return Value::unknown();
      } else {
        add(f.substr(i, 1));
      }
    }
    return ofRun ? Value::ofRun(std::move(known), std::move(written)) : Value::string(std::move(written));
  }

  static Truth stringTest(const std::string& fn, const Value& hay, const Value& needle) {
    if (hay.kind != Value::Kind::String || needle.kind != Value::Kind::String || needle.prefixOnly) {
      return Truth::Unknown;
    }
    const std::string h = lower(hay.s);
    const std::string n = lower(needle.s);
    if (!hay.prefixOnly) {
      if (fn == "startswith") return truthOf(h.starts_with(n));
      if (fn == "endswith") return truthOf(h.ends_with(n));
      return truthOf(h.find(n) != std::string::npos);
    }
    if (fn == "startswith") {
      if (n.size() <= h.size()) return truthOf(h.starts_with(n));
      return n.starts_with(h) ? Truth::Unknown : Truth::False;
    }
    if (fn == "contains" && h.find(n) != std::string::npos) return Truth::True;
    return Truth::Unknown;
  }

  static Truth equal(const Value& a, const Value& b) {
    if (a.kind == Value::Kind::Unknown || b.kind == Value::Kind::Unknown) return Truth::Unknown;
    if (a.kind != b.kind) return Truth::Unknown;  // the language converts; not worth guessing
    switch (a.kind) {
      case Value::Kind::Null:
        return Truth::True;
      case Value::Kind::Bool:
        return truthOf(a.b == b.b);
      case Value::Kind::Number:
        return truthOf(a.n == b.n);
      case Value::Kind::String: {
        if (a.prefixOnly && b.prefixOnly) return Truth::Unknown;
        if (!a.prefixOnly && !b.prefixOnly) return truthOf(equalFold(a.s, b.s));
        const Value& partial = a.prefixOnly ? a : b;
        const Value& whole = a.prefixOnly ? b : a;
        return lower(whole.s).starts_with(lower(partial.s)) ? Truth::Unknown : Truth::False;
      }
      default:
        return Truth::Unknown;
    }
  }

  const std::vector<Token>& t_;
  const Scenario& sc_;
  std::size_t pos_ = 0;
  bool failed_ = false;
  int depth_ = 0;
};

// The condition without the "${{ }}" around all of it; nothing when expressions are mixed
// with other text, which the source reads as a string (always true) and is surely a slip.
std::optional<std::string_view> bareCondition(std::string_view condition) {
  condition = trimSpace(condition);
  if (condition.starts_with("${{") && condition.ends_with("}}")) {
    std::string_view inner = condition.substr(3, condition.size() - 5);
    if (inner.find("${{") != std::string_view::npos || inner.find("}}") != std::string_view::npos) return std::nullopt;
    return trimSpace(inner);
  }
  if (condition.find("${{") != std::string_view::npos) return std::nullopt;
  return condition;
}

}  // namespace

std::string rewriteExpressions(std::string_view text, const ExpressionRewrite& replace) {
  std::string out;
  std::size_t pos = 0;
  for (;;) {
    std::size_t start = text.find("${{", pos);
    std::size_t end = start == std::string_view::npos ? start : text.find("}}", start + 3);
    if (end == std::string_view::npos) break;
    out.append(text.substr(pos, start - pos));
    std::string_view expression = text.substr(start, end + 2 - start);
    out += replace(expression, trimSpace(text.substr(start + 3, end - start - 3))).value_or(std::string(expression));
    pos = end + 2;
  }
  out.append(text.substr(pos));
  return out;
}

namespace {

// Whether the condition comes out as want on every branch of the local runs, for one of
// their events (anyEvent) or for all of them.
bool comesOutOnLocalRuns(std::string_view condition, const LocalRuns& runs, Truth want, bool anyEvent) {
  auto bare = bareCondition(condition);
  if (!bare || bare->empty()) return false;
  std::vector<Token> tokens = tokenize(*bare);
  std::vector<std::optional<std::string>> onBranches;
  for (const std::string& b : runs.branches) onBranches.emplace_back(b);
  if (onBranches.empty()) onBranches.emplace_back(std::nullopt);
  auto onEvent = [&](const std::string& event) {
    return std::all_of(onBranches.begin(), onBranches.end(),
                       [&](const auto& branch) { return Evaluator(tokens, Scenario{event, branch}).run() == want; });
  };
  return anyEvent ? std::any_of(runs.events.begin(), runs.events.end(), onEvent)
                  : std::all_of(runs.events.begin(), runs.events.end(), onEvent);
}

}  // namespace

// A local run stands for a push or a pull request: the condition need hold for one of them.
bool holdsOnLocalRun(std::string_view condition, const LocalRuns& runs) {
  return comesOutOnLocalRuns(condition, runs, Truth::True, true);
}

bool failsOnLocalRun(std::string_view condition, const LocalRuns& runs) {
  return comesOutOnLocalRuns(condition, runs, Truth::False, false);
}

std::vector<std::string> branchTests(std::string_view condition) {
  std::vector<std::string> out;
  auto bare = bareCondition(condition);
  if (!bare) return out;
  std::vector<Token> tokens = tokenize(*bare);
  if (tokens.empty() || tokens.front().kind == Tok::Error) return out;
  // The conjuncts at the top level; a top-level || makes none of them certain.
  std::vector<std::vector<Token>> conjuncts(1);
  int depth = 0;
  for (const Token& t : tokens) {
    if (t.kind == Tok::End) break;
    if (t.kind == Tok::LParen || t.kind == Tok::LBracket) ++depth;
    if (t.kind == Tok::RParen || t.kind == Tok::RBracket) --depth;
    if (depth == 0 && t.kind == Tok::Or) return {};
    if (depth == 0 && t.kind == Tok::And) {
      conjuncts.emplace_back();
    } else {
      conjuncts.back().push_back(t);
    }
  }
  auto isPath = [](const std::vector<Token>& t, std::size_t at, std::string_view last) {
    return at + 2 < t.size() && t[at].kind == Tok::Ident &&
           (lower(t[at].text) == "github" || lower(t[at].text) == "gitea") && t[at + 1].kind == Tok::Dot &&
           t[at + 2].kind == Tok::Ident && lower(t[at + 2].text) == last;
  };
  for (const std::vector<Token>& c : conjuncts) {
    if (c.size() != 5) continue;
    // github.<ref|ref_name> == 'text', or the same the other way round.
    const bool pathFirst = c[0].kind == Tok::Ident;
    const std::size_t pathAt = pathFirst ? 0 : 2;
    const Token& text = pathFirst ? c[4] : c[0];
    if (c[pathFirst ? 3 : 1].kind != Tok::Eq || text.kind != Tok::String) continue;
    std::string branch;
    if (isPath(c, pathAt, "ref") && text.text.starts_with("refs/heads/")) {
      branch = text.text.substr(std::string_view("refs/heads/").size());
    } else if (isPath(c, pathAt, "ref_name")) {
      branch = text.text;
    }
    if (!branch.empty() && std::find(out.begin(), out.end(), branch) == out.end()) out.push_back(std::move(branch));
  }
  return out;
}

std::optional<std::string> pushValue(std::string_view inner, const MatrixCombination* matrix) {
  const std::vector<Token> tokens = tokenize(inner);
  if (tokens.empty() || tokens.front().kind == Tok::Error) return std::nullopt;
  const Value v = Evaluator(tokens, Scenario{.event = "push", .matrix = matrix, .values = true}).value();
  if (v.kind == Value::Kind::String && v.prefixOnly) return v.written;
  return valueText(v);
}

std::string withPushValues(std::string_view text, const MatrixCombination* matrix) {
  return rewriteExpressions(text, [&](std::string_view, std::string_view inner) { return pushValue(inner, matrix); });
}

void putPushValues(yaml::Node& node, const MatrixCombination* matrix) {
  const std::function<std::string(std::string_view)> values = [&](std::string_view text) {
    return text.find("${{") == std::string_view::npos ? std::string(text) : withPushValues(text, matrix);
  };
  // A condition is judged as written, on the branches the run may be on.
  const std::function<std::string(std::string_view)> asWritten = [](std::string_view text) { return std::string(text); };
  rewriteScalars(node, values, &asWritten, "strategy", true);
}

std::optional<std::string> runValue(std::string_view inner) {
  std::string name = lower(trimSpace(inner));
  if (name.starts_with("gitea.")) name.replace(0, 5, "github");
  if (name == "github.ref_name") return std::string(kRunBranchText);
  if (name == "github.sha") return std::string(kRunCommitText);
  return std::nullopt;
}

std::string withRunValues(std::string_view script) { return withShellValues(script, "${{", "}}", runValue); }

}  // namespace brisko::migrate
