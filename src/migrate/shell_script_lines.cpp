#include "migrate/shell_script_lines.h"

#include <algorithm>
#include <cctype>
#include <iterator>
#include <utility>

#include <fmt/format.h>

#include "base/strings.h"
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

// A test ([ ], [[ ]], test) used as a condition: that of an if, elif, while or until, or one
// of strings or numbers before "&&" or "||" (text is what follows the command), whose status
// picks what runs next. A test of files before them checks what the job made.
bool isConditionTest(const std::vector<ShellWord>& words, std::size_t p, std::string_view text) {
  if (words[p].quoted || !isOneOf(words[p].text, {"[", "[[", "test"})) return false;
  const bool headed = std::any_of(words.begin(), words.begin() + static_cast<std::ptrdiff_t>(p), [](const ShellWord& w) {
    return !w.quoted && isOneOf(w.text, {"if", "elif", "while", "until"});
  });
  if (headed) return true;
  const bool files = std::any_of(words.begin() + static_cast<std::ptrdiff_t>(p) + 1, words.end(), [](const ShellWord& w) {
    return !w.quoted && w.text.size() == 2 && w.text[0] == '-' && std::string_view("efdsrwxLhpSbcgukOGN").find(w.text[1]) != std::string_view::npos;
  }) || std::any_of(words.begin(), words.end(), [](const ShellWord& w) {
    return !w.quoted && isOneOf(w.text, {"-nt", "-ot", "-ef"});
  });
  const std::size_t next = text.find_first_not_of(" \t");
  return !files && next != std::string_view::npos && (text.substr(next, 2) == "&&" || text.substr(next, 2) == "||");
}

bool isConditionTest(const ShellScan& scan, std::size_t k, std::string_view text) {
  const ShellCommand& c = scan.commands[k];
  const std::size_t p = programIndex(c.words);
  const std::size_t end = c.offset + c.length;
  return p < c.words.size() && isConditionTest(c.words, p, end < text.size() ? text.substr(end) : std::string_view{});
}

// Programs that only read and print what they find, as the words of a substitution a test
// compares: with the prints of kNoWork, they do no work there.
constexpr std::string_view kQueries[] = {
    "cat",   "head",    "tail",     "wc",    "grep",  "egrep",  "fgrep",   "cut",  "tr",      "sort",
    "uniq",  "basename", "dirname", "realpath", "readlink", "which", "type", "command", "ls", "id",
    "env",   "printenv", "expr",    "jq",    "yq",    "stat",   "nproc",   "tput", "getconf", "lsb_release"};
// git's subcommands that read the repository.
constexpr std::string_view kGitQueries[] = {"rev-parse", "describe", "branch", "log",  "status",   "symbolic-ref",
                                            "show",      "ls-files", "diff",   "rev-list", "name-rev", "config",
                                            "remote",    "tag",      "cat-file", "merge-base"};

// Whether a command only asks something: a query program, git's reads, a package manager's
// `config get`, or any program asked only its version.
bool isQuery(const ShellCommand& c) {
  const std::size_t p = programIndex(c.words);
  if (p >= c.words.size()) return true;
  const std::string program = programName(c.words[p].text);
  if (isNoWorkProgram(program) || std::find(std::begin(kQueries), std::end(kQueries), program) != std::end(kQueries)) {
    return true;
  }
  std::vector<std::string_view> operands;
  for (std::size_t i = p + 1; i < c.words.size(); ++i) operands.push_back(c.words[i].text);
  if (operands.size() == 1 && isOneOf(operands[0], {"--version", "-v", "-V", "version"})) return true;
  if (program == "git") {
    const auto sub = std::find_if(operands.begin(), operands.end(), [](std::string_view w) { return !w.starts_with('-'); });
    return sub != operands.end() && std::find(std::begin(kGitQueries), std::end(kGitQueries), *sub) != std::end(kGitQueries);
  }
  if (isOneOf(program, {"npm", "yarn", "pnpm"})) {
    return operands.size() >= 2 && operands[0] == "config" && operands[1] == "get";
  }
  return false;
}

// Whether command k runs in a substitution within a test used as a condition (and so only
// gives the test a value to compare).
bool inConditionTest(const ShellScan& scan, std::size_t k, std::string_view text) {
  const ShellCommand& c = scan.commands[k];
  if (c.context == 0) return false;
  for (std::size_t j = k + 1; j < scan.commands.size(); ++j) {
    const ShellCommand& t = scan.commands[j];
    if (t.offset <= c.offset && c.offset + c.length <= t.offset + t.length && isConditionTest(scan, j, text)) {
      return true;
    }
  }
  return false;
}

// The reserved words a command stands behind (if, while, !, { ...), unquoted.
bool behind(const ShellCommand& c, std::initializer_list<std::string_view> words) {
  const std::size_t p = programIndex(c.words);
  for (std::size_t i = 0; i < p && i < c.words.size(); ++i) {
    if (!c.words[i].quoted && isOneOf(c.words[i].text, words)) return true;
  }
  return false;
}

}  // namespace

std::vector<Held> heldSpans(const ShellScan& scan, const std::vector<std::optional<NoOpKind>>& kinds,
                            const std::vector<std::string_view>& whys) {
  // Each pipeline's stages in text order.
  std::map<std::size_t, std::vector<std::size_t>> pipelines;
  for (std::size_t k = 0; k < scan.commands.size(); ++k) {
    if (scan.commands[k].length != 0) pipelines[scan.commands[k].pipeline].push_back(k);
  }
  std::vector<Held> spans;
  for (auto& [number, stages] : pipelines) {
    std::sort(stages.begin(), stages.end(),
              [&](std::size_t a, std::size_t b) { return scan.commands[a].offset < scan.commands[b].offset; });
    const auto first = std::find_if(stages.begin(), stages.end(), [&](std::size_t k) { return kinds[k].has_value(); });
    if (first == stages.end()) continue;
    // A compound command after it (| while read x; do ...) reads the pipe in its own
    // words: the run ends before it, its stand-in writing nothing to it.
    auto through = std::find_if(first + 1, stages.end(), [&](std::size_t k) {
      return behind(scan.commands[k], {"while", "until", "if", "{", "!"});
    });
    const ShellCommand& last = scan.commands[*(through - 1)];
    const std::size_t end = last.offset + last.length;
    const bool fed = std::all_of(stages.begin(), first, [&](std::size_t k) { return onlyFeeds(scan.commands[k]); });
    // What reads the held command's output goes with it; so does what only fed it.
    const std::size_t begin = fed ? scan.commands[stages.front()].offset : scan.commands[*first].offset;
    spans.push_back({begin, end, *kinds[*first], whys[*first], fed ? ":" : "cat >/dev/null"});
  }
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
  while (last + 1 < lines.size() && continuesLine(lines[last])) ++last;
  LogicalLine out{last, scanShell(joined(last))};
  // A string or substitution that spans lines is one command with the lines it spans; so
  // is a list or pipeline whose operator ends a line.
  std::size_t end = last;
  ShellScan scan = out.scan;
  std::vector<std::size_t> operatorEnds;
  while ((scan.open || scan.awaits) && end + 1 < lines.size() && end - first < kMaxOpenLines) {
    if (scan.awaits) operatorEnds.push_back(end);
    ++end;
    while (end + 1 < lines.size() && continuesLine(lines[end])) ++end;
    std::string text = joined(end);
    if (text.size() > budget) {
      scan.open = true;
      break;
    }
    budget -= text.size();
    scan = scanShell(text);
  }
  if (!scan.open && end != last) out = {end, std::move(scan), std::move(operatorEnds)};
  return out;
}

std::string commentedLine(std::string_view line, std::string_view marker, std::string_view noOp) {
  std::size_t indent = line.find_first_not_of(" \t");
  if (indent == std::string_view::npos) indent = line.size();
  if (noOp.empty()) return fmt::format("{}{}{}", line.substr(0, indent), marker, line.substr(indent));
  return fmt::format("{}{} {}{}", line.substr(0, indent), noOp, marker, line.substr(indent));
}

void keepFoundStatus(const ShellScan& scan, const std::vector<std::optional<NoOpKind>>& kinds,
                     const std::vector<std::size_t>& readers, std::vector<Held>& spans) {
  for (Held& s : spans) {
    if (s.text != ":") continue;  // it reads the pipe to its end, the commands before it deciding
    std::optional<std::size_t> first;  // the run's first command, and its first held one
    std::optional<std::size_t> firstHeld;
    for (std::size_t k = 0; k < scan.commands.size(); ++k) {
      const std::size_t at = scan.commands[k].offset;
      if (scan.commands[k].length == 0 || at < s.begin || at >= s.end) continue;
      if (!first || at < scan.commands[*first].offset) first = k;
      if (kinds[k] && (!firstHeld || at < scan.commands[*firstHeld].offset)) firstHeld = k;
    }
    s.fallback = first && scan.commands[*first].afterOr;
    // `|| ! <fallback>`: ":" keeps the failure, `!` turning it over.
    bool negated = false;
    if (first) {
      const std::vector<ShellWord>& words = scan.commands[*first].words;
      const auto program = words.begin() + static_cast<std::ptrdiff_t>(programIndex(words));
      negated = std::any_of(words.begin(), program, [](const ShellWord& w) { return !w.quoted && w.text == "!"; });
    }
    const bool reader = firstHeld && std::find(readers.begin(), readers.end(), *firstHeld) != readers.end();
    if ((s.fallback && !negated) || reader) s.text = kKeepStatus;
  }
}

namespace {

// The commands of the scan that a held run covers, by offset.
std::vector<std::size_t> commandsIn(const ShellScan& scan, const Held& s) {
  std::vector<std::size_t> out;
  for (std::size_t k = 0; k < scan.commands.size(); ++k) {
    const ShellCommand& c = scan.commands[k];
    if (c.length != 0 && s.begin <= c.offset && c.offset < s.end) out.push_back(k);
  }
  std::sort(out.begin(), out.end(),
            [&](std::size_t a, std::size_t b) { return scan.commands[a].offset < scan.commands[b].offset; });
  return out;
}

// Whether "||" stands right before `at`, blanks aside.
bool afterOrAt(std::string_view text, std::size_t at) {
  while (at > 0 && (text[at - 1] == ' ' || text[at - 1] == '\t')) --at;
  return at >= 2 && text.substr(at - 2, 2) == "||";
}

// The character that closes what stands after `at`, blanks and ";" aside.
char closerAfter(std::string_view text, std::size_t at) {
  while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == ';')) ++at;
  return at < text.size() ? text[at] : '\0';
}

// The first command of the group that the held run's first command (k) ends, when the
// group is a subshell or braced group standing after "||"; nothing otherwise.
std::optional<std::size_t> fallbackGroupStart(const ShellScan& scan, std::string_view text, std::size_t k,
                                              const Held& s) {
  const ShellCommand& c = scan.commands[k];
  const char closer = closerAfter(text, s.end);
  if (closer == ')' && c.context != 0) {
    std::optional<std::size_t> first;
    for (std::size_t j = 0; j < scan.commands.size(); ++j) {
      const ShellCommand& o = scan.commands[j];
      if (o.context == c.context && o.length != 0 && (!first || o.offset < scan.commands[*first].offset)) first = j;
    }
    // Its "(" opens a subshell (not $( or <( ), after "||".
    const std::size_t at = scan.commands[*first].offset;
    std::size_t open = at;
    while (open > 0 && (text[open - 1] == ' ' || text[open - 1] == '\t')) --open;
    if (open == 0 || text[open - 1] != '(' || (open >= 2 && std::string_view("$<>").find(text[open - 2]) !=
                                                                 std::string_view::npos)) {
      return std::nullopt;
    }
    if (!afterOrAt(text, open - 1)) return std::nullopt;
    return first;
  }
  if (closer != '}') return std::nullopt;
  // The latest command at or before it of its shell that begins after "||", behind "{".
  std::optional<std::size_t> head;
  for (std::size_t j = 0; j < scan.commands.size(); ++j) {
    const ShellCommand& o = scan.commands[j];
    if (o.context != c.context || o.length == 0 || o.offset > c.offset || !o.afterOr) continue;
    if (!head || o.offset > scan.commands[*head].offset) head = j;
  }
  if (!head || !behind(scan.commands[*head], {"{"})) return std::nullopt;
  return head;
}

}  // namespace

void keepGroupFailure(const ShellScan& scan, std::string_view text, std::vector<Held>& spans) {
  for (Held& s : spans) {
    if (s.text != ":" || s.fallback) continue;
    const std::vector<std::size_t> covered = commandsIn(scan, s);
    if (covered.empty()) continue;
    const std::optional<std::size_t> start = fallbackGroupStart(scan, text, covered.front(), s);
    if (!start) continue;
    s.fallback = true;
    if (scan.commands[*start].offset >= s.begin) {
      s.text = kKeepStatus;  // nothing ran in the group before it
    } else {
      s.text = kKeepFailedStatus;
      s.keptAt = scan.commands[*start].offset;
    }
  }
}

void endLoopWaits(const ShellScan& scan, std::vector<Held>& spans) {
  for (Held& s : spans) {
    const std::vector<std::size_t> covered = commandsIn(scan, s);
    if (covered.empty()) continue;
    const ShellCommand& c = scan.commands[covered.front()];
    const bool whileLoop = behind(c, {"while"});
    if (!whileLoop && !behind(c, {"until"})) continue;
    const bool negated = behind(c, {"!"});
    s.text = whileLoop != negated ? "false" : ":";
    s.wait = true;
  }
}

namespace {

// Whether a word names the variable: $name or ${name...}.
bool namesVariable(std::string_view word, std::string_view name) {
  for (std::size_t at = word.find('$'); at != std::string_view::npos; at = word.find('$', at + 1)) {
    std::string_view rest = word.substr(at + 1);
    if (rest.starts_with('{')) rest.remove_prefix(1);
    if (!rest.starts_with(name)) continue;
    rest.remove_prefix(name.size());
    if (rest.empty() || !(std::isalnum(static_cast<unsigned char>(rest[0])) || rest[0] == '_')) return true;
  }
  return false;
}

// A loop's head among the scan's commands: the variables it sets and the commands whose
// output gives them their values.
struct LoopHead {
  std::vector<std::string> names;
  std::vector<std::size_t> lists;
};

std::optional<LoopHead> loopHead(const ShellScan& scan, std::size_t j) {
  const ShellCommand& c = scan.commands[j];
  const std::size_t p = programIndex(c.words);
  if (p >= c.words.size() || c.words[p].quoted || c.length == 0) return std::nullopt;
  LoopHead head;
  if (c.words[p].text == "for" && p + 2 < c.words.size() && c.words[p + 2].text == "in") {
    head.names.push_back(c.words[p + 1].text);
    for (std::size_t k = 0; k < scan.commands.size(); ++k) {
      const ShellCommand& o = scan.commands[k];
      if (k != j && o.length != 0 && o.offset >= c.offset && o.offset + o.length <= c.offset + c.length) {
        head.lists.push_back(k);
      }
    }
  } else if (c.words[p].text == "read" && behind(c, {"while", "until"})) {
    for (std::size_t i = p + 1; i < c.words.size(); ++i) {
      if (isShellName(c.words[i].text)) head.names.push_back(c.words[i].text);
    }
    for (std::size_t k = 0; k < scan.commands.size(); ++k) {
      const ShellCommand& o = scan.commands[k];
      if (o.pipeline == c.pipeline && o.context == c.context && o.length != 0 && o.offset < c.offset) {
        head.lists.push_back(k);
      }
    }
  }
  if (head.names.empty() || head.lists.empty()) return std::nullopt;
  return head;
}

}  // namespace

void holdLoopLists(const ShellScan& scan, std::vector<std::optional<NoOpKind>>& kinds,
                   std::vector<std::string_view>& whys) {
  for (std::size_t j = 0; j < scan.commands.size(); ++j) {
    const std::optional<LoopHead> head = loopHead(scan, j);
    if (!head) continue;
    for (std::size_t k = 0; k < scan.commands.size(); ++k) {
      const ShellCommand& body = scan.commands[k];
      if (kinds[k] != NoOpKind::MachineWide || body.offset <= scan.commands[j].offset) continue;
      const bool given = std::any_of(body.words.begin(), body.words.end(), [&](const ShellWord& w) {
        return std::any_of(head->names.begin(), head->names.end(),
                           [&](const std::string& name) { return namesVariable(w.text, name); });
      });
      if (!given) continue;
      for (std::size_t list : head->lists) {
        if (kinds[list]) continue;
        kinds[list] = NoOpKind::MachineWide;
        whys[list] = whys[k];
      }
      break;
    }
  }
}

namespace {

// The delimiter under which a here-document's body is data that ends where the shell ends
// it: its own, or, where a line of the body equals that, one no line equals.
std::string dataDelimiter(std::string_view text, const HereDoc& doc) {
  if (doc.body == std::string_view::npos) return doc.delimiter;
  const std::size_t end = doc.end == std::string_view::npos ? text.size() : doc.end;
  const std::vector<std::string_view> body = splitLines(text.substr(doc.body, end - doc.body));
  HereDoc data = doc;
  data.quoted = true;
  for (int n = 1; std::any_of(body.begin(), body.end(), [&](std::string_view l) { return closesHereDoc(l, data); });
       ++n) {
    data.delimiter = fmt::format("{}_BRISKO_DATA{}", doc.delimiter, n == 1 ? "" : std::to_string(n));
  }
  return data.delimiter;
}

}  // namespace

Bodies heldBodies(std::string_view text, std::size_t partSize, const ShellScan& scan, const std::vector<Held>& spans) {
  Bodies out;
  out.reopen.assign(spans.size(), "");
  std::vector<std::pair<std::size_t, const HereDoc*>> docs;  // by the span that opens it
  for (const ShellCommand& c : scan.commands) {
    for (const HereDoc& d : c.hereDocs) {
      if (d.at >= partSize) continue;
      const auto span =
          std::find_if(spans.begin(), spans.end(), [&](const Held& s) { return s.begin <= d.at && d.at < s.end; });
      if (span == spans.end()) continue;
      if (d.body != std::string_view::npos && d.body < span->end) continue;  // its body goes with the run
      docs.emplace_back(static_cast<std::size_t>(span - spans.begin()), &d);
    }
  }
  std::sort(docs.begin(), docs.end(), [](const auto& a, const auto& b) { return a.second->at < b.second->at; });
  for (const auto& [span, doc] : docs) {
    const std::string delimiter = dataDelimiter(text, *doc);
    std::string quoted = "'";
    for (char ch : delimiter) quoted += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
    quoted += "'";
    out.reopen[span] += fmt::format(" <<{}{}", doc->stripTabs ? "-" : "", quoted);
    if (delimiter == doc->delimiter || doc->end == std::string_view::npos) continue;
    std::size_t lineEnd = text.find('\n', doc->end);
    if (lineEnd == std::string_view::npos) lineEnd = text.size();
    const std::string_view line = text.substr(doc->end, lineEnd - doc->end);
    const std::string_view tabs = line.substr(0, doc->stripTabs ? line.find_first_not_of('\t') : 0);
    out.terminators.push_back({doc->end, line.size(), std::string(tabs) + delimiter});
  }
  return out;
}

std::vector<bool> bodyLines(std::string_view text, const ShellScan& scan, std::size_t count) {
  std::vector<bool> out(count, false);
  auto lineOf = [&](std::size_t at) {
    return static_cast<std::size_t>(std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(at), '\n'));
  };
  for (const ShellCommand& c : scan.commands) {
    for (const HereDoc& d : c.hereDocs) {
      if (d.body == std::string_view::npos) continue;
      const std::size_t last = d.end == std::string_view::npos ? count - 1 : lineOf(d.end);
      for (std::size_t k = lineOf(d.body); k <= last && k < count; ++k) out[k] = true;
    }
  }
  return out;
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

CommandWork workOf(const ShellScan& scan, std::size_t k, std::string_view text,
                   const std::map<std::size_t, std::string>& moved, std::size_t runs) {
  const ShellCommand& c = scan.commands[k];
  std::size_t p = programIndex(c.words);
  while (p < c.words.size() && c.words[p].offset < runs) ++p;
  // Assignments alone; a value that runs a command ($(...)) has that command in the scan.
  if (p >= c.words.size() || c.casePattern) return {};
  const ShellWord& first = c.words[p];
  if (!first.quoted && (isFormWord(first.text) || isConditionTest(scan, k, text))) return {};
  if (isQuery(c) && inConditionTest(scan, k, text)) return {};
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
