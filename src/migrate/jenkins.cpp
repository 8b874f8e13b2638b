#include "migrate/jenkins.h"

#include "base/strings.h"

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <set>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <re2/re2.h>

#include "migrate/shell_rules.h"

namespace brisko::migrate {

namespace {

// ---- the text: comments blanked out, string literals marked ----

// The Jenkinsfile with its comments replaced by blanks (line feeds kept, so offsets and
// line starts stay), and for every byte whether it lies inside a string literal. Braces,
// keywords and step names count only outside strings; a commented-out step is no step.
struct GroovyText {
  // One string literal, from its opening quote.
  struct Literal {
    std::size_t end = 0;  // just past its closing quote, or where it was cut off
    bool closed = false;
    bool triple = false;
  };

  std::string text;
  std::vector<bool> inString;
  std::map<std::size_t, Literal> literals;  // by the position of the opening quote

  bool code(std::size_t i) const { return i < inString.size() && !inString[i]; }
};

class GroovyLexer {
 public:
  explicit GroovyLexer(std::string_view src) {
    g_.text = std::string(src);
    g_.inString.assign(src.size(), false);
  }

  GroovyText run() {
    std::size_t i = 0;
    const std::string& t = g_.text;
    while (i < t.size()) {
      char c = t[i];
      if (c == '/' && i + 1 < t.size() && t[i + 1] == '/') {
        std::size_t end = t.find('\n', i);
        blank(i, end == std::string::npos ? t.size() : end);
        i = end == std::string::npos ? t.size() : end;
      } else if (c == '/' && i + 1 < t.size() && t[i + 1] == '*') {
        std::size_t end = t.find("*/", i + 2);
        end = end == std::string::npos ? t.size() : end + 2;
        blank(i, end);
        i = end;
      } else if (c == '\'' || c == '"') {
        i = skipString(i);
      } else {
        ++i;
      }
    }
    return std::move(g_);
  }

 private:
  void blank(std::size_t from, std::size_t to) {
    for (std::size_t k = from; k < to; ++k) {
      if (g_.text[k] != '\n') g_.text[k] = ' ';
    }
  }

  void mark(std::size_t from, std::size_t to) {
    for (std::size_t k = from; k < to && k < g_.inString.size(); ++k) g_.inString[k] = true;
  }

  // From an opening quote to just past its closing quote. A one-line string ends at a line
  // feed when it is not closed; "${...}" in a double-quoted string may hold nested strings.
  std::size_t skipString(std::size_t start) {
    const std::string& t = g_.text;
    char q = t[start];
    bool triple = t.compare(start, 3, std::string(3, q)) == 0;
    std::size_t i = start + (triple ? 3 : 1);
    while (i < t.size()) {
      char c = t[i];
      if (c == '\\') {
        i += 2;
        continue;
      }
      if (!triple && c == '\n') break;
      if (q == '"' && c == '$' && i + 1 < t.size() && t[i + 1] == '{') {
        i = skipInterpolation(i + 2);
        continue;
      }
      if (c == q && (!triple || t.compare(i, 3, std::string(3, q)) == 0)) {
        i += triple ? 3 : 1;
        mark(start, i);
        g_.literals[start] = GroovyText::Literal{i, true, triple};
        return i;
      }
      ++i;
    }
    i = std::min(i, t.size());
    mark(start, i);
    g_.literals[start] = GroovyText::Literal{i, false, triple};
    return i;
  }

  std::size_t skipInterpolation(std::size_t i) {
    const std::string& t = g_.text;
    int depth = 1;
    while (i < t.size()) {
      char c = t[i];
      if (c == '\'' || c == '"') {
        i = skipString(i);
        continue;
      }
      if (c == '{') {
        ++depth;
      } else if (c == '}' && --depth == 0) {
        return i + 1;
      }
      ++i;
    }
    return i;
  }

  GroovyText g_;
};

// A part of the text: [begin, end).
struct Span {
  std::size_t begin = 0;
  std::size_t end = 0;

  bool empty() const { return begin >= end; }
};

std::string_view view(const GroovyText& g, Span s) { return std::string_view(g.text).substr(s.begin, s.end - s.begin); }

// ---- expressions ----

const RE2& declarativePattern() {
  static const RE2 re(R"((?m)^\s*pipeline\s*\{)");
  return re;
}

const RE2& stageHeadPattern() {
  static const RE2 re(R"re(stage\s*\(\s*['"]([^'"]+)['"]\s*\)\s*\{)re");
  return re;
}

const RE2& firstQuotedPattern() {
  static const RE2 re(R"re(['"]([^'"]+)['"])re");
  return re;
}

const RE2& parenQuotedPattern() {
  static const RE2 re(R"re(\(\s*['"]([^'"]*)['"]\s*\))re");
  return re;
}

const RE2& branchPattern() {
  static const RE2 re(R"re(branch\s+['"]([^'"]+)['"])re");
  return re;
}

const RE2& parallelPattern() {
  static const RE2 re(R"((?m)parallel\s*\{)");
  return re;
}

const RE2& matrixPattern() {
  static const RE2 re(R"((?m)matrix\s*\{)");
  return re;
}

const RE2& credentialBindingPattern() {
  static const RE2 re(
      R"re((?:variable|usernameVariable|passwordVariable|keyFileVariable)\s*:\s*['"]([A-Z_][A-Z0-9_]*)['"])re");
  return re;
}

constexpr std::string_view kPostConditions[] = {"always",  "success", "failure", "unstable",
                                                "changed", "aborted", "fixed"};

const RE2& postConditionPattern(std::size_t index) {
  static const std::vector<std::unique_ptr<RE2>> patterns = [] {
    std::vector<std::unique_ptr<RE2>> out;
    for (std::string_view c : kPostConditions)
      out.push_back(std::make_unique<RE2>(fmt::format(R"((?m)^\s*{}\s*\{{)", c)));
    return out;
  }();
  return *patterns[index];
}

// The opener of a keyword's block: the keyword, blanks, "{" (no word boundary).
const RE2& blockOpener(std::string_view keyword) {
  static const std::map<std::string, std::unique_ptr<RE2>, std::less<>> patterns = [] {
    std::map<std::string, std::unique_ptr<RE2>, std::less<>> out;
    for (const char* k : {"agent", "environment", "stages", "steps", "when", "post"}) {
      out.emplace(k, std::make_unique<RE2>(std::string(k) + R"(\s*\{)"));
    }
    return out;
  }();
  return *patterns.find(keyword)->second;
}

// Each first-group match in the text, left to right.
std::vector<std::string> allMatches(const RE2& re, std::string_view text) {
  std::vector<std::string> out;
  re2::StringPiece input(text.data(), text.size());
  std::string found;
  while (RE2::FindAndConsume(&input, re, &found)) out.push_back(found);
  return out;
}

bool matches(const RE2& re, std::string_view text) {
  return RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), re);
}

// ---- blocks ----

// The brace that closes the one at `open`, counting only braces outside strings.
std::optional<std::size_t> closingBrace(const GroovyText& g, std::size_t open, std::size_t limit) {
  int depth = 0;
  for (std::size_t i = open; i < limit; ++i) {
    if (!g.code(i)) continue;
    if (g.text[i] == '{') {
      ++depth;
    } else if (g.text[i] == '}' && --depth == 0) {
      return i;
    }
  }
  return std::nullopt;
}

// The inside of the keyword's first block within the span; empty when there is none or it
// is not closed.
Span extractBlock(const GroovyText& g, Span within, std::string_view keyword) {
  std::string_view text = view(g, within);
  re2::StringPiece input(text.data(), text.size());
  re2::StringPiece m;
  std::size_t pos = 0;
  while (pos < input.size() && blockOpener(keyword).Match(input, pos, input.size(), RE2::UNANCHORED, &m, 1)) {
    std::size_t start = static_cast<std::size_t>(m.data() - input.data());
    std::size_t open = within.begin + start + m.size() - 1;
    if (!g.code(open)) {  // the brace is part of a string
      pos = start + 1;
      continue;
    }
    std::optional<std::size_t> close = closingBrace(g, open, within.end);
    if (!close) return {};
    return Span{open + 1, *close};
  }
  return {};
}

struct StageHead {
  std::string name;
  std::size_t start = 0;      // where the head begins
  std::size_t bodyStart = 0;  // just after its "{"
};

std::vector<StageHead> findStageHeads(const GroovyText& g, Span within) {
  std::vector<StageHead> heads;
  std::string_view text = view(g, within);
  re2::StringPiece input(text.data(), text.size());
  re2::StringPiece m[2];
  std::size_t pos = 0;
  while (pos < input.size() && stageHeadPattern().Match(input, pos, input.size(), RE2::UNANCHORED, m, 2)) {
    std::size_t start = static_cast<std::size_t>(m[0].data() - input.data());
    std::size_t end = start + m[0].size();
    if (g.code(within.begin + start)) {
      heads.push_back(StageHead{std::string(m[1].data(), m[1].size()), within.begin + start, within.begin + end});
    }
    pos = end;
  }
  return heads;
}

// ---- sh steps ----

bool identChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// The value of a Groovy string literal's body: escapes resolved, and a backslash before a
// line feed joins the lines, as Groovy does.
std::string unescapeGroovy(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c != '\\' || i + 1 == s.size()) {
      out += c;
      continue;
    }
    char d = s[++i];
    switch (d) {
      case '\n':
        break;
      case '\r':
        if (i + 1 < s.size() && s[i + 1] == '\n') ++i;
        break;
      case '\\':
      case '\'':
      case '"':
      case '$':
        out += d;
        break;
      case 'n':
        out += '\n';
        break;
      case 't':
        out += '\t';
        break;
      case 'r':
        out += '\r';
        break;
      case 'b':
        out += '\b';
        break;
      case 'f':
        out += '\f';
        break;
      default:
        out += c;
        out += d;
    }
  }
  return out;
}

// A triple-quoted script as sh is to run it: its lines without the blank lines around them
// and without the indentation all of them share, which only places them in the Groovy text
// (a here-document's end line starts its line, so no here-document loses any).
std::string scriptText(std::string_view script) {
  std::vector<std::string_view> lines = splitLines(script);
  auto blank = [](std::string_view l) { return trimSpace(l).empty(); };
  while (!lines.empty() && blank(lines.front())) lines.erase(lines.begin());
  while (!lines.empty() && blank(lines.back())) lines.pop_back();
  std::optional<std::string_view> shared;
  for (std::string_view l : lines) {
    if (blank(l)) continue;
    std::string_view indent = l.substr(0, l.find_first_not_of(" \t"));
    if (!shared) {
      shared = indent;
      continue;
    }
    std::size_t n = 0;
    while (n < shared->size() && n < indent.size() && (*shared)[n] == indent[n]) ++n;
    shared = shared->substr(0, n);
  }
  std::string out;
  for (std::string_view l : lines) {
    if (!out.empty()) out += '\n';
    if (!blank(l)) out += l.substr(shared->size());
  }
  return out;
}

// The command lines of a triple-quoted script: trimmed, without empty and comment lines; a
// line ending in a backslash continues on the next one.
std::vector<std::string> scriptLines(std::string_view script) {
  std::vector<std::string> out;
  std::string pending;
  std::string_view body = trimSpace(script);
  std::size_t start = 0;
  while (start <= body.size()) {
    std::size_t end = body.find('\n', start);
    if (end == std::string_view::npos) end = body.size();
    std::string line(trimSpace(body.substr(start, end - start)));
    start = end + 1;
    if (pending.empty() && (line.empty() || line.starts_with('#'))) continue;
    if (!pending.empty()) {
      line = line.empty() ? pending : pending + " " + line;
      pending.clear();
    }
    if (line.ends_with('\\')) {
      line.pop_back();
      pending = trimSpace(line);
      continue;
    }
    out.push_back(std::move(line));
  }
  if (!pending.empty()) out.push_back(std::move(pending));
  return out;
}

class JenkinsConverter {
 public:
  Planned<JenkinsConvertResult> run(std::string_view content) {
    g_ = GroovyLexer(content).run();
    const Span all{0, g_.text.size()};
    const std::string_view text = g_.text;

    // Credential bindings anywhere, each name once.
    std::set<std::string> bound;
    for (const std::string& name : allMatches(credentialBindingPattern(), text)) {
      if (!bound.insert(name).second) continue;
      out_.result.EnvVarsNeeded.push_back(
          EnvVarRef{name, "jenkins-withCredentials", "", true,
                    "brisko secret set " + name + " <value>  (was withCredentials binding)"});
    }
    if (matches(parallelPattern(), text)) {
      warn("parallel { ... } block detected — set `parallel: true` on the grouped Brisko stages manually");
    }
    if (matches(matrixPattern(), text)) {
      warn("matrix { axes: ... } detected — expand cross-product manually into one stage per axis combination");
    }
    notePostBlock(all);

    if (matches(declarativePattern(), text)) {
      convertDeclarative(all);
    } else {
      convertScripted(all);
    }
    if (wroteHeader_) out_.result.BriskoYAML = renderPipeline(out_.plan);
    return std::move(out_);
  }

 private:
  void warn(std::string text) { out_.result.Warnings.push_back(std::move(text)); }

  void notePostBlock(Span all) {
    Span post = extractBlock(g_, all, "post");
    if (post.empty()) return;
    std::vector<std::string_view> found;
    for (std::size_t i = 0; i < std::size(kPostConditions); ++i) {
      if (matches(postConditionPattern(i), view(g_, post))) found.push_back(kPostConditions[i]);
    }
    if (found.empty()) return;
    warn(fmt::format("post {{ {} }} — Brisko has no post-block equivalent; add cleanup to a final stage manually",
                     fmt::join(found, ", ")));
  }

  void convertDeclarative(Span all) {
    Span agent = extractBlock(g_, all, "agent");
    if (!agent.empty() && view(g_, agent).find("docker") != std::string_view::npos) {
      std::vector<std::string> quoted = allMatches(firstQuotedPattern(), view(g_, agent));
      if (!quoted.empty() && !quoted.front().empty()) {
        warn("Agent uses Docker image: " + quoted.front() + " — ensure available locally (brisko runs on host)");
      }
    }
    std::map<std::string, std::string> env = parseJenkinsEnv(extractBlock(g_, all, "environment"));

    Span stages = extractBlock(g_, all, "stages");
    if (stages.empty()) {
      warn("No stages block found — is this a declarative Jenkinsfile?");
      return;
    }
    wroteHeader_ = true;
    std::vector<StageHead> heads = findStageHeads(g_, stages);
    std::string previous;
    for (std::size_t i = 0; i < heads.size(); ++i) {
      // Braces are not counted: a stage's body runs to the next stage head.
      Span body{heads[i].bodyStart, i + 1 < heads.size() ? heads[i + 1].start : stages.end};
      Span steps = extractBlock(g_, body, "steps");
      if (steps.empty()) continue;
      std::vector<std::string> commands = parseShCommands(steps, heads[i].name);
      std::vector<std::string> branches = parseWhenBlock(body);
      if (commands.empty()) continue;
      previous = writeStage(heads[i].name, commands, previous, branches);
    }
    appendJenkinsEnvWarnings(env);
  }

  std::map<std::string, std::string> parseJenkinsEnv(Span block) {
    std::map<std::string, std::string> env;
    std::string_view text = view(g_, block);
    std::size_t start = 0;
    while (start < text.size()) {
      std::size_t end = text.find('\n', start);
      if (end == std::string_view::npos) end = text.size();
      std::string_view line = trimSpace(text.substr(start, end - start));
      start = end + 1;
      std::size_t eq = line.find('=');
      if (eq == std::string_view::npos) continue;
      std::string name(trimSpace(line.substr(0, eq)));
      std::string_view value = trimSpace(line.substr(eq + 1));
      std::size_t first = value.find_first_not_of("'\"");
      value = first == std::string_view::npos ? std::string_view()
                                              : value.substr(first, value.find_last_not_of("'\"") - first + 1);
      if (value.find("credentials(") != std::string_view::npos) {
        std::vector<std::string> ids = allMatches(parenQuotedPattern(), value);
        std::string id = ids.empty() ? "" : ids.front();
        out_.result.EnvVarsNeeded.push_back(
            EnvVarRef{name, "jenkins-credential", "", true,
                      "brisko secret set " + name + " <value>  (was Jenkins credential: " + id + ")"});
        env[name] = "$" + name;
      } else {
        env[name] = std::string(value);
      }
    }
    return env;
  }

  void appendJenkinsEnvWarnings(const std::map<std::string, std::string>& env) {
    if (env.empty()) return;
    warn("");
    warn("Jenkins environment variables:");
    for (const auto& [name, value] : env) {
      if (value.starts_with('$')) {
        warn("  " + name + " → credential (see secrets above)");
      } else {
        warn("  " + name + " = " + value + " → add to stage env:");
      }
    }
  }

  // The branches of a stage's `when` block: its branch conditions, or else the usual
  // branch names it mentions.
  std::vector<std::string> parseWhenBlock(Span body) {
    Span when = extractBlock(g_, body, "when");
    if (when.empty()) return {};
    std::string_view text = view(g_, when);
    std::vector<std::string> branches = allMatches(branchPattern(), text);
    if (!branches.empty()) return branches;
    for (const char* name : {"main", "master", "develop"}) {
      if (text.find(name) != std::string_view::npos) branches.emplace_back(name);
    }
    return branches;
  }

  void convertScripted(Span all) {
    warn(
        "Scripted pipeline detected — best-effort stage extraction only. Review the generated brisko.yml and "
        "re-add any non-stage logic manually.");
    std::vector<StageHead> heads = findStageHeads(g_, all);
    if (heads.empty()) {
      warn("No stage('…') blocks found in scripted pipeline — nothing to import");
      return;
    }
    wroteHeader_ = true;
    std::string previous;
    for (std::size_t i = 0; i < heads.size(); ++i) {
      Span body{heads[i].bodyStart, i + 1 < heads.size() ? heads[i + 1].start : all.end};
      std::vector<std::string> commands = parseShCommands(body, heads[i].name);
      if (commands.empty()) continue;
      previous = writeStage(heads[i].name, commands, previous, {});
    }
  }

  std::string writeStage(const std::string& rawName, const std::vector<std::string>& commands,
                         const std::string& previous, std::vector<std::string> branches) {
    PlannedStage stage;
    stage.name = sanitizeName(rawName);
    int n = 0;
    for (const std::string& command : commands) {
      stage.checks.push_back(PlannedCheck{
          .name = fmt::format("{}-{}", stage.name, ++n),
          .run = convertScript(command, shellRule(ScriptSource::JenkinsSh), stage.name, out_.result.Warnings)});
    }
    if (!previous.empty()) stage.dependsOn.push_back(previous);
    stage.onlyOn = std::move(branches);
    out_.plan.stages.push_back(std::move(stage));
    ++out_.result.StagesConverted;
    return out_.plan.stages.back().name;
  }

  void shNotConverted(std::string_view stage, std::string_view why) {
    warn(fmt::format("Stage '{}': sh step not converted ({}) — add it to brisko.yml manually", stage, why));
  }

  // The commands of the span's `sh` steps, in document order. A step is the whole word sh
  // followed by a quoted command: a one-line string (closed by the quote that opened it) or
  // a triple-quoted script. Steps of any other form are reported.
  std::vector<std::string> parseShCommands(Span span, const std::string& stage) {
    std::vector<std::string> commands;
    const std::string& t = g_.text;
    std::size_t i = span.begin;
    while (true) {
      i = t.find("sh", i);
      if (i == std::string::npos || i + 2 > span.end) break;
      bool wholeWord = g_.code(i) && (i + 2 >= t.size() || !identChar(t[i + 2]));
      if (wholeWord && i > 0) {
        char prev = t[i - 1];
        wholeWord = !identChar(prev) && prev != '.' && prev != '$' && prev != '-' && prev != '/' && prev != '\\';
      }
      if (!wholeWord) {
        ++i;
        continue;
      }
      std::size_t j = i + 2;
      while (j < span.end && (t[j] == ' ' || t[j] == '\t' || t[j] == '\n' || t[j] == '\r')) ++j;
      if (j >= span.end) break;
      char q = t[j];
      if (q == '\'' || q == '"') {
        i = parseLiteral(j, stage, commands);
        continue;
      }
      if (q == '(') {
        shNotConverted(stage, "called with parentheses");
      } else if (identChar(q)) {
        std::size_t k = j;
        while (k < span.end && identChar(t[k])) ++k;
        while (k < span.end && (t[k] == ' ' || t[k] == '\t')) ++k;
        if (k < span.end && t[k] == ':') shNotConverted(stage, "named arguments");
      }
      i = j;
    }
    return commands;
  }

  // The sh step whose command is the string literal at `open`; returns where to go on.
  std::size_t parseLiteral(std::size_t open, const std::string& stage, std::vector<std::string>& commands) {
    const std::string& t = g_.text;
    auto it = g_.literals.find(open);
    if (it == g_.literals.end()) return open + 1;
    const GroovyText::Literal& lit = it->second;
    if (!lit.closed) {
      shNotConverted(stage, lit.triple ? "unterminated script" : "unterminated string");
      return lit.end;
    }
    const std::size_t quote = lit.triple ? 3 : 1;
    std::string body = unescapeGroovy(std::string_view(t).substr(open + quote, lit.end - open - 2 * quote));
    if (lit.triple) {
      // A script of several commands is one check, so its lines share one shell and stop at
      // the first failure as the sh step does; each command still counts as a step.
      std::vector<std::string> lines = scriptLines(body);
      out_.result.StepsKept += static_cast<int>(lines.size());
      if (lines.size() == 1) {
        commands.push_back(std::move(lines.front()));
      } else if (lines.size() > 1) {
        commands.push_back(scriptText(body));
      }
      return lit.end;
    }
    std::size_t after = lit.end;
    while (after < t.size() && (t[after] == ' ' || t[after] == '\t')) ++after;
    if (after < t.size() && t[after] == '+') {
      // Only the first piece of a concatenation is a literal; it is no command of its own.
      shNotConverted(stage, "command built from an expression");
      return after;
    }
    if (!trimSpace(body).empty()) {
      for (EnvVarRef& ref : extractVarRefs(body, stage)) out_.result.EnvVarsNeeded.push_back(std::move(ref));
      commands.push_back(std::move(body));
      ++out_.result.StepsKept;
    }
    return lit.end;
  }

  GroovyText g_;
  bool wroteHeader_ = false;
  Planned<JenkinsConvertResult> out_;
};

}  // namespace

Planned<JenkinsConvertResult> ConvertJenkinsfilePlanned(std::string_view content) {
  // Pipeline text is YAML, which holds only UTF-8: convert what will be written.
  bool replaced = false;
  std::string text = toValidUTF8(content, &replaced);
  Planned<JenkinsConvertResult> planned = JenkinsConverter().run(text);
  if (replaced) {
    planned.result.Warnings.insert(planned.result.Warnings.begin(),
                                   "Jenkinsfile is not valid UTF-8 — invalid bytes were replaced with U+FFFD");
  }
  return planned;
}

JenkinsConvertResult ConvertJenkinsfile(std::string_view content) { return ConvertJenkinsfilePlanned(content).result; }

}  // namespace brisko::migrate
