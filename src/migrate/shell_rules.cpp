#include "migrate/shell_rules.h"

#include <algorithm>
#include <cctype>

#include <fmt/format.h>

#include "base/paths.h"
#include "base/process.h"
#include "base/strings.h"
#include "migrate/node_text.h"
#include "migrate/shell_scan.h"

namespace brisko::migrate {

ShellRule shellRule(ScriptSource source) {
  for (const ShellRuleRow& row : shellRuleRows()) {
    if (row.source == source) return ShellRule{row.shell, std::string(row.flags)};
  }
  return ShellRule{ScriptShell::Sh, "-e"};
}

std::optional<ShellRule> gitHubShellRule(std::string_view shell, bool windowsRunner) {
  shell = trimSpace(shell);
  if (shell.empty()) {
    if (windowsRunner) return std::nullopt;  // pwsh there
    return shellRule(ScriptSource::GitHubDefault);
  }
  if (shell == "bash") return shellRule(ScriptSource::GitHubBash);
  if (shell == "sh") return shellRule(ScriptSource::GitHubSh);
  if (shell == "python") return ShellRule{ScriptShell::Python, ""};
  if (shell == "pwsh" || shell == "powershell") return ShellRule{ScriptShell::Pwsh, ""};
  // A custom template names the program, its flags and the script file as {0}.
  std::vector<std::string> words = fields(shell);
  if (words.size() >= 2 && words.front() == "bash" && words.back() == "{0}") {
    std::vector<std::string> flags(words.begin() + 1, words.end() - 1);
    return ShellRule{ScriptShell::Bash, join(flags, " ")};
  }
  return std::nullopt;
}

bool imageHasBash(std::string_view image) {
  std::string lower = brisko::lower(image);
  return lower.find("alpine") == std::string::npos && lower.find("busybox") == std::string::npos;
}

namespace {

bool isAssignment(std::string_view word) {
  std::size_t eq = word.find('=');
  if (eq == std::string_view::npos || eq == 0) return false;
  if (std::isdigit(static_cast<unsigned char>(word[0]))) return false;
  return std::all_of(word.begin(), word.begin() + static_cast<std::ptrdiff_t>(eq),
                     [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; });
}

// Words that come before a command's program without being it.
bool isPrefixWord(std::string_view word) {
  static constexpr std::string_view kWords[] = {"if", "then", "else", "elif", "do", "while", "until",
                                                "!",  "{",    "}",    "fi",   "done"};
  return std::find(std::begin(kWords), std::end(kWords), word) != std::end(kWords);
}

// Moves i past the options of a wrapper; those in `valued` take the next word as their
// value. "--" ends them.
void skipOptions(const std::vector<std::string>& words, std::size_t& i,
                 std::initializer_list<std::string_view> valued) {
  while (i < words.size() && words[i].size() > 1 && words[i][0] == '-') {
    if (words[i] == "--") {
      ++i;
      return;
    }
    bool takesValue = std::find(valued.begin(), valued.end(), words[i]) != valued.end();
    i += takesValue ? 2 : 1;
  }
}

// The index of the program word: past reserved words, assignments and the wrappers that
// run the command after them with their options; words.size() when no command runs
// (`command -v x` only asks).
std::size_t programIndex(const std::vector<std::string>& words) {
  std::size_t i = 0;
  while (i < words.size()) {
    const std::string& w = words[i];
    if (isPrefixWord(w) || isAssignment(w)) {
      ++i;
      continue;
    }
    const std::string name = fs::baseName(w);
    ++i;
    if (name == "env") {
      while (i < words.size() && (words[i].starts_with('-') || isAssignment(words[i]))) {
        // -u NAME and -C DIR take a value of their own.
        if (words[i] == "-u" || words[i] == "-C" || words[i] == "--unset" || words[i] == "--chdir") ++i;
        ++i;
      }
    } else if (name == "timeout") {
      skipOptions(words, i, {"-s", "-k", "--signal", "--kill-after"});
      ++i;  // the duration
    } else if (name == "nice") {
      skipOptions(words, i, {"-n", "--adjustment"});
    } else if (name == "xargs") {
      skipOptions(words, i, {"-I", "-n", "-L", "-P", "-d", "-E", "-s", "-a", "--max-args", "--max-lines",
                             "--max-procs", "--delimiter", "--eof", "--max-chars", "--arg-file"});
    } else if (name == "command") {
      if (i < words.size() && (words[i] == "-v" || words[i] == "-V")) return words.size();
      skipOptions(words, i, {});
    } else if (name == "time") {
      skipOptions(words, i, {"-o", "-f", "--output", "--format"});
    } else if (name == "exec") {
      skipOptions(words, i, {"-a"});
    } else if (name == "nohup") {
      skipOptions(words, i, {});
    } else {
      return i - 1;
    }
  }
  return i;
}

// The words after the program that are not options; an option of the few that take a
// separate value (-o, -c, -t, -C, -X, -p, -d) takes the next word with it.
std::vector<std::string_view> operands(const std::vector<std::string>& words, std::size_t program) {
  std::vector<std::string_view> out;
  for (std::size_t i = program + 1; i < words.size(); ++i) {
    std::string_view w = words[i];
    if (w.starts_with('-')) {
      if (w == "-o" || w == "-c" || w == "-t" || w == "-C" || w == "-X" || w == "-p" || w == "-d") ++i;
      continue;
    }
    out.push_back(w);
  }
  return out;
}

bool hasWord(const std::vector<std::string>& words, std::size_t from, std::string_view word) {
  return std::find(words.begin() + static_cast<std::ptrdiff_t>(from), words.end(), word) != words.end();
}

// The operands begin with the operation, one or more words ("install", "global add").
bool startsWithOperation(const std::vector<std::string_view>& ops, std::span<const std::string_view> operations) {
  for (std::string_view operation : operations) {
    std::vector<std::string> parts = fields(operation);
    if (parts.size() > ops.size()) continue;
    if (std::equal(parts.begin(), parts.end(), ops.begin())) return true;
  }
  return false;
}

bool pacmanChanges(const std::vector<std::string>& words, std::size_t program) {
  for (std::size_t i = program + 1; i < words.size(); ++i) {
    std::string_view w = words[i];
    if (w == "--sync" || w == "--remove" || w == "--upgrade") return true;
    if (w.size() < 2 || w[0] != '-' || w[1] == '-') continue;
    std::string_view ops = w.substr(1);
    if (ops[0] == 'R' || ops[0] == 'U') return true;
    if (ops[0] != 'S') continue;
    std::string_view rest = ops.substr(1);
    // -Ss, -Si, -Sl, -Sg only ask; -Sy and -Su refresh or upgrade whatever else is given.
    if (rest.find_first_of("yu") != std::string_view::npos) return true;
    if (rest.find_first_of("silg") == std::string_view::npos) return true;
  }
  return false;
}

// npm's location given as the project (--location=project, --location project, -L project).
bool npmProjectLocation(const std::vector<std::string>& words, std::size_t program) {
  for (std::size_t i = program + 1; i < words.size(); ++i) {
    if (words[i] == "--location=project") return true;
    if ((words[i] == "--location" || words[i] == "-L") && i + 1 < words.size() && words[i + 1] == "project") {
      return true;
    }
  }
  return false;
}

bool globalFlag(const std::vector<std::string>& words, std::size_t program) {
  for (std::size_t i = program + 1; i < words.size(); ++i) {
    const std::string& w = words[i];
    if (w == "-g" || w == "--global" || w == "--global=true" || w == "--location=global") return true;
    if ((w == "--location" || w == "-L") && i + 1 < words.size() && words[i + 1] == "global") return true;
  }
  return false;
}

bool bundleConfigChanges(const std::vector<std::string>& words, std::size_t program) {
  auto ops = operands(words, program);
  if (ops.empty() || ops[0] != "config" || hasWord(words, program, "--local")) return false;
  if (ops.size() >= 2 && (ops[1] == "set" || ops[1] == "unset")) return true;
  // The older form: bundle config <name> <value>.
  return ops.size() >= 3 && ops[1] != "get" && ops[1] != "list";
}

// python, python3, python3.12: one program.
std::string programName(std::string_view word) {
  std::string name = fs::baseName(word);
  if (name.starts_with("python") &&
      name.find_first_not_of("0123456789.", std::string_view("python").size()) == std::string::npos) {
    return "python";
  }
  return name;
}

constexpr int kMaxNesting = 8;  // sh -c inside eval inside sh -c ...

bool scriptIsMachineWide(std::string_view script, int depth);

// The command string of `sh -c`, `bash -ec`, `dash -c` ...; nothing when the shell runs a
// file or reads standard input.
std::optional<std::string> shellCommandString(const std::vector<std::string>& words, std::size_t program) {
  bool dashC = false;
  for (std::size_t i = program + 1; i < words.size(); ++i) {
    const std::string& w = words[i];
    if (w == "-o" || w == "+o") {
      ++i;
    } else if (w.starts_with("--")) {
      continue;
    } else if (w.size() > 1 && (w[0] == '-' || w[0] == '+')) {
      if (w[0] == '-' && w.find('c') != std::string::npos) dashC = true;
    } else {
      if (dashC) return w;
      return std::nullopt;
    }
  }
  return std::nullopt;
}

bool commandIsMachineWide(const std::vector<std::string>& words, int depth) {
  std::size_t p = programIndex(words);
  if (p >= words.size()) return false;
  const std::string program = programName(words[p]);
  if (depth < kMaxNesting) {
    if (program == "sh" || program == "bash" || program == "dash" || program == "zsh" || program == "ksh") {
      if (auto inner = shellCommandString(words, p)) return scriptIsMachineWide(*inner, depth + 1);
    }
    if (program == "eval") {
      std::vector<std::string> rest(words.begin() + static_cast<std::ptrdiff_t>(p) + 1, words.end());
      return scriptIsMachineWide(join(rest, " "), depth + 1);
    }
  }
  for (const MachineWideRow& row : machineWideRows()) {
    if (row.program != program) continue;
    bool hit = false;
    switch (row.match) {
      case MachineWideMatch::Always:
        hit = true;
        break;
      case MachineWideMatch::Operation:
        hit = startsWithOperation(operands(words, p), row.operations);
        break;
      case MachineWideMatch::PacmanOperation:
        hit = pacmanChanges(words, p);
        break;
      case MachineWideMatch::GitConfigScope: {
        auto ops = operands(words, p);
        hit = !ops.empty() && ops.front() == "config" && (hasWord(words, p, "--global") || hasWord(words, p, "--system"));
        break;
      }
      case MachineWideMatch::ConfigSet: {
        auto ops = operands(words, p);
        bool set = (ops.size() >= 2 && ops[0] == "config" && ops[1] == "set") ||
                   (program == "npm" && !ops.empty() && ops[0] == "set");
        hit = set && !(program == "npm" && npmProjectLocation(words, p));
        break;
      }
      case MachineWideMatch::GlobalOperation:
        hit = globalFlag(words, p) && startsWithOperation(operands(words, p), row.operations);
        break;
      case MachineWideMatch::BundleConfig:
        hit = bundleConfigChanges(words, p);
        break;
      case MachineWideMatch::Module: {
        // The module and what follows it, read as that program's command line.
        for (std::size_t i = p + 1; i < words.size(); ++i) {
          if (words[i] == "-m" && i + 1 < words.size()) {
            std::vector<std::string> rest(words.begin() + static_cast<std::ptrdiff_t>(i) + 1, words.end());
            hit = depth < kMaxNesting && commandIsMachineWide(rest, depth + 1);
            break;
          }
          if (words[i] == "-c" || !words[i].starts_with('-')) break;  // a program text or a script runs
        }
        break;
      }
    }
    if (hit) return true;
  }
  return false;
}

bool commandsAreMachineWide(const ShellScan& scan, int depth) {
  for (const std::vector<ShellWord>& command : scan.commands) {
    std::vector<std::string> words;
    words.reserve(command.size());
    for (const ShellWord& w : command) words.push_back(w.text);
    if (commandIsMachineWide(words, depth)) return true;
  }
  return false;
}

bool scriptIsMachineWide(std::string_view script, int depth) { return commandsAreMachineWide(scanShell(script), depth); }

// Lines ending in an odd number of backslashes go on in the next line.
bool continues(std::string_view line) {
  std::size_t n = 0;
  while (n < line.size() && line[line.size() - 1 - n] == '\\') ++n;
  return n % 2 == 1;
}

// A quote or substitution left open goes on over at most this many lines; one still open
// after them is taken as a mistake of the reader, and the line stands alone. The bytes read
// again while following such lines are bounded for a whole script too, so that a script of
// many unclosed openers cannot make its conversion slow.
constexpr std::size_t kMaxOpenLines = 200;
constexpr std::size_t kOpenScanBudget = std::size_t{8} << 20;

// The physical lines [first, last] of one command, and how the shell reads them.
struct LogicalLine {
  std::size_t last = 0;
  ShellScan scan;
};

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

// The line written in place of a machine-wide one: its indentation, the no-op and marker,
// then the rest of it.
std::string commentedLine(std::string_view line) {
  std::size_t indent = line.find_first_not_of(" \t");
  if (indent == std::string_view::npos) indent = line.size();
  return std::string(line.substr(0, indent)) + std::string(kMachineWideLine) + std::string(line.substr(indent));
}

// Fits a here-document delimiter that no line of the script equals.
std::string hereDocDelimiter(std::string_view script) {
  std::vector<std::string_view> lines = splitLines(script);
  std::string delimiter = "BRISKO_SCRIPT";
  for (int n = 1; std::find(lines.begin(), lines.end(), delimiter) != lines.end(); ++n) {
    delimiter = "BRISKO_SCRIPT_" + std::to_string(n);
  }
  return delimiter;
}

// `command 3<<'DELIM'`, then the script as a here-document: the interpreter reads it from
// /dev/fd/3, so it needs no argument of its size and standard input stays the step's.
std::string fromDescriptor3(std::string_view command, std::string_view script) {
  const std::string delimiter = hereDocDelimiter(script);
  std::string out = fmt::format("{} 3<<'{}'\n", command, delimiter);
  out += script;
  if (!script.ends_with('\n')) out += '\n';
  out += delimiter;
  out += '\n';
  return out;
}

}  // namespace

bool isMachineWide(std::string_view line) { return scriptIsMachineWide(line, 0); }

bool runsWithPipefail(const ShellRule& rule) {
  std::vector<std::string> words = fields(rule.flags);
  for (std::size_t i = 0; i + 1 < words.size(); ++i) {
    const std::string& w = words[i];
    bool takesOption = w.size() > 1 && w[0] == '-' && w[1] != '-' && w.back() == 'o';
    if (takesOption && words[i + 1] == "pipefail") return true;
  }
  return false;
}

bool needsOwnShell(std::string_view line, const ShellRule& rule) {
  switch (rule.shell) {
    case ScriptShell::Python:
    case ScriptShell::Pwsh:
      return true;
    case ScriptShell::Sh:
      return false;
    case ScriptShell::Bash: {
      ShellScan scan = scanShell(line);
      return scan.bashOnly || (scan.pipe && runsWithPipefail(rule));
    }
  }
  return false;
}

ConvertedScript convertScript(std::string_view script, const std::optional<ShellRule>& rule) {
  ConvertedScript out;
  if (!rule) {
    out.run = std::string(script);
    return out;
  }
  if (rule->shell == ScriptShell::Python || rule->shell == ScriptShell::Pwsh) {
    // Not shell: nothing in it is read as a command line.
    out.run = underShell(script, *rule);
    return out;
  }
  std::vector<std::string_view> lines = splitLines(script);
  std::string text;
  bool commandLeft = false;
  auto lineEnd = [&](std::size_t k) {
    if (k + 1 < lines.size()) text += '\n';
  };
  std::vector<HereDoc> bodies;  // here-documents whose bodies come next
  bool bodiesCommented = false;
  std::size_t budget = kOpenScanBudget;
  for (std::size_t i = 0; i < lines.size();) {
    if (!bodies.empty()) {
      // Data, written as it is, unless the command it feeds was commented out.
      text += bodiesCommented ? commentedLine(lines[i]) : std::string(lines[i]);
      lineEnd(i);
      if (closesHereDoc(lines[i], bodies.front())) bodies.erase(bodies.begin());
      ++i;
      continue;
    }
    LogicalLine logical = logicalLine(lines, i, budget);
    const std::size_t end = logical.last;
    if (commandsAreMachineWide(logical.scan, 0)) {
      std::string shown;
      for (std::size_t k = i; k <= end; ++k) {
        text += commentedLine(lines[k]);
        std::string_view piece = trimSpace(lines[k]);
        if (k < end && continues(lines[k])) piece = trimSpace(piece.substr(0, piece.size() - 1));
        if (!shown.empty() && !piece.empty()) shown += ' ';
        shown += piece;
        lineEnd(k);
      }
      out.machineWide.push_back(std::move(shown));
      bodiesCommented = true;
    } else {
      for (std::size_t k = i; k <= end; ++k) {
        std::string_view t = trimSpace(lines[k]);
        if (!t.empty() && !t.starts_with('#')) commandLeft = true;
        text += lines[k];
        lineEnd(k);
      }
      bodiesCommented = false;
    }
    bodies = std::move(logical.scan.hereDocs);
    i = end + 1;
  }
  if (!out.machineWide.empty() && !commandLeft) {
    // Only no-ops and comments are left: the check stays, so stages and counts do not
    // shift, and passes.
    out.run = std::move(text);
    return out;
  }
  std::string_view body = text;
  while (body.ends_with('\n')) body.remove_suffix(1);
  if (body.find('\n') == std::string_view::npos && !needsOwnShell(body, *rule)) {
    out.run = std::move(text);
    return out;
  }
  out.run = underShell(text, *rule);
  return out;
}

std::string underShell(std::string_view script, const ShellRule& rule) {
  const std::string flags = rule.flags.empty() ? "" : rule.flags + " ";
  switch (rule.shell) {
    case ScriptShell::Sh:
      return rule.flags.empty() ? std::string(script) : fmt::format("set {}\n{}", rule.flags, script);
    case ScriptShell::Bash:
      if (script.size() > proc::kMaxArgumentLength) return fromDescriptor3(fmt::format("bash {}/dev/fd/3", flags), script);
      return fmt::format("bash {}-c {}", flags, shellQuote(script));
    case ScriptShell::Python:
      return fromDescriptor3(fmt::format("python3 {}/dev/fd/3", flags), script);
    case ScriptShell::Pwsh: {
      // As the source runs a script file: errors stop it, and a failing last program fails it.
      std::string wrapped = "$ErrorActionPreference = 'stop'\n" + std::string(script);
      if (!wrapped.ends_with('\n')) wrapped += '\n';
      wrapped += "if ((Test-Path -LiteralPath variable:\\LASTEXITCODE)) { exit $LASTEXITCODE }\n";
      if (wrapped.size() > proc::kMaxArgumentLength) {
        return fromDescriptor3(
            fmt::format("pwsh {}-command '. ([scriptblock]::Create([IO.File]::ReadAllText(\"/dev/fd/3\")))'", flags),
            wrapped);
      }
      return fmt::format("pwsh {}-command {}", flags, shellQuote(wrapped));
    }
  }
  return std::string(script);
}

std::string machineWideWarning(std::string_view place, const std::vector<std::string>& lines) {
  std::vector<std::string> quoted;
  quoted.reserve(lines.size());
  for (const std::string& line : lines) quoted.push_back("\"" + line + "\"");
  return fmt::format("Stage '{}': {} changes this machine outside the repository; uncomment to run it (marked \"{}\")",
                     place, join(quoted, ", "), trimSpace(kMachineWideMarker));
}

std::string convertScript(std::string_view script, const std::optional<ShellRule>& rule, std::string_view place,
                          std::vector<std::string>& warnings) {
  ConvertedScript c = convertScript(script, rule);
  if (!c.machineWide.empty()) warnings.push_back(machineWideWarning(place, c.machineWide));
  return std::move(c.run);
}

bool isShellName(std::string_view name) {
  if (name.empty() || std::isdigit(static_cast<unsigned char>(name[0]))) return false;
  return std::all_of(name.begin(), name.end(),
                     [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; });
}

std::string unexportableWarning(std::string_view place, std::string_view name) {
  return fmt::format("{} sets \"{}\", which is not a shell variable name — not carried; set it by hand", place, name);
}

void eachExportable(const yaml::Node* variables, std::string_view place, std::vector<std::string>& warnings,
                    const std::function<void(std::string name, std::string value)>& take) {
  if (!isMap(variables)) return;
  for (const yaml::Pair& p : variables->pairs) {
    std::string name = textForm(p.key);
    if (!isShellName(name)) {
      warnings.push_back(unexportableWarning(place, name));
      continue;
    }
    take(std::move(name), textForm(p.value));
  }
}

std::string withStepContext(std::string_view run, const std::vector<std::pair<std::string, std::string>>& env,
                            std::string_view dir) {
  if (env.empty() && dir.empty()) return std::string(run);
  std::string out;
  if (!env.empty()) {
    out += "export";
    for (const auto& [name, word] : env) out += fmt::format(" {}={}", name, word);
    out += '\n';
  }
  if (!dir.empty()) out += fmt::format("cd {} || exit 1\n", shellQuote(dir));
  out += run;
  return out;
}

std::string expressionWarning(std::string_view place, std::string_view expression) {
  return fmt::format("{} keeps the expression \"{}\", which brisko cannot evaluate — it reaches the shell as written; "
                     "replace it by hand",
                     place, expression);
}

}  // namespace brisko::migrate
