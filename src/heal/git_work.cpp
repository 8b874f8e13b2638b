#include "heal/git_work.h"

#include <span>
#include <string_view>

#include <fmt/format.h>

#include "base/gotext.h"
#include "base/paths.h"
#include "heal/ai_tools.h"
#include "heal/options.h"

namespace brisko::heal {

namespace {

struct GitOption {
  std::string_view option;  // "-f" or "--force"
  std::string_view why;
};

struct GitRule {
  std::string_view subcommand;
  std::span<const GitOption> refused;
  // Its operands name what it puts over the developer's files: paths, or the branch or
  // commit it switches to. Each must be a file heal wrote.
  bool restores = false;
  // Options whose value may be the next word ("--source HEAD"), which is then no operand.
  std::span<const std::string_view> valueOptions;
};

constexpr std::string_view kDiscards = "discards uncommitted work";
constexpr std::string_view kNewBranch = "moves HEAD to a new branch";
constexpr std::string_view kDetaches = "detaches HEAD";
constexpr std::string_view kPathsFromFile = "reads its paths from a file";

constexpr GitOption kCheckoutRefused[] = {
    {"-f", kDiscards},       {"--force", kDiscards},   {"-b", kNewBranch},
    {"-B", "resets a branch and moves HEAD to it"},    {"--orphan", kNewBranch},
    {"-t", kNewBranch},      {"--track", kNewBranch},  {"-d", kDetaches},
    {"--detach", kDetaches}, {"--pathspec-from-file", kPathsFromFile},
};
constexpr GitOption kRestoreRefused[] = {{"--pathspec-from-file", kPathsFromFile}};
constexpr std::string_view kRestoreValues[] = {"-s", "--source"};
constexpr GitOption kMvRefused[] = {{"-f", "overwrites the file it moves onto"},
                                    {"--force", "overwrites the file it moves onto"}};
constexpr GitOption kDiffRefused[] = {{"--output", "overwrites the file it names"}};

constexpr GitRule kRules[] = {
    {.subcommand = "checkout", .refused = kCheckoutRefused, .restores = true},
    {.subcommand = "restore", .refused = kRestoreRefused, .restores = true, .valueOptions = kRestoreValues},
    {.subcommand = "mv", .refused = kMvRefused},
    {.subcommand = "diff", .refused = kDiffRefused},
};

const GitRule* ruleOf(std::string_view subcommand) {
  for (const GitRule& rule : kRules) {
    if (rule.subcommand == subcommand) return &rule;
  }
  return nullptr;
}

bool isShort(std::string_view option) { return option.size() == 2 && option[1] != '-'; }

// What a word of options says, as git's option reader takes it: behind two dashes one
// long name or a unique prefix of it, with its value after "="; behind one dash letters,
// each an option, until one that takes a value, which takes the rest of the word or, at
// its end, the next word.
struct OptionWord {
  std::optional<std::string_view> why;  // a refused option it holds
  bool valueFollows = false;            // the next word is an option's value
};

OptionWord readOptionWord(std::string_view word, const GitRule& rule) {
  OptionWord out;
  if (word.starts_with("--")) {
    for (const GitOption& o : rule.refused) {
      if (!isShort(o.option) && optionStandsFor(word, o.option, Abbreviation::Long)) {
        out.why = o.why;
        return out;
      }
    }
    if (word.find('=') == std::string_view::npos) {
      for (std::string_view v : rule.valueOptions) {
        if (!isShort(v) && optionStandsFor(word, v, Abbreviation::Long)) out.valueFollows = true;
      }
    }
    return out;
  }
  for (size_t i = 1; i < word.size(); ++i) {
    for (const GitOption& o : rule.refused) {
      if (isShort(o.option) && o.option[1] == word[i]) {
        out.why = o.why;
        return out;
      }
    }
    for (std::string_view v : rule.valueOptions) {
      if (isShort(v) && v[1] == word[i]) {
        out.valueFollows = i + 1 == word.size();
        return out;
      }
    }
  }
  return out;
}

// Whether an operand names, as git reads a pathspec, exactly one file heal wrote: no
// pattern, escape or magic (":(glob)", ":/"), which git would widen to other files.
bool namesWrittenFile(const std::string& folder, std::string_view operand, const std::set<std::string>& written) {
  if (operand.starts_with(folder + "/")) operand.remove_prefix(folder.size() + 1);
  if (operand.empty() || operand[0] == ':' || operand[0] == '/') return false;
  if (operand.find_first_of("*?[\\") != std::string_view::npos) return false;
  return written.contains(fs::cleanPath(operand));
}

}  // namespace

std::optional<std::string> gitDiscardsWork(const std::string& folder, const std::vector<std::string>& argv,
                                           size_t first, const std::set<std::string>& written) {
  if (first >= argv.size()) return std::nullopt;
  const GitRule* rule = ruleOf(argv[first]);
  if (!rule) return std::nullopt;
  bool options = true;
  for (size_t i = first + 1; i < argv.size(); ++i) {
    const std::string& word = argv[i];
    if (options && (word == "--" || word == "--end-of-options")) {
      options = false;
      continue;
    }
    // A lone "-" is an operand: checkout reads it as the branch checked out before.
    if (options && word.size() > 1 && word[0] == '-') {
      const OptionWord read = readOptionWord(word, *rule);
      if (read.why) return fmt::format("option {} of {} {}", gotext::quote(word), rule->subcommand, *read.why);
      if (read.valueFollows) ++i;
      continue;
    }
    if (rule->restores && !namesWrittenFile(folder, word, written)) {
      return fmt::format("{} restores only files heal wrote in this run, not {}", rule->subcommand,
                         gotext::quote(word));
    }
  }
  return std::nullopt;
}

}  // namespace brisko::heal
