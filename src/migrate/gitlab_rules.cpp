#include "migrate/gitlab_rules.h"

#include <algorithm>
#include <cctype>

#include <re2/re2.h>

#include "base/strings.h"
#include "migrate/node_text.h"

namespace brisko::migrate {

namespace {

// ---- the pipelines, as sets ----

using Mask = unsigned;
constexpr Mask kMain = 1;
constexpr Mask kMaster = 2;
constexpr Mask kBranch = 4;
constexpr Mask kMergeRequest = 8;
constexpr Mask kPushes = kMain | kMaster | kBranch;
constexpr Mask kDefaultBranch = kMain | kMaster;
// A job that runs in one of these runs on any developer's push or merge request.
constexpr Mask kEveryBranch = kBranch | kMergeRequest;
constexpr Mask kAll = kPushes | kMergeRequest;

struct PipelineRow {
  GitLabPipeline pipeline;
  Mask bit;
  std::string_view ref;            // the branch a push is to, or a merge request comes from
  std::string_view defaultBranch;  // the project's default branch
};
constexpr PipelineRow kPipelines[] = {
    {GitLabPipeline::PushMain, kMain, "main", "main"},
    {GitLabPipeline::PushMaster, kMaster, "master", "master"},
    // A name no branch pattern of a real file is likely to single out.
    {GitLabPipeline::PushBranch, kBranch, "topic", "main"},
    {GitLabPipeline::MergeRequest, kMergeRequest, "topic", "main"},
};

const PipelineRow& row(GitLabPipeline p) {
  for (const PipelineRow& r : kPipelines) {
    if (r.pipeline == p) return r;
  }
  return kPipelines[0];
}

// A predefined variable in the pipeline: set (with its value), unset, or not predefined.
enum class Predefined { Set, Unset, No };
Predefined predefined(std::string_view name, GitLabPipeline p, std::string& value) {
  const PipelineRow& r = row(p);
  const bool mr = p == GitLabPipeline::MergeRequest;
  auto set = [&](std::string_view v) {
    value = std::string(v);
    return Predefined::Set;
  };
  if (name == "CI" || name == "GITLAB_CI") return set("true");
  if (name == "CI_PIPELINE_SOURCE") return set(mr ? "merge_request_event" : "push");
  if (name == "CI_DEFAULT_BRANCH") return set(r.defaultBranch);
  if (name == "CI_COMMIT_REF_NAME" || name == "CI_COMMIT_REF_SLUG") return set(r.ref);
  if (name == "CI_COMMIT_BRANCH") return mr ? Predefined::Unset : set(r.ref);
  if (name == "CI_MERGE_REQUEST_ID" || name == "CI_MERGE_REQUEST_IID") return mr ? set("1") : Predefined::Unset;
  if (name == "CI_MERGE_REQUEST_SOURCE_BRANCH_NAME") return mr ? set(r.ref) : Predefined::Unset;
  if (name == "CI_MERGE_REQUEST_TARGET_BRANCH_NAME") return mr ? set(r.defaultBranch) : Predefined::Unset;
  if (name == "CI_MERGE_REQUEST_EVENT_TYPE") return mr ? set("detached") : Predefined::Unset;
  // Every other CI_ variable a condition tests (the tag, the trigger, the project's path)
  // is either unset in these pipelines or unknown here; unset keeps the job out.
  if (name.starts_with("CI_") || name.starts_with("GITLAB_")) return Predefined::Unset;
  return Predefined::No;
}

// ---- expressions ----

struct Regex {
  std::string pattern;
  std::string flags;
};

// A value in an expression: unset (null), a text, a regular expression, or the outcome of
// a comparison.
struct RuleValue {
  enum class Kind { Null, Text, Regex, Bool } kind = Kind::Null;
  std::string text;
  Regex regex;
  bool flag = false;

  static RuleValue null() { return {}; }
  static RuleValue of(std::string t) { return {Kind::Text, std::move(t), {}, false}; }
  static RuleValue of(Regex r) { return {Kind::Regex, {}, std::move(r), false}; }
  static RuleValue of(bool b) { return {Kind::Bool, {}, {}, b}; }
};

bool truthy(const RuleValue& v) {
  switch (v.kind) {
    case RuleValue::Kind::Null:
      return false;
    case RuleValue::Kind::Text:
      return !v.text.empty();
    case RuleValue::Kind::Bool:
      return v.flag;
    case RuleValue::Kind::Regex:
      return true;
  }
  return false;
}

// "/pattern/flags" as a regular expression.
std::optional<Regex> regexOf(std::string_view text) {
  if (text.size() < 2 || text.front() != '/') return std::nullopt;
  std::size_t end = text.rfind('/');
  if (end == 0) return std::nullopt;
  return Regex{std::string(text.substr(1, end - 1)), std::string(text.substr(end + 1))};
}

// Ruby-style matching as GitLab does it: unanchored; "i" ignores case, "m" lets "." match a
// line feed. None for flags that cannot be carried or a pattern that does not compile.
std::optional<bool> matches(const std::string& text, const Regex& re) {
  std::string prefix;
  for (char f : re.flags) {
    if (f == 'i') {
      prefix += "(?i)";
    } else if (f == 'm') {
      prefix += "(?s)";
    } else {
      return std::nullopt;
    }
  }
  RE2 compiled(prefix + re.pattern, RE2::Quiet);
  if (!compiled.ok()) return std::nullopt;
  return RE2::PartialMatch(text, compiled);
}

class ExpressionEvaluator {
 public:
  ExpressionEvaluator(std::string_view text, GitLabPipeline p, const GitLabVars& vars)
      : text_(text), pipeline_(p), vars_(vars) {}

  std::optional<bool> run() {
    auto v = orExpr();
    skipSpace();
    if (!v || pos_ != text_.size()) return std::nullopt;
    return truthy(*v);
  }

 private:
  void skipSpace() {
    while (pos_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[pos_]))) ++pos_;
  }

  bool take(std::string_view token) {
    skipSpace();
    if (text_.substr(pos_).starts_with(token)) {
      pos_ += token.size();
      return true;
    }
    return false;
  }

  std::optional<RuleValue> orExpr() {
    auto left = andExpr();
    while (left && take("||")) {
      auto right = andExpr();
      if (!right) return std::nullopt;
      left = RuleValue::of(truthy(*left) || truthy(*right));
    }
    return left;
  }

  std::optional<RuleValue> andExpr() {
    auto left = comparison();
    while (left && take("&&")) {
      auto right = comparison();
      if (!right) return std::nullopt;
      left = RuleValue::of(truthy(*left) && truthy(*right));
    }
    return left;
  }

  std::optional<RuleValue> comparison() {
    auto left = primary();
    if (!left) return std::nullopt;
    for (std::string_view op : {"==", "!=", "=~", "!~"}) {
      if (!take(op)) continue;
      auto right = primary();
      if (!right) return std::nullopt;
      if (op == "==") return RuleValue::of(equal(*left, *right));
      if (op == "!=") return RuleValue::of(!equal(*left, *right));
      auto m = match(*left, *right);
      if (!m) return std::nullopt;
      return RuleValue::of(op == "=~" ? *m : !*m);
    }
    return left;
  }

  static bool equal(const RuleValue& a, const RuleValue& b) {
    if (a.kind == RuleValue::Kind::Null || b.kind == RuleValue::Kind::Null) return a.kind == b.kind;
    return a.kind == RuleValue::Kind::Text && b.kind == RuleValue::Kind::Text && a.text == b.text;
  }

  static std::optional<bool> match(const RuleValue& left, const RuleValue& right) {
    std::optional<Regex> re;
    if (right.kind == RuleValue::Kind::Regex) re = right.regex;
    if (right.kind == RuleValue::Kind::Text) re = regexOf(right.text);  // a variable holding "/.../"
    if (!re) return std::nullopt;
    // An unset variable matches nothing.
    if (left.kind != RuleValue::Kind::Text) return false;
    return matches(left.text, *re);
  }

  std::optional<RuleValue> primary() {
    skipSpace();
    if (pos_ >= text_.size()) return std::nullopt;
    char c = text_[pos_];
    if (c == '(') {
      ++pos_;
      auto inner = orExpr();
      if (!inner || !take(")")) return std::nullopt;
      return inner;
    }
    if (c == '$') return variable();
    if (c == '"' || c == '\'') return quoted(c);
    if (c == '/') return regex();
    if (text_.substr(pos_).starts_with("null")) {
      pos_ += 4;
      return RuleValue::null();
    }
    return std::nullopt;
  }

  std::optional<RuleValue> variable() {
    ++pos_;
    bool braced = pos_ < text_.size() && text_[pos_] == '{';
    if (braced) ++pos_;
    std::size_t start = pos_;
    while (pos_ < text_.size() && (std::isalnum(static_cast<unsigned char>(text_[pos_])) || text_[pos_] == '_')) ++pos_;
    std::string name(text_.substr(start, pos_ - start));
    if (name.empty() || (braced && !take("}"))) return std::nullopt;
    std::string value;
    switch (predefined(name, pipeline_, value)) {
      case Predefined::Set:
        return RuleValue::of(value);
      case Predefined::Unset:
        return RuleValue::null();
      case Predefined::No:
        break;
    }
    // The job's own variables come after the global ones and win.
    for (auto it = vars_.rbegin(); it != vars_.rend(); ++it) {
      if (it->first == name) return RuleValue::of(it->second);
    }
    return RuleValue::null();
  }

  std::optional<RuleValue> quoted(char quote) {
    std::string out;
    for (++pos_; pos_ < text_.size(); ++pos_) {
      char c = text_[pos_];
      if (c == '\\' && pos_ + 1 < text_.size()) {
        out += text_[++pos_];
      } else if (c == quote) {
        ++pos_;
        return RuleValue::of(out);
      } else {
        out += c;
      }
    }
    return std::nullopt;
  }

  std::optional<RuleValue> regex() {
    std::size_t start = pos_++;
    while (pos_ < text_.size() && text_[pos_] != '/') {
      if (text_[pos_] == '\\') ++pos_;
      ++pos_;
    }
    if (pos_ >= text_.size()) return std::nullopt;
    ++pos_;
    while (pos_ < text_.size() && std::isalpha(static_cast<unsigned char>(text_[pos_]))) ++pos_;
    auto re = regexOf(text_.substr(start, pos_ - start));
    if (!re) return std::nullopt;
    return RuleValue::of(*re);
  }

  std::string_view text_;
  GitLabPipeline pipeline_;
  const GitLabVars& vars_;
  std::size_t pos_ = 0;
};

// ---- rules ----

bool present(const yaml::Node* n) { return n != nullptr && !n->isNull(); }

// Whether the rules add the job in the pipeline: the first rule that matches decides by its
// `when`. A rule that tests files (changes, exists) or an expression that cannot be read
// leaves it undecided, which keeps the job out.
bool rulesRun(const yaml::Node& rules, GitLabPipeline p, const GitLabVars& vars) {
  for (const yaml::Node& rule : rules.items) {
    bool match = true;
    if (const yaml::Node* cond = field(&rule, "if"); present(cond)) {
      auto r = evalGitLabExpression(textForm(*cond), p, vars);
      if (!r) return false;
      match = *r;
    }
    if (match && (present(field(&rule, "changes")) || present(field(&rule, "exists")))) return false;
    if (!match) continue;
    std::string when = asText(field(&rule, "when")).value_or("on_success");
    return when == "on_success" || when == "always";
  }
  return false;
}

Mask rulesMask(const yaml::Node& rules, const GitLabVars& vars) {
  Mask m = 0;
  for (const PipelineRow& r : kPipelines) {
    if (rulesRun(rules, r.pipeline, vars)) m |= r.bit;
  }
  return m;
}

std::string rulesText(std::string_view prefix, const yaml::Node& rules) {
  std::vector<std::string> parts;
  for (const yaml::Node& rule : rules.items) {
    if (!rule.isMap()) {
      parts.push_back(flowText(rule));
      continue;
    }
    std::vector<std::string> keys;
    for (const yaml::Pair& p : rule.pairs) keys.push_back(flowText(p.key) + ": " + flowText(p.value));
    parts.push_back(keys.empty() ? "{}" : join(keys, ", "));
  }
  return std::string(prefix) + join(parts, "; ");
}

// Expressions of `only: variables` / `except: variables`: the pipelines in which any holds
// (all pipelines when one cannot be read, so that the caller stays on the safe side).
Mask anyExpressionMask(const yaml::Node& list, const GitLabVars& vars, Mask unreadable) {
  Mask m = 0;
  for (const PipelineRow& r : kPipelines) {
    for (const yaml::Node& e : list.items) {
      auto v = evalGitLabExpression(textForm(e), r.pipeline, vars);
      if (!v) return unreadable;
      if (*v) {
        m |= r.bit;
        break;
      }
    }
  }
  return m;
}

// The ref entries of `only`/`except`: a text, a list, or a mapping's `refs`; none for a
// mapping without refs.
std::optional<std::vector<std::string>> refsOf(const yaml::Node& v) {
  const yaml::Node* refs = v.isMap() ? v.get("refs") : &v;
  if (refs == nullptr || refs->isNull()) return std::nullopt;
  std::vector<std::string> out;
  if (refs->isSeq()) {
    for (const yaml::Node& item : refs->items) {
      if (auto t = asText(&item); t && !t->empty()) out.push_back(*t);
    }
  } else if (auto t = asText(refs); t && !t->empty()) {
    out.push_back(*t);
  }
  return out;
}

// The pipelines a ref keyword stands for; none for a branch name or pattern.
std::optional<Mask> keywordMask(std::string_view ref) {
  if (ref == "branches" || ref == "pushes") return kPushes;
  if (ref == "merge_requests" || ref == "external_pull_requests") return kMergeRequest;
  static constexpr std::string_view kElsewhere[] = {"tags",     "schedules", "web",      "triggers",
                                                    "api",      "chat",      "pipelines", "external"};
  if (std::find(std::begin(kElsewhere), std::end(kElsewhere), ref) != std::end(kElsewhere)) return 0;
  return std::nullopt;
}

// The pushes whose branch a ref pattern ("/^release-.*$/") matches; an unreadable pattern
// matches none.
Mask patternMask(std::string_view ref) {
  Mask m = 0;
  auto re = regexOf(ref);
  if (!re) return 0;
  for (const PipelineRow& r : kPipelines) {
    if ((r.bit & kPushes) != 0 && matches(std::string(r.ref), *re).value_or(false)) m |= r.bit;
  }
  return m;
}

// A job's `only`: the pipelines it allows, and the branch names it lists (kept as the
// stage's branch filter, unless a keyword or pattern lets every branch in).
Mask onlyMask(const yaml::Node& only, const GitLabVars& vars, std::vector<std::string>& names) {
  // A mapping without refs keeps the default refs: branches and tags.
  std::vector<std::string> refs = refsOf(only).value_or(std::vector<std::string>{"branches", "tags"});
  Mask m = 0;
  std::vector<std::string> listed;
  for (const std::string& ref : refs) {
    if (auto k = keywordMask(ref)) {
      m |= *k;
    } else if (ref.size() >= 2 && ref.starts_with('/')) {
      m |= patternMask(ref);
    } else {
      listed.push_back(ref);
    }
  }
  if ((m & kEveryBranch) == 0 && !listed.empty()) {
    m |= kPushes;
    names = std::move(listed);
  }
  if (only.isMap()) {
    if (const yaml::Node* v = only.get("variables"); v != nullptr && v->isSeq()) m &= anyExpressionMask(*v, vars, 0);
    if (present(only.get("changes")) || present(only.get("kubernetes"))) m = 0;
  }
  return m;
}

// A job's `except`: the pipelines it leaves the job out of. Branch names and patterns are
// not read (the pipeline model has no "every branch but" filter).
Mask exceptMask(const yaml::Node& except, const GitLabVars& vars) {
  Mask m = 0;
  for (const std::string& ref : refsOf(except).value_or(std::vector<std::string>{})) {
    if (auto k = keywordMask(ref)) m |= *k;
  }
  if (except.isMap()) {
    if (const yaml::Node* v = except.get("variables"); v != nullptr && v->isSeq()) {
      m |= anyExpressionMask(*v, vars, kAll);
    }
    if (present(except.get("changes")) || present(except.get("kubernetes"))) m = kAll;
  }
  return m;
}

struct Condition {
  std::string text;  // as written
  Mask runs;         // the pipelines it lets the job run in
};

GitLabRunRule decide(const std::vector<Condition>& conditions, const std::vector<std::string>& names) {
  GitLabRunRule out;
  Mask m = kAll;
  for (const Condition& c : conditions) m &= c.runs;
  if ((m & kEveryBranch) != 0) {
    out.onlyOn = names;
  } else if ((m & kDefaultBranch) != 0) {
    out.onlyOn = {"main", "master"};
  } else {
    // Name the conditions that keep the job out on their own, else all of them.
    for (const Condition& c : conditions) {
      if ((c.runs & kAll) == 0) out.guards.push_back(c.text);
    }
    if (out.guards.empty()) {
      for (const Condition& c : conditions) out.guards.push_back(c.text);
    }
  }
  return out;
}

}  // namespace

std::optional<bool> evalGitLabExpression(std::string_view expression, GitLabPipeline pipeline,
                                         const GitLabVars& vars) {
  return ExpressionEvaluator(expression, pipeline, vars).run();
}

GitLabRunRule gitLabJobRunRule(const yaml::Node& job, const GitLabVars& vars) {
  std::vector<Condition> conditions;
  std::vector<std::string> names;
  const yaml::Node* rules = field(&job, "rules");
  if (isSeq(rules) && !rules->items.empty()) {
    // GitLab refuses rules beside only/except, so rules alone decide.
    conditions.push_back({rulesText("rules: ", *rules), rulesMask(*rules, vars)});
  } else {
    const yaml::Node* only = field(&job, "only");
    if (present(only)) conditions.push_back({"only: " + flowText(*only), onlyMask(*only, vars, names)});
    if (const yaml::Node* except = field(&job, "except"); present(except)) {
      // Without `only`, a job runs in branch pipelines alone (only: [branches, tags]).
      Mask base = present(only) ? kAll : kPushes;
      conditions.push_back({"except: " + flowText(*except), base & ~exceptMask(*except, vars)});
    }
  }
  if (auto when = asText(field(&job, "when"))) {
    // on_failure runs only after a failure, which ends a local run first.
    bool runs = *when == "on_success" || *when == "always";
    conditions.push_back({"when: " + *when, runs ? kAll : 0});
  }
  return decide(conditions, names);
}

GitLabRunRule gitLabWorkflowRunRule(const yaml::Node* workflow, const GitLabVars& vars) {
  const yaml::Node* rules = field(workflow, "rules");
  if (!isSeq(rules) || rules->items.empty()) return {};
  return decide({{rulesText("workflow: rules: ", *rules), rulesMask(*rules, vars)}}, {});
}

}  // namespace brisko::migrate
