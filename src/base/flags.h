// Argument readers shared by every command: the flag-table check with its nearest-flag
// suggestion, the whole-argument readers, and a single-dash flag parser for the commands
// that read their options that way.
#pragma once

#include <chrono>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace brisko {

using Args = std::vector<std::string>;

// One row of a command's flag table, read by the flag check and by the help page.
struct flagSpec {
  std::string name;                  // main form with its dashes, e.g. "--dry-run"
  std::vector<std::string> aliases;  // other forms, e.g. "-n"
  bool takesValue = false;
  std::string help;       // its line on the help page; "" keeps the flag off the page
  std::string valueName;  // shown after the forms on the help page, e.g. "<name>"
  std::string label;      // replaces the forms on the help page (flags described together)
  int order = 0;          // place on the help page; equal places keep the table's order
};

// The row whose name or alias is the word, or nullptr.
const flagSpec* findFlag(const std::vector<flagSpec>& specs, std::string_view word);

// The help page's rows of a flag table: (forms, help) of each flag with help text, in page
// order. The forms are the label, or the name, the aliases and the value name:
// "--stage, -s <name>".
std::vector<std::pair<std::string, std::string>> flagHelpRows(const std::vector<flagSpec>& specs);

// True when any argument, lower-cased, is "-h", "help" or "--help".
bool wantsHelp(const Args& args);

// True when some argument is one of the flag words, or "<word>=<value>" with a value
// other than the boolean "off" spellings "0", "f", "F", "false", "FALSE" and "False"
// (so "--dry-run=true" counts and "--dry-run=False" does not).
bool hasFlag(const Args& args, std::initializer_list<std::string_view> names);

// The argument after the first occurrence of one of the names that has an argument after
// it, or the value of the first "<name>=<value>" form, whichever comes first; "" otherwise.
std::string flagValue(const Args& args, std::initializer_list<std::string_view> names);

// The flags of an argument list that passed its table's check, read by a flag's main
// name: the row's aliases answer too, so a handler spells each flag once, in its table.
// has and value read the arguments as hasFlag and flagValue do.
class Flags {
 public:
  Flags() = default;
  Flags(Args args, const std::vector<flagSpec>& specs);

  bool has(std::string_view name) const;
  std::string value(std::string_view name) const;

 private:
  // The row's forms, main name first; a name outside the table reads as itself.
  std::vector<std::string_view> forms(std::string_view name) const;

  Args args_;
  std::vector<std::vector<std::string>> rows_;
};

// Checks the flags among args against the table; the first unknown flag is an error that
// names the nearest known flag (edit distance 3 or less) and lists all flags. On success,
// the flags for reading.
Result<Flags> validateFlags(std::string_view command, const Args& args, const std::vector<flagSpec>& specs);
Error unknownFlagError(std::string_view command, std::string_view flag, const std::vector<std::string>& known);
std::string nearestFlag(std::string_view flag, const std::vector<std::string>& known);
int levenshtein(std::string_view a, std::string_view b);

// A flag parser of the usual single-dash kind: "-name" or "--name", the value as the next
// argument or after "="; parsing stops at the first non-flag argument or after "--".
// "-h"/"-help" (when not defined) print the flag list headed "Usage of <set>:" to standard
// error and fail with "flag: help requested".
class FlagSet {
 public:
  explicit FlagSet(std::string name);
  FlagSet(const FlagSet&) = delete;
  FlagSet& operator=(const FlagSet&) = delete;

  // Each returns a pointer to the value, owned by the set and valid while it lives.
  std::string* String(const std::string& name, std::string dflt, std::string usage);
  bool* Bool(const std::string& name, bool dflt, std::string usage);
  long long* Int(const std::string& name, long long dflt, std::string usage);
  std::chrono::nanoseconds* Duration(const std::string& name, std::chrono::nanoseconds dflt, std::string usage);
  // A flag that may be repeated; every value is kept in order.
  std::vector<std::string>* StringList(const std::string& name, std::string usage);

  // Parses args; on an error the message and the flag list were already written to
  // standard error (as the usual parser does) and the error is returned.
  Status Parse(const Args& args);
  const Args& args() const { return rest_; }
  // Names of the flags that were set on the command line.
  bool isSet(const std::string& name) const;
  // The flag list as printed after "Usage of <set>:".
  std::string defaults() const;
  const std::string& name() const { return name_; }

 private:
  enum class Kind { String, Bool, Int, Duration, List };
  struct Flag {
    std::string name;
    Kind kind;
    std::string usage;
    std::string defValue;  // default as text
    void* value;
  };
  Status set(Flag& f, const std::string& value);
  Status failWith(std::string message);

  std::string name_;
  std::map<std::string, Flag> flags_;
  std::vector<std::shared_ptr<void>> storage_;
  std::vector<std::string> setNames_;
  Args rest_;
};

}  // namespace brisko
