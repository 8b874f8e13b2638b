#include "migrate/shell_rules.h"

#include <algorithm>
#include <cctype>

#include <fmt/format.h>

#include "base/fs.h"
#include "base/strings.h"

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

// The simple commands of one line of shell, each as its words with quotes removed. Any
// of ; & | ( ) ` ends a command, so "a && b", "a | b" and "$(b)" give b a command of its
// own; a word beginning with "#" ends the line.
std::vector<std::vector<std::string>> simpleCommands(std::string_view line) {
  std::vector<std::vector<std::string>> out(1);
  std::string word;
  bool inWord = false;
  auto endWord = [&] {
    if (inWord) out.back().push_back(std::move(word));
    word.clear();
    inWord = false;
  };
  auto endCommand = [&] {
    endWord();
    if (!out.back().empty()) out.emplace_back();
  };
  for (std::size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    if (c == '\\' && i + 1 < line.size()) {
      if (line[++i] != '\n') {
        word += line[i];
        inWord = true;
      }
    } else if (c == '\'' || c == '"') {
      std::size_t j = i + 1;
      while (j < line.size() && line[j] != c) {
        if (c == '"' && line[j] == '\\' && j + 1 < line.size()) ++j;
        word += line[j++];
      }
      i = j;
      inWord = true;
    } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      endWord();
    } else if (c == ';' || c == '&' || c == '|' || c == '(' || c == ')' || c == '`') {
      endCommand();
    } else if (c == '#' && !inWord) {
      break;
    } else {
      word += c;
      inWord = true;
    }
  }
  endWord();
  return out;
}

bool isAssignment(std::string_view word) {
  std::size_t eq = word.find('=');
  if (eq == std::string_view::npos || eq == 0) return false;
  if (std::isdigit(static_cast<unsigned char>(word[0]))) return false;
  return std::all_of(word.begin(), word.begin() + static_cast<std::ptrdiff_t>(eq),
                     [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; });
}

// Words that come before a command's program without being it.
bool isPrefixWord(std::string_view word) {
  static constexpr std::string_view kWords[] = {"if",   "then", "else", "elif", "do",      "while", "until", "!",
                                                "{",    "}",    "fi",   "done", "time",    "exec",  "command",
                                                "nohup"};
  return std::find(std::begin(kWords), std::end(kWords), word) != std::end(kWords);
}

// The index of the program word: past reserved words, assignments and env with its
// options.
std::size_t programIndex(const std::vector<std::string>& words) {
  std::size_t i = 0;
  while (i < words.size()) {
    const std::string& w = words[i];
    if (isPrefixWord(w) || isAssignment(w)) {
      ++i;
    } else if (w == "env") {
      ++i;
      while (i < words.size() && (words[i].starts_with('-') || isAssignment(words[i]))) {
        // -u NAME and -C DIR take a value of their own.
        if (words[i] == "-u" || words[i] == "-C" || words[i] == "--unset" || words[i] == "--chdir") ++i;
        ++i;
      }
    } else {
      break;
    }
  }
  return i;
}

// The words after the program that are not options; an option of the few that take a
// separate value (-o, -c, -t, -C, -X, -p) takes the next word with it.
std::vector<std::string_view> operands(const std::vector<std::string>& words, std::size_t program) {
  std::vector<std::string_view> out;
  for (std::size_t i = program + 1; i < words.size(); ++i) {
    std::string_view w = words[i];
    if (w.starts_with('-')) {
      if (w == "-o" || w == "-c" || w == "-t" || w == "-C" || w == "-X" || w == "-p") ++i;
      continue;
    }
    out.push_back(w);
  }
  return out;
}

bool hasWord(const std::vector<std::string>& words, std::size_t from, std::string_view word) {
  return std::find(words.begin() + static_cast<std::ptrdiff_t>(from), words.end(), word) != words.end();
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

bool commandIsMachineWide(const std::vector<std::string>& words) {
  std::size_t p = programIndex(words);
  if (p >= words.size()) return false;
  const std::string program = fs::baseName(words[p]);
  for (const MachineWideRow& row : machineWideRows()) {
    if (row.program != program) continue;
    switch (row.match) {
      case MachineWideMatch::Always:
        return true;
      case MachineWideMatch::Operation: {
        auto ops = operands(words, p);
        return !ops.empty() && std::find(row.operations.begin(), row.operations.end(), ops.front()) !=
                                   row.operations.end();
      }
      case MachineWideMatch::PacmanOperation:
        return pacmanChanges(words, p);
      case MachineWideMatch::GitConfigScope: {
        auto ops = operands(words, p);
        return !ops.empty() && ops.front() == "config" && (hasWord(words, p, "--global") || hasWord(words, p, "--system"));
      }
      case MachineWideMatch::ConfigSet: {
        auto ops = operands(words, p);
        bool set = (ops.size() >= 2 && ops[0] == "config" && ops[1] == "set") ||
                   (program == "npm" && !ops.empty() && ops[0] == "set");
        return set && !(program == "npm" && npmProjectLocation(words, p));
      }
    }
  }
  return false;
}

// Lines ending in an odd number of backslashes go on in the next line.
bool continues(std::string_view line) {
  std::size_t n = 0;
  while (n < line.size() && line[line.size() - 1 - n] == '\\') ++n;
  return n % 2 == 1;
}

}  // namespace

bool isMachineWide(std::string_view line) {
  for (const std::vector<std::string>& words : simpleCommands(line)) {
    if (commandIsMachineWide(words)) return true;
  }
  return false;
}

ConvertedScript convertScript(std::string_view script, const std::optional<ShellRule>& rule) {
  ConvertedScript out;
  if (!rule) {
    out.run = std::string(script);
    return out;
  }
  std::vector<std::string_view> lines = splitLines(script);
  std::string text;
  bool commandLeft = false;
  for (std::size_t i = 0; i < lines.size();) {
    // One logical line: the physical lines it continues over.
    std::size_t end = i;
    while (end + 1 < lines.size() && continues(lines[end])) ++end;
    std::string logical;
    for (std::size_t k = i; k <= end; ++k) {
      if (k > i) logical += '\n';
      logical += lines[k];
    }
    if (isMachineWide(logical)) {
      std::string shown;
      for (std::size_t k = i; k <= end; ++k) {
        std::string_view line = lines[k];
        std::size_t indent = line.find_first_not_of(" \t");
        if (indent == std::string_view::npos) indent = line.size();
        text += std::string(line.substr(0, indent)) + std::string(kMachineWideMarker) + std::string(line.substr(indent));
        std::string_view piece = trimSpace(line);
        if (k < end) piece = trimSpace(piece.substr(0, piece.size() - 1));
        if (!shown.empty() && !piece.empty()) shown += ' ';
        shown += piece;
        if (k + 1 < lines.size()) text += '\n';
      }
      out.machineWide.push_back(std::move(shown));
    } else {
      for (std::size_t k = i; k <= end; ++k) {
        std::string_view t = trimSpace(lines[k]);
        if (!t.empty() && !t.starts_with('#')) commandLeft = true;
        text += lines[k];
        if (k + 1 < lines.size()) text += '\n';
      }
    }
    i = end + 1;
  }
  if (!out.machineWide.empty() && !commandLeft) {
    // Only comments are left: the check stays, so stages and counts do not shift.
    while (text.ends_with('\n')) text.pop_back();
    out.run = text + "\ntrue";
    return out;
  }
  std::string_view body = text;
  while (body.ends_with('\n')) body.remove_suffix(1);
  if (body.find('\n') == std::string_view::npos) {
    out.run = std::move(text);
    return out;
  }
  out.run = underShell(text, *rule);
  return out;
}

std::string underShell(std::string_view script, const ShellRule& rule) {
  if (rule.shell == ScriptShell::Sh) {
    return rule.flags.empty() ? std::string(script) : fmt::format("set {}\n{}", rule.flags, script);
  }
  std::string flags = rule.flags.empty() ? "" : rule.flags + " ";
  return fmt::format("bash {}-c {}", flags, shellQuote(script));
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
