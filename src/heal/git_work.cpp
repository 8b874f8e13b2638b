#include "heal/git_work.h"

#include <sys/stat.h>

#include <expected>
#include <set>
#include <span>
#include <string_view>

#include <fmt/format.h>

#include "base/git.h"
#include "base/gotext.h"
#include "base/paths.h"
#include "base/strings.h"
#include "heal/ai_tools.h"
#include "heal/file_work.h"
#include "heal/options.h"

namespace brisko::heal {

namespace {

// What follows an option the sub-command allows.
enum class Takes {
  Nothing,
  Value,     // attached ("-sHEAD", "--source=HEAD") or the next word
  Optional,  // attached only ("--stat=80", "-uno")
};

struct AllowedOption {
  std::string_view option;  // "-q" or "--quiet"
  Takes takes = Takes::Nothing;
};

struct RefusedOption {
  std::string_view option;  // "-f" or "--force"
  std::string_view why;
};

struct GitRule {
  std::string_view subcommand;
  // The options a fix may give it, whole: one not here is refused, so that an option a
  // later git adds never passes unread.
  std::span<const AllowedOption> allowed;
  // Options refused with their reason, also as a prefix git would expand ("--for").
  std::span<const RefusedOption> refused;
  // Its operands name what it puts over the developer's files (paths, or the branch or
  // commit it switches to) or into the index: each must be a file heal wrote, and the
  // refusal says what the sub-command does with them ("restores", "stages").
  std::string_view writtenOnly;
};

constexpr std::string_view kDiscards = "discards uncommitted work";
constexpr std::string_view kNewBranch = "moves HEAD to a new branch";
constexpr std::string_view kDetaches = "detaches HEAD";
constexpr std::string_view kPathsFromFile = "reads its paths from a file";

constexpr RefusedOption kCheckoutRefused[] = {
    {"-f", kDiscards},       {"--force", kDiscards},   {"-b", kNewBranch},
    {"-B", "resets a branch and moves HEAD to it"},    {"--orphan", kNewBranch},
    {"-t", kNewBranch},      {"--track", kNewBranch},  {"-d", kDetaches},
    {"--detach", kDetaches}, {"--pathspec-from-file", kPathsFromFile},
};
constexpr RefusedOption kRestoreRefused[] = {{"--pathspec-from-file", kPathsFromFile}};
constexpr std::string_view kWholeTree = "stages the whole tree";
constexpr RefusedOption kAddRefused[] = {{"-f", "stages an ignored file"},
                                         {"--force", "stages an ignored file"},
                                         {"-A", kWholeTree},
                                         {"--all", kWholeTree},
                                         {"-u", kWholeTree},
                                         {"--update", kWholeTree},
                                         {"--pathspec-from-file", kPathsFromFile}};
constexpr RefusedOption kMvRefused[] = {{"-f", "overwrites the file it moves onto"},
                                        {"--force", "overwrites the file it moves onto"}};
constexpr RefusedOption kDiffRefused[] = {{"--output", "overwrites the file it names"}};

// Putting a file back from the index or a commit, and reading conflicts; no patch mode
// (it asks), no submodules.
constexpr AllowedOption kCheckoutAllowed[] = {
    {"-q"},          {"--quiet"},    {"--progress"},  {"--no-progress"}, {"-m"},
    {"--merge"},     {"--conflict", Takes::Value},    {"--ours"},        {"--theirs"},
    {"-2"},          {"-3"},         {"--overlay"},   {"--no-overlay"},  {"--ignore-skip-worktree-bits"},
    {"--no-guess"},
};
constexpr AllowedOption kRestoreAllowed[] = {
    {"-s", Takes::Value}, {"--source", Takes::Value}, {"-S"},           {"--staged"},
    {"-W"},               {"--worktree"},             {"-q"},           {"--quiet"},
    {"--progress"},       {"--no-progress"},          {"-m"},           {"--merge"},
    {"--conflict", Takes::Value},                     {"--ours"},       {"--theirs"},
    {"--overlay"},        {"--no-overlay"},           {"--ignore-unmerged"},
    {"--ignore-skip-worktree-bits"},
};
// No editor or patch mode, no renormalizing of every tracked file, nothing that stages the
// whole tree.
constexpr AllowedOption kAddAllowed[] = {
    {"-n"},           {"--dry-run"},      {"-v"},          {"--verbose"},          {"--no-all"},
    {"--ignore-removal"},                 {"--no-ignore-removal"},                 {"-N"},
    {"--intent-to-add"},                  {"--refresh"},   {"--ignore-errors"},    {"--ignore-missing"},
    {"--chmod", Takes::Value},
};
constexpr AllowedOption kMvAllowed[] = {{"-k"}, {"-n"}, {"--dry-run"}, {"-v"}, {"--verbose"}};
constexpr AllowedOption kStatusAllowed[] = {
    {"-s"},           {"--short"},        {"-b"},
    {"--branch"},     {"--long"},         {"-v"},
    {"--verbose"},    {"-z"},             {"--porcelain", Takes::Optional},
    {"-u", Takes::Optional},              {"--untracked-files", Takes::Optional},
    {"--ignored", Takes::Optional},       {"--ignore-submodules", Takes::Optional},
    {"--show-stash"}, {"--ahead-behind"}, {"--no-ahead-behind"},
    {"--renames"},    {"--no-renames"},   {"--find-renames", Takes::Optional},
};
// No external diff program and no file written.
constexpr AllowedOption kDiffAllowed[] = {
    {"--stat", Takes::Optional},  {"--shortstat"},        {"--numstat"},
    {"--name-only"},              {"--name-status"},      {"--summary"},
    {"--cached"},                 {"--staged"},           {"-p"},
    {"-u"},                       {"--patch"},            {"--raw"},
    {"--no-color"},               {"--color", Takes::Optional}, {"-U", Takes::Value},
    {"--unified", Takes::Value},  {"--exit-code"},        {"--quiet"},
    {"--check"},                  {"-w"},                 {"--ignore-all-space"},
    {"-b"},                       {"--ignore-space-change"}, {"--ignore-blank-lines"},
    {"--no-ext-diff"},            {"--no-textconv"},      {"--diff-filter", Takes::Value},
    {"--word-diff", Takes::Optional}, {"-R"},             {"--no-renames"},
    {"-M", Takes::Optional},      {"--find-renames", Takes::Optional}, {"--relative", Takes::Optional},
    {"--minimal"},                {"--patience"},         {"--histogram"},
    {"--abbrev", Takes::Optional}, {"--full-index"},      {"--binary"},
    {"--no-prefix"},              {"-a"},                 {"--text"},
};

constexpr GitRule kRules[] = {
    {.subcommand = "add", .allowed = kAddAllowed, .refused = kAddRefused, .writtenOnly = "stages"},
    {.subcommand = "mv", .allowed = kMvAllowed, .refused = kMvRefused},
    {.subcommand = "restore", .allowed = kRestoreAllowed, .refused = kRestoreRefused, .writtenOnly = "restores"},
    {.subcommand = "checkout", .allowed = kCheckoutAllowed, .refused = kCheckoutRefused, .writtenOnly = "restores"},
    {.subcommand = "status", .allowed = kStatusAllowed},
    {.subcommand = "diff", .allowed = kDiffAllowed, .refused = kDiffRefused},
};

const GitRule* ruleOf(std::string_view subcommand) {
  for (const GitRule& rule : kRules) {
    if (rule.subcommand == subcommand) return &rule;
  }
  return nullptr;
}

// A git command's words as git's option reader takes them.
struct GitWords {
  std::vector<std::string> beforeDashDash;  // operands
  std::vector<std::string> afterDashDash;
  bool dashDash = false;
  std::set<std::string_view> options;  // the allowed options given, as the rule spells them
};

// Reads one word of options into words: behind two dashes one long name, with its value
// after "="; behind one dash letters, each an option, until one that takes a value, which
// takes the rest of the word or, at its end, the next word. Why the word is refused, or
// nothing; `valueFollows` when the next word is its value.
std::optional<std::string> readOptionWord(std::string_view word, const GitRule& rule, GitWords& words,
                                          bool& valueFollows) {
  auto refusal = [&](std::string_view why) {
    return fmt::format("option {} of {} {}", gotext::quote(word), rule.subcommand, why);
  };
  const std::string notAllowed = "is not allowed in a fix";
  if (word.starts_with("--")) {
    for (const RefusedOption& o : rule.refused) {
      if (!shortOption(o.option) && optionStandsFor(word, o.option, Abbreviation::Long)) return refusal(o.why);
    }
    const size_t eq = word.find('=');
    for (const AllowedOption& a : rule.allowed) {
      if (shortOption(a.option) || a.option != word.substr(0, eq)) continue;
      if (eq != std::string_view::npos && a.takes == Takes::Nothing) return refusal(notAllowed);
      valueFollows = eq == std::string_view::npos && a.takes == Takes::Value;
      words.options.insert(a.option);
      return std::nullopt;
    }
    return refusal(notAllowed);
  }
  for (size_t i = 1; i < word.size(); ++i) {
    for (const RefusedOption& o : rule.refused) {
      if (shortOption(o.option) && o.option[1] == word[i]) return refusal(o.why);
    }
    const AllowedOption* allowed = nullptr;
    for (const AllowedOption& a : rule.allowed) {
      if (shortOption(a.option) && a.option[1] == word[i]) allowed = &a;
    }
    if (allowed == nullptr) return refusal(notAllowed);
    words.options.insert(allowed->option);
    if (allowed->takes == Takes::Nothing) continue;
    valueFollows = allowed->takes == Takes::Value && i + 1 == word.size();
    break;
  }
  return std::nullopt;
}

// The words of argv[first + 1...], or why an option among them is refused.
std::expected<GitWords, std::string> readGitWords(const std::vector<std::string>& argv, size_t first,
                                                  const GitRule& rule) {
  GitWords words;
  bool options = true;
  for (size_t i = first + 1; i < argv.size(); ++i) {
    const std::string& word = argv[i];
    // The first "--" parts revisions from paths, also after "--end-of-options".
    if (!words.dashDash && word == "--") {
      words.dashDash = true;
      options = false;
      continue;
    }
    if (options && word == "--end-of-options") {
      options = false;
      continue;
    }
    // A lone "-" is an operand: checkout reads it as the branch checked out before.
    if (options && word.size() > 1 && word[0] == '-') {
      bool valueFollows = false;
      if (auto why = readOptionWord(word, rule, words, valueFollows)) return std::unexpected(std::move(*why));
      if (valueFollows) ++i;
      continue;
    }
    (words.dashDash ? words.afterDashDash : words.beforeDashDash).push_back(word);
  }
  return words;
}

// Whether an operand names, as git reads a pathspec, exactly one file heal wrote: no
// pattern, escape or magic (":(glob)", ":/"), which git would widen to other files.
bool namesWrittenFile(const std::string& folder, std::string_view operand, const WrittenFiles& written) {
  if (operand.starts_with(folder + "/")) operand.remove_prefix(folder.size() + 1);
  if (operand.empty() || operand[0] == ':' || operand[0] == '/') return false;
  if (operand.find_first_of("*?[\\") != std::string_view::npos) return false;
  return written.contains(fs::cleanPath(operand));
}

// Whether git reads a word as a revision: "-" (the branch checked out before), a merge
// base ("a...b"), or any name `git rev-parse --verify` resolves.
bool readsAsRevision(const std::string& folder, const std::string& word) {
  if (word == "-" || word.find("...") != std::string::npos) return true;
  return git::gitGuardedOutput({"rev-parse", "--verify", "-q", "--end-of-options", word}, folder).has_value();
}

// checkout reads the word before a "--" as the branch or commit it takes files from or
// switches to; without "--" it reads its first word so when git can, and a lone word
// that is no file as a branch to make from a remote one.
std::optional<std::string> checkoutReadsARevision(const std::string& folder, const GitWords& words) {
  if (words.beforeDashDash.empty()) return std::nullopt;
  const std::string& word = words.beforeDashDash.front();
  if (words.dashDash) return fmt::format("checkout reads {} before \"--\" as a branch or commit", gotext::quote(word));
  for (const std::string& w : words.beforeDashDash) {
    if (readsAsRevision(folder, w)) {
      return fmt::format("checkout reads {} as a branch or commit: a file goes after \"--\"", gotext::quote(w));
    }
  }
  struct stat st {};
  const std::string path = fs::joinPath(folder, relativeInFolder(folder, word));
  if (words.beforeDashDash.size() == 1 && ::lstat(path.c_str(), &st) != 0) {
    return fmt::format("checkout reads {}, which is no file, as a branch to make: a file goes after \"--\"",
                       gotext::quote(word));
  }
  return std::nullopt;
}

// restore --staged (-S) puts HEAD's version, or another, over the index entry.
std::optional<std::string> restoreDropsStaged(const std::string& folder, const GitWords& words,
                                              const HealRecord& record) {
  if (!words.options.contains("-S") && !words.options.contains("--staged")) return std::nullopt;
  const DeveloperWork work = readDeveloperWork(folder);
  for (const auto* list : {&words.beforeDashDash, &words.afterDashDash}) {
    for (const std::string& operand : *list) {
      if (developersIndexEntry(record, work, relativeInFolder(folder, operand))) {
        return fmt::format("restore --staged would drop the version of {} the developer staged",
                           gotext::quote(operand));
      }
    }
  }
  return std::nullopt;
}

// add puts the working file over the index entry: refused over an entry the developer
// staged with another version than the working file (or any, with --chmod, which changes
// the entry's mode). Which paths the command's pathspecs reach is git's own answer; with
// none, every entry counts as reached.
std::optional<std::string> addReplacesStaged(const std::string& folder, const GitWords& words,
                                             const HealRecord& record) {
  const DeveloperWork work = readDeveloperWork(folder);
  const bool modes = words.options.contains("--chmod");
  std::vector<std::string> atRisk;  // relative to the repository's top
  for (const auto& [path, entry] : work.paths) {
    if ((entry.changed || modes) && developersEntry(record, path, entry)) atRisk.push_back(path);
  }
  if (atRisk.empty()) return std::nullopt;
  std::vector<std::string> pathspecs = words.beforeDashDash;
  pathspecs.insert(pathspecs.end(), words.afterDashDash.begin(), words.afterDashDash.end());
  std::optional<std::set<std::string>> reached;  // all when unset
  if (!pathspecs.empty()) {
    std::vector<std::string> args = {"ls-files", "-z", "--full-name", "--cached", "--others", "--exclude-standard",
                                     "--"};
    args.insert(args.end(), pathspecs.begin(), pathspecs.end());
    // Where git cannot tell, every entry counts as reached.
    if (auto out = git::gitGuardedOutput(args, folder)) {
      reached.emplace();
      for (std::string& name : split(*out, '\0')) reached->insert(std::move(name));
    }
  }
  for (const std::string& path : atRisk) {
    if (reached && !reached->contains(path)) continue;
    const std::string shown = path.starts_with(work.prefix) ? path.substr(work.prefix.size()) : ":/" + path;
    return fmt::format("add would replace the version of {} the developer staged", gotext::quote(shown));
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> gitDiscardsWork(const std::string& folder, const std::vector<std::string>& argv,
                                           size_t first, const HealRecord& record) {
  if (first >= argv.size()) return std::nullopt;
  const GitRule* rule = ruleOf(argv[first]);
  if (!rule) return fmt::format("{} has no rules for a fix", gotext::quote(argv[first]));
  auto words = readGitWords(argv, first, *rule);
  if (!words) return std::move(words.error());
  if (!rule->writtenOnly.empty()) {
    for (const auto* list : {&words->beforeDashDash, &words->afterDashDash}) {
      for (const std::string& operand : *list) {
        if (!namesWrittenFile(folder, operand, record.written)) {
          return fmt::format("{} {} only files heal wrote in this run, not {}", rule->subcommand, rule->writtenOnly,
                             gotext::quote(operand));
        }
      }
    }
  }
  if (rule->subcommand == "checkout") return checkoutReadsARevision(folder, *words);
  if (rule->subcommand == "restore") return restoreDropsStaged(folder, *words, record);
  if (rule->subcommand == "add") return addReplacesStaged(folder, *words, record);
  return std::nullopt;
}

}  // namespace brisko::heal
