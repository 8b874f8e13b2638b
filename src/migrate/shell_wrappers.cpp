/*
 * Finds the command a wrapper program runs, reading its words the way its row in wrapperRows()
 * describes them. lookThrough picks the row with wrapperRow, which matches the program name and
 * its sub-command words through pastSubCommand. It then hands the words to the reader for
 * row->inner and sets the chosen row on whatever that reader returns. Every reader walks options
 * through pastOptions, whose callback can stop the walk by returning false. programPastRoot and
 * teeFiles use the same walk to step over root runners and tee's options.
 */
#include "migrate/shell_wrappers.h"

#include <algorithm>
#include <map>

#include "base/strings.h"
#include "migrate/shell_scan.h"

namespace brisko::migrate {

namespace {

// Returns the first entry with exactly that name, or null for an option the row does not list.
const WrapperOption* optionNamed(std::span<const WrapperOption> options, std::string_view name) {
  auto it = std::find_if(options.begin(), options.end(), [&](const WrapperOption& o) { return o.name == name; });
  return it == options.end() ? nullptr : &*it;
}

// An unlisted option (known is null) never has a role.
bool hasRole(const OptionWord& option, OptionRole role) {
  return option.known != nullptr && option.known->role == role;
}

// The index after the row's sub-command, from `from`, when the words name it there (after
// any options of the program's own); nothing when they do not.
std::optional<std::size_t> pastSubCommand(const WrapperRow& row, const CommandWords& w, std::size_t from) {
  // Each blank-separated part of row.command must come next, after options read with none listed
  // and not grouped, so none takes a value. For "uv tool run" and uv --quiet tool run ruff from 1:
  // --quiet is skipped to 2, "tool" gives 3, "run" gives 4. With no parts, `from` comes back
  // unchanged.
  for (const std::string& part : fields(row.command)) {
    from = pastOptions(w, from, {}, false);
    if (from >= w.size() || w[from] != part) return std::nullopt;
    ++from;
  }
  return from;
}

// The tool a package is run as: "vercel@latest" is vercel, "@scope/pkg@1" is pkg,
// "black==23.1" and "ruff@0.3" are black and ruff.
std::string toolOfPackage(std::string_view package, PackageNames names) {
  if (names == PackageNames::Npm) {
    // The scope runs up to the first "/". Then the version starts at the first "@" that is not the
    // word's first character: "@scope/pkg@1" becomes "pkg@1", then "pkg".
    if (package.starts_with('@')) {
      if (std::size_t slash = package.find('/'); slash != std::string_view::npos) package.remove_prefix(slash + 1);
    }
    if (std::size_t at = package.find('@'); at != std::string_view::npos && at > 0) package = package.substr(0, at);
  } else {
    // The cut is at the first version, extra, marker or blank character: "black==23.1" is cut at
    // 5, giving "black". A word that begins with such a character stays whole (cut > 0).
    if (std::size_t cut = package.find_first_of("=<>!~[;@ "); cut != std::string_view::npos && cut > 0) {
      package = package.substr(0, cut);
    }
  }
  return std::string(package);
}

// A fetching runner from the word after its sub-command: the package's tool with its
// words, or a script.
std::optional<WrappedCommand> fetchedCommand(const WrapperRow& row, const CommandWords& w, std::size_t i) {
  bool named = false;
  bool shell = false;
  bool scriptless = false;  // a script option without its script
  std::optional<std::string> script;
  // A Script option stops the walk; scriptless records that it had no value, which happens when it
  // is the last word.
  i = pastOptions(w, i, row.options, row.grouped, [&](const OptionWord& o) {
    if (hasRole(o, OptionRole::Script)) {
      script = o.value;
      scriptless = !o.value;
      return false;
    }
    shell = shell || hasRole(o, OptionRole::Shell);
    named = named || hasRole(o, OptionRole::Package);
    return true;
  });
  if (script) return WrappedCommand{.kind = WrappedCommand::Kind::Script, .script = std::move(*script)};
  if (scriptless || i >= w.size()) return std::nullopt;
  CommandWords tool(w.begin() + static_cast<std::ptrdiff_t>(i), w.end());
  // With a Shell option, the words left are rejoined with single blanks into one script.
  if (shell) return WrappedCommand{.kind = WrappedCommand::Kind::Script, .script = join(tool, " ")};
  // A Package option already named the package, so the first word is the tool as written.
  if (!named) tool[0] = toolOfPackage(tool[0], row.names);
  return WrappedCommand{.kind = WrappedCommand::Kind::Words, .words = std::move(tool)};
}

// What git runs for an alias its command line defines (git -c alias.NAME=VALUE ... NAME
// args): git's words with the alias's words in place of its name, or the shell command of
// a "!" alias with the arguments after it. git's names are read without regard to case.
std::optional<WrappedCommand> gitAlias(const WrapperRow& row, const CommandWords& w, std::size_t from) {
  // Keys are lowercased and std::less<> allows lookup by view. A later -c for the same name
  // replaces an earlier one.
  std::map<std::string, std::string, std::less<>> aliases;
  const std::size_t sub = pastOptions(w, from, row.options, row.grouped, [&](const OptionWord& o) {
    if (!hasRole(o, OptionRole::Setting) || !o.value) return true;
    const std::string_view setting = *o.value;
    const std::size_t eq = setting.find('=');
    // "alias.P=push" gives the key "p" and the value "push". "alias=x" fails the six-character
    // prefix test.
    if (eq != std::string_view::npos && lower(setting.substr(0, 6)) == "alias.") {
      aliases[lower(setting.substr(6, eq - 6))] = std::string(setting.substr(eq + 1));
    }
    return true;
  });
  if (sub >= w.size()) return std::nullopt;
  auto it = aliases.find(lower(w[sub]));
  // An alias with an empty value gives nothing.
  if (it == aliases.end() || it->second.empty()) return std::nullopt;
  const CommandWords rest(w.begin() + static_cast<std::ptrdiff_t>(sub) + 1, w.end());
  if (it->second.starts_with('!')) {
    // For a "!" alias, each argument after the name is quoted and appended to the shell command.
    std::string script = it->second.substr(1);
    for (const std::string& arg : rest) script += " " + shellQuote(arg);
    return WrappedCommand{.kind = WrappedCommand::Kind::Script, .script = std::move(script)};
  }
  // from - 1 is git's own word, so git and its options up to the alias name are kept. git -c
  // alias.p=push p origin becomes git -c alias.p=push push origin.
  WrappedCommand out{.kind = WrappedCommand::Kind::Words,
                     .words = CommandWords(w.begin() + static_cast<std::ptrdiff_t>(from) - 1,
                                           w.begin() + static_cast<std::ptrdiff_t>(sub))};
  // git splits the value as the shell splits words, quotes and all.
  const ShellScan value = scanShell(it->second);
  // Only the first command the value scans to is used; a value with none gives nothing.
  if (value.commands.empty()) return std::nullopt;
  for (const ShellWord& word : value.commands.front().words) out.words.push_back(word.text);
  out.words.insert(out.words.end(), rest.begin(), rest.end());
  return out;
}

// env: its options and NAME=value words in any order, then the command; -S splits its
// value into the words that come first.
WrappedCommand envCommand(const WrapperRow& row, const CommandWords& w, std::size_t i) {
  std::vector<std::string> given;
  std::optional<WrappedCommand> split;
  for (;;) {
    // The words of -S's value come first, then every word after the word holding that value. With
    // the value in the option's own word, that is every word after the option.
    i = pastOptions(w, i, row.options, row.grouped, [&](const OptionWord& o) {
      if (!hasRole(o, OptionRole::Split) || !o.value) return true;
      CommandWords words = fields(*o.value);
      words.insert(words.end(), w.begin() + static_cast<std::ptrdiff_t>(o.valueAt) + 1, w.end());
      split = WrappedCommand{.kind = WrappedCommand::Kind::Words, .words = std::move(words)};
      return false;
    });
    if (split) {
      split->given = std::move(given);
      return std::move(*split);
    }
    // The loop ends at the first word after options that is neither "-" nor NAME=value. "-" is
    // stepped over without being recorded in `given`.
    if (i >= w.size() || (w[i] != "-" && !isAssignment(w[i]))) break;
    if (w[i] != "-") given.push_back(w[i]);
    ++i;
  }
  return WrappedCommand{.kind = WrappedCommand::Kind::InPlace, .at = i, .given = std::move(given)};
}

// su: the command of its script option, which may follow its user ("su - ci -c 'make'").
WrappedCommand scriptOptionCommand(const WrapperRow& row, const CommandWords& w, std::size_t i) {
  std::optional<std::size_t> command;
  bool found = false;
  // Options are read, a non-option word is stepped over as an operand, and options are read again.
  // For "su - ci -c make": "-" and then "ci" are passed, and -c's value at word 4 becomes the
  // script.
  while (i < w.size() && !found) {
    i = pastOptions(w, i, row.options, row.grouped, [&](const OptionWord& o) {
      if (!hasRole(o, OptionRole::Script)) return true;
      found = true;
      // Only a script in a word of its own: the words before it can then be taken out.
      if (o.value && o.valueAt > o.at) command = o.valueAt;
      return false;
    });
    if (!found && i < w.size()) ++i;  // an operand: the user, or "-"
  }
  if (!command) return WrappedCommand{.kind = WrappedCommand::Kind::Itself};
  return WrappedCommand{.kind = WrappedCommand::Kind::Script, .at = *command, .script = w[*command]};
}

}  // namespace

// Only Asks, ReplaceBraces and Shell are plain flags; ReplaceBraces may still carry a value after
// "=".
bool takesValue(OptionRole role) {
  switch (role) {
    case OptionRole::Asks:
    case OptionRole::ReplaceBraces:
    case OptionRole::Shell:
      return false;
    default:
      return true;
  }
}

std::size_t pastOptions(const CommandWords& words, std::size_t i, std::span<const WrapperOption> options,
                        bool grouped, const std::function<bool(const OptionWord&)>& each) {
  // The value of a valued option whose word ends at it: the next word.
  auto nextWord = [&](OptionWord& o) {
    // When the option is the last word it has no value, and valueAt stays at the option's word.
    if (i >= words.size()) return;
    o.value = words[i];
    o.valueAt = i++;
  };
  while (i < words.size()) {
    const std::string& w = words[i];
    // "-" alone or a word without a leading "-" ends the options, and its index is returned.
    if (w.size() < 2 || w[0] != '-') return i;
    if (w == "--") return i + 1;
    const std::size_t at = i++;
    if (w.starts_with("--") || !grouped) {
      // Only "--" words split at "="; an ungrouped "-o=x" is one option named "-o=x".
      const std::size_t eq = w.starts_with("--") ? w.find('=') : std::string::npos;
      OptionWord o{.name = w.substr(0, eq), .at = at, .valueAt = at};
      o.known = optionNamed(options, o.name);
      if (eq != std::string::npos) {
        o.value = w.substr(eq + 1);
      } else if (o.known != nullptr && takesValue(o.known->role)) {
        nextWord(o);
      }
      if (each && !each(o)) return i;
      continue;
    }
    // In a group, the first letter that takes a value takes the rest of the word (-uroot) or else
    // the next word, and the walk leaves the word there. With -u valued, "-Eu user" shows -E, then
    // -u with "user", and i moves past "user".
    for (std::size_t k = 1; k < w.size(); ++k) {
      OptionWord o{.name = {'-', w[k]}, .at = at, .valueAt = at};
      o.known = optionNamed(options, o.name);
      const bool valued = o.known != nullptr && takesValue(o.known->role);
      if (valued && k + 1 < w.size()) {
        o.value = w.substr(k + 1);
      } else if (valued) {
        nextWord(o);
      }
      // When `each` ends the walk, i is already past the option and any value in the next word.
      if (each && !each(o)) return i;
      if (valued) break;
    }
  }
  return i;
}

std::vector<std::size_t> teeFiles(const CommandWords& w, std::size_t p) {
  std::vector<std::size_t> out;
  for (std::size_t i = p + 1; i < w.size();) {
    const std::size_t next = pastOptions(w, i, {}, true);
    // When the walk passed "--", every word after it is a file. A "--" among the files is only
    // seen when tee reads it as its own options' end.
    if (next > i && w[next - 1] == "--") {
      for (std::size_t j = next; j < w.size(); ++j) out.push_back(j);
      break;
    }
    if (next >= w.size()) break;
    out.push_back(next);
    i = next + 1;
  }
  return out;
}

const WrapperRow* wrapperRow(std::string_view program, const CommandWords& words, std::size_t from) {
  // The first matching row in table order wins, so a row with an empty sub-command matches any
  // words of its program.
  for (const WrapperRow& row : wrapperRows()) {
    if (row.program == program && pastSubCommand(row, words, from)) return &row;
  }
  return nullptr;
}

std::optional<WrappedCommand> lookThrough(std::string_view program, const CommandWords& w, std::size_t from) {
  using Kind = WrappedCommand::Kind;
  const WrapperRow* row = wrapperRow(program, w, from);
  if (row == nullptr) return std::nullopt;
  // This cannot be empty, since wrapperRow matched the same row at the same `from`.
  const std::size_t i = *pastSubCommand(*row, w, from);
  std::optional<WrappedCommand> out;
  switch (row->inner) {
    case InnerStart::AfterOptions: {
      bool asks = false;
      // The walk stops at the first Asks option, so asks is true only when one was found.
      const std::size_t at = pastOptions(w, i, row->options, row->grouped, [&](const OptionWord& o) {
        asks = hasRole(o, OptionRole::Asks);
        return !asks;
      });
      if (asks) {
        out = WrappedCommand{.kind = Kind::Nothing};
      } else if (row->root && at >= w.size()) {
        out = WrappedCommand{.kind = Kind::Itself};
      } else {
        out = WrappedCommand{.kind = Kind::InPlace, .at = at};
      }
      break;
    }
    case InnerStart::AfterOperand:
      out = WrappedCommand{.kind = Kind::InPlace,
                           .at = std::min(pastOptions(w, i, row->options, row->grouped) + 1, w.size())};
      break;
    case InnerStart::AfterAssignments:
      out = envCommand(*row, w, i);
      break;
    case InnerStart::FedWords: {
      std::optional<std::string> replace;
      std::optional<std::string> file;
      const std::size_t at = pastOptions(w, i, row->options, row->grouped, [&](const OptionWord& o) {
        if (hasRole(o, OptionRole::Replace) && o.value) replace = o.value;
        if (hasRole(o, OptionRole::ReplaceBraces)) replace = o.value.value_or("{}");
        if (hasRole(o, OptionRole::InputFile) && o.value) file = o.value;
        return true;
      });
      out = WrappedCommand{.kind = Kind::Fed, .at = at, .replace = std::move(replace), .file = std::move(file)};
      break;
    }
    case InnerStart::ScriptOption:
      out = scriptOptionCommand(*row, w, i);
      break;
    case InnerStart::Module: {
      out = WrappedCommand{.kind = Kind::Itself};
      pastOptions(w, i, row->options, row->grouped, [&](const OptionWord& o) {
        if (hasRole(o, OptionRole::Code)) return false;
        // A Code option stops the walk, leaving Itself. A Module value counts only in its own
        // word, so python -m pip install gives pip install, while -mpip leaves Itself.
        if (!hasRole(o, OptionRole::Module) || !o.value || o.valueAt == o.at) return true;
        out = WrappedCommand{.kind = Kind::Words,
                             .words = CommandWords(w.begin() + static_cast<std::ptrdiff_t>(o.valueAt), w.end())};
        return false;
      });
      break;
    }
    case InnerStart::Package:
      out = fetchedCommand(*row, w, i);
      break;
    case InnerStart::Tool: {
      // Words after the sub-command are passed on, with one leading "--" dropped.
      const std::size_t at = i < w.size() && w[i] == "--" ? i + 1 : i;  // minikube kubectl -- apply
      CommandWords tool = {std::string(row->tool)};
      tool.insert(tool.end(), w.begin() + static_cast<std::ptrdiff_t>(at), w.end());
      out = WrappedCommand{.kind = Kind::Words, .words = std::move(tool)};
      break;
    }
    case InnerStart::Alias:
      out = gitAlias(*row, w, i);
      break;
  }
  if (out) out->row = row;
  return out;
}

// Stops at the first program that is not a root runner reading a command after its options. For
// sudo -u ci doas make, it steps past sudo's options to doas and then to make.
std::size_t programPastRoot(const CommandWords& words) {
  std::size_t p = programIndex(words);
  while (p < words.size()) {
    const WrapperRow* row = wrapperRow(programName(words[p]), words, p + 1);
    if (row == nullptr || !row->root || row->inner != InnerStart::AfterOptions) break;
    p = pastOptions(words, p + 1, row->options, row->grouped);
  }
  return p;
}

}  // namespace brisko::migrate
