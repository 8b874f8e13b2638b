#include "migrate/checkout_lines.h"

#include <fnmatch.h>

#include <algorithm>
#include <array>
#include <optional>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/strings.h"
#include "migrate/machine_wide.h"
#include "migrate/repository_files.h"
#include "migrate/shell_scan.h"

namespace brisko::migrate {

namespace {

bool isVariableNameChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; }

// Whether a path names, for certain, a place outside the repository: the home or temp
// folder, above the working folder, or an absolute path as written. One built from
// another variable may be the repository's own folder ($CI_PROJECT_DIR, $GITHUB_WORKSPACE)
// and is not taken as outside.
bool outsideRepository(std::string_view path) {
  if (path.starts_with('~') || path == ".." || path.starts_with("../")) return true;
  for (std::string_view var : {"$HOME", "${HOME}", "$TMPDIR", "${TMPDIR}"}) {
    if (path.starts_with(var) && (path.size() == var.size() || path[var.size()] == '/')) return true;
  }
  return path.starts_with('/') && path.find_first_of("$`") == std::string_view::npos;
}

// Where a path given to a command lies, relative to a working folder outside the
// repository or not: a relative path lies where the folder does.
bool outsideFrom(std::string_view path, bool baseOutside) {
  if (outsideRepository(path)) return true;
  const bool relative = !path.empty() && path.find_first_of("/$`~") != 0;
  return relative && baseOutside;
}

// A path in the repository's git folder: a part of it named .git, or a pattern the shell
// expands to .git (.git*, .[!.]*; not *, which skips names with a leading dot), or
// $GIT_DIR and `git rev-parse --git-dir` (--git-common-dir, --git-path ...) at its start.
bool underGitDir(std::string_view path) {
  if (outsideRepository(path)) return false;
  for (std::string_view start : {"$GIT_DIR", "${GIT_DIR}", "$(git rev-parse --git-", "`git rev-parse --git-",
                                 "$(git rev-parse --absolute-git-dir"}) {
    if (path.starts_with(start)) return true;
  }
  for (const std::string& part : split(path, '/')) {
    if (part == ".git") return true;
    if (part.find_first_of("*?[") != std::string::npos && fnmatch(part.c_str(), ".git", FNM_PERIOD) == 0) return true;
  }
  return false;
}

// Whether the flag is given: as a word, as "<flag>=<value>", or, for a one-letter flag,
// inside a cluster of short flags ("-ffdx" gives -f and -d).
bool flagGiven(const CommandWords& command, std::string_view flag) {
  const std::string_view one[] = {flag};
  if (hasFlag(command, one)) return true;
  if (flag.size() != 2 || flag[0] != '-' || flag[1] == '-') return false;
  return std::any_of(command.begin() + 1, command.end(), [&](const std::string& w) {
    return w.size() > 2 && w[0] == '-' && w[1] != '-' && w.find(flag[1], 1) != std::string::npos;
  });
}

bool anyFlagGiven(const CommandWords& command, std::span<const std::string_view> flags) {
  return std::any_of(flags.begin(), flags.end(), [&](std::string_view f) { return flagGiven(command, f); });
}

// The words after the program that are not options.
std::vector<std::string_view> plainWords(const CommandWords& command) {
  std::vector<std::string_view> out;
  for (std::size_t i = 1; i < command.size(); ++i) {
    if (!command[i].starts_with('-')) out.push_back(command[i]);
  }
  return out;
}

// The folder cp, ln or install writes into: -t's, or the last of two or more operands.
std::optional<std::string_view> copyDestination(const CommandWords& command) {
  for (std::size_t i = 1; i < command.size(); ++i) {
    std::string_view w = command[i];
    if ((w == "-t" || w == "--target-directory") && i + 1 < command.size()) return command[i + 1];
    if (w.starts_with("--target-directory=")) return w.substr(w.find('=') + 1);
  }
  std::vector<std::string_view> plain = plainWords(command);
  if (plain.size() < 2) return std::nullopt;
  return plain.back();
}

// A git command read past its global options.
struct GitCall {
  CommandWords sub;              // from the sub-command on; empty when there is none
  bool baseOutside = false;      // -C names a folder outside the repository
  bool otherRepository = false;  // the git folder and the work tree it acts on lie outside
};

GitCall readGit(const CommandWords& words) {
  GitCall call;
  std::optional<bool> gitDir, workTree;
  const std::size_t i = pastGitOptions(words, [&](std::string_view option, std::string_view value) {
    if (option == "-C") {
      call.baseOutside = outsideFrom(value, call.baseOutside);
    } else if (option == "--git-dir") {
      gitDir = outsideFrom(value, call.baseOutside);
    } else if (option == "--work-tree") {
      workTree = outsideFrom(value, call.baseOutside);
    }
  });
  if (i < words.size()) call.sub.assign(words.begin() + static_cast<std::ptrdiff_t>(i), words.end());
  call.otherRepository = gitDir.value_or(call.baseOutside) && workTree.value_or(call.baseOutside);
  return call;
}

// git config that sets or unsets a value of this repository's configuration, or of a
// file in it (.gitmodules). --global and --system, and a file outside, are the
// machine's; --get, --list and the one-operand form read.
bool configWrites(const CommandWords& sub) {
  if (hasWord(sub, "--global") || hasWord(sub, "--system")) return false;
  constexpr std::string_view kBlob[] = {"--blob"};
  if (hasFlag(sub, kBlob)) return false;
  for (std::size_t i = 1; i < sub.size(); ++i) {
    std::string_view w = sub[i];
    if ((w == "-f" || w == "--file") && i + 1 < sub.size() && outsideRepository(sub[i + 1])) return false;
    if (w.starts_with("--file=") && outsideRepository(w.substr(w.find('=') + 1))) return false;
  }
  constexpr std::string_view kReads[] = {"--get",       "--get-all",       "--get-regexp", "--get-urlmatch",
                                         "--get-color", "--get-colorbool", "-l",           "--list"};
  if (hasFlag(sub, kReads)) return false;
  constexpr std::string_view kWrites[] = {"--unset",          "--unset-all",      "--add", "--replace-all",
                                          "--rename-section", "--remove-section", "-e",    "--edit"};
  if (hasFlag(sub, kWrites)) return true;
  constexpr std::string_view kValued[] = {"-f", "--file", "--type", "--default", "--comment", "--value"};
  std::vector<std::string_view> ops = commandOperands(sub, kValued);
  if (ops.empty() || isOneOf(ops[0], {"get", "list"})) return false;
  if (isOneOf(ops[0], {"set", "unset", "rename-section", "remove-section", "edit"})) return true;
  return ops.size() >= 2;  // "<name> <value>"; a name alone reads it
}

// Whether the word is one of the variables, alone ($NAME or ${NAME}) or with a path after it.
bool startsWithVariable(std::string_view word, std::span<const std::string_view> names) {
  for (std::string_view name : names) {
    for (const std::string& ref : {"$" + std::string(name), "${" + std::string(name) + "}"}) {
      if (word.starts_with(ref) && (word.size() == ref.size() || !isVariableNameChar(word[ref.size()]))) return true;
    }
  }
  return false;
}

// A clone URL as the host and path it names, lower-cased: without a scheme, a user, a
// trailing ".git" or "/", the scp form (host:path) read as host/path.
std::string urlKey(std::string_view url) {
  std::string_view rest = url;
  if (std::size_t scheme = rest.find("://"); scheme != std::string_view::npos) rest = rest.substr(scheme + 3);
  if (std::size_t at = rest.find('@'); at != std::string_view::npos && at < rest.find('/')) rest = rest.substr(at + 1);
  std::string key = lower(rest);
  if (std::size_t colon = key.find(':'); colon != std::string::npos && colon < key.find('/')) {
    // host:path, or host:port/path.
    const std::size_t slash = key.find('/', colon);
    const std::string_view port = std::string_view(key).substr(colon + 1, slash - colon - 1);
    const bool numeric = !port.empty() && port.find_first_not_of("0123456789") == std::string_view::npos;
    key = numeric ? key.substr(0, colon) + key.substr(slash) : key.substr(0, colon) + "/" + key.substr(colon + 1);
  }
  while (key.ends_with('/')) key.pop_back();
  if (key.ends_with(".git")) key.resize(key.size() - 4);
  return key;
}

// git clone of the repository itself into a folder inside it, or of anything into its top
// folder: the CI's own checkout, made again. A clone of another repository into a
// subfolder is the build's (a test runner, a dependency).
bool clonesOwnCheckout(const CommandWords& sub, bool baseOutside, const CommandPlace& place) {
  constexpr std::string_view kValued[] = {"-b", "--branch", "-u", "--upload-pack", "--reference",
                                          "--reference-if-able", "--separate-git-dir", "--depth", "--shallow-since",
                                          "--shallow-exclude", "--config", "--template", "-j", "--jobs", "--filter",
                                          "--server-option", "--origin", "--bundle-uri"};
  std::vector<std::string_view> ops = commandOperands(sub, kValued);
  std::optional<std::string> into = cloneFolder(sub);
  if (ops.empty() || !into) return false;
  // $PWD is where the command runs.
  for (std::string_view pwd : {"$PWD", "${PWD}"}) {
    if (into->starts_with(pwd)) into = "." + into->substr(pwd.size());
  }
  const bool outside = baseOutside || outsideRepository(place.folder);
  if (outsideFrom(*into, outside)) return false;
  const bool intoTop = startsWithVariable(*into, checkoutFolderVariables()) ?
                           into->find('/') == std::string::npos || into->ends_with('/') :
                           !into->starts_with('$') && inFolder(place.folder, *into).empty();
  if (intoTop) return true;
  return isOwnRepositoryURL(ops[0], place.files != nullptr ? place.files->remoteURLs() : std::vector<std::string>{});
}

bool gitRowHolds(const CheckoutRow& row, const GitCall& call, const CommandPlace& place) {
  const CommandWords& sub = call.sub;
  switch (row.match) {
    case CheckoutMatch::Clone:
      return clonesOwnCheckout(sub, call.baseOutside, place);
    case CheckoutMatch::Always:
      return true;
    case CheckoutMatch::UnlessBare:
      return std::any_of(sub.begin() + 1, sub.end(), [&](const std::string& w) {
        return std::find(row.words.begin(), row.words.end(), w) == row.words.end();
      });
    case CheckoutMatch::UnlessFlag:
      return !anyFlagGiven(sub, row.words);
    case CheckoutMatch::WithFlag:
      return anyFlagGiven(sub, row.words);
    case CheckoutMatch::Operation:
      return startsWithOperation(commandOperands(sub, row.valued), row.words);
    case CheckoutMatch::UnlessOperation:
      return !startsWithOperation(commandOperands(sub, row.valued), row.words);
    case CheckoutMatch::Operands:
      return commandOperands(sub, row.valued).size() >= row.operands && !anyFlagGiven(sub, row.words);
    case CheckoutMatch::Config:
      return configWrites(sub);
    case CheckoutMatch::ForEach: {
      // git submodule [--quiet] foreach [--recursive] <command>: the command, as sh runs it.
      auto at = std::find(sub.begin() + 1, sub.end(), "foreach");
      if (at == sub.end() || !startsWithOperation(commandOperands(sub), row.words)) return false;
      ++at;
      while (at != sub.end() && at->starts_with('-')) ++at;
      std::vector<std::string> rest(at, sub.end());
      return !judgedCommands(join(rest, " "), checkoutJudge()).empty();
    }
    case CheckoutMatch::AnyOperand:
    case CheckoutMatch::Destination:
    case CheckoutMatch::InPlace:
      return false;
  }
  return false;
}

bool toolRowHolds(const CheckoutRow& row, const CommandWords& command) {
  switch (row.match) {
    case CheckoutMatch::AnyOperand: {
      std::vector<std::string_view> plain = plainWords(command);
      return std::any_of(plain.begin(), plain.end(), underGitDir);
    }
    case CheckoutMatch::Destination: {
      std::optional<std::string_view> to = copyDestination(command);
      return to && underGitDir(*to);
    }
    case CheckoutMatch::InPlace: {
      std::vector<std::string_view> plain = plainWords(command);
      return anyFlagGiven(command, row.words) && std::any_of(plain.begin(), plain.end(), underGitDir);
    }
    default:
      return false;
  }
}

constexpr std::string_view kSetsUpCheckout = "sets up or rewrites the repository as a CI clone does";

Verdict checkoutCommand(const CommandWords& words, const CommandPlace& place) {
  const std::string program = programName(words[0]);
  std::optional<GitCall> git;
  if (program == "git") {
    git = readGit(words);
    if (git->sub.empty()) return std::nullopt;
  }
  for (const CheckoutRow& row : checkoutRows()) {
    if (row.program != program) continue;
    bool hit = false;
    if (git) {
      if (row.command != git->sub[0]) continue;
      if (git->otherRepository && row.match != CheckoutMatch::Clone) continue;
      hit = gitRowHolds(row, *git, place);
    } else {
      hit = toolRowHolds(row, words);
    }
    if (hit) return kSetsUpCheckout;
  }
  return std::nullopt;
}

constexpr std::string_view kWritesGitDir = "writes into the repository's git folder";

}  // namespace

const CommandJudge& checkoutJudge() {
  static const CommandJudge judge{
      .command = checkoutCommand,
      .write = [](std::string_view target) -> Verdict {
        if (underGitDir(target)) return kWritesGitDir;
        return std::nullopt;
      },
  };
  return judge;
}

bool isCheckoutLine(std::string_view line) { return !judgedCommands(line, checkoutJudge()).empty(); }

bool isOwnRepositoryURL(std::string_view url, const std::vector<std::string>& remotes) {
  if (url == "." || url == "./" || startsWithVariable(url, std::array<std::string_view, 1>{"PWD"})) return true;
  for (std::string_view name : ownURLVariables()) {
    const std::string plain = "$" + std::string(name);
    const std::string braced = "${" + std::string(name) + "}";
    for (std::size_t at = url.find(plain); at != std::string_view::npos; at = url.find(plain, at + 1)) {
      if (at + plain.size() == url.size() || !isVariableNameChar(url[at + plain.size()])) return true;
    }
    if (url.find(braced) != std::string_view::npos) return true;
  }
  // A workflow expression that names it: ${{ github.repository }}.
  if (url.find("${{") != std::string_view::npos && url.find("github.repository") != std::string_view::npos) {
    return true;
  }
  const std::string key = urlKey(url);
  return std::any_of(remotes.begin(), remotes.end(), [&](const std::string& r) { return urlKey(r) == key; });
}

std::string checkoutWarning(std::string_view place, const std::vector<std::string>& commands) {
  return fmt::format("Stage '{}': \"{}\" sets up the repository as a CI clone does — the source runs it in its own "
                     "fresh clone; kept as a no-op (marked \"{}\")",
                     place, fmt::join(commands, "\", \""), trimSpace(kCheckoutMarker));
}

}  // namespace brisko::migrate
