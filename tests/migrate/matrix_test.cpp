// Matrices: each source's combinations in the order it runs them (include, exclude,
// products), the one a local run takes (its first on Linux), and the converters putting
// its values where the job reads them.
#include "migrate/matrix.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "base/strings.h"
#include "base/yaml.h"
#include "migrate/actions.h"
#include "migrate/azure.h"
#include "migrate/circleci.h"
#include "migrate/gitlab.h"
#include "migrate/jenkins.h"
#include "migrate/jenkins_matrix.h"
#include "migrate/node_text.h"
#include "roundtrip.h"

namespace brisko::migrate {
namespace {

using testing::RoundTrips;

yaml::Node parsed(const std::string& text) {
  auto n = yaml::parse(text);
  EXPECT_TRUE(n.has_value()) << text;
  return n ? *n : yaml::Node{};
}

// "k=v k=v" per combination.
std::vector<std::string> shown(const std::optional<std::vector<MatrixCombination>>& combinations) {
  std::vector<std::string> out;
  // An empty optional becomes the single entry "(not read)", so a case can expect "not read" in
  // the same vector it uses for combinations. An empty matrix is different: it gives an empty
  // vector, as the "{}" case below expects.
  if (!combinations) return {"(not read)"};
  for (const MatrixCombination& c : *combinations) {
    std::vector<std::string> parts;
    // Each pair keeps the combination's own order and is rendered through flowText. A mapping
    // value therefore prints in flow form, e.g. "job={os: a, t: x}".
    for (const auto& [k, v] : c) parts.push_back(k + "=" + flowText(v));
    out.push_back(join(parts, " "));
  }
  return out;
}

// Traces for the cases below. In "exclude matches in part", the four products os×node lose both
// node=18 entries to {node: 18} and lose os=b node=20 to the second entry, leaving os=a node=20.
// In "include lays over", {os: b, extra: x} merges into the kept os=b combination, and {os: c,
// node: 22} matches none and is appended. {more: y} is laid over the two product combinations but
// not over the appended os=c one.
TEST(Matrix, GitHubCombinationsInTheOrderGitHubRunsThem) {
  struct Case {
    const char* label;
    const char* matrix;
    std::vector<std::string> combinations;
  };
  // In "too many", four axes of nine values give 9*9*9*9 = 6561 combinations, and gitHubMatrix
  // returns no list for them, as it does for an axis or include written as a ${{ }} expression.
  const Case cases[] = {
      {"product, first key outermost", "{os: [a, b], node: [18, 20]}",
       {"os=a node=18", "os=a node=20", "os=b node=18", "os=b node=20"}},
      {"exclude matches in part", "{os: [a, b], node: [18, 20], exclude: [{node: 18}, {os: b, node: 20}]}",
       {"os=a node=20"}},
      {"include lays over what it keeps, else adds",
       "{os: [a, b], node: [18], include: [{os: b, extra: x}, {os: c, node: 22}, {more: y}]}",
       {"os=a node=18 more=y", "os=b node=18 extra=x more=y", "os=c node=22"}},
      {"a later include replaces what an earlier one added",
       "{os: [a], include: [{os: a, v: 1}, {os: a, v: 2}]}", {"os=a v=2"}},
      {"include only", "{include: [{build: pinned, os: ubuntu-latest}, {build: win, os: windows-2022}]}",
       {"build=pinned os=ubuntu-latest", "build=win os=windows-2022"}},
      {"one value in an include", "{include: [{rust: stable}]}", {"rust=stable"}},
      {"a value written alone", "{rust: stable}", {"rust=stable"}},
      {"mappings as values", "{job: [{os: a, t: x}, {os: b, t: y}]}", {"job={os: a, t: x}", "job={os: b, t: y}"}},
      {"empty", "{}", {}},
      {"an axis that is an expression", "{os: '${{ fromJSON(needs.a.outputs.os) }}'}", {"(not read)"}},
      {"include that is an expression", "{include: '${{ fromJSON(x) }}'}", {"(not read)"}},
      {"too many", "{a: [1,2,3,4,5,6,7,8,9], b: [1,2,3,4,5,6,7,8,9], c: [1,2,3,4,5,6,7,8,9], d: [1,2,3,4,5,6,7,8,9]}",
       {"(not read)"}},
  };
  for (const Case& c : cases) {
    // SCOPED_TRACE attaches the label to any failure inside the loop body, so a failing case is
    // identified without stopping the others.
    SCOPED_TRACE(c.label);
    EXPECT_EQ(shown(gitHubMatrix(parsed(c.matrix))), c.combinations);
  }
}

TEST(Matrix, OtherSourcesCombinations) {
  // Each list entry is expanded on its own and the results are concatenated in entry order. ARCH,
  // written as a scalar, acts as a one-value axis, so the first entry gives 2 combinations and
  // {CC: tcc} adds 1.
  EXPECT_EQ(shown(gitLabMatrix(parsed("[{CC: [gcc, clang], ARCH: amd64}, {CC: tcc}]"))),
            (std::vector<std::string>{"CC=gcc ARCH=amd64", "CC=clang ARCH=amd64", "CC=tcc"}));
  // A mapping where GitLab's list of entries belongs is not read.
  EXPECT_EQ(shown(gitLabMatrix(parsed("{CC: [gcc]}"))), std::vector<std::string>{"(not read)"});
  // CircleCI's parameters form a product like GitHub's: 2×2 = 4 combinations, minus the excluded
  // executor=macos v=1, leaves 3 in order.
  EXPECT_EQ(shown(circleCIMatrix(parsed("{parameters: {executor: [linux, macos], v: [1, 2]}, exclude: [{executor: "
                                        "macos, v: 1}]}"))),
            (std::vector<std::string>{"executor=linux v=1", "executor=linux v=2", "executor=macos v=2"}));
  // Each named Azure entry is one combination holding that entry's keys. The entry names (linux,
  // mac) do not appear in the values, and a key missing from an entry is simply absent.
  EXPECT_EQ(shown(azureMatrix(parsed("{linux: {imageName: ubuntu-latest, python.version: '3.11'}, mac: {imageName: "
                                     "macOS-latest}}"))),
            (std::vector<std::string>{"imageName=ubuntu-latest python.version=3.11", "imageName=macOS-latest"}));
  // A runtime "$[ ]" expression in place of the mapping is not read.
  EXPECT_EQ(shown(azureMatrix(parsed("$[ variables.matrix ]"))), std::vector<std::string>{"(not read)"});
}

// Only strings recognised as macOS or Windows leave Linux. Everything else is classed Linux,
// including the empty string, an unexpanded ${{ matrix.os }} and "darwin-cross". A flow list such
// as "[self-hosted, windows]" is classified by its contents.
TEST(Matrix, RunnerOs) {
  for (const char* linux : {"ubuntu-latest", "ubuntu-22.04", "self-hosted", "${{ matrix.os }}", "", "linux",
                            "darwin-cross"}) {
    EXPECT_EQ(runnerOs(linux), RunnerOs::Linux) << linux;
  }
  for (const char* mac : {"macos-latest", "macOS-13", "[macos-14, arm64]", "osx", "xcode", "mac"}) {
    EXPECT_EQ(runnerOs(mac), RunnerOs::MacOS) << mac;
  }
  for (const char* windows : {"windows-latest", "windows-2019", "win64", "[self-hosted, windows]"}) {
    EXPECT_EQ(runnerOs(windows), RunnerOs::Windows) << windows;
  }
}

// The first combination whose runner is Linux, else macOS, else the first; runs-on read
// through each combination.
TEST(Matrix, TheFirstLinuxCombinationIsChosen) {
  // total is the full number of combinations. The chosen one is the first with a Linux runner,
  // else macOS, else the first, with runs-on read through that combination's values.
  struct Case {
    const char* label;
    const char* job;
    const char* chosen;
    std::size_t total;
  };
  // Traces: in "windows first", 3 os × 2 node = 6 combinations, and the first Linux one is
  // os=ubuntu-latest node=18, the fifth. When runs-on is a literal ubuntu-latest, every
  // combination is Linux, so the first wins even though its target names Windows. In "an include's
  // own runner", the include-only matrix has 2 entries, and the second supplies the Ubuntu runner.
  const Case cases[] = {
      {"windows first", "runs-on: ${{ matrix.os }}\nstrategy: {matrix: {os: [windows-latest, macos-latest, ubuntu-latest], "
                        "node: [18, 20]}}",
       "os=ubuntu-latest node=18", 6},
      {"through a mapping", "runs-on: ${{ matrix.job.os }}\nstrategy: {matrix: {job: [{os: windows-2019, t: w}, {os: "
                            "ubuntu-20.04, t: l}]}}",
       "job={os: ubuntu-20.04, t: l}", 2},
      {"macOS before Windows", "runs-on: ${{ matrix.os }}\nstrategy: {matrix: {os: [windows-latest, macos-13]}}",
       "os=macos-13", 2},
      {"Windows only", "runs-on: ${{ matrix.os }}\nstrategy: {matrix: {os: [windows-2022]}}", "os=windows-2022", 1},
      {"runs-on names no matrix value", "runs-on: ubuntu-latest\nstrategy: {matrix: {target: [x86_64-pc-windows-gnu, "
                                        "aarch64-linux]}}",
       "target=x86_64-pc-windows-gnu", 2},
      {"an include's own runner", "runs-on: ${{ matrix.os }}\nstrategy: {matrix: {include: [{os: windows-latest}, "
                                  "{os: ubuntu-latest, v: 1}]}}",
       "os=ubuntu-latest v=1", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::optional<MatrixChoice> choice = gitHubMatrixChoice(parsed(c.job));
    // ASSERT stops this case when no choice is returned, since the next lines dereference it.
    ASSERT_TRUE(choice.has_value());
    EXPECT_EQ(shown(std::vector<MatrixCombination>{choice->values}), std::vector<std::string>{c.chosen});
    EXPECT_EQ(choice->total, c.total);
  }
  // An empty matrix and a job with no strategy both yield no choice rather than a choice with zero
  // combinations.
  EXPECT_FALSE(gitHubMatrixChoice(parsed("runs-on: ubuntu-latest\nstrategy: {matrix: {}}")).has_value());
  EXPECT_FALSE(gitHubMatrixChoice(parsed("runs-on: ubuntu-latest")).has_value());
}

TEST(Matrix, TheWarningNamesTheValuesAndWhatIsLeftOut) {
  // MatrixChoice is built as {values, total}. A total of 1 leaves nothing out, so no "left out"
  // clause is appended.
  MatrixChoice one{{{"rust", yaml::Node::str("stable")}}, 1};
  // A non-empty job label and description are followed by " — ", then the sentence naming each
  // value as "key: value" joined by ", ".
  EXPECT_EQ(matrixWarning("Job 'a'", "parallel: matrix (x)", one),
            "Job 'a' has parallel: matrix (x) — it runs once here, with rust: stable");
  MatrixChoice many{{{"os", yaml::Node::str("ubuntu")}, {"v", yaml::Node::plain("1")}}, 3};
  // With both leading parts empty, only the sentence remains. The count left out is total − 1: 3 −
  // 1 = 2, plural "combinations", while a total of 2 below gives the singular form.
  EXPECT_EQ(matrixWarning("", "", many), "it runs once here, with os: ubuntu, v: 1 (2 other combinations left out)");
  EXPECT_EQ(matrixWarning("", "", MatrixChoice{{{"v", yaml::Node::plain("1")}}, 2}),
            "it runs once here, with v: 1 (1 other combination left out)");
}

// ---- the converters ----

// The commands of the plan's checks that run, in order.
template <class Planned>
std::vector<std::string> runs(const Planned& p) {
  std::vector<std::string> out;
  for (const PlannedStage& s : p.plan.stages) {
    for (const PlannedCheck& c : s.checks) {
      // Only checks that have a command and no guard count as running, so a step guarded by a
      // failing condition drops out of the list.
      if (c.run && c.guard.empty()) out.push_back(*c.run);
    }
  }
  return out;
}

TEST(Matrix, GitHubJobsRunWithTheChosenValues) {
  // os × rust gives 2 combinations. The include lays features=full over the ubuntu one, which is
  // chosen as the first Linux runner. ${{ matrix.nothing }} names no value and becomes empty,
  // which is why the expected cargo command ends in "full ". The plain job has no matrix, so its
  // expression is left untouched.
  auto p = ConvertActionsPlanned(Workflow{.Content = R"(on: push
jobs:
  test:
    runs-on: ${{ matrix.os }}
    strategy:
      matrix:
        os: [windows-latest, ubuntu-latest]
        rust: [stable]
        include:
          - os: ubuntu-latest
            features: full
    env:
      TOOLCHAIN: ${{ matrix.rust }}
    steps:
      - run: cargo +${{ matrix.rust }} test --features ${{ matrix.features }} ${{ matrix.nothing }}
      - run: ci-report linux
        if: matrix.os == 'ubuntu-latest' && matrix.rust != 'beta'
      - run: ci-report windows
        if: ${{ matrix.os == 'windows-latest' }}
      - run: ci-report "$TOOLCHAIN"
  plain:
    runs-on: ubuntu-latest
    steps:
      - run: ci-report ${{ matrix.os }}
)"});
  // ASSERT ends the test here if the planned result fails the round-trip check, before the plan's
  // contents are inspected.
  ASSERT_TRUE(RoundTrips(p));
  // "ci-report linux" stays unguarded because both parts of its bare if-condition hold for
  // os=ubuntu-latest, rust=stable. "ci-report windows" is missing because its condition fails and
  // it is guarded.
  EXPECT_EQ(runs(p), (std::vector<std::string>{"cargo +stable test --features full ", "ci-report linux", "ci-report \"$TOOLCHAIN\"",
                                               "ci-report ${{ matrix.os }}"}));
  // The job's env value is resolved through the chosen combination as well: ${{ matrix.rust }}
  // becomes stable.
  EXPECT_EQ(p.plan.stages[0].env, (std::vector<std::pair<std::string, std::string>>{{"TOOLCHAIN", "stable"}}));
  // The step whose condition fails for this combination is guarded under the condition as written.
  EXPECT_EQ(p.plan.stages[0].checks[2].guard, "if: ${{ matrix.os == 'windows-latest' }}");
  const std::vector<std::string>& w = p.result.Warnings;
  ASSERT_FALSE(w.empty());
  // The first warning keeps the matrix as written, then adds the chosen values, including those
  // added by the include, and the one combination left out of the two.
  EXPECT_EQ(w[0],
            "Job 'test' has matrix strategy (os: [windows-latest ubuntu-latest], rust: [stable], include: "
            "[map[features:full os:ubuntu-latest]]) — runs sequentially in Brisko; it runs once here, with os: "
            "ubuntu-latest, rust: stable, features: full (1 other combination left out)");
  // Only the job without a matrix keeps an expression it cannot evaluate.
  for (const std::string& warning : w) {
    // Only warnings about kept expressions are checked, and each must name the plain job's step.
    if (warning.find("keeps the expression") != std::string::npos) {
      EXPECT_NE(warning.find("Step 'plain-1'"), std::string::npos) << warning;
    }
  }
}

TEST(Matrix, AGitHubMatrixBriskoCannotReadKeepsItsExpressionsAndThePartsWarning) {
  // The matrix is an expression, so no combination is chosen. The step's ${{ matrix.os }} stays as
  // written, and the warning has no "it runs once here" clause.
  auto p = ConvertActionsPlanned(Workflow{
      .Content = "jobs:\n  t:\n    strategy:\n      matrix: {os: '${{ fromJSON(needs.a.outputs.os) }}'}\n"
                 "    steps:\n      - run: ci-report ${{ matrix.os }}\n"});
  EXPECT_EQ(runs(p), std::vector<std::string>{"ci-report ${{ matrix.os }}"});
  EXPECT_EQ(p.result.Warnings[0],
            "Job 't' has matrix strategy (os: ${{ fromJSON(needs.a.outputs.os) }}) — runs sequentially in Brisko");
}

TEST(Matrix, GitLabJobsRunWithTheChosenValuesAsVariables) {
  // PLATFORM × CC gives 4 combinations. tags: [$PLATFORM] is the runner read per combination, so
  // the first Linux one is PLATFORM=linux CC=gcc. Its values are exported ahead of the script, and
  // CC=gcc takes the place of the job's own CC: cc. The manual job only triggers a child pipeline
  // and gets no matrix warning.
  auto p = ConvertGitLabPlanned(R"(build:
  parallel:
    matrix:
      - PLATFORM: [windows, linux]
        CC: [gcc, clang]
  tags: [$PLATFORM]
  variables:
    CC: cc
  script:
    - make CC=$CC
manual:
  parallel:
    matrix:
      - V: [1, 2]
  trigger: child.yml
)");
  ASSERT_TRUE(RoundTrips(p));
  // The export line is joined to the script by a newline into one run command.
  EXPECT_EQ(runs(p), std::vector<std::string>{"export CC=gcc PLATFORM=linux\nmake CC=$CC"});
  EXPECT_EQ(p.result.Warnings[0],
            "Job 'build' has parallel: matrix ([{PLATFORM: [windows, linux], CC: [gcc, clang]}]) — it runs once here, "
            "with PLATFORM: linux, CC: gcc (3 other combinations left out)");
  for (const std::string& w : p.result.Warnings) EXPECT_EQ(w.find("Job 'manual' has parallel"), std::string::npos) << w;

  // Windows tags only: the job is the Windows one, and guarded as such.
  auto win = ConvertGitLabPlanned("build:\n  parallel:\n    matrix:\n      - OS: [windows]\n  tags: [$OS]\n  script: [make]\n");
  EXPECT_TRUE(runs(win).empty());
  EXPECT_NE(win.result.BriskoYAML.find("runs on Windows: tags: [windows]"), std::string::npos) << win.result.BriskoYAML;
}

TEST(Matrix, CircleCIJobsRunWithTheChosenParameters) {
  // executor × go gives 3×2 = 6, and the exclude removes linux go=1.21, leaving 5. Windows and
  // macOS come first, so linux go=1.22 is chosen and 4 are left out. Both << parameters.go >> and
  // << matrix.executor >> in the step are replaced by the chosen values.
  auto p = ConvertCircleCIPlanned(R"(version: 2.1
executors:
  linux: {machine: {image: ubuntu-2204:current}}
  macos: {macos: {xcode: 15.0.0}}
  windows: {machine: {image: windows-server-2022-gui:current}}
jobs:
  test:
    parameters:
      executor: {type: executor}
      go: {type: string}
    executor: << parameters.executor >>
    steps:
      - run: go<< parameters.go >> test ./... -tags << matrix.executor >>
workflows:
  main:
    jobs:
      - test:
          matrix:
            parameters:
              executor: [windows, macos, linux]
              go: ["1.21", "1.22"]
            exclude:
              - {executor: linux, go: "1.21"}
)");
  ASSERT_TRUE(RoundTrips(p));
  EXPECT_EQ(runs(p), std::vector<std::string>{"go1.22 test ./... -tags linux"});
  EXPECT_EQ(p.result.Warnings[0],
            "Job 'test' has matrix parameters ({executor: [windows, macos, linux], go: [1.21, 1.22]}) — it runs once "
            "here, with executor: linux, go: 1.22 (4 other combinations left out)");
}

TEST(Matrix, AzureJobsRunWithTheChosenEntrysVariables) {
  // vmImage: $(imageName) is read per entry, so the linux entry is chosen though it is listed
  // second.
  auto p = ConvertAzurePipelinesPlanned(R"(jobs:
  - job: test
    strategy:
      matrix:
        windows: {imageName: windows-latest, python.version: '3.9'}
        linux: {imageName: ubuntu-latest, python.version: '3.11'}
    pool:
      vmImage: $(imageName)
    steps:
      - script: tox -e py$(python.version)
)");
  ASSERT_TRUE(RoundTrips(p));
  // Exported names are upper-cased with the dot turned into an underscore (python.version becomes
  // PYTHON_VERSION). $(python.version) inside the script is replaced directly, giving py3.11.
  EXPECT_EQ(runs(p), std::vector<std::string>{"export IMAGENAME=ubuntu-latest PYTHON_VERSION=3.11\ntox -e py3.11"});
  // The warning lists the entry names, not their contents.
  EXPECT_EQ(p.result.Warnings[0],
            "Job 'test' has strategy: matrix (windows, linux) — it runs once here, with imageName: ubuntu-latest, "
            "python.version: 3.11 (1 other combination left out)");
}

// A condition over a Jenkins matrix's axes is told for the combination that runs, as
// Groovy spells an axis (NAME, env.NAME, "${NAME}", "$NAME") and with the parameters'
// defaults; one that also reads what brisko cannot tell is told only where && or ||
// decide it.
TEST(Matrix, JenkinsConditionsOverTheAxes) {
  const MatrixCombination values = {{"PLATFORM", yaml::Node::str("linux-a")}, {"JDK", yaml::Node::str("21")}};
  // SHIP has its third field set to true, and the cases treat it as a boolean. Alone, negated, or
  // compared with true it is decided, but compared with the string 'true' it is not.
  const ParamDefaults params = {{"MODE", "fast", false}, {"SHIP", "false", true}};
  struct Case {
    std::string condition;
    std::optional<bool> holds;  // none: not told
  };
  // Traces: "PLATFORM == 'linux-b' && params.DEPLOY" is false because the false left side decides
  // &&. With || and a true left side the result is true. With && and a true left side, the
  // undeclared DEPLOY leaves it untold. Method calls, regex matches, an unknown interpolation, a
  // bare axis and the empty string are all untold.
  const Case cases[] = {
      {"\"${PLATFORM}\" == \"linux-a\"", true},
      {"\"$PLATFORM\" == 'linux-b'", false},
      {"\"${env.PLATFORM}-${JDK}\" != 'linux-a-21'", false},
      {"env.JDK == '21' && \"${PLATFORM}\" == 'linux-a'", true},
      {"params.MODE == 'fast'", true},
      {"\"${params.MODE}\" == 'slow'", false},
      {"params.SHIP", false},
      {"!params.SHIP && PLATFORM == 'linux-a'", true},
      {"params.SHIP == true", false},
      {"params.SHIP == 'true'", std::nullopt},
      {"params.OTHER == 'x'", std::nullopt},
      {"\"${PLATFORM.toUpperCase()}\" == 'LINUX-A'", std::nullopt},
      {"PLATFORM == 'linux-b'", false},
      {"PLATFORM == 'linux-a'", true},
      {"return env.PLATFORM != \"linux-b\";", true},
      {"'linux-a' == PLATFORM", true},
      {"PLATFORM == 'linux-a' && JDK == '17'", false},
      {"!(PLATFORM == 'linux-b' || JDK == '17')", true},
      {"PLATFORM == 'linux-b' && params.DEPLOY", false},
      {"PLATFORM == 'linux-a' || params.DEPLOY", true},
      {"PLATFORM == 'linux-a' && params.DEPLOY", std::nullopt},
      {"params.DEPLOY == 'yes'", std::nullopt},
      {"PLATFORM.startsWith('linux')", std::nullopt},
      {"PLATFORM ==~ /linux.*/", std::nullopt},
      {"PLATFORM == \"${OTHER}\"", std::nullopt},
      {"PLATFORM", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.condition);
    const std::optional<AxisTruth> t = axisCondition(c.condition, values, params);
    // Whether a result exists is asserted first, so holds is compared only for conditions that are
    // told.
    ASSERT_EQ(t.has_value(), c.holds.has_value());
    if (t) {
      EXPECT_EQ(t->holds, *c.holds);
    }
  }
  // The values list names each value read, as "name: value", in the order the condition mentions
  // them. A parameter is named with its params. prefix.
  EXPECT_EQ(axisCondition("JDK == '17' || PLATFORM != 'x'", values)->values,
            (std::vector<std::string>{"JDK: 21", "PLATFORM: linux-a"}));
  EXPECT_EQ(axisCondition("\"$JDK\" == '17' || params.MODE != 'x'", values, params)->values,
            (std::vector<std::string>{"JDK: 21", "params.MODE: fast"}));
  // axesNamed names the axes a condition mentions even where it cannot be decided, such as a
  // method call or a numeric comparison.
  EXPECT_EQ(axesNamed("PLATFORM.startsWith('linux') && env.JDK > 17", values),
            (std::vector<std::string>{"PLATFORM: linux-a", "JDK: 21"}));
}

// In a matrix's stages, an if chain and a `when` expression over its axes are decided by
// the combination that runs: the branch that runs is written live, the others guarded
// with the axis named; one over anything else stays guarded whole.
TEST(Matrix, JenkinsIfOverAnAxisIsDecided) {
  // PLATFORM has values linux-a and linux-b, so linux-a runs. In the if chain, only the else-if
  // branch holds. The first and last branches are guarded by the chain written up to them, with
  // the note. params.DEPLOY is not an axis, so its if stays guarded without a note.
  auto p = ConvertJenkinsfilePlanned(
      "pipeline {\n  agent any\n  stages {\n    stage('M') {\n      matrix {\n"
      "        axes { axis { name 'PLATFORM'; values 'linux-a', 'linux-b' } }\n        stages {\n"
      "          stage('Test') {\n            steps {\n              script {\n"
      "                if (PLATFORM == 'linux-b') {\n                  sh './deploy.sh'\n"
      "                } else if (PLATFORM == 'linux-a') {\n                  sh './ut.sh'\n"
      "                } else {\n                  sh './other.sh'\n                }\n"
      "                if (params.DEPLOY) { sh './ship.sh' }\n"
      "              }\n            }\n          }\n"
      "          stage('B') {\n            when { expression { return PLATFORM == 'linux-b' } }\n"
      "            steps { sh './b.sh' }\n          }\n"
      "          stage('A') {\n            when { expression { PLATFORM != 'linux-b' } }\n"
      "            steps { sh './a.sh' }\n          }\n"
      "        }\n      }\n    }\n  }\n}\n");
  ASSERT_TRUE(RoundTrips(p));
  std::vector<std::string> checks;
  for (const PlannedStage& s : p.plan.stages) {
    // The guard, when present, is shown in brackets after the command, so both running and guarded
    // checks appear in order.
    for (const PlannedCheck& c : s.checks) checks.push_back(*c.run + (c.guard.empty() ? "" : " [" + c.guard + "]"));
  }
  // The note ends each guard on a branch that an axis condition rules out for the chosen
  // combination.
  const std::string note = " (not met with PLATFORM: linux-a, the matrix combination run here)";
  EXPECT_EQ(checks, (std::vector<std::string>{
                        "./deploy.sh [if (PLATFORM == 'linux-b')" + note + "]",
                        "./ut.sh",
                        "./other.sh [if (PLATFORM == 'linux-b') … else if (PLATFORM == 'linux-a') … else" + note + "]",
                        "./ship.sh [if (params.DEPLOY)]",
                        "./b.sh [when { expression { return PLATFORM == 'linux-b' } }" + note + "]",
                        "./a.sh",
                    }));

  // Ifs nested over two axes, as Groovy spells them, and the parameters' defaults; one it
  // cannot decide names the axes' values it reads.
  auto nested = ConvertJenkinsfilePlanned(
      "pipeline {\n  agent any\n"
      "  parameters {\n    booleanParam(name: 'DEPLOY', defaultValue: false, description: 'ship')\n"
      "    choice(name: 'SUITE', choices: ['unit', 'all'])\n  }\n  stages {\n    stage('M') {\n      matrix {\n"
      "        axes {\n          axis { name 'PLATFORM'; values 'linux', 'windows' }\n"
      "          axis { name 'JDK'; values '17', '21' }\n        }\n        stages {\n"
      "          stage('Test') {\n            steps {\n              script {\n"
      "                if (\"${PLATFORM}\" == \"linux\") {\n"
      "                  if (env.JDK == '17') { sh './ut.sh' } else { sh './jdk21.sh' }\n"
      "                } else {\n                  sh './win.sh'\n                }\n"
      "                if (params.SUITE == 'all' || params.DEPLOY) { sh './all.sh' }\n"
      "                if (PLATFORM.startsWith('lin')) { sh './starts.sh' }\n"
      "              }\n            }\n          }\n"
      "          stage('Ship') {\n            when { expression { \"$PLATFORM\" == 'linux' && params.DEPLOY } }\n"
      "            steps { sh './ship.sh' }\n          }\n"
      "        }\n      }\n    }\n  }\n}\n");
  ASSERT_TRUE(RoundTrips(nested));
  // The same list is refilled for the second pipeline, with the same formatting as above.
  checks.clear();
  for (const PlannedStage& s : nested.plan.stages) {
    for (const PlannedCheck& c : s.checks) checks.push_back(*c.run + (c.guard.empty() ? "" : " [" + c.guard + "]"));
  }
  EXPECT_EQ(checks,
            (std::vector<std::string>{
                "./ut.sh",
                "./jdk21.sh [if (env.JDK == '17') … else (not met with JDK: 17, the matrix combination run here)]",
                "./win.sh [if (\"${PLATFORM}\" == \"linux\") … else (not met with PLATFORM: linux, the matrix "
                "combination run here)]",
                "./all.sh [if (params.SUITE == 'all' || params.DEPLOY) (not met with params.SUITE: unit, "
                "params.DEPLOY: false, the matrix combination and parameter defaults run here)]",
                "./starts.sh [if (PLATFORM.startsWith('lin')) (brisko cannot decide it for PLATFORM: linux, the "
                "matrix combination run here)]",
                "./ship.sh [when { expression { \"$PLATFORM\" == 'linux' && params.DEPLOY } } (not met with "
                "PLATFORM: linux, params.DEPLOY: false, the matrix combination and parameter defaults run here)]",
            }));
}

}  // namespace
}  // namespace brisko::migrate
