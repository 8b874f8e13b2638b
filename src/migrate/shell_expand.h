// Word expansion as the walker reads it: what the variables a word names may hold, over
// the values a script (and the step around it) assigns them, without running anything.
// A variable takes the values of every layer of the scope that sets it: the script's
// and the step's first, then those of the scripts run inside it.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "migrate/shell_scan.h"
#include "migrate/shell_words.h"

namespace brisko::migrate {

// What a script assigns to each variable, anywhere in it (NAME=value, export NAME=value).
using Assignments = std::map<std::string, std::set<std::string>, std::less<>>;
// The layers of assignments a variable may take its values from.
using VariableScope = std::span<const Assignments* const>;

// The assignments of a script: NAME=value and export NAME=value (an array's elements as
// one value of words), ${NAME:=word}, a for loop's variable (each word of its list) and
// the variables of read fed through a pipe (the feeding command's output, as its
// substitution).
void collectAssignments(const ShellScan& scan, Assignments& out);

// What the script assigns, with `known` (the step's and job's variables) laid under it:
// a variable either sets may take the values of both.
Assignments assignmentsOf(const ShellScan& scan, const Assignments& known = {});

// A variable reference at the start of a word: $NAME, ${NAME}, ${NAME[@]} (an array's
// elements, read as the whole array) or ${NAME<op>word} with one of the operators that
// keep the value whole (-, =, +, ?, each with or without ":").
struct VariableReference {
  std::string name;
  std::string op;    // "" for none
  std::string arg;   // the word after the operator, one level of quotes removed
  std::string rest;  // what the word holds after the reference
};

// A reference longer than this is not read: no default is, and a hostile text must not
// make reading every "${" in it slow.
inline constexpr std::size_t kMaxReferenceLength = 4096;
// More values than this for one word are not all followed.
inline constexpr std::size_t kMaxValues = 16;
// How many references one word's reading may follow, through variables that name others.
inline constexpr int kMaxReferences = 64;

// The reference at the start of word, and how many characters it takes.
std::optional<VariableReference> leadingReference(std::string_view word, std::size_t* length = nullptr);

// $NAME or ${NAME} and the like in the program's place (a path ending in a program name,
// such as $HOME/bin/tool, names its program).
bool isVariableProgram(std::string_view word);

// What a word may stand for once the variables it begins with are read: literal texts,
// and the word as it stands where a value is not known (unknown set).
struct WordValues {
  std::set<std::string> texts;
  bool unknown = false;
};

// What a word may stand for: a variable it begins with read as each value the scope gives
// it (followed through variables that name another, each once along the way), a default
// (${NAME:-word}) as one more, an alternative (${NAME:+word}) as itself or nothing; the
// word as it stands where a value is not known. At most kMaxValues texts.
WordValues valuesOf(std::string_view word, VariableScope scope);

// The commands a command stands for, each word after the program read as its values
// (valuesOf): a variable that is the whole word is split into fields, as the shell
// splits an unquoted one, unless its value is one command substitution, whose output the
// walk cannot see and so reads as the substitution. At most kMaxValues commands.
std::vector<CommandWords> expansions(const CommandWords& command, VariableScope scope);

}  // namespace brisko::migrate
