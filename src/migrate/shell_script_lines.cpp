#include "migrate/shell_script_lines.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include <fmt/format.h>

#include "migrate/shell_words.h"

namespace brisko::migrate::script_lines {

namespace {

// Programs that only set variables, options or the folder, or print: a script left with
// nothing else does no work.
constexpr std::string_view kNoWork[] = {"export", "unset",  "readonly", "local", "declare", "typeset", "set",
                                        "shopt",  "cd",     "pushd",    "popd",  "dirs",    "true",    ":",
                                        "echo",   "printf", "alias",    "unalias", "date",  "pwd",     "whoami",
                                        "hostname", "uname", "sleep"};

bool isNoWorkProgram(std::string_view program) {
  return std::find(std::begin(kNoWork), std::end(kNoWork), program) != std::end(kNoWork);
}

// Programs that, in a pipeline, only feed the command after them: besides kNoWork's, reads
// of files and downloads, and `yes`, which never ends by itself.
constexpr std::string_view kFeeders[] = {"cat", "curl", "wget", "yes"};

bool onlyFeeds(const ShellCommand& c) {
  const std::size_t p = programIndex(c.words);
  if (p >= c.words.size()) return true;
  const std::string program = programName(c.words[p].text);
  return isNoWorkProgram(program) || std::find(std::begin(kFeeders), std::end(kFeeders), program) != std::end(kFeeders);
}

// Words of a compound form that the shell reads without running a program: the head of a
// for loop, a case and its end. (A case's patterns are marked by the scan; the reserved
// words before a command, `if`, `do`, `{` ..., are not its program.)
bool isFormWord(std::string_view program) { return isOneOf(program, {"for", "case", "esac"}); }

// A test ([ ], [[ ]], test) that is the condition of an if, elif, while or until: its status
// picks a branch and never ends the script.
bool isConditionTest(const std::vector<ShellWord>& words, std::size_t p) {
  if (!isOneOf(words[p].text, {"[", "[[", "test"})) return false;
  return std::any_of(words.begin(), words.begin() + static_cast<std::ptrdiff_t>(p), [](const ShellWord& w) {
    return !w.quoted && isOneOf(w.text, {"if", "elif", "while", "until"});
  });
}

}  // namespace

std::vector<Held> heldSpans(const ShellScan& scan, const std::vector<std::optional<NoOpKind>>& kinds,
                            const std::vector<std::string_view>& whys) {
  struct Pipeline {
    bool onlyOutside = true;  // every held command of it reaches an outside system
    bool works = false;       // a command of it that no table holds does more than feed
    std::size_t first = std::string::npos;  // where its first command begins
    std::size_t end = 0;                    // and its last ends
  };
  std::map<std::size_t, Pipeline> pipelines;
  for (std::size_t k = 0; k < scan.commands.size(); ++k) {
    const ShellCommand& c = scan.commands[k];
    if (c.length == 0) continue;
    Pipeline& p = pipelines[c.pipeline];
    p.first = std::min(p.first, c.offset);
    p.end = std::max(p.end, c.offset + c.length);
    if (kinds[k]) {
      p.onlyOutside = p.onlyOutside && *kinds[k] == NoOpKind::Outside;
    } else if (!onlyFeeds(c)) {
      p.works = true;
    }
  }
  std::map<std::size_t, Held> byPipeline;
  std::vector<Held> spans;
  for (std::size_t k = 0; k < scan.commands.size(); ++k) {
    const ShellCommand& c = scan.commands[k];
    if (!kinds[k] || c.length == 0) continue;
    const Pipeline& p = pipelines[c.pipeline];
    if (p.onlyOutside && p.works) {
      const std::string_view text = c.offset == p.first ? ":" : "cat >/dev/null";
      spans.push_back({c.offset, c.offset + c.length, *kinds[k], whys[k], text});
      continue;
    }
    Held whole{c.offset, c.offset + c.length, *kinds[k], whys[k]};
    if (p.onlyOutside) whole = {p.first, p.end, *kinds[k], whys[k]};
    auto [it, fresh] = byPipeline.try_emplace(c.pipeline, whole);
    if (!fresh) {
      it->second.begin = std::min(it->second.begin, c.offset);
      it->second.end = std::max(it->second.end, c.offset + c.length);
    }
  }
  for (const auto& [pipeline, span] : byPipeline) spans.push_back(span);
  std::sort(spans.begin(), spans.end(), [](const Held& a, const Held& b) {
    return a.begin != b.begin ? a.begin < b.begin : a.end > b.end;
  });
  std::vector<Held> out;
  for (const Held& s : spans) {
    if (!out.empty() && s.begin < out.back().end) {
      out.back().end = std::max(out.back().end, s.end);  // inside (or over) the one before
    } else {
      out.push_back(s);
    }
  }
  return out;
}

bool continues(std::string_view line) {
  std::size_t n = 0;
  while (n < line.size() && line[line.size() - 1 - n] == '\\') ++n;
  return n % 2 == 1;
}

LogicalLine logicalLine(const std::vector<std::string_view>& lines, std::size_t first, std::size_t& budget) {
  auto joined = [&](std::size_t last) {
    std::string text;
    for (std::size_t k = first; k <= last; ++k) {
      if (k > first) text += '\n';
      text += lines[k];
    }
    return text;
  };
  std::size_t last = first;
  while (last + 1 < lines.size() && continues(lines[last])) ++last;
  LogicalLine out{last, scanShell(joined(last))};
  // A string or substitution that spans lines is one command with the lines it spans.
  std::size_t end = last;
  ShellScan scan = out.scan;
  while (scan.open && end + 1 < lines.size() && end - first < kMaxOpenLines) {
    ++end;
    while (end + 1 < lines.size() && continues(lines[end])) ++end;
    std::string text = joined(end);
    if (text.size() > budget) {
      scan.open = true;
      break;
    }
    budget -= text.size();
    scan = scanShell(text);
  }
  if (!scan.open && end != last) out = {end, std::move(scan)};
  return out;
}

std::string commentedLine(std::string_view line, std::string_view marker, std::string_view noOp) {
  std::size_t indent = line.find_first_not_of(" \t");
  if (indent == std::string_view::npos) indent = line.size();
  return fmt::format("{}{} {}{}", line.substr(0, indent), noOp, marker, line.substr(indent));
}

bool onlySpans(std::string_view text, const std::vector<Held>& spans) {
  std::size_t next = 0;
  bool wordEnded = true;  // a "#" here starts a comment
  for (std::size_t k = 0; k < text.size(); ++k) {
    if (next < spans.size() && k == spans[next].begin) {
      k = spans[next++].end - 1;
      wordEnded = true;
      continue;
    }
    const char ch = text[k];
    if (ch == '#' && wordEnded) {
      const std::size_t end = text.find('\n', k);
      if (end == std::string_view::npos) return next == spans.size();
      k = end;
      continue;
    }
    if (ch == '\\' && k + 1 < text.size() && text[k + 1] == '\n') {
      ++k;
      continue;
    }
    if (!isOneOf(std::string_view(&ch, 1), {" ", "\t", "\r", "\n", ";", "&", "|"})) return false;
    wordEnded = true;
  }
  return true;
}

CommandWork workOf(const ShellCommand& c, const std::map<std::size_t, std::string>& moved) {
  const std::size_t p = programIndex(c.words);
  // Assignments alone; a value that runs a command ($(...)) has that command in the scan.
  if (p >= c.words.size() || c.casePattern) return {};
  const ShellWord& first = c.words[p];
  if (!first.quoted && (isFormWord(first.text) || isConditionTest(c.words, p))) return {};
  const std::string program = programName(first.text);
  const bool tee = program == "tee";
  if (!tee && !isNoWorkProgram(program)) return {.works = true};
  if (!tee && program != "echo" && program != "printf") return {};
  CommandWork out;
  auto written = [&](const ShellWord& w) {
    if (isOneOf(w.text, {"/dev/null", "/dev/stdout", "/dev/stderr"})) return;
    auto it = moved.find(w.offset);
    if (it == moved.end()) {
      out.works = true;
    } else {
      out.moved.push_back(it->second);
    }
  };
  for (const ShellWord& w : c.writes) written(w);
  if (tee) {
    bool options = true;
    for (std::size_t i = p + 1; i < c.words.size(); ++i) {
      const ShellWord& w = c.words[i];
      if (options && w.text == "--") {
        options = false;
      } else if (!(options && w.text.size() > 1 && w.text[0] == '-')) {
        written(w);
      }
    }
  }
  return out;
}

}  // namespace brisko::migrate::script_lines
