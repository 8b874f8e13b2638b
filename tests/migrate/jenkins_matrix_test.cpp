// A declarative Jenkinsfile's matrix: its combinations less its excludes, the first whose
// agent is Linux (or names none) chosen, and its axes' values given to the steps inside.
#include "migrate/jenkins_matrix.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "migrate/groovy_text.h"
#include "migrate/jenkins.h"
#include "roundtrip.h"

namespace brisko::migrate {
namespace {

using testing::RoundTrips;

// Each combination as "A=a B=b".
std::vector<std::string> combinationTexts(const std::vector<MatrixCombination>& combinations) {
  std::vector<std::string> out;
  for (const MatrixCombination& c : combinations) {
    std::string line;
    // A space goes only between pairs, so a one-axis combination reads "A=x"; pairs keep the
    // combination's order, so the expected strings also fix the axis order.
    for (const auto& [name, value] : c) line += (line.empty() ? "" : " ") + name + "=" + value.value;
    out.push_back(line);
  }
  return out;
}

// Each body is wrapped in matrix { } and read whole, so exactly one matrix must be found.
// combinations is nullopt when an axis's values are a variable or an interpolated string, or when
// there are no axes, and then nothing more is checked.
TEST(JenkinsMatrix, CombinationsLessExcludesAndTheAgentsOs) {
  struct Case {
    const char* label;
    std::string matrix;  // the inside of `matrix { … }`
    std::optional<std::vector<std::string>> combinations;
    std::string chosen;  // the first Linux one, "" when none is read
  };
  // The OS values span lines and mix quote kinds, while the JDK axis is one line split by a
  // semicolon; both read alike, and the first axis varies slowest across the six combinations.
  const std::string axes =
      "axes {\n  axis {\n    name 'OS'\n    values 'windows', \"linux\",\n      'mac'\n  }\n"
      "  axis { name 'JDK'; values '17', '21' }\n}\n";
  // In the excludes case, the first exclude drops linux whose JDK is not 21, that is linux/17, and
  // the second drops both mac rows: 6 − 1 − 2 = 3 remain, and linux/21 is then the only Linux one.
  // In the braces case, a brace inside a quoted value and a commented-out axes block are not read
  // as structure.
  const Case cases[] = {
      {"label from an axis", "agent { label \"${OS}-agent\" }\n" + axes,
       std::vector<std::string>{"OS=windows JDK=17", "OS=windows JDK=21", "OS=linux JDK=17", "OS=linux JDK=21",
                                "OS=mac JDK=17", "OS=mac JDK=21"},
       "OS=linux JDK=17"},
      {"excludes with values and notValues",
       "agent { node { label \"$OS\" } }\n" + axes +
           "excludes {\n  exclude {\n    axis { name 'OS'; values 'linux' }\n    axis { name 'JDK'; notValues '21' }\n  }\n"
           "  exclude { axis { name 'OS'; values 'mac' } }\n}\n",
       std::vector<std::string>{"OS=windows JDK=17", "OS=windows JDK=21", "OS=linux JDK=21"}, "OS=linux JDK=21"},
      {"no agent: the first", axes, std::vector<std::string>{"OS=windows JDK=17", "OS=windows JDK=21", "OS=linux JDK=17",
                                                             "OS=linux JDK=21", "OS=mac JDK=17", "OS=mac JDK=21"},
       "OS=windows JDK=17"},
      {"braces in strings and comments", "// axes { }\nagent any\naxes { axis { name 'A'; values '}', 'x' } }\n",
       std::vector<std::string>{"A=}", "A=x"}, "A=}"},
      {"values from a variable", "axes { axis { name 'A'; values VERSIONS } }\n", std::nullopt, ""},
      {"an interpolated value", "axes { axis { name 'A'; values \"${X}\" } }\n", std::nullopt, ""},
      {"no axes", "stages { }\n", std::nullopt, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const groovy::Text g = groovy::read("matrix {\n" + c.matrix + "}\n");
    // The span covers the whole text, from the outer matrix keyword to its closing brace.
    const std::vector<JenkinsMatrix> found = jenkinsMatrices(g, groovy::Span{0, g.text.size()});
    ASSERT_EQ(found.size(), 1u);
    const JenkinsMatrix& m = found[0];
    ASSERT_EQ(m.combinations.has_value(), c.combinations.has_value());
    if (!m.combinations) continue;
    EXPECT_EQ(combinationTexts(*m.combinations), *c.combinations);
    // The chooser is given each combination's OS as jenkinsMatrixOs reads it from the matrix and
    // that combination's values. Where no agent names an OS, as with agent any or no agent, the
    // first combination is expected.
    auto choice = chooseCombination(*m.combinations, [&](const MatrixCombination& v) { return jenkinsMatrixOs(g, m, v); });
    // Every readable case expects a choice, even where no combination's agent names Linux.
    ASSERT_TRUE(choice.has_value());
    EXPECT_EQ(combinationTexts({choice->values}), std::vector<std::string>{c.chosen});
  }
}

// The stages inside run with the axes as variables; an axis named in a step is no
// expression and no variable for the user to set; a matrix brisko cannot read says so.
TEST(JenkinsMatrix, StagesInsideGetTheAxesValues) {
  // Build has no matrix, Test's matrix is readable and Other's values come from LIST, so the plan
  // holds three stages: build, unit and more.
  auto p = ConvertJenkinsfilePlanned(
      "pipeline {\n  agent none\n  stages {\n"
      "    stage('Build') { steps { sh 'make' } }\n"
      "    stage('Test') {\n      matrix {\n        agent { label \"${platform}\" }\n"
      "        axes {\n          axis { name 'platform'; values 'windows', 'linux' }\n"
      "          axis { name 'JDK'; values '17', '21' }\n        }\n"
      "        stages {\n          stage('Unit') {\n            environment { JDK = '11' }\n"
      "            steps { sh \"./mvnw -Dp=${platform} -Djdk=$JDK test\" }\n          }\n"
      "        }\n      }\n    }\n"
      "    stage('Other') {\n      matrix {\n        axes { axis { name 'V'; values LIST } }\n"
      "        stages { stage('More') { steps { sh 'make more' } } }\n      }\n    }\n"
      "  }\n}\n");
  ASSERT_TRUE(RoundTrips(p));
  ASSERT_EQ(p.plan.stages.size(), 3u);
  EXPECT_TRUE(p.plan.stages[0].env.empty());
  // The stage's own environment wins over the axis.
  EXPECT_EQ(p.plan.stages[1].env, (std::vector<std::pair<std::string, std::string>>{{"platform", "linux"}, {"JDK", "11"}}));
  // The command stays as written: ${platform} is left for the shell to expand from the stage env,
  // not replaced by linux.
  EXPECT_EQ(p.plan.stages[1].checks[0].run, "./mvnw -Dp=${platform} -Djdk=$JDK test");
  // The unreadable matrix sets no variables on its stage.
  EXPECT_TRUE(p.plan.stages[2].env.empty());
  // Two axes of two values make 4 combinations and one of them runs, so 3 are left out. The last
  // two lines come from JDK in the stage's environment block, not from the axis.
  EXPECT_EQ(p.result.Warnings,
            (std::vector<std::string>{
                "matrix { axes: ... } detected — expand cross-product manually into one stage per axis combination; "
                "Stage 'unit' has matrix axes (platform: [windows, linux], JDK: [17, 21]) — it runs once here, with "
                "platform: linux, JDK: 17 (3 other combinations left out)",
                "matrix { axes: ... } detected — expand cross-product manually into one stage per axis combination; "
                "Stage 'more' runs once here, without the axes' values, which brisko cannot read",
                "",
                "Jenkins environment variables:", "  JDK = 11 → add to stage env:"}));
  // JDK has a value in the stage env, so it is not listed as one the user must supply.
  for (const EnvVarRef& v : p.result.EnvVarsNeeded) EXPECT_NE(v.Name, "JDK");
}

// Every matrix's warning begins with the instruction to expand it, and goes on with what
// runs here, named by the stages of the written file that stand inside it.
TEST(JenkinsMatrix, WarningKeepsTheInstructionAndNamesTheWrittenStages) {
  struct Case {
    const char* label;
    std::string matrix;  // the inside of `matrix { … }` before its stages
    std::string stages;  // the inside of its `stages { … }`
    std::string warning;  // after the instruction
  };
  // Every case's expected warning is this prefix followed by its own tail.
  const std::string expand =
      "matrix { axes: ... } detected — expand cross-product manually into one stage per axis combination";
  const std::string twoAxes = "axes {\n axis { name 'OS'; values 'linux', 'mac' }\n axis { name 'JDK'; values '17', '21' } }\n";
  // In the excludes case the JDK 17 rows go, leaving linux/21 and mac/21, so 1 is left out. A
  // stage holding only echo writes no stage, so the tail drops the stage names; if the matrix is
  // also unreadable, the prefix stands alone.
  const Case cases[] = {
      {"readable", twoAxes, "stage('Unit') { steps { sh 'make' } }",
       "; Stage 'unit' has matrix axes (OS: [linux, mac], JDK: [17, 21]) — it runs once here, with OS: linux, JDK: 17 "
       "(3 other combinations left out)"},
      {"with excludes", twoAxes + "excludes { exclude { axis { name 'JDK'; values '17' } } }\n",
       "stage('Unit') { steps { sh 'make' } }",
       "; Stage 'unit' has matrix axes (OS: [linux, mac], JDK: [17, 21]) — it runs once here, with OS: linux, JDK: 21 "
       "(1 other combination left out)"},
      {"two stages inside", "axes { axis { name 'X'; values 'a' } }\n",
       "stage('Unit Tests') { steps { sh 'make' } }\nstage('Lint') { steps { sh 'make lint' } }",
       "; Stages 'unit-tests', 'lint' have matrix axes (X: [a]) — each runs once here, with X: a"},
      {"unreadable", "axes { axis { name 'X'; values LIST } }\n", "stage('Unit') { steps { sh 'make' } }",
       "; Stage 'unit' runs once here, without the axes' values, which brisko cannot read"},
      {"no stage written", "axes { axis { name 'X'; values 'a', 'b' } }\n", "stage('Echo') { steps { echo 'x' } }",
       "; it runs once here, with X: a (1 other combination left out)"},
      {"unreadable, no stage written", "axes { axis { name 'X'; values LIST } }\n",
       "stage('Echo') { steps { echo 'x' } }", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Build stands before the matrix; the single expected warning shows that it adds nothing to
    // the warnings.
    auto p = ConvertJenkinsfilePlanned("pipeline {\n  agent any\n  stages {\n    stage('Build') { steps { sh 'make' } }\n"
                                       "    stage('Matrix') {\n      matrix {\n" +
                                       c.matrix + "stages {\n" + c.stages + "\n}\n      }\n    }\n  }\n}\n");
    ASSERT_TRUE(RoundTrips(p));
    EXPECT_EQ(p.result.Warnings, std::vector<std::string>{expand + c.warning});
  }
}

}  // namespace
}  // namespace brisko::migrate
