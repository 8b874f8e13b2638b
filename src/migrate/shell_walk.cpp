#include "migrate/shell_walk.h"

#include <algorithm>
#include <cctype>
#include <unordered_map>

#include "base/paths.h"
#include "base/strings.h"
#include "migrate/shell_rules.h"

namespace brisko::migrate {

namespace {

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

constexpr int kMaxShellNesting = 8;  // sh -c inside eval inside sh -c ...

bool isShellProgram(std::string_view program) { return isOneOf(program, {"sh", "bash", "dash", "zsh", "ksh"}); }

// The command string of `sh -c`, `bash -ec`, `dash -c` ...; nothing when the shell runs a
// file or reads standard input.
std::optional<std::string> shellCommandString(const CommandWords& words) {
  bool dashC = false;
  for (std::size_t i = 1; i < words.size(); ++i) {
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

// Whether the shell reads its script from standard input: no -c and no file, or -s.
bool shellReadsStdin(const CommandWords& words) {
  for (std::size_t i = 1; i < words.size(); ++i) {
    const std::string& w = words[i];
    if (w == "-o" || w == "+o") {
      ++i;
    } else if (w == "--") {
      return i + 1 == words.size();
    } else if (w.starts_with("--")) {
      continue;
    } else if (w.size() > 1 && (w[0] == '-' || w[0] == '+')) {
      if (w[0] == '-' && w.find('c') != std::string::npos) return false;
      if (w[0] == '-' && w.find('s') != std::string::npos) return true;
    } else {
      return false;
    }
  }
  return true;
}

// $NAME or ${NAME} and the like in the program's place (a path ending in a program name,
// such as $HOME/bin/tool, names its program).
bool isVariableProgram(std::string_view word) {
  return word.starts_with('$') && fs::baseName(word).find('$') != std::string::npos;
}

// NAME of "$NAME" or "${NAME}"; empty for any other form.
std::string variableName(std::string_view word) {
  if (!word.starts_with('$')) return "";
  std::string_view name = word.substr(1);
  if (name.starts_with('{') && name.ends_with('}')) name = name.substr(1, name.size() - 2);
  return isShellName(name) ? std::string(name) : std::string();
}

// What a command's standard input holds: scripts to a shell that reads it.
struct Input {
  std::vector<std::string> scripts;
  bool download = false;  // a download (curl, wget)
};

// More values than this for one variable program are not all followed.
constexpr std::size_t kMaxValues = 16;

// Walks the commands of a scan as a shell would run them and asks the judge of each.
class Walker {
 public:
  Walker(const CommandJudge& judge, const Assignments& vars) : judge_(judge), vars_(vars) {}

  // One verdict for each command of the scan.
  std::vector<Verdict> verdicts(const ShellScan& scan, int depth) {
    std::vector<Verdict> out(scan.commands.size());
    std::unordered_map<std::size_t, std::size_t> lastOf;  // pipeline: its latest command so far
    for (std::size_t k = 0; k < scan.commands.size(); ++k) {
      const ShellCommand& c = scan.commands[k];
      Input input{.scripts = c.input};
      // The command before it in its pipeline feeds it.
      if (auto it = lastOf.find(c.pipeline); it != lastOf.end()) feed(scan.commands[it->second], input);
      lastOf[c.pipeline] = k;
      if (judge_.write) {
        for (const std::string& target : c.writes) {
          if (Verdict v = judge_.write(target)) {
            out[k] = v;
            break;
          }
        }
        if (out[k]) continue;
      }
      out[k] = command(words(c), input, depth);
    }
    if (judge_.wholePipeline) {
      std::unordered_map<std::size_t, std::string_view> held;  // pipeline: why
      for (std::size_t k = 0; k < out.size(); ++k) {
        if (out[k]) held.try_emplace(scan.commands[k].pipeline, *out[k]);
      }
      for (std::size_t k = 0; k < out.size(); ++k) {
        if (auto it = held.find(scan.commands[k].pipeline); it != held.end() && !out[k]) out[k] = it->second;
      }
    }
    return out;
  }

  // Commands whose program is a variable with a value the script does not set.
  std::vector<std::string> unchecked;

 private:
  static CommandWords words(const ShellCommand& c) {
    CommandWords w;
    w.reserve(c.words.size());
    for (const ShellWord& word : c.words) w.push_back(word.text);
    return w;
  }

  Verdict script(std::string_view text, int depth) {
    if (depth > kMaxShellNesting) return std::nullopt;
    ShellScan scan = scanShell(text);
    for (const Verdict& v : verdicts(scan, depth)) {
      if (v) return v;
    }
    return std::nullopt;
  }

  // What a command writes to a pipe, when it is a script or a download.
  static void feed(const ShellCommand& feeder, Input& input) {
    CommandWords w = words(feeder);
    std::size_t p = 0;
    while (p < w.size() && (isPrefixWord(w[p]) || isAssignment(w[p]))) ++p;
    if (p >= w.size()) return;
    const std::string program = programName(w[p]);
    if (program == "echo" || program == "printf") {
      std::size_t i = p + 1;
      if (program == "echo") {
        while (i < w.size() && w[i].size() > 1 && w[i][0] == '-' && w[i].find_first_not_of("neE", 1) == std::string::npos) ++i;
      }
      std::vector<std::string> rest(w.begin() + static_cast<std::ptrdiff_t>(i), w.end());
      input.scripts = {join(rest, " ")};
    } else if (program == "curl" || program == "wget" || program == "fetch") {
      input.download = true;
    } else if (program == "cat" && commandOperands(CommandWords(w.begin() + static_cast<std::ptrdiff_t>(p), w.end())).empty()) {
      input.scripts = feeder.input;
    }
  }

  Verdict command(const CommandWords& w, const Input& input, int depth) {
    if (depth > kMaxShellNesting) return std::nullopt;
    std::size_t i = 0;
    while (i < w.size()) {
      const std::string& word = w[i];
      if (isPrefixWord(word) || isAssignment(word)) {
        ++i;
        continue;
      }
      if (isVariableProgram(word)) return throughVariable(w, i, input, depth);
      const std::string name = programName(word);
      ++i;
      if (name == "env") {
        while (i < w.size() && (w[i].starts_with('-') || isAssignment(w[i]))) {
          std::optional<std::string> split;
          if ((w[i] == "-S" || w[i] == "--split-string") && i + 1 < w.size()) {
            split = w[i + 1];
            ++i;
          } else if (w[i].starts_with("--split-string=")) {
            split = w[i].substr(std::string_view("--split-string=").size());
          } else if (w[i].starts_with("-S") && w[i].size() > 2) {
            split = w[i].substr(2);
          }
          if (split) {
            // The string is split into the words that come first, then the rest follows.
            CommandWords rest = fields(*split);
            rest.insert(rest.end(), w.begin() + static_cast<std::ptrdiff_t>(i) + 1, w.end());
            return command(rest, input, depth + 1);
          }
          // -u NAME and -C DIR take a value of their own.
          if (w[i] == "-u" || w[i] == "-C" || w[i] == "--unset" || w[i] == "--chdir") ++i;
          ++i;
        }
      } else if (name == "timeout") {
        skipOptions(w, i, {"-s", "-k", "--signal", "--kill-after"});
        ++i;  // the duration
      } else if (name == "nice") {
        skipOptions(w, i, {"-n", "--adjustment"});
      } else if (name == "xargs") {
        skipOptions(w, i, {"-I", "-n", "-L", "-P", "-d", "-E", "-s", "-a", "--max-args", "--max-lines",
                           "--max-procs", "--delimiter", "--eof", "--max-chars", "--arg-file"});
      } else if (name == "stdbuf") {
        skipOptions(w, i, {"-i", "-o", "-e", "--input", "--output", "--error"});
      } else if (name == "setsid" || name == "nohup") {
        skipOptions(w, i, {});
      } else if (name == "command") {
        if (i < w.size() && (w[i] == "-v" || w[i] == "-V")) return std::nullopt;  // only asks
        skipOptions(w, i, {});
      } else if (name == "time") {
        skipOptions(w, i, {"-o", "-f", "--output", "--format"});
      } else if (name == "exec") {
        skipOptions(w, i, {"-a"});
      } else if (name == "find") {
        return findExec(w, i, depth);
      } else if (name == "python") {
        // python -m <module>: the module's command line.
        for (std::size_t j = i; j < w.size() && w[j].starts_with('-') && w[j] != "-c"; ++j) {
          if (w[j] == "-m" && j + 1 < w.size()) {
            return command(CommandWords(w.begin() + static_cast<std::ptrdiff_t>(j) + 1, w.end()), input, depth + 1);
          }
        }
        return judged(w, i - 1, input, depth);
      } else {
        return judged(w, i - 1, input, depth);
      }
    }
    return std::nullopt;
  }

  Verdict judged(const CommandWords& w, std::size_t p, const Input& input, int depth) {
    CommandWords cmd(w.begin() + static_cast<std::ptrdiff_t>(p), w.end());
    const std::string program = programName(cmd[0]);
    if (isShellProgram(program)) {
      if (auto inner = shellCommandString(cmd)) return script(*inner, depth + 1);
      if (shellReadsStdin(cmd)) {
        if (judge_.downloadIntoShell && input.download) return judge_.downloadIntoShell;
        for (const std::string& s : input.scripts) {
          if (Verdict v = script(s, depth + 1)) return v;
        }
      }
    } else if (program == "eval") {
      return script(join(std::span<const std::string>(cmd).subspan(1), " "), depth + 1);
    }
    return judge_.command(cmd);
  }

  // find ... -exec <command> ; (or +): each command it runs.
  Verdict findExec(const CommandWords& w, std::size_t from, int depth) {
    for (std::size_t j = from; j < w.size(); ++j) {
      if (!isOneOf(w[j], {"-exec", "-execdir", "-ok", "-okdir"})) continue;
      std::size_t end = j + 1;
      while (end < w.size() && w[end] != ";" && w[end] != "+") ++end;
      CommandWords sub(w.begin() + static_cast<std::ptrdiff_t>(j) + 1, w.begin() + static_cast<std::ptrdiff_t>(end));
      if (Verdict v = command(sub, {}, depth + 1)) return v;
      j = end;
    }
    return std::nullopt;
  }

  // The values the script gives the variable, followed through variables that name
  // another (each name once); unknown is set when one is not known.
  void values(const std::string& name, std::set<std::string>& out, bool& unknown, std::set<std::string>& seen) const {
    if (!seen.insert(name).second) return;
    auto it = vars_.find(name);
    if (it == vars_.end()) {
      unknown = true;
      return;
    }
    for (const std::string& v : it->second) {
      if (v.find_first_of("$`") == std::string::npos) {
        out.insert(v);
      } else if (std::string other = variableName(v); !other.empty()) {
        values(other, out, unknown, seen);
      } else {
        unknown = true;
      }
    }
  }

  Verdict throughVariable(const CommandWords& w, std::size_t p, const Input& input, int depth) {
    std::set<std::string> known;
    bool unknown = false;
    const std::string name = variableName(w[p]);
    if (name.empty()) {
      unknown = true;
    } else {
      std::set<std::string> seen;
      values(name, known, unknown, seen);
    }
    if (known.size() > kMaxValues) {
      unknown = true;
      known.erase(std::next(known.begin(), kMaxValues), known.end());
    }
    if (unknown) {
      std::string text = join(std::span<const std::string>(w), " ");
      if (std::find(unchecked.begin(), unchecked.end(), text) == unchecked.end()) unchecked.push_back(std::move(text));
    }
    for (const std::string& value : known) {
      CommandWords replaced = fields(value);
      replaced.insert(replaced.end(), w.begin() + static_cast<std::ptrdiff_t>(p) + 1, w.end());
      if (Verdict v = command(replaced, input, depth + 1)) return v;
    }
    return std::nullopt;
  }

  const CommandJudge& judge_;
  const Assignments& vars_;
};

}  // namespace

bool isAssignment(std::string_view word) {
  std::size_t eq = word.find('=');
  if (eq == std::string_view::npos || eq == 0) return false;
  if (std::isdigit(static_cast<unsigned char>(word[0]))) return false;
  return std::all_of(word.begin(), word.begin() + static_cast<std::ptrdiff_t>(eq),
                     [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; });
}

bool hasWord(const CommandWords& words, std::string_view word) {
  return std::find(words.begin() + 1, words.end(), word) != words.end();
}

void collectAssignments(const ShellScan& scan, Assignments& out) {
  for (const ShellCommand& c : scan.commands) {
    for (const ShellWord& w : c.words) {
      if (!isAssignment(w.text)) continue;
      std::size_t eq = w.text.find('=');
      std::string name = w.text.substr(0, eq);
      if (name.ends_with('+')) continue;  // an append: the whole value is not known
      out[name].insert(w.text.substr(eq + 1));
    }
  }
}

WalkResult walkCommands(const ShellScan& scan, const CommandJudge& judge, const Assignments& vars) {
  Walker walker(judge, vars);
  WalkResult out;
  out.verdicts = walker.verdicts(scan, 0);
  out.unchecked = std::move(walker.unchecked);
  return out;
}

// A command's text on one line: continuation lines joined, each line trimmed.
std::string oneLine(std::string_view text) {
  std::string shown;
  std::vector<std::string_view> lines = splitLines(text);
  for (std::size_t k = 0; k < lines.size(); ++k) {
    std::string_view piece = trimSpace(lines[k]);
    if (k + 1 < lines.size() && piece.ends_with('\\')) piece = trimSpace(piece.substr(0, piece.size() - 1));
    if (!shown.empty() && !piece.empty()) shown += ' ';
    shown += piece;
  }
  return shown;
}

std::string programName(std::string_view word) {
  std::string name = fs::baseName(word);
  if (name.starts_with("python") &&
      name.find_first_not_of("0123456789.", std::string_view("python").size()) == std::string::npos) {
    return "python";
  }
  return name;
}

std::vector<std::string_view> commandOperands(const CommandWords& command, std::span<const std::string_view> valued) {
  std::vector<std::string_view> out;
  for (std::size_t i = 1; i < command.size(); ++i) {
    std::string_view w = command[i];
    if (w.starts_with('-')) {
      if (isOneOf(w, {"-o", "-c", "-t", "-C", "-X", "-p", "-d"}) ||
          std::find(valued.begin(), valued.end(), w) != valued.end()) {
        ++i;
      }
      continue;
    }
    out.push_back(w);
  }
  return out;
}

bool startsWithOperation(std::span<const std::string_view> operands, std::span<const std::string_view> operations) {
  auto wordMatches = [](std::string_view pattern, std::string_view word) {
    if (pattern == "*") return true;
    if (pattern.size() > 2 && pattern.starts_with('*') && pattern.ends_with('*')) {
      return word.find(pattern.substr(1, pattern.size() - 2)) != std::string_view::npos;
    }
    if (pattern.ends_with('*')) return word.starts_with(pattern.substr(0, pattern.size() - 1));
    return pattern == word;
  };
  for (std::string_view operation : operations) {
    std::vector<std::string> parts = fields(operation);
    if (parts.size() > operands.size()) continue;
    bool all = true;
    for (std::size_t k = 0; k < parts.size() && all; ++k) all = wordMatches(parts[k], operands[k]);
    if (all) return true;
  }
  return false;
}

bool hasFlag(const CommandWords& command, std::span<const std::string_view> flags) {
  for (std::size_t i = 1; i < command.size(); ++i) {
    std::string_view w = command[i];
    for (std::string_view flag : flags) {
      if (w == flag || (w.starts_with(flag) && w.size() > flag.size() && w[flag.size()] == '=')) return true;
    }
  }
  return false;
}

std::vector<JudgedCommand> judgedCommands(std::string_view script, const CommandJudge& judge) {
  ShellScan scan = scanShell(script);
  Assignments vars;
  collectAssignments(scan, vars);
  std::vector<Verdict> verdicts = Walker(judge, vars).verdicts(scan, 0);
  std::vector<JudgedCommand> out;
  std::size_t coveredTo = 0;  // a command inside one already named is not named again
  std::vector<std::size_t> order(scan.commands.size());
  for (std::size_t k = 0; k < order.size(); ++k) order[k] = k;
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    const ShellCommand& x = scan.commands[a];
    const ShellCommand& y = scan.commands[b];
    return x.offset != y.offset ? x.offset < y.offset : x.length > y.length;
  });
  for (std::size_t k : order) {
    const ShellCommand& c = scan.commands[k];
    if (!verdicts[k] || (c.offset < coveredTo && !out.empty())) continue;
    out.push_back({oneLine(script.substr(c.offset, c.length)), *verdicts[k]});
    coveredTo = c.offset + c.length;
  }
  return out;
}

}  // namespace brisko::migrate
