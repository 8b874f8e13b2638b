// What an Azure Pipelines file's expressions say for a local run: a stage's, job's or
// step's `condition` read as the branches it holds on, template insertions
// ("- ${{ if … }}:"), the expressions nobody can evaluate here, and the $(NAME) macros
// that name the checkout folders.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/yaml.h"

namespace brisko::migrate::azure {

// Whether a macro reference's name ($(Name)) is made of letters, digits, "_", "." and "-".
bool isMacroName(std::string_view name);

// Whether s starts with prefix, case folded.
bool startsWithFold(std::string_view s, std::string_view prefix);

// What a condition means for a run of a push or pull request: it always holds in a run
// that is passing, it holds on certain branches only, or it depends on what brisko cannot
// tell (variables, parameters, the build reason, a failure).
struct Effect {
  enum class Kind { Always, Branches, Other } kind = Kind::Other;
  std::vector<std::string> branches;
};
Effect effectOf(std::string_view condition);

// A stage, job or step's `condition` as text, or none.
std::optional<std::string> conditionOf(const yaml::Node& unit);

// The condition written into a guarded check and its warning.
std::string guardText(std::string_view condition);

// A list entry that inserts its items only when a template expression holds
// ("- ${{ if eq(parameters.x, true) }}:" followed by the items): the expression, and the items.
struct Insertion {
  std::string expression;
  const yaml::Node* items = nullptr;
};
std::optional<Insertion> insertionOf(const yaml::Node& entry);

// The expressions brisko cannot evaluate in a text: runtime $[ ... ] and template ${{ ... }}.
std::vector<std::string> expressionsIn(std::string_view text);

// The folders an Azure step may name for the checked-out repository.
inline constexpr std::string_view kSourceRoots[] = {"$(Build.SourcesDirectory)", "$(System.DefaultWorkingDirectory)",
                                                    "$(Build.Repository.LocalPath)"};
// The variables Azure gives the same folders in a step's environment, the repository's
// root here; their macros become them.
inline constexpr std::string_view kWorkspaceVariables[] = {"BUILD_SOURCESDIRECTORY", "SYSTEM_DEFAULTWORKINGDIRECTORY",
                                                           "BUILD_REPOSITORY_LOCALPATH"};

// The variable a macro name stands for in a step's environment when it is one of the
// checkout folders (Build.SourcesDirectory → BUILD_SOURCESDIRECTORY), else the name.
std::string macroVariable(std::string_view name);

// Whether a branch condition holds on every branch the stage runs on (some at all).
bool covers(const std::vector<std::string>& branches, const std::vector<std::string>& onlyOn);

// The branches a step's branch condition runs it on, among those the stage runs on: none
// when it holds on all of them (or on none).
std::vector<std::string> branchesOf(const Effect& e, const std::vector<std::string>& onlyOn);

// A step's `env` value as a shell word: its text literally, with each $(NAME) macro as a
// reference to the variable it stands for.
std::string envWord(std::string_view value);

}  // namespace brisko::migrate::azure
