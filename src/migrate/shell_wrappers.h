// The programs the walker looks through to the command they run: one row each (program
// and sub-command), with the options that take a value or mean something to the walker,
// and where the command they run starts. A new wrapper is a row of wrapperRows()
// (shell_wrappers_table.cpp); every row's options are read by one function, pastOptions.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "migrate/shell_words.h"

namespace brisko::migrate {

// Where the command a wrapper runs starts, and what it is.
enum class InnerStart {
  AfterOptions,      // the first word after its options (nice, setsid, sudo ...)
  AfterOperand,      // the word after its options and one operand (timeout DURATION)
  AfterAssignments,  // after its options and the NAME=value words it gives the command,
                     // read in any order, "-" (an empty environment) among them (env)
  FedWords,          // after its options, with the words its standard input gives (xargs)
  ScriptOption,      // the value of a Script option, a shell's script; the options may
                     // follow an operand (su [user] -c ...)
  Module,            // the value of its Module option, run as a program (python -m)
  Package,           // its first operand names a package, whose tool runs with the words
                     // after it (npx vercel@1 deploy is vercel deploy)
  Tool,              // the row's tool, with the words after the sub-command ("--" left
                     // out): k3s kubectl apply is kubectl apply
  Alias,             // an alias a Setting option defines, in place of the sub-command's
                     // name (git -c alias.p=push p is git push; a "!" alias a script)
};

// What an option means to its row.
enum class OptionRole {
  Value,         // it takes a value (the next word, one after "=", or in a group the rest)
  Asks,          // with it the program only asks and runs nothing (command -v)
  Code,          // its value is the program's own code: no command is looked through (python -c)
  Split,         // its value is split into the words that come first (env -S)
  Replace,       // its value stands for each word of the input (xargs -I)
  ReplaceBraces, // as Replace, with "{}" unless a value follows "=" (xargs -i, --replace)
  InputFile,     // its value is the file the input is read from (xargs -a)
  Script,        // its value is a shell's script (su -c, npx -c)
  Shell,         // the words after the options are a shell's script (pnpm dlx -c)
  Package,       // its value names the package: the tool is named as given (npx -p)
  Module,        // its value is the module the interpreter runs as a program (python -m)
  Setting,       // its value sets a configuration, an alias among them (git -c)
};

// Whether an option of the role takes a value.
bool takesValue(OptionRole role);

struct WrapperOption {
  std::string_view name;  // "-u", "--user"
  OptionRole role = OptionRole::Value;
};

// How a fetching runner names the tool of a package: npm's "@scope/tool@1" or Python's
// "tool==1", "tool[extra]".
enum class PackageNames { None, Npm, Python };

struct WrapperRow {
  std::string_view program;  // as programName gives it
  // The sub-command words that run the command (npm exec, uv tool run, k3s kubectl), after
  // any options of the program's own; "" for none.
  std::string_view command;
  InnerStart inner;
  // The options that take a value or have a role; any other word that begins with "-" is
  // an option without a value.
  std::span<const WrapperOption> options = {};
  // Its short options may be grouped in one word as getopt reads them (-Eu user is -E -u
  // user); a group's first option that takes a value takes the rest of the word, or the
  // next word.
  bool grouped = false;
  // It runs the command as root (sudo, doas, su): what it runs is judged, and in a
  // script's own commands runs without it; one without a command opens a root shell and
  // is judged as it stands.
  bool root = false;
  std::string_view tool = {};              // Tool: the program it runs
  PackageNames names = PackageNames::None;  // Package: how a package names its tool
};
std::span<const WrapperRow> wrapperRows();

// One option of a wrapper's words, as pastOptions reads it.
struct OptionWord {
  std::string name;                       // "-u", "--user" (up to "=")
  const WrapperOption* known = nullptr;   // the row's entry; null for an option it does not list
  std::optional<std::string> value;       // for one that takes a value, when it has one
  std::size_t at = 0;                     // the word it stands in
  std::size_t valueAt = 0;                // the word its value stands in (at, when in the same word)
};

// Reads the options of a wrapper's words from i to the first word that is not one: a word
// that begins with "-" is an option ("-" alone is not), "--" ends them and is passed. An
// option of `options` that takes a value takes the next word, or what follows "=" in a
// long option; with `grouped`, a short option word is a group of one-letter options.
// Each option is shown to `each`, which may end the walk there by returning false.
// Returns the index of the first word after the options (past "--"), or where `each`
// ended the walk, of the word after the option and its value. Never past words.size().
std::size_t pastOptions(const CommandWords& words, std::size_t i, std::span<const WrapperOption> options,
                        bool grouped, const std::function<bool(const OptionWord&)>& each = {});

// The indexes of tee's file operands among a command's words (tee at p): its options are
// read as tee reads them, before and between its files, up to "--"; none takes a separate
// value.
std::vector<std::size_t> teeFiles(const CommandWords& w, std::size_t p);

// The row of the program whose words follow at `from` (the word after the program), when
// it is a wrapper there: its sub-command, if it has one, is there.
const WrapperRow* wrapperRow(std::string_view program, const CommandWords& words, std::size_t from);

// What a wrapper runs, as its row reads its words.
struct WrappedCommand {
  enum class Kind {
    InPlace,  // the command from word `at` of the same words (timeout 60 make)
    Words,    // the command `words` (k3s kubectl apply: kubectl apply)
    Script,   // the shell script `script` (npx -c '...'; su -c '...' from word `at`)
    Fed,      // the command from word `at`, with the words its input gives (xargs)
    Nothing,  // no command (command -v x only asks)
    Itself,   // none it can read: the wrapper is judged as it stands (python -c, sudo -s)
  };
  Kind kind = Kind::Itself;
  const WrapperRow* row = nullptr;
  std::size_t at = 0;
  CommandWords words;
  std::string script;
  std::vector<std::string> given;      // the variables it gives the command (env NAME=value)
  std::optional<std::string> replace;  // Fed: what stands for each word of the input
  std::optional<std::string> file;     // Fed: the file its input is read from (xargs -a)
};

// What the program (words[from - 1], known by `program`) runs, when it is a wrapper;
// nothing when it is none, or not used as one (npm ci, git push).
std::optional<WrappedCommand> lookThrough(std::string_view program, const CommandWords& words, std::size_t from);

// The index of the program a command's words run, past reserved words, assignments and
// the root runners (sudo, doas) before it.
std::size_t programPastRoot(const CommandWords& words);

}  // namespace brisko::migrate
