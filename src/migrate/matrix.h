// A job that its source runs once per combination of a matrix runs once here: with the
// values of its first combination whose runner is Linux (or names no OS), which the
// converters put where the source reads them. This file reads each source's matrix into
// its combinations, in the order the source runs them, chooses one and puts its values into
// the job's text.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/yaml.h"

namespace brisko::migrate {

// One combination: each variable with its value, in the order the matrix gives them.
using MatrixCombination = std::vector<std::pair<std::string, yaml::Node>>;

// A matrix of more combinations than this is not read: every source refuses far fewer
// (GitHub 256, GitLab 200), and its product is never built.
inline constexpr std::size_t kMaxMatrixCombinations = 4096;

// The combinations of each source's matrix, in the order the source runs them; none when
// the matrix is not written in a form brisko reads (an expression, a value of the wrong
// kind, more than kMaxMatrixCombinations).
//   GitHub `strategy.matrix`: the product of its lists (the first key outermost), less the
//   combinations an `exclude` entry matches in part, with each `include` entry laid over
//   every combination whose original values it leaves alone, else added as a combination.
std::optional<std::vector<MatrixCombination>> gitHubMatrix(const yaml::Node& matrix);
//   GitLab `parallel: matrix`: each entry's product, entry after entry.
std::optional<std::vector<MatrixCombination>> gitLabMatrix(const yaml::Node& matrix);
//   CircleCI `matrix:` of a workflow's job: the product of its `parameters`, less the
//   combinations an `exclude` entry matches.
std::optional<std::vector<MatrixCombination>> circleCIMatrix(const yaml::Node& matrix);
//   Azure `strategy: matrix`: one combination per named entry, its variables.
std::optional<std::vector<MatrixCombination>> azureMatrix(const yaml::Node& matrix);

// The OS a runner's label, image, pool or executor names: Windows (namesWindows), macOS
// ("macos", "osx", "xcode", a word "mac"), else Linux, also for one that names no OS.
enum class RunnerOs { Linux, MacOS, Windows };
RunnerOs runnerOs(std::string_view label);

struct MatrixChoice {
  MatrixCombination values;
  std::size_t total = 0;  // the matrix's combinations
  // The combinations the job itself turns away that were passed over for it, the first of
  // them named ("task: docs"); with none it accepts, the first of them is the choice.
  std::size_t turnedAway = 0;
  std::string firstTurnedAway;
  bool noneAccepted = false;  // every combination of the choice's OS was turned away
};

// Whether the job runs its steps for a combination, where it may turn some away itself.
using MatrixAccepts = std::function<bool(const MatrixCombination&)>;

// The first combination whose runner (osOf) is Linux, else the first on macOS, which sh
// stands in for as well, else the first; none for a matrix without combinations. Where
// `accepts` is given, the first of those the job accepts, else the first of them.
std::optional<MatrixChoice> chooseCombination(const std::vector<MatrixCombination>& combinations,
                                              const std::function<RunnerOs(const MatrixCombination&)>& osOf,
                                              const MatrixAccepts& accepts = {});

// What a job with a matrix runs with here: the combination chooseCombination takes from
// `combinations` (none when brisko could not read them), and the warning at place that
// names it (matrixWarning) or says the job runs once without its values.
struct MatrixRun {
  std::optional<MatrixChoice> choice;
  std::string warning;
};
MatrixRun runMatrixOnce(const std::optional<std::vector<MatrixCombination>>& combinations,
                        const std::function<RunnerOs(const MatrixCombination&)>& osOf, std::string_view place,
                        std::string_view what);

// The combination a GitHub job with a `strategy.matrix` runs with here: the first whose
// `runs-on` (with its values put in) names Linux, or no OS, of those the job accepts
// (chooseCombination); none without a matrix brisko reads.
std::optional<MatrixChoice> gitHubMatrixChoice(const yaml::Node& job, const MatrixAccepts& accepts = {});

// "<place> has <what> — it runs once here, with os: ubuntu-latest, node: 20 (3 other
// combinations left out)"; the note alone (from "it runs") when place is empty. A choice
// past combinations the job turns away names the first of them.
std::string matrixWarning(std::string_view place, std::string_view what, const MatrixChoice& choice);

// The text of a variable's value, read along a dotted path ("node", "config.os") through
// mappings: empty for what the combination does not set (null); none for a list or a
// mapping, or a value that holds an expression of its own.
std::optional<std::string> matrixValue(const MatrixCombination& values, std::string_view path);

// Each "${{ matrix.<path> }}" of the text whose value is known, as that value.
std::string withGitHubMatrixRefs(std::string_view text, const MatrixCombination& values);
// The job with the values put in: every "${{ matrix.<path> }}" as its value, and in `if:`
// conditions (which name the context without "${{ }}") each matrix.<path> as a quoted
// string, so a condition on the combination is judged. Its `strategy` stays as written.
void putGitHubMatrixValues(yaml::Node& job, const MatrixCombination& values);
// The job with every CircleCI "<< parameters.X >>" and "<< matrix.X >>" of a combination's
// parameter as its value.
void putCircleCIMatrixValues(yaml::Node& job, const MatrixCombination& values);
// The job with every Azure "$(name)" macro of a combination's variable as its value (names
// compared case aside, as Azure does); its `strategy` stays as written.
void putAzureMatrixValues(yaml::Node& job, const MatrixCombination& values);
// The text with each $NAME and ${NAME} of a combination's variable as its value, as GitLab
// expands a job's `tags` and `image`; the same for every scalar under a node.
std::string withGitLabMatrixValues(std::string_view text, const MatrixCombination& values);
void putGitLabMatrixValues(yaml::Node& node, const MatrixCombination& values);

}  // namespace brisko::migrate
