/*
 * Reads a shell command's words: which program a word names, where a shell's own command line
 * takes its script from, git's leading options, operands and flags, the files cp, mv, install and
 * ln make, and where a path a command names lies. Most functions take CommandWords with the
 * program at index 0 and read from index 1. The path functions share the folder convention of
 * CommandPlace: "" for the step's folder, a relative path, "~..." for home, an absolute path, or a
 * word kept as written when it begins with $ or a backquote.
 */
#include "migrate/shell_words.h"

#include <algorithm>
#include <cctype>

#include <fmt/format.h>

#include "base/paths.h"
#include "base/strings.h"

namespace brisko::migrate {

// Takes the word's base name and folds python followed only by digits and dots into "python":
// "/usr/bin/python3.11" gives "python", while "python-config" stays as it is.
std::string programName(std::string_view word) {
  std::string name = fs::baseName(word);
  // find_first_not_of also returns npos when nothing follows "python", so "python" itself matches.
  if (name.starts_with("python") &&
      name.find_first_not_of("0123456789.", std::string_view("python").size()) == std::string::npos) {
    return "python";
  }
  return name;
}

bool isShellProgram(std::string_view program) { return isOneOf(program, {"sh", "bash", "dash", "zsh", "ksh"}); }

// Nothing unless words[0] names one of the five shells. Reads options from index 1 and tells how
// the script comes: String with at on the script word after -c, Input with -s or when no operand
// is left, else File with at on the file operand and unsure set once an option it does not know
// was passed.
std::optional<ShellInvocation> shellInvocation(const CommandWords& words) {
  if (words.empty() || !isShellProgram(programName(words[0]))) return std::nullopt;
  // The options every one of the shells reads without a value; -o and -O (bash's) name
  // an option in the next word. Any other may take the next word in one of them (ksh's
  // -R file).
  constexpr std::string_view kPlainLetters = "abcefhiklmnprstuvxBCDEHIPT";
  static constexpr std::string_view kPlainLong[] = {
      "--norc",         "--noprofile",       "--login",      "--posix",   "--restricted", "--verbose",
      "--noediting",    "--debug",           "--debugger",   "--dump-strings", "--dump-po-strings", "--help",
      "--version",      "--pretty-print",    "--no-rcs",     "--no-globalrcs"};
  bool command = false;
  bool input = false;
  bool unsure = false;
  std::size_t i = 1;
  while (i < words.size()) {
    const std::string& w = words[i];
    // "-" and "--" end the options; the word after them is the first operand.
    if (w == "-" || w == "--") {
      ++i;
      break;
    }
    if (w.starts_with("--")) {
      // These three take the next word as their value, which is skipped; a long option with "="
      // carries its own value and does not make the call unsure.
      const bool valued = isOneOf(w, {"--rcfile", "--init-file", "--emulate"});
      unsure = unsure || (!valued && w.find('=') == std::string::npos &&
                          std::find(std::begin(kPlainLong), std::end(kPlainLong), w) == std::end(kPlainLong));
      i += valued ? 2 : 1;
      continue;
    }
    // A word shorter than two characters, or one starting with neither '-' nor '+', ends the
    // options: it is the operand.
    if (w.size() < 2 || (w[0] != '-' && w[0] != '+')) break;
    ++i;
    for (char letter : std::string_view(w).substr(1)) {
      // Each o or O in a cluster skips one more word, so "-eo pipefail" moves past "pipefail". c
      // and s count only after '-', so "+c" does not make a String invocation.
      if (letter == 'o' || letter == 'O') {
        ++i;  // the option it names
      } else if (w[0] == '-' && letter == 'c') {
        command = true;
      } else if (w[0] == '-' && letter == 's') {
        input = true;
      } else if (kPlainLetters.find(letter) == std::string_view::npos) {
        unsure = true;
      }
    }
  }
  // An -o as the last word leaves i past the end.
  i = std::min(i, words.size());
  if (command) {
    // -c with no word after it gives nothing. "bash -ec make" gives String at 2.
    if (i >= words.size()) return std::nullopt;
    return ShellInvocation{.runs = ShellInvocation::Runs::String, .at = i};
  }
  // "sh -s arg" and a bare "sh" both read standard input.
  if (input || i >= words.size()) return ShellInvocation{.runs = ShellInvocation::Runs::Input, .at = i};
  return ShellInvocation{.runs = ShellInvocation::Runs::File, .at = i, .unsure = unsure};
}

// Skips git's global options from index 1 and returns the index of the subcommand, calling each
// with every option's name and value (empty for options without one). A name in kGitValuedOptions
// takes its value after "=" or from the next word: "git -c alias.p=push p" calls each("-c",
// "alias.p=push") and returns 3. A valued option as the last word returns words.size().
std::size_t pastGitOptions(const CommandWords& words,
                           const std::function<void(std::string_view option, std::string_view value)>& each) {
  std::size_t i = 1;
  for (; i < words.size() && words[i].starts_with('-'); ++i) {
    const std::string_view w = words[i];
    // Only long options split at "=", so the "=" inside a -c value stays in the value.
    const std::size_t eq = w.starts_with("--") ? w.find('=') : std::string_view::npos;
    const std::string_view name = w.substr(0, eq);
    const bool valued = std::find(std::begin(kGitValuedOptions), std::end(kGitValuedOptions), name) !=
                        std::end(kGitValuedOptions);
    std::string_view value;
    if (valued && eq != std::string_view::npos) {
      value = w.substr(eq + 1);
    } else if (valued) {
      if (i + 1 >= words.size()) return words.size();
      value = words[++i];
    }
    if (each) each(name, value);
  }
  return i;
}

// Keeps every word after the program that does not begin with '-'; the listed short options and
// those in valued also skip the word after them. "git -C repo push origin" gives push and origin.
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

// Splits each operation into fields and matches them against the first operands: "*" matches any
// word, "*x*" any word containing x, "x*" any word beginning with x. "push *" matches push origin;
// an operation with more fields than there are operands never matches.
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

// A word matches a flag when it equals it or is the flag followed by "=": "--force=1" matches
// "--force", "--forced" does not.
bool hasFlag(const CommandWords& command, std::span<const std::string_view> flags) {
  for (std::size_t i = 1; i < command.size(); ++i) {
    std::string_view w = command[i];
    for (std::string_view flag : flags) {
      if (w == flag || (w.starts_with(flag) && w.size() > flag.size() && w[flag.size()] == '=')) return true;
    }
  }
  return false;
}

// An exact name with a word after it moves i to that word and returns it; a long name followed by
// "=" returns what follows without moving i. Nothing otherwise, the exact name as the last word
// included.
std::optional<std::string> optionValueAt(const CommandWords& words, std::size_t& i,
                                         std::initializer_list<std::string_view> names) {
  const std::string& w = words[i];
  for (std::string_view n : names) {
    if (w == n && i + 1 < words.size()) return words[++i];
    if (n.starts_with("--") && w.size() > n.size() && w.starts_with(n) && w[n.size()] == '=') {
      return w.substr(n.size() + 1);
    }
  }
  return std::nullopt;
}

// Lists the files each source would make. With -t or --target-directory every operand goes inside
// that folder. Otherwise the last operand is the target: with two operands and no trailing slash
// both the target itself and a file inside it are listed, since either may be made; with -T only
// the target; else only inside it. "cp a.sh b" gives a.sh to b and a.sh to b/a.sh. install -d
// makes folders and gives nothing.
std::vector<CopiedFile> copiedFiles(const CommandWords& words) {
  const std::string program = programName(words[0]);
  if (!isOneOf(program, {"cp", "mv", "install", "ln"})) return {};
  // The options that take a value; install's -m, -o and -g among them.
  const std::string_view shortValued = program == "install" ? "mogtS" : "tS";
  std::vector<std::string> operands;
  std::string folder;  // -t's
  bool toFile = false;  // -T: the last operand is the file made
  bool symbolic = false;
  bool recursive = false;
  for (std::size_t i = 1; i < words.size(); ++i) {
    const std::string& w = words[i];
    if (w == "--") {
      // Every word after "--" is an operand, even one beginning with '-'.
      operands.insert(operands.end(), words.begin() + static_cast<std::ptrdiff_t>(i) + 1, words.end());
      break;
    }
    if (w.size() < 2 || w[0] != '-') {
      operands.push_back(w);
      continue;
    }
    if (w.starts_with("--")) {
      const std::size_t eq = w.find('=');
      const std::string name = w.substr(0, eq);
      std::optional<std::string> value;
      if (eq != std::string::npos) {
        value = w.substr(eq + 1);
      } else if (isOneOf(name, {"--target-directory", "--suffix", "--mode", "--owner", "--group", "--strip-program"}) &&
                 i + 1 < words.size()) {
        value = words[++i];
      }
      if (name == "--target-directory" && value) folder = *value;
      toFile = toFile || name == "--no-target-directory";
      symbolic = symbolic || name == "--symbolic";
      recursive = recursive || isOneOf(name, {"--recursive", "--archive"});
      if (name == "--directory" && program == "install") return {};
      continue;
    }
    // A letter that takes a value ends its cluster: the rest of the word is the value or, when
    // empty, the next word, so "-t/out" and "-t /out" both set the folder to "/out".
    for (std::size_t k = 1; k < w.size(); ++k) {
      const char letter = w[k];
      if (shortValued.find(letter) != std::string_view::npos) {
        std::string value = w.substr(k + 1);
        if (value.empty() && i + 1 < words.size()) value = words[++i];
        if (letter == 't') folder = value;
        break;
      }
      if (letter == 'd' && program == "install") return {};
      toFile = toFile || letter == 'T';
      // s is symbolic only for ln, and r, R and a recursive only for cp.
      symbolic = symbolic || (letter == 's' && program == "ln");
      recursive = recursive || (program == "cp" && (letter == 'r' || letter == 'R' || letter == 'a'));
    }
  }
  std::vector<CopiedFile> out;
  auto made = [&](const std::string& from, const std::string& to) {
    out.push_back({.from = from, .to = to, .symbolic = symbolic, .recursive = recursive});
  };
  auto inside = [](const std::string& dir, const std::string& from) {
    std::string name = fs::baseName(from);
    return dir.ends_with('/') ? dir + name : dir + "/" + name;
  };
  if (!folder.empty()) {
    for (const std::string& from : operands) made(from, inside(folder, from));
    return out;
  }
  // A single operand with no target folder makes nothing.
  if (operands.size() < 2) return out;
  const std::string& last = operands.back();
  for (std::size_t k = 0; k + 1 < operands.size(); ++k) {
    const std::string& from = operands[k];
    if (toFile || (operands.size() == 2 && !last.ends_with('/'))) made(from, last);
    if (!toFile) made(from, inside(last, from));
  }
  return out;
}

// Searches from the second word, so the program never counts; words must not be empty.
bool hasWord(const CommandWords& words, std::string_view word) {
  return std::find(words.begin() + 1, words.end(), word) != words.end();
}

// The name before the first "=" must be non-empty, not begin with a digit and hold only letters,
// digits and underscores: "1A=x", "=x" and "A-B=x" are not assignments.
bool isAssignment(std::string_view word) {
  std::size_t eq = word.find('=');
  if (eq == std::string_view::npos || eq == 0) return false;
  if (std::isdigit(static_cast<unsigned char>(word[0]))) return false;
  return std::all_of(word.begin(), word.begin() + static_cast<std::ptrdiff_t>(eq),
                     [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; });
}

bool isPrefixWord(std::string_view word) {
  static constexpr std::string_view kWords[] = {"if", "then", "else", "elif", "do", "while", "until",
                                                "!",  "{",    "}",    "fi",   "done"};
  return std::find(std::begin(kWords), std::end(kWords), word) != std::end(kWords);
}

// The first word that is neither a reserved word nor an assignment, or words.size() when there is
// none: "if FOO=1 make" gives 2.
std::size_t programIndex(const std::vector<ShellWord>& words) {
  std::size_t p = 0;
  while (p < words.size() && (isPrefixWord(words[p].text) || isAssignment(words[p].text))) ++p;
  return p;
}

std::size_t programIndex(const CommandWords& words) {
  std::size_t p = 0;
  while (p < words.size() && (isPrefixWord(words[p]) || isAssignment(words[p]))) ++p;
  return p;
}

CommandWords wordTexts(const std::vector<ShellWord>& words) {
  CommandWords w;
  w.reserve(words.size());
  for (const ShellWord& word : words) w.push_back(word.text);
  return w;
}

// Skips words made of a dash and only n, e and E, such as "-n" and "-neE"; "-x" and a lone "-"
// stop it.
std::size_t pastEchoOptions(const CommandWords& w, std::size_t i) {
  while (i < w.size() && w[i].size() > 1 && w[i][0] == '-' && w[i].find_first_not_of("neE", 1) == std::string::npos) {
    ++i;
  }
  return i;
}

// Joins the trimmed lines with single spaces, dropping blank lines and the backslash ending any
// line but the last: "a \" then "  b" gives "a b".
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

std::span<const std::string_view> checkoutFolderVariables() {
  static constexpr std::string_view kNames[] = {"CI_PROJECT_DIR",          "GITHUB_WORKSPACE",
                                                "CIRCLE_WORKING_DIRECTORY", "BITBUCKET_CLONE_DIR",
                                                "BUILD_SOURCESDIRECTORY",  "BUILD_REPOSITORY_LOCALPATH",
                                                "SYSTEM_DEFAULTWORKINGDIRECTORY", "CODEBUILD_SRC_DIR", "WORKSPACE"};
  return kNames;
}

// When path begins with one of these as $NAME or ${NAME}, followed by nothing or '/', returns the
// rest without its leading slashes: "${GITHUB_WORKSPACE}/src" gives "src", "$WORKSPACE" gives "".
// "$WORKSPACE_X" does not match, as '/' does not follow.
std::optional<std::string> fromCheckoutFolder(std::string_view path) {
  for (std::string_view name : checkoutFolderVariables()) {
    for (const std::string& ref : {"$" + std::string(name), "${" + std::string(name) + "}"}) {
      if (!path.starts_with(ref)) continue;
      std::string_view rest = path.substr(ref.size());
      if (!rest.empty() && rest[0] != '/') continue;
      while (rest.starts_with('/')) rest.remove_prefix(1);
      return std::string(rest);
    }
  }
  return std::nullopt;
}

// "$HOME/x" becomes "~/x"; "$HOMEDIR" is kept as written.
std::string homeAsTilde(std::string_view path) {
  for (std::string_view home : {std::string_view("$HOME"), std::string_view("${HOME}")}) {
    if (path.starts_with(home) && (path.size() == home.size() || path[home.size()] == '/')) {
      return "~" + std::string(path.substr(home.size()));
    }
  }
  return std::string(path);
}

// Absolute paths are cleaned alone and words beginning with ~, $ or a backquote are kept; under a
// folder the walker could not read, the path is joined without cleaning. inFolder("docs", "../a")
// gives "a", and inFolder("", ".") gives "".
std::string inFolder(std::string_view folder, std::string_view path) {
  if (path.starts_with('/')) return fs::cleanPath(path);
  if (path.starts_with('~') || path.starts_with('$') || path.starts_with('`')) return std::string(path);
  if (folder.starts_with('$')) return path.empty() ? std::string(folder) : fmt::format("{}/{}", folder, path);
  // Under a home folder the cleaned path stays "~..." while it remains below home; a result that
  // leaves home is returned as cleaned.
  if (folder.starts_with('~')) {
    // Cleaned as a path below a stand-in for the home folder; above it, an absolute path.
    constexpr std::string_view kHome = "/\x01home";
    std::string clean = fs::cleanPath(fmt::format("{}{}/{}", kHome, folder.substr(1), path));
    if (clean == kHome) return "~";
    if (clean.starts_with(kHome) && clean[kHome.size()] == '/') return "~" + clean.substr(kHome.size());
    return clean;
  }
  std::string clean = fs::cleanPath(folder.empty() ? std::string(path) : fmt::format("{}/{}", folder, path));
  return clean == "." ? "" : clean;
}

// True when path lies inside the repository directly in a bin folder, as ".venv/bin/python". A
// path from a checkout variable is placed from the repository's top, and a $PWD/ prefix is dropped
// before placing the rest in folder. Empty, home, absolute, variable and upward results give
// false.
bool inOwnEnvironment(std::string_view folder, std::string_view path) {
  std::string where;
  if (std::optional<std::string> top = fromCheckoutFolder(path)) {
    where = inFolder("", *top);
  } else {
    for (std::string_view here : {std::string_view("$PWD/"), std::string_view("${PWD}/")}) {
      if (path.starts_with(here)) path.remove_prefix(here.size());
    }
    where = inFolder(folder, path);
  }
  if (where.empty() || where.find_first_of("~/$`") == 0 || where == ".." || where.starts_with("../")) return false;
  const std::size_t bin = where.rfind("/bin/");
  // bin + 5 is just past "/bin/"; no later slash means the file lies in it: ".venv/bin/sub/x"
  // gives false.
  return bin != std::string::npos && where.find('/', bin + 5) == std::string::npos;
}

// The key of a path outside the repository, or "" when the word lies inside it or cannot be read.
// Other users' homes (~name), variables and backquotes give "". outsidePathKey("",
// "${HOME}/.npmrc") gives "~/.npmrc"; outsidePathKey("", "build/out") gives "".
std::string outsidePathKey(std::string_view folder, std::string_view word) {
  const std::string path = homeAsTilde(word);
  if (path == "~" || path.starts_with("~/")) return inFolder("~", path.size() > 2 ? path.substr(2) : "");
  if (path.starts_with('~') || path.starts_with('$') || path.starts_with('`')) return "";
  const std::string where = inFolder(folder, path);
  return where.starts_with('~') || where.starts_with('/') ? where : "";
}

}  // namespace brisko::migrate
