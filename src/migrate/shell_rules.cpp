#include "migrate/shell_rules.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <set>
#include <stdexcept>
#include <unordered_map>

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
  throw std::logic_error(fmt::format("no shell rule row for script source {}", static_cast<int>(source)));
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

bool hasWord(const CommandWords& words, std::string_view word) {
  return std::find(words.begin() + 1, words.end(), word) != words.end();
}

bool pacmanChanges(const CommandWords& words) {
  for (std::size_t i = 1; i < words.size(); ++i) {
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

// The location given as the project (--location=project, --location project, -L project).
bool projectLocation(const CommandWords& words) {
  for (std::size_t i = 1; i < words.size(); ++i) {
    if (words[i] == "--location=project") return true;
    if ((words[i] == "--location" || words[i] == "-L") && i + 1 < words.size() && words[i + 1] == "project") {
      return true;
    }
  }
  return false;
}

bool globalFlag(const CommandWords& words) {
  for (std::size_t i = 1; i < words.size(); ++i) {
    const std::string& w = words[i];
    if (w == "-g" || w == "--global" || w == "--global=true" || w == "--location=global") return true;
    if ((w == "--location" || w == "-L") && i + 1 < words.size() && words[i + 1] == "global") return true;
  }
  return false;
}

bool bundleConfigChanges(const CommandWords& words) {
  auto ops = commandOperands(words);
  if (ops.empty() || ops[0] != "config" || hasWord(words, "--local")) return false;
  if (ops.size() >= 2 && (ops[1] == "set" || ops[1] == "unset")) return true;
  // The older form: bundle config <name> <value>.
  return ops.size() >= 3 && ops[1] != "get" && ops[1] != "list";
}

// A path in the user's home folder: ~, ~/..., $HOME, $HOME/..., ${HOME}...
bool inHome(std::string_view path) {
  if (path == "~" || path.starts_with("~/")) return true;
  for (std::string_view home : {std::string_view("$HOME"), std::string_view("${HOME}")}) {
    if (path.starts_with(home) && (path.size() == home.size() || path[home.size()] == '/')) return true;
  }
  return false;
}

// A path that may lie outside the repository: absolute, in the home folder, above the
// working folder, or named by a variable other than the working folder's.
bool mayBeOutside(std::string_view path) {
  if (path.starts_with('/') || path.starts_with('~')) return true;
  if (path.starts_with('$')) return !path.starts_with("$PWD") && !path.starts_with("${PWD}");
  return path == ".." || path.starts_with("../") || path.find("/../") != std::string_view::npos;
}

// git config -f FILE / --file FILE / --file=FILE with a file outside the repository.
bool gitConfigFileOutside(const CommandWords& words) {
  for (std::size_t i = 1; i < words.size(); ++i) {
    std::string_view w = words[i];
    if ((w == "-f" || w == "--file") && i + 1 < words.size()) return mayBeOutside(words[i + 1]);
    if (w.starts_with("--file=")) return mayBeOutside(w.substr(std::string_view("--file=").size()));
  }
  return false;
}

// conda's target environment is the base one: named so, or not named (the active one,
// which is base unless another was activated).
bool condaIntoBase(const CommandWords& words) {
  for (std::size_t i = 1; i < words.size(); ++i) {
    std::string_view w = words[i];
    if (w == "-p" || w == "--prefix" || w.starts_with("--prefix=")) return false;
    if ((w == "-n" || w == "--name") && i + 1 < words.size()) return words[i + 1] == "base";
    if (w.starts_with("--name=")) return w == "--name=base";
  }
  return true;
}

constexpr std::string_view kMachineWide = "changes this machine outside the repository";

std::optional<std::string_view> machineWideJudge(const CommandWords& words) {
  const std::string program = programName(words[0]);
  for (const MachineWideRow& row : machineWideRows()) {
    if (row.program != program) continue;
    bool hit = false;
    switch (row.match) {
      case MachineWideMatch::Always:
        hit = true;
        break;
      case MachineWideMatch::Operation:
        hit = startsWithOperation(commandOperands(words), row.operations);
        break;
      case MachineWideMatch::PacmanOperation:
        hit = pacmanChanges(words);
        break;
      case MachineWideMatch::GitConfigScope: {
        auto ops = commandOperands(words);
        hit = !ops.empty() && ops.front() == "config" &&
              (hasWord(words, "--global") || hasWord(words, "--system") || gitConfigFileOutside(words));
        break;
      }
      case MachineWideMatch::ConfigSet: {
        auto ops = commandOperands(words);
        bool set = (ops.size() >= 2 && ops[0] == "config" && ops[1] == "set") ||
                   (program == "npm" && !ops.empty() && ops[0] == "set");
        hit = set && !((program == "npm" || program == "pnpm") && projectLocation(words));
        break;
      }
      case MachineWideMatch::GlobalOperation:
        hit = globalFlag(words) && startsWithOperation(commandOperands(words), row.operations);
        break;
      case MachineWideMatch::BundleConfig:
        hit = bundleConfigChanges(words);
        break;
      case MachineWideMatch::OperationWithFlag:
        hit = hasFlag(words, row.flags) && startsWithOperation(commandOperands(words), row.operations);
        break;
      case MachineWideMatch::CondaBase:
        hit = condaIntoBase(words) && startsWithOperation(commandOperands(words, {{"-n", "--name"}}), row.operations);
        break;
      case MachineWideMatch::HomeOperand: {
        auto ops = commandOperands(words);
        hit = std::any_of(ops.begin(), ops.end(), inHome);
        break;
      }
    }
    if (hit) return kMachineWide;
  }
  return std::nullopt;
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

// What the script assigns to each variable, anywhere in it (NAME=value, export NAME=value).
using Assignments = std::map<std::string, std::set<std::string>, std::less<>>;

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

// What a command's standard input holds: scripts to a shell that reads it.
struct Input {
  std::vector<std::string> scripts;
  bool download = false;  // a download (curl, wget)
};

using Verdict = std::optional<std::string_view>;

// More values than this for one variable program are not all followed.
constexpr std::size_t kMaxValues = 16;

constexpr std::string_view kDownloadIntoShell = "runs a downloaded script";
constexpr std::string_view kWritesHome = "writes into the home folder";

// Walks the commands of a scan as a shell would run them and asks the judge of each.
// In machine-wide mode a download piped into a shell and output redirected into the home
// folder are held too, and a pipeline is held whole.
class Walker {
 public:
  Walker(const CommandJudge& judge, bool machineWide, const Assignments& vars)
      : judge_(judge), machineWide_(machineWide), vars_(vars) {}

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
      if (machineWide_ && std::any_of(c.writes.begin(), c.writes.end(), [](const std::string& t) { return inHome(t); })) {
        out[k] = kWritesHome;
        continue;
      }
      out[k] = command(words(c), input, depth);
    }
    if (machineWide_) {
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
        if (machineWide_ && input.download) return kDownloadIntoShell;
        for (const std::string& s : input.scripts) {
          if (Verdict v = script(s, depth + 1)) return v;
        }
      }
    } else if (program == "eval") {
      return script(join(std::span<const std::string>(cmd).subspan(1), " "), depth + 1);
    }
    return judge_(cmd);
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
  bool machineWide_;
  const Assignments& vars_;
};

const CommandJudge& machineWideJudgeFn() {
  static const CommandJudge judge = machineWideJudge;
  return judge;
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

// The spans [begin, end) of the held commands of a scan, a pipeline as one, each span
// outside every other; in text order.
std::vector<std::pair<std::size_t, std::size_t>> heldSpans(const ShellScan& scan, const std::vector<Verdict>& verdicts) {
  std::map<std::size_t, std::pair<std::size_t, std::size_t>> byPipeline;
  for (std::size_t k = 0; k < scan.commands.size(); ++k) {
    const ShellCommand& c = scan.commands[k];
    if (!verdicts[k] || c.length == 0) continue;
    auto [it, fresh] = byPipeline.try_emplace(c.pipeline, c.offset, c.offset + c.length);
    if (!fresh) {
      it->second.first = std::min(it->second.first, c.offset);
      it->second.second = std::max(it->second.second, c.offset + c.length);
    }
  }
  std::vector<std::pair<std::size_t, std::size_t>> spans;
  for (const auto& [pipeline, span] : byPipeline) spans.push_back(span);
  std::sort(spans.begin(), spans.end(), [](const auto& a, const auto& b) {
    return a.first != b.first ? a.first < b.first : a.second > b.second;
  });
  std::vector<std::pair<std::size_t, std::size_t>> out;
  for (const auto& s : spans) {
    if (!out.empty() && s.first < out.back().second) {
      out.back().second = std::max(out.back().second, s.second);  // inside (or over) the one before
    } else {
      out.push_back(s);
    }
  }
  return out;
}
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

// Whether the text outside the spans holds only blanks, line breaks, the separators
// between commands ("&&", "||", ";", "&", "|") and a comment: then the spans are all the
// text runs, and it can be commented whole.
bool onlySpans(std::string_view text, const std::vector<std::pair<std::size_t, std::size_t>>& spans) {
  std::size_t next = 0;
  bool wordEnded = true;  // a "#" here starts a comment
  for (std::size_t k = 0; k < text.size(); ++k) {
    if (next < spans.size() && k == spans[next].first) {
      k = spans[next++].second - 1;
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

}  // namespace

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

bool isMachineWide(std::string_view line) {
  ShellScan scan = scanShell(line);
  Assignments vars;
  collectAssignments(scan, vars);
  Walker walker(machineWideJudgeFn(), true, vars);
  std::vector<Verdict> v = walker.verdicts(scan, 0);
  return std::any_of(v.begin(), v.end(), [](const Verdict& x) { return x.has_value(); });
}

std::vector<JudgedCommand> judgedCommands(std::string_view script, const CommandJudge& judge) {
  ShellScan scan = scanShell(script);
  Assignments vars;
  collectAssignments(scan, vars);
  Walker walker(judge, false, vars);
  std::vector<Verdict> verdicts = walker.verdicts(scan, 0);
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
  // Variables that name a program are read as what the script sets them to, anywhere in it.
  Assignments vars;
  collectAssignments(scanShell(script), vars);
  std::size_t budget = kOpenScanBudget;
  for (std::size_t i = 0; i < lines.size();) {
    LogicalLine logical = logicalLine(lines, i, budget);
    const std::size_t last = logical.last;
    std::string part;  // the command lines, without the bodies after them
    for (std::size_t k = i; k <= last; ++k) {
      if (k > i) part += '\n';
      part += lines[k];
    }
    // The bodies of its here-documents come next: data, read with it so that a body fed to
    // a shell is read as the script it is.
    std::size_t end = last;
    ShellScan scan = std::move(logical.scan);
    if (!scan.hereDocs.empty()) {
      std::size_t k = last + 1;
      for (const HereDoc& doc : scan.hereDocs) {
        while (k < lines.size() && !closesHereDoc(lines[k], doc)) ++k;
        if (k < lines.size()) ++k;
      }
      end = std::max(last, k - 1);
      std::string unit = part;
      for (std::size_t b = last + 1; b <= end; ++b) {
        unit += '\n';
        unit += lines[b];
      }
      scan = scanShell(unit);
    }
    Walker walker(machineWideJudgeFn(), true, vars);
    const std::vector<Verdict> verdicts = walker.verdicts(scan, 0);
    for (std::string& u : walker.unchecked) {
      if (std::find(out.unchecked.begin(), out.unchecked.end(), u) == out.unchecked.end()) {
        out.unchecked.push_back(std::move(u));
      }
    }
    std::vector<std::pair<std::size_t, std::size_t>> spans = heldSpans(scan, verdicts);
    std::erase_if(spans, [&](const auto& s) { return s.first >= part.size(); });
    bool bodiesCommented = false;
    if (spans.empty()) {
      for (std::size_t k = i; k <= last; ++k) {
        std::string_view t = trimSpace(lines[k]);
        if (!t.empty() && !t.starts_with('#')) commandLeft = true;
        text += lines[k];
        lineEnd(k);
      }
    } else if (onlySpans(part, spans)) {
      std::string shown;
      for (std::size_t k = i; k <= last; ++k) {
        text += commentedLine(lines[k]);
        std::string_view piece = trimSpace(lines[k]);
        if (k < last && continues(lines[k])) piece = trimSpace(piece.substr(0, piece.size() - 1));
        if (!shown.empty() && !piece.empty()) shown += ' ';
        shown += piece;
        lineEnd(k);
      }
      out.machineWide.push_back(std::move(shown));
      bodiesCommented = true;
    } else {
      // Each held command becomes ":" in place; the line ends in the marker and them.
      std::string written;
      std::vector<std::string> taken;
      std::size_t from = 0;
      for (const auto& [b, e] : spans) {
        written.append(part, from, b - from);
        written += ':';
        taken.push_back(oneLine(std::string_view(part).substr(b, e - b)));
        from = e;
      }
      written.append(part, from);
      written += ' ';
      written += kMachineWideMarker;
      written += join(taken, "; ");
      text += written;
      lineEnd(last);
      for (std::string& t : taken) out.machineWide.push_back(std::move(t));
      commandLeft = true;
      // A body is commented when the command that opened it was taken out.
      for (std::size_t k = 0; k < scan.commands.size(); ++k) {
        const ShellCommand& c = scan.commands[k];
        if (verdicts[k] && !c.input.empty()) bodiesCommented = true;
      }
    }
    for (std::size_t k = last + 1; k <= end; ++k) {
      text += bodiesCommented ? commentedLine(lines[k]) : std::string(lines[k]);
      lineEnd(k);
    }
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

std::string uncheckedWarning(std::string_view place, const std::vector<std::string>& commands) {
  std::vector<std::string> quoted;
  quoted.reserve(commands.size());
  for (const std::string& c : commands) quoted.push_back("\"" + c + "\"");
  return fmt::format("Stage '{}': {} names its program by a variable, which could not be checked; check it before "
                     "running",
                     place, join(quoted, ", "));
}

std::string convertScript(std::string_view script, const std::optional<ShellRule>& rule, std::string_view place,
                          std::vector<std::string>& warnings) {
  ConvertedScript c = convertScript(script, rule);
  if (!c.machineWide.empty()) warnings.push_back(machineWideWarning(place, c.machineWide));
  if (!c.unchecked.empty()) warnings.push_back(uncheckedWarning(place, c.unchecked));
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
