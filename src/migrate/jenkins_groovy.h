// What a Jenkinsfile's Groovy says, read from its text (groovy_text.h) without evaluating
// it: the patterns of its blocks and directives, stage heads, a stage's `when`, the
// file's top-level defs, `input` steps, and what the blocks around a step (if, else,
// catch, switch, dir) make of it. The converter (jenkins.cpp) turns what is read here
// into stages, checks and warnings.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <re2/re2.h>

#include "migrate/groovy_text.h"
#include "migrate/jenkins_matrix.h"
#include "migrate/matrix.h"

namespace brisko::migrate::jenkinsfile {

using groovy::Head;
using groovy::Piece;
using groovy::Span;

// ---- patterns ----

const RE2& declarativePattern();        // a `pipeline {` at a line's start
const RE2& firstQuotedPattern();        // the first quoted text
const RE2& parenQuotedPattern();        // ('text') or ("text")
const RE2& parallelPattern();           // parallel {
const RE2& matrixPattern();             // matrix {
const RE2& credentialBindingPattern();  // the variable a withCredentials binding sets

// The conditions of a `post` block, and the pattern of each, by index.
inline constexpr std::string_view kPostConditions[] = {"always",  "success", "failure", "unstable",
                                                       "changed", "aborted", "fixed"};
const RE2& postConditionPattern(std::size_t index);

// Each first-group match in the text, left to right.
std::vector<std::string> allMatches(const RE2& re, std::string_view text);
bool matches(const RE2& re, std::string_view text);

// ---- stages ----

struct StageHead {
  std::string name;
  std::size_t start = 0;      // where the head begins
  std::size_t bodyStart = 0;  // just after its "{"
};

// Each `stage('name') {` in the span's code, in order.
std::vector<StageHead> findStageHeads(const groovy::Text& g, Span within);

// The inside of the pipeline block; the rest of the text when it is not closed.
Span pipelineBody(const groovy::Text& g, Span all);

// What a stage's `when` block amounts to: a branch filter when it holds only branch
// conditions (a branch name, any of several, or an expression that only compares the
// branch name with main, master or develop), else a guard of the stage. In a matrix
// (axes: the combination that runs), an expression over its axes and the parameters'
// defaults alone (axisCondition) is decided: nothing when it holds, else the guard with
// the values named; one brisko cannot decide names the axes' values it reads.
struct When {
  std::vector<std::string> branches;
  std::string guard;  // the block as written, when it is no branch filter
};
When readWhen(std::string_view inner, const MatrixCombination* axes = nullptr, const ParamDefaults& params = {});

// ---- steps and their variables ----

using Vars = std::vector<std::pair<std::string, std::string>>;

// The pieces as one shell word: text quoted, references as "$NAME", expressions as they are
// written (quoted, so the shell passes them on as text).
std::string shellWord(const std::vector<Piece>& pieces);

// One sh step with what the blocks around it say.
struct ShStep {
  std::string command;
  std::size_t at = 0;                    // where the step begins
  std::vector<std::string> expressions;  // Groovy expressions left in the command
};

// An environment variable as an `environment` block or withEnv sets it.
struct EnvValue {
  bool literal = true;  // the value is text to pass as it is; otherwise `word` refers to variables
  std::string text;
  std::string word;
};
using EnvList = std::vector<std::pair<std::string, EnvValue>>;

// What the blocks around one step carry into its check.
struct StepContext {
  std::vector<std::string> conditions;
  Vars env;
  std::string dir;
  std::string unknownDir;  // a folder brisko cannot tell, as written
};

// The values of the file's top-level `def NAME = '<text>'` (or "<text>" without an
// expression in it), in file order: Groovy puts them into the sh strings that name them
// ($NAME, ${NAME}), so the steps get them as variables. A value Groovy computes (a call,
// a concatenation, env.X ?: 'y', credentials(...)) is not known here and is left out.
EnvList topLevelDefs(groovy::Text& g);

// Every `input` step (input 'Deploy?', input message: …, input(…)), by position, with its
// line as written. The stage directive `input { … }` is not a step and is read apart.
std::map<std::size_t, std::string> inputSteps(const groovy::Text& g);

// A `dir(…)` block around a step: its folder joined to the context's; a folder brisko cannot
// tell (an expression, a path outside the repository) is kept as written in unknownDir.
void applyDir(const groovy::Text& g, const Head& h, StepContext& ctx);

// The conditions of the if, else-if, else, catch and switch heads around steps, each read
// once. Inside a matrix (axesAt gives the combination that runs at a position), an if
// chain over its axes and the parameters' defaults (axisCondition) is decided, at every
// depth: the branch that runs has no condition, the others theirs with the values named;
// one brisko cannot decide keeps its condition with the axes' values it names.
class Conditions {
 public:
  using AxesAt = std::function<const MatrixCombination*(std::size_t pos)>;
  explicit Conditions(groovy::Text& g, AxesAt axesAt = {}) : g_(g), axesAt_(std::move(axesAt)) {}
  // The pipeline's parameters, whose defaults a run given none takes.
  void setParams(ParamDefaults params) { params_ = std::move(params); }

  // The condition of an if (or else-if, else, catch, switch) head as written; none for
  // other heads, for an if that always holds on a developer's machine, and for the branch
  // of a decided chain that runs.
  std::optional<std::string> of(const Head& h);

 private:
  static constexpr int kMaxChain = 16;

  // The condition as written, whether it holds or not.
  std::optional<std::string> written(const Head& h, int depth);
  std::optional<std::string> read(const Head& h, int depth);
  // "if (a) … else if (b) … else" for the else branch whose word begins at pos; a chain
  // longer than a few links names its first link as "if".
  std::string elseChain(std::size_t pos, std::string_view tail, int depth);
  // The head of the if or else-if block that ends right before the else at pos.
  std::optional<Head> priorLink(std::size_t pos);
  // Whether the branch of the head runs, and whether any link of its chain up to it does,
  // for the combination; none where that cannot be told. values collects the axes read.
  std::optional<bool> runs(const Head& h, const MatrixCombination& axes, std::vector<std::string>& values, int depth);
  std::optional<bool> anyRan(const Head& h, const MatrixCombination& axes, std::vector<std::string>& values,
                             int depth);
  std::optional<bool> holds(const Head& h, const MatrixCombination& axes, std::vector<std::string>& values);

  groovy::Text& g_;
  AxesAt axesAt_;
  ParamDefaults params_;
  std::map<std::size_t, std::optional<std::string>> conditions_;  // by the head's start
  std::map<std::size_t, std::optional<std::string>> decided_;     // of's, for an if or else head
};

}  // namespace brisko::migrate::jenkinsfile
