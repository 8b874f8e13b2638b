// A declarative Jenkinsfile's `matrix { axes { axis { name 'X'; values 'a', 'b' } … } }`,
// read into its combinations (matrix.h) for the converter to run the first one whose agent
// is Linux, or names no machine, with the axes' values as variables.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "migrate/groovy_text.h"
#include "migrate/matrix.h"

namespace brisko::migrate {

// One `matrix` block of a Jenkinsfile: where it stands, and what it reads as.
struct JenkinsMatrix {
  groovy::Span inside;  // between its braces
  // Each axis's name and values, in order ("PLATFORM: [linux, windows], JDK: [17, 21]").
  std::string axes;
  // Every combination of the axes, the first axis outermost, less those an `excludes`
  // entry names; none when an axis or an exclude is not written with literal names and
  // values, which brisko cannot read.
  std::optional<std::vector<MatrixCombination>> combinations;
};

// The matrix blocks within the span, in text order (braces and keywords inside strings
// and comments do not count).
std::vector<JenkinsMatrix> jenkinsMatrices(const groovy::Text& g, groovy::Span within);

// A build parameter of the pipeline's `parameters { }` block with the value a run that
// is given none takes: its defaultValue (a choice's first choice).
struct ParamDefault {
  std::string name;
  std::string value;
  bool boolean = false;  // a booleanParam: value is "true" or "false"
};
using ParamDefaults = std::vector<ParamDefault>;

// The parameters declared in the span's `parameters { }` block whose default is a literal,
// in order; one whose default brisko cannot read is left out (and stays untold).
ParamDefaults jenkinsParameters(const groovy::Text& g, groovy::Span pipeline);

// What a Groovy condition over a matrix's axes comes to for the combination that runs:
// comparisons (== and !=) of an axis (PLATFORM, env.PLATFORM, "${PLATFORM}", "$PLATFORM",
// a string that puts axes into text) or a parameter with its default (params.NAME) with a
// string literal, joined by &&, || and !, in parentheses or not (a `return` before it and
// a ";" after are read past); a boolean parameter, true or false alone. A term brisko
// cannot tell (a parameter without a default, a variable) leaves the whole untold unless
// && or || decide it without that term; so does text of any other form.
struct AxisTruth {
  bool holds = false;
  std::vector<std::string> values;  // "PLATFORM: linux-a", each axis or parameter it read, in order
};
std::optional<AxisTruth> axisCondition(std::string_view condition, const MatrixCombination& values,
                                       const ParamDefaults& params = {});
// The axes of the combination a condition names ("PLATFORM: linux-a"), in order, whether
// or not it is told: what a guard over one it cannot tell names.
std::vector<std::string> axesNamed(std::string_view condition, const MatrixCombination& values);

// The OS of the machine the block's `agent` gives a combination: its `label` with the
// axes' values put in for their references ("${PLATFORM}-agent"); Linux for an agent
// without a label (any, docker) or a matrix without an agent.
RunnerOs jenkinsMatrixOs(const groovy::Text& g, const JenkinsMatrix& matrix, const MatrixCombination& values);

}  // namespace brisko::migrate
