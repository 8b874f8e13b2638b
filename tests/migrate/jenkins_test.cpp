/*
 * Checks the Jenkinsfile converter on declarative and scripted pipelines. Each case feeds Groovy
 * text to ConvertJenkinsfilePlanned, or to ConvertJenkinsfile where only the result is read, and
 * requires the plan to round-trip. It then compares the planned stages' commands, guards, folders,
 * env, dependencies and branch filters, together with the warnings and needed variables. The
 * helpers flatten a plan for comparison: report renders a result in the golden report layout,
 * jenkinsStageLines gives one line per stage, and commandsOf lists every check's command across
 * stages. declarative and steps wrap a fragment in the smallest pipeline around it, so a case
 * gives only what it tests.
 */
#include "migrate/jenkins.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include "support/kit.h"

#include "fixtures.h"
#include "migrate/shell_rules.h"
#include "migrate/step_context.h"
#include "roundtrip.h"

namespace brisko::migrate {
namespace {

using testing::RoundTrips;
using testkit::Env;

// Counters come first, then warnings, then needed variables, each in the converter's order,
// matching the jenkins report golden files.
std::string report(const JenkinsConvertResult& r) {
  std::string out = fmt::format("stages={} steps={}\n", r.StagesConverted, r.StepsKept);
  for (const std::string& w : r.Warnings) out += fmt::format("warning: {}\n", w);
  for (const EnvVarRef& v : r.EnvVarsNeeded) {
    out += fmt::format("needs: {} source={} used_in={} secret={} suggestion={}\n", v.Name, v.Source, v.UsedIn,
                       v.IsSecret, v.Suggestion);
  }
  return out;
}

// "stage<dependency [only_on]: command | command" per stage.
std::vector<std::string> jenkinsStageLines(const PipelinePlan& plan) {
  std::vector<std::string> out;
  for (const PlannedStage& s : plan.stages) {
    std::vector<std::string> runs;
    for (const PlannedCheck& c : s.checks) runs.push_back(*c.run);
    // For example, "deploy<build-&-test [main]: cmd" is stage deploy, depending on build-&-test
    // and run only on main; an empty list leaves "< []", and several commands are joined by " | ".
    out.push_back(fmt::format("{}<{} [{}]: {}", s.name, fmt::join(s.dependsOn, ","), fmt::join(s.onlyOn, ","),
                              fmt::join(runs, " | ")));
  }
  return out;
}

// No agent or environment is added, so a case's stages text is the only input besides the pipeline
// and stages keywords; callers indent each stage themselves.
std::string declarative(const std::string& stages) { return "pipeline {\n  stages {\n" + stages + "  }\n}\n"; }

// The commands of a single declarative stage's steps block.
Planned<JenkinsConvertResult> steps(const std::string& body) {
  // The stage is named s, so warnings read "Stage 's'" and checks are s-1, s-2 and onward; the
  // body goes inside the steps block as given.
  return ConvertJenkinsfilePlanned(declarative("    stage('s') {\n      steps {\n" + body + "\n      }\n    }\n"));
}

std::vector<std::string> commandsOf(const Planned<JenkinsConvertResult>& p) {
  std::vector<std::string> out;
  // Checks of all stages are flattened in plan order, so an index counts across stages: in
  // FoldersAndVariables, index 2 is the Mixed stage's first command.
  for (const PlannedStage& s : p.plan.stages) {
    for (const PlannedCheck& c : s.checks) out.push_back(*c.run);
  }
  return out;
}

TEST(ConvertJenkinsfile, WorkedExamples) {
  // Each fixture must round-trip and match both its golden pipeline text and its golden report.
  for (const std::string name : {"declarative", "scripted"}) {
    auto p = ConvertJenkinsfilePlanned(testing::readText(testing::fixturePath("jenkins/" + name + ".Jenkinsfile")));
    ASSERT_TRUE(RoundTrips(p)) << name;
    testing::expectGolden(testing::fixturePath("jenkins/" + name + ".brisko.yml"), p.result.BriskoYAML);
    testing::expectGolden(testing::fixturePath("jenkins/" + name + ".report.txt"), report(p.result));
  }
  // The declarative fixture is read again to check plan details the golden YAML does not separate,
  // such as which values go to env and which go into commands.
  auto p = ConvertJenkinsfilePlanned(testing::readText(testing::fixturePath("jenkins/declarative.Jenkinsfile")));
  // The pipeline's variable that refers to another goes into every command; the literal one
  // is every stage's env.
  const std::string exported = "export TOKEN_COPY=\"$API_TOKEN\"\n";
  EXPECT_EQ(jenkinsStageLines(p.plan),
            (std::vector<std::string>{
                "install< []: " + exported + "npm ci",
                // Groovy drops a backslash and line feed inside the script; the shell sees one line.
                // A script of several commands is one check that stops at its first failing line.
                "build-&-test<install []: " + exported + "npm run build -- --mode='production' | " + exported +
                    "echo \"building for $REGISTRY\" | " + exported +
                    "set -e\n# lint first\nnpm run lint\nnpm test --                         --coverage | " + exported +
                    "echo }",
                "#1-release<build-&-test [release/*]: " + exported + "npm publish --registry https://$REGISTRY",
                // Jenkins goes on past a stage its `when` skips, so deploy does not wait for it.
                "deploy<build-&-test [main]: " + exported + "./deploy.sh \"${env.BRANCH_NAME}\" $DEPLOY_TARGET",
            }));
  for (const PlannedStage& s : p.plan.stages) {
    EXPECT_EQ(s.env, (std::vector<std::pair<std::string, std::string>>{{"REGISTRY", "registry.example.com"}}));
  }
  // Check names are the stage name plus a 1-based index.
  EXPECT_EQ(p.plan.stages[1].checks[0].name, "build-&-test-1");
  // The name starting with # is written quoted, since a bare # would start a YAML comment.
  EXPECT_NE(p.result.BriskoYAML.find("  - name: \"#1-release\"\n"), std::string::npos);
}

TEST(ConvertJenkinsfile, DeclarativeOrScripted) {
  struct Case {
    std::string content;
    bool declarative;
  };
  // Only pipeline as the first word of a line counts, after any spaces or tabs and with or without
  // a space before its brace. When it is assigned to a variable, or sits inside a line or block
  // comment, the file stays scripted.
  const std::vector<Case> cases = {
      {"pipeline {\n  stages {\n  }\n}\n", true},
      {"  \tpipeline{\n  stages { }\n}\n", true},
      {"def p = pipeline {\n  stages {\n  }\n}\n", false},
      {"// pipeline {\nnode {\n}\n", false},
      {"/*\npipeline {\n*/\nnode {}\n", false},
  };
  const std::string scriptedNotice =
      "Scripted pipeline detected — best-effort stage extraction only. Review the generated brisko.yml and re-add any "
      "non-stage logic manually.";
  for (const Case& c : cases) {
    auto p = ConvertJenkinsfilePlanned(c.content);
    ASSERT_TRUE(RoundTrips(p));
    if (c.declarative) {
      // A stages block without any stage head: the header alone.
      EXPECT_EQ(p.result.BriskoYAML, std::string(kPipelineHeader)) << c.content;
      EXPECT_TRUE(p.result.Warnings.empty()) << c.content;
    } else {
      // A scripted file with no stage writes nothing, not even the header, and gets both the
      // scripted notice and the nothing-to-import warning.
      EXPECT_EQ(p.result.BriskoYAML, "") << c.content;
      EXPECT_EQ(p.result.Warnings,
                (std::vector<std::string>{scriptedNotice,
                                          "No stage('…') blocks found in scripted pipeline — nothing to import"}))
          << c.content;
    }
    EXPECT_EQ(p.result.StagesConverted, 0);
  }
  // Without a stages block the file writes nothing at all, unlike an empty stages block above,
  // which writes the header.
  auto noStages = ConvertJenkinsfilePlanned("pipeline {\n  agent any\n  environment {\n    A = 'b'\n  }\n}\n");
  EXPECT_EQ(noStages.result.BriskoYAML, "");
  EXPECT_EQ(noStages.result.Warnings,
            std::vector<std::string>{"No stages block found — is this a declarative Jenkinsfile?"});
}

TEST(ConvertJenkinsfile, ShSteps) {
  struct Case {
    std::string body;
    std::vector<std::string> commands;
    std::vector<std::string> warnings;
    int kept = -1;  // commands counted as steps, when not one per check
  };
  const std::vector<Case> cases = {
      // The closing quote is the one that opened the command.
      {"sh 'make \"hi\"'", {"make \"hi\""}, {}},
      {"sh \"make 'x'\"", {"make 'x'"}, {}},
      {"sh 'it\\'s' ; sh \"say \\\"a\\\" \\$HOME \\\\n\"", {"it's", "say \"a\" $HOME \\n"}, {}},
      // sh is a whole word.
      {"push 'x'\nssh 'host'\nbash 'y'\nflush\n./run.sh 'z'\nsh_x 'w'", {}, {}},
      {"script { sh 'a' }", {"a"}, {}},
      // Steps in document order, whatever their quotes.
      {"sh '''\n  make deps\n'''\nsh 'make'\nsh \"\"\"\n  make test\n  # comment\n\n  make \\\\\n    install\n\"\"\"",
       {"make deps", "make", "set -e\nmake test\n# comment\n\nmake \\\n  install"},
       {},
       4},
      // The indentation the lines share is the Groovy text's, not the script's.
      {"sh '''\n    cd web\n    if true; then\n      cat <<EOF\n  body\nEOF\n    fi\n  '''",
       {"set -e\n    cd web\n    if true; then\n      cat <<EOF\n  body\nEOF\n    fi"},
       {},
       6},
      {"sh '''\n\t\tcd web\n\t\tmake\n'''", {"set -e\ncd web\nmake"}, {}, 2},
      {"sh '''  '''\nsh ''\nsh '  '", {}, {}},
      // Commented-out steps are no steps.
      {"// sh 'rm -rf /'\n/* sh 'old' */\nsh 'new' // sh 'x'", {"new"}, {}},
      {"sh 'MAVEN_OPTS=\"-Dx=' + \"${y}\" + ' -Dz\" ' + './mvnw verify'",
       {},
       {"Stage 's': sh step not converted (command built from an expression) — add it to brisko.yml manually"}},
      {"sh(script: 'make', returnStdout: true)\nsh script: 'make', label: 'build'",
       {},
       {"Stage 's': sh step not converted (called with parentheses) — add it to brisko.yml manually",
        "Stage 's': sh step not converted (named arguments) — add it to brisko.yml manually"}},
      {"sh 'unclosed\nsh \"ok\"",
       {"ok"},
       {"Stage 's': sh step not converted (unterminated string) — add it to brisko.yml manually"}},
      {"echo 'sh \"not a step\"'", {}, {}},
  };
  for (const Case& c : cases) {
    auto p = steps(c.body);
    ASSERT_TRUE(RoundTrips(p)) << c.body;
    EXPECT_EQ(commandsOf(p), c.commands) << c.body;
    // A kept of -1 means one step per command. Otherwise a multi-line script counts as more than
    // one step, as in the document-order case, where three checks make 4.
    EXPECT_EQ(p.result.StepsKept, c.kept < 0 ? static_cast<int>(c.commands.size()) : c.kept) << c.body;
    // An sh that cannot be converted gives a warning naming the reason and does not stop later
    // steps: after the unclosed string, sh "ok" is still read.
    EXPECT_EQ(p.result.Warnings, c.warnings) << c.body;
  }
}

TEST(ConvertJenkinsfile, VariableReferencesOfOneLineSteps) {
  // ONLY_IN_SCRIPT sits in a triple-quoted script and is not listed, and neither is HOME. API_KEY
  // appears once for each step that uses it, with secret true, where BUILD_DIR has false.
  auto p = steps("sh 'deploy $API_KEY ${BUILD_DIR} $HOME'\nsh '''\n  echo $ONLY_IN_SCRIPT\n'''\nsh \"echo $API_KEY\"");
  std::vector<std::string> refs;
  for (const EnvVarRef& v : p.result.EnvVarsNeeded)
    refs.push_back(fmt::format("{}@{} {}", v.Name, v.UsedIn, v.IsSecret));
  EXPECT_EQ(refs, (std::vector<std::string>{"API_KEY@s true", "BUILD_DIR@s false", "API_KEY@s true"}));
}

TEST(ConvertJenkinsfile, StageNamesAndChaining) {
  // Build & Test keeps its &, the slash and spaces in Deploy/Prod Stage become dashes, and "- [x]:
  // y" becomes "--[x]:-y". Docs has no sh and No Steps has sh only outside a steps block, so
  // neither is written, Deploy depends on Build & Test directly, and 3 stages are counted.
  auto p =
      ConvertJenkinsfilePlanned(declarative("    stage('Build & Test') { steps { sh 'make'\n sh 'make test' } }\n"
                                            "    stage('Docs') { steps { echo 'no sh' } }\n"
                                            "    stage('No Steps') { sh 'ignored outside steps' }\n"
                                            "    stage(\"Deploy/Prod Stage\") { steps { sh 'ship' } }\n"
                                            "    stage('- [x]: y') { steps { sh 'odd' } }\n"));
  ASSERT_TRUE(RoundTrips(p));
  EXPECT_EQ(jenkinsStageLines(p.plan),
            (std::vector<std::string>{"build-&-test< []: make | make test", "deploy-prod-stage<build-&-test []: ship",
                                      "--[x]:-y<deploy-prod-stage []: odd"}));
  std::vector<std::string> names;
  for (const PlannedCheck& c : p.plan.stages[0].checks) names.push_back(c.name);
  EXPECT_EQ(names, (std::vector<std::string>{"build-&-test-1", "build-&-test-2"}));
  EXPECT_EQ(p.result.StagesConverted, 3);
}

TEST(ConvertJenkinsfile, NestedParallelStages) {
  // The two parallel stages come out as a chain, lint after unit, and Package waits for lint; only
  // the warning tells the user to group them again.
  auto p =
      ConvertJenkinsfilePlanned(declarative("    stage('Checks') {\n      parallel {\n"
                                            "        stage('Unit') { steps { sh 'make unit' } }\n"
                                            "        stage('Lint') { steps { sh 'make lint' } }\n"
                                            "      }\n    }\n"
                                            "    stage('Package') { steps { sh 'make dist' } }\n"));
  ASSERT_TRUE(RoundTrips(p));
  EXPECT_EQ(jenkinsStageLines(p.plan),
            (std::vector<std::string>{"unit< []: make unit", "lint<unit []: make lint", "package<lint []: make dist"}));
  EXPECT_EQ(p.result.Warnings, std::vector<std::string>{"parallel { ... } block detected — set `parallel: true` on the "
                                                        "grouped Brisko stages manually"});
}

// A `when` block of branch conditions is the stage's branch filter; any other condition
// writes the stage's checks commented out, with one warning for the stage.
TEST(ConvertJenkinsfile, WhenConditions) {
  struct Case {
    std::string when;
    std::vector<std::string> branches;
    std::string guard;
  };
  // Branch names come from branch, anyOf, and expressions comparing the branch name with == or
  // matching an alternation with ==~. Other conditions become the guard, written on one line as
  // the allOf case shows. The last case shows an equality test is not always read as a filter:
  // with 'release' it is kept as a guard.
  const std::vector<Case> cases = {
      {"when { branch 'release/*' }", {"release/*"}, ""},
      {"when { anyOf { branch 'main'; branch \"develop\" } }", {"main", "develop"}, ""},
      {"when { expression { env.BRANCH_NAME == 'main' } }", {"main"}, ""},
      {"when { expression { BRANCH_NAME ==~ /(master|develop)/ } }", {"master", "develop"}, ""},
      {"when {\n        beforeAgent true\n        branch 'main'\n      }", {"main"}, ""},
      {"when { expression { return env.BRANCH_NAME == 'main' || env.BRANCH_NAME == 'master' } }",
       {"main", "master"},
       ""},
      {"", {}, ""},
      {"when { }", {}, ""},
      {"when { expression { params.CLEAN } }", {}, "when { expression { params.CLEAN } }"},
      {"when { environment name: 'X', value: 'y' }", {}, "when { environment name: 'X', value: 'y' }"},
      {"when { tag 'v*' }", {}, "when { tag 'v*' }"},
      {"when { buildingTag() }", {}, "when { buildingTag() }"},
      {"when { changeRequest() }", {}, "when { changeRequest() }"},
      {"when { triggeredBy 'TimerTrigger' }", {}, "when { triggeredBy 'TimerTrigger' }"},
      {"when { not { branch 'main' } }", {}, "when { not { branch 'main' } }"},
      {"when {\n        allOf {\n          branch 'main'\n          expression { params.DEPLOY }\n        }\n      }",
       {},
       "when { allOf { branch 'main' expression { params.DEPLOY } } }"},
      {"when { expression { env.BRANCH_NAME == 'release' } }", {}, "when { expression { env.BRANCH_NAME == 'release' } }"},
  };
  for (const Case& c : cases) {
    auto p = ConvertJenkinsfilePlanned(
        declarative("    stage('s') {\n      " + c.when + "\n      steps { sh 'x'\n sh 'y' }\n    }\n"));
    ASSERT_TRUE(RoundTrips(p));
    ASSERT_EQ(p.plan.stages.size(), 1u);
    EXPECT_EQ(p.plan.stages[0].onlyOn, c.branches) << c.when;
    std::vector<std::string> guards;
    for (const PlannedCheck& check : p.plan.stages[0].checks) guards.push_back(check.guard);
    EXPECT_EQ(guards, (std::vector<std::string>{c.guard, c.guard})) << c.when;
    std::vector<std::string> warned;
    if (!c.guard.empty()) warned.push_back(guardWarning("Stage 's'", c.guard));
    EXPECT_EQ(p.result.Warnings, warned) << c.when;
  }
}

// Steps inside if, else, catch and switch blocks run only as those say; an input directive
// waits for a person. isUnix() holds wherever brisko runs.
TEST(ConvertJenkinsfile, ConditionalSteps) {
  struct Case {
    std::string body;
    std::vector<std::string> guards;  // per check
  };
  // In the else-if chain each branch's guard carries the conditions before it. isUnix() is taken
  // as true, so its branch needs no guard, its else gets "if … else", and bat writes no check. In
  // try, the main block and finally run unguarded and only catch is guarded; nested ifs join with
  // "; ", and timeout or retry add no guard.
  const std::vector<Case> cases = {
      {"script {\n  if (params.CLEAN) {\n    sh 'make distclean'\n  }\n  sh 'make'\n}",
       {"if (params.CLEAN)", ""}},
      {"script {\n  if (params.CLEAN) sh 'make distclean'\n  sh 'make'\n}", {"if (params.CLEAN)", ""}},
      {"script {\n  if (env.A == '1') {\n    sh 'a'\n  } else if (env.B) {\n    sh 'b'\n  } else {\n    sh 'c'\n  }\n}",
       {"if (env.A == '1')", "if (env.A == '1') … else if (env.B)", "if (env.A == '1') … else if (env.B) … else"}},
      {"script {\n  if (isUnix()) {\n    sh 'make'\n  } else {\n    bat 'make'\n    sh 'never'\n  }\n}",
       {"", "if … else"}},
      {"script {\n  try {\n    sh 'make'\n  } catch (err) {\n    sh 'cleanup'\n  } finally {\n    sh 'report'\n  }\n}",
       {"", "catch (err)", ""}},
      {"script {\n  if (params.A) {\n    dir('x') {\n      if (params.B) { sh 'both' }\n    }\n  }\n}",
       {"if (params.A); if (params.B)"}},
      {"timeout(time: 5) {\n  sh 'make'\n}\nretry(3) { sh 'again' }", {"", ""}},
  };
  for (const Case& c : cases) {
    auto p = steps(c.body);
    ASSERT_TRUE(RoundTrips(p)) << c.body;
    ASSERT_EQ(p.plan.stages.size(), 1u) << c.body;
    std::vector<std::string> guards;
    std::vector<std::string> warned;
    for (const PlannedCheck& check : p.plan.stages[0].checks) {
      guards.push_back(check.guard);
      // Guards differ between checks of one stage here, so the expected warnings are per step,
      // named by the check.
      if (!check.guard.empty()) warned.push_back(guardWarning("Step '" + check.name + "'", check.guard));
    }
    EXPECT_EQ(guards, c.guards) << c.body;
    // Only guard warnings are compared.
    EXPECT_EQ(testing::guardWarningsIn(p.result.Warnings), warned) << c.body;
  }

  // The input directive guards the whole stage, so the warning names the stage rather than a step,
  // and the block's lines are written as one.
  auto input = ConvertJenkinsfilePlanned(declarative(
      "    stage('Deploy') {\n      input {\n        message 'Ship it?'\n      }\n      steps { sh './deploy.sh' }\n"
      "    }\n"));
  ASSERT_TRUE(RoundTrips(input));
  EXPECT_EQ(input.plan.stages[0].checks[0].guard, "input { message 'Ship it?' }");
  EXPECT_EQ(input.result.Warnings, std::vector<std::string>{guardWarning("Stage 'deploy'", "input { message 'Ship it?' }")});

  // Scripted files guard the same way.
  auto scripted = ConvertJenkinsfilePlanned(
      "node {\n  stage('Clean') {\n    if (params.CLEAN) {\n      sh 'make distclean'\n    }\n  }\n"
      "  if (env.BRANCH_NAME == 'main') {\n    stage('Ship') { sh './ship.sh' }\n  }\n}\n");
  ASSERT_TRUE(RoundTrips(scripted));
  ASSERT_EQ(scripted.plan.stages.size(), 2u);
  // In scripted files an if inside a stage guards its steps, and an if around a stage guards all
  // of that stage's checks.
  EXPECT_EQ(scripted.plan.stages[0].checks[0].guard, "if (params.CLEAN)");
  EXPECT_EQ(scripted.plan.stages[1].checks[0].guard, "if (env.BRANCH_NAME == 'main')");
}

// An input step waits for someone to answer it; nothing after it, in its stage or in a later
// one, runs before that. A variable or parameter called input is no such step.
TEST(ConvertJenkinsfile, StepsAfterAnInputStepAreGuarded) {
  struct Case {
    std::string stages;
    std::vector<std::vector<std::string>> guards;  // per stage, per check
    std::vector<std::string> warnings;             // the guard warnings, in order
  };
  // In the first case only the step after input is guarded. In the second, Approve has no sh and
  // is not written, so the guard moves on to Deploy, joined by "; " to a note about the Kubernetes
  // command, while the warning names only the input. In the third, the input directive guards
  // Build alone, def input is no input step, and Test runs unguarded.
  const std::vector<Case> cases = {
      {"    stage('Release') {\n      steps {\n        sh 'make test'\n        input message: 'Publish?'\n"
       "        sh 'make dist'\n      }\n    }\n",
       {{"", "input message: 'Publish?'"}},
       {guardWarning("Step 'release-2'", "input message: 'Publish?'")}},
      {"    stage('Build') { steps { sh 'make' } }\n"
       "    stage('Approve') {\n      steps {\n        timeout(time: 1, unit: 'DAYS') {\n"
       "          input(message: 'Deploy?', ok: 'Yes')\n        }\n      }\n    }\n"
       "    stage('Deploy') { steps { sh 'kubectl apply -f k8s/' } }\n",
       {{""}, {"input(message: 'Deploy?', ok: 'Yes'); \"kubectl apply -f k8s/\" changes a Kubernetes cluster"}},
       {guardWarning("Stage 'deploy'", "input(message: 'Deploy?', ok: 'Yes')")}},
      {"    stage('Build') {\n      input {\n        message 'Go?'\n      }\n      steps {\n"
       "        script {\n          def input = params.input\n          echo \"input: ${input}\"\n        }\n"
       "        sh 'make'\n      }\n    }\n"
       "    stage('Test') { steps { sh 'make test' } }\n",
       {{"input { message 'Go?' }"}, {""}},
       {guardWarning("Stage 'build'", "input { message 'Go?' }")}},
  };
  for (const Case& c : cases) {
    auto p = ConvertJenkinsfilePlanned(declarative(c.stages));
    ASSERT_TRUE(RoundTrips(p)) << c.stages;
    std::vector<std::vector<std::string>> guards;
    for (const PlannedStage& stage : p.plan.stages) {
      guards.emplace_back();
      for (const PlannedCheck& check : stage.checks) guards.back().push_back(check.guard);
    }
    EXPECT_EQ(guards, c.guards) << c.stages;
    EXPECT_EQ(testing::guardWarningsIn(p.result.Warnings), c.warnings) << c.stages;
  }

  // In scripted files the input step guards its own stage's later step and the next stage too,
  // while Build before it stays unguarded.
  auto scripted = ConvertJenkinsfilePlanned(
      "node {\n  stage('Build') { sh 'make' }\n  stage('Ship') {\n    input 'Ship it?'\n    sh './ship.sh'\n  }\n"
      "  stage('Tell') { sh './tell.sh' }\n}\n");
  ASSERT_TRUE(RoundTrips(scripted));
  ASSERT_EQ(scripted.plan.stages.size(), 3u);
  EXPECT_EQ(scripted.plan.stages[0].checks[0].guard, "");
  EXPECT_EQ(scripted.plan.stages[1].checks[0].guard, "input 'Ship it?'");
  EXPECT_EQ(scripted.plan.stages[2].checks[0].guard, "input 'Ship it?'");
}

// Folders and variables of dir, withEnv and environment blocks reach the commands: literal
// values as the stage's env, values that refer to other variables in each command.
TEST(ConvertJenkinsfile, FoldersAndVariables) {
  // Stage environment values override pipeline ones by name, as with REGISTRY, while the
  // credential DB_PASS never reaches env. IMAGE refers to REGISTRY, so it is exported in every
  // command.
  auto p = ConvertJenkinsfilePlanned(
      "pipeline {\n"
      "  agent any\n"
      "  environment {\n"
      "    REGISTRY = 'registry.example.com'\n"
      "    IMAGE = \"${REGISTRY}/app\"\n"
      "    LITERAL = '${NOT_EXPANDED}'\n"
      "    COUNT = 3\n"
      "    DB_PASS = credentials('db')\n"
      "  }\n"
      "  stages {\n"
      "    stage('Web') {\n"
      "      environment {\n"
      "        REGISTRY = 'stage.example.com'\n"
      "        NODE_ENV = \"test\"\n"
      "      }\n"
      "      steps {\n"
      "        dir('web') {\n"
      "          sh 'npm ci'\n"
      "          withEnv(['CI=1', \"TAG=${env.BUILD_NUMBER}\", 'PATH+TOOLS=/opt/tools']) {\n"
      "            sh 'npm test'\n"
      "          }\n"
      "        }\n"
      "      }\n"
      "    }\n"
      "    stage('Mixed') {\n"
      "      steps {\n"
      "        sh 'make'\n"
      "        dir(\"${WORKSPACE}/docs site\") { dir('api') { sh 'make docs' } }\n"
      "        dir('/tmp/x') { sh 'elsewhere' }\n"
      "      }\n"
      "    }\n"
      "  }\n"
      "}\n");
  ASSERT_TRUE(RoundTrips(p));
  ASSERT_EQ(p.plan.stages.size(), 2u);
  const PlannedStage& web = p.plan.stages[0];
  // Every step of the stage runs in web: the stage's folder.
  EXPECT_EQ(web.dir, "web");
  // Overridden names keep the pipeline's position and new ones follow, so REGISTRY comes first and
  // NODE_ENV last.
  EXPECT_EQ(web.env, (Env{{"REGISTRY", "stage.example.com"}, {"LITERAL", "${NOT_EXPANDED}"}, {"COUNT", "3"},
                          {"NODE_ENV", "test"}}));
  EXPECT_EQ(commandsOf(p)[0], "export IMAGE=\"$REGISTRY\"/app\nnpm ci");
  // Values set by withEnv go into the command even when literal; env.BUILD_NUMBER becomes
  // $BUILD_NUMBER, and PATH+TOOLS puts /opt/tools before PATH.
  EXPECT_EQ(commandsOf(p)[1],
            "export IMAGE=\"$REGISTRY\"/app CI=1 TAG=\"$BUILD_NUMBER\" PATH=/opt/tools\":$PATH\"\nnpm test");
  const PlannedStage& mixed = p.plan.stages[1];
  // Not every Mixed step runs in one folder, so the stage has no folder and each command changes
  // folder itself.
  EXPECT_EQ(mixed.dir, "");
  EXPECT_EQ(mixed.env, (Env{{"REGISTRY", "registry.example.com"}, {"LITERAL", "${NOT_EXPANDED}"}, {"COUNT", "3"}}));
  EXPECT_EQ(commandsOf(p)[2], "export IMAGE=\"$REGISTRY\"/app\nmake");
  // ${WORKSPACE} is dropped from the folder, and the nested dirs join into docs site/api, quoted
  // for its space; a failing cd stops the command.
  EXPECT_EQ(commandsOf(p)[3], "export IMAGE=\"$REGISTRY\"/app\ncd 'docs site/api' || exit 1\nmake docs");
  // An absolute folder is not followed: the step runs in the repository root and gets the one
  // folder warning.
  EXPECT_EQ(commandsOf(p)[4], "export IMAGE=\"$REGISTRY\"/app\nelsewhere");
  std::vector<std::string> folderWarnings;
  for (const std::string& w : p.result.Warnings) {
    if (w.find("which brisko cannot tell") != std::string::npos) folderWarnings.push_back(w);
  }
  EXPECT_EQ(folderWarnings, std::vector<std::string>{"Step 'mixed-3' runs in the folder dir('/tmp/x'), which brisko "
                                                     "cannot tell — it runs in the repository root here"});
}

// Groovy expressions left in a command or variable are named, once per place; references
// to environment variables are what the shell reads too.
TEST(ConvertJenkinsfile, ExpressionsAreNamed) {
  // VERSION's sh call and MODE's ${params.MODE} are named for their variables. In the step,
  // ${params.TARGET} is named once though it occurs twice, while $HOME, ${env.USER} and
  // ${BUILD_ID} count as environment references and are not named. Single quotes and an escaped $
  // keep Groovy from evaluating, so those give no warning.
  auto p = ConvertJenkinsfilePlanned(
      "pipeline {\n  environment {\n    VERSION = sh(script: 'cat VERSION', returnStdout: true).trim()\n"
      "    MODE = \"${params.MODE}-x\"\n  }\n  stages {\n    stage('s') {\n      steps {\n"
      "        sh \"deploy ${params.TARGET} $HOME ${env.USER} ${BUILD_ID} ${params.TARGET} $currentBuild.number\"\n"
      "        sh 'echo ${params.NOT_GROOVY}'\n"
      "        sh \"echo \\${params.ESCAPED}\"\n"
      "      }\n    }\n  }\n}\n");
  ASSERT_TRUE(RoundTrips(p));
  std::vector<std::string> named;
  for (const std::string& w : p.result.Warnings) {
    if (w.find("brisko cannot evaluate") != std::string::npos) named.push_back(w);
  }
  EXPECT_EQ(named, (std::vector<std::string>{
                       expressionWarning("Variable 'VERSION'", "sh(script: 'cat VERSION', returnStdout: true).trim()"),
                       expressionWarning("Variable 'MODE'", "${params.MODE}"),
                       expressionWarning("Step 's-1'", "${params.TARGET}"),
                       expressionWarning("Step 's-1'", "$currentBuild.number"),
                   }));
  // MODE's Groovy part is single-quoted in the export so the shell leaves it as text, and the
  // step's command keeps its expressions as written.
  EXPECT_EQ(commandsOf(p)[0],
            "export MODE='${params.MODE}'-x\ndeploy ${params.TARGET} $HOME ${env.USER} ${BUILD_ID} ${params.TARGET} "
            "$currentBuild.number");
}

TEST(ConvertJenkinsfile, EnvironmentAndCredentials) {
  // ConvertJenkinsfile gives only the result, which is all this test reads.
  JenkinsConvertResult r = ConvertJenkinsfile(
      "pipeline {\n"
      "  environment {\n"
      "    DB_PASS = credentials('db-pass')\n"
      "    AWS = credentials(\"aws-keys\")\n"
      "    NONE = credentials(someVar)\n"
      "    PLAIN = 'value'\n"
      "    FROM_ENV = \"$OTHER\"\n"
      "    no assignment here\n"
      "  }\n"
      "  stages {\n"
      "    stage('s') { steps {\n"
      "      withCredentials([usernamePassword(credentialsId: 'c', usernameVariable: 'U_NAME', passwordVariable: "
      "'P_W'),\n"
      "                       sshUserPrivateKey(credentialsId: 'k', keyFileVariable: \"KEY_FILE\"),\n"
      "                       string(credentialsId: 'c2', variable: 'U_NAME')]) {\n"
      "        sh 'make'\n"
      "      }\n"
      "    } }\n"
      "  }\n"
      "}\n");
  // withCredentials bindings come first, in their own order, with U_NAME once though it is bound
  // twice; environment credentials follow in file order. credentials(someVar) has no quoted id, so
  // the suggestion's id is empty.
  std::vector<EnvVarRef> want = {
      {"U_NAME", "jenkins-withCredentials", "", true,
       "brisko secret set U_NAME <value>  (was withCredentials binding)"},
      {"P_W", "jenkins-withCredentials", "", true, "brisko secret set P_W <value>  (was withCredentials binding)"},
      {"KEY_FILE", "jenkins-withCredentials", "", true,
       "brisko secret set KEY_FILE <value>  (was withCredentials binding)"},
      {"DB_PASS", "jenkins-credential", "", true,
       "brisko secret set DB_PASS <value>  (was Jenkins credential: db-pass)"},
      {"AWS", "jenkins-credential", "", true, "brisko secret set AWS <value>  (was Jenkins credential: aws-keys)"},
      {"NONE", "jenkins-credential", "", true, "brisko secret set NONE <value>  (was Jenkins credential: )"},
  };
  EXPECT_EQ(r.EnvVarsNeeded, want);
  // The summary of environment variables is sorted by name, and the line without an assignment is
  // not in it.
  EXPECT_EQ(r.Warnings, (std::vector<std::string>{
                            "",
                            "Jenkins environment variables:",
                            "  AWS → credential (see secrets above)",
                            "  DB_PASS → credential (see secrets above)",
                            "  FROM_ENV → credential (see secrets above)",
                            "  NONE → credential (see secrets above)",
                            "  PLAIN = value → add to stage env:",
                        }));
}

// A top-level def of a literal value reaches the steps as a variable, in declarative and
// scripted files alike, under the environment block's variables; a def whose value Groovy
// computes, a def inside a block and a credential are not carried, and a step that reads a
// carried def neither lists it as a variable to set nor names it as an expression.
TEST(ConvertJenkinsfile, TopLevelDefsOfLiteralsReachTheSteps) {
  // Carried: MAVEN_PARAMS, version despite its semicolon, SHARED, and INDENTED despite its indent.
  // Not carried: AGENT with its elvis, JOINED with its concatenation, GREETING with its
  // interpolation, TRIMMED with its method call, and INNER inside script.
  const std::string defs =
      "def MAVEN_PARAMS = '-U -B -e'\n"
      "def version = \"1.2.3\";\n"
      "def SHARED = 'from def'\n"
      "def AGENT = env.AGENT_LABEL ?: 'ubuntu'\n"
      "def JOINED = 'a' + 'b'\n"
      "def GREETING = \"hi ${MAVEN_PARAMS}\"\n"
      "def TRIMMED = 'x'.trim()\n"
      "  def INDENTED = 'top level too'\n";
  const std::string steps =
      "        sh \"./mvnw ${MAVEN_PARAMS} -Dv=${version} $SHARED install\"\n"
      "        sh './mvnw $MAVEN_PARAMS verify'\n";
  auto declarative = ConvertJenkinsfilePlanned(
      defs + "pipeline {\n  agent any\n  environment {\n    SHARED = 'from environment'\n  }\n  stages {\n"
             "    stage('Build') {\n      steps {\n        script { def INNER = 'no' }\n" +
      steps + "      }\n    }\n  }\n}\n");
  // The same defs and steps feed a scripted file, which has no environment block, so there SHARED
  // keeps the def's value.
  auto scripted = ConvertJenkinsfilePlanned(defs + "node {\n  stage('Build') {\n" + steps + "  }\n}\n");
  for (const auto* p : {&declarative, &scripted}) {
    const bool isDeclarative = p == &declarative;
    SCOPED_TRACE(isDeclarative ? "declarative" : "scripted");
    ASSERT_TRUE(RoundTrips(*p));
    ASSERT_EQ(p->plan.stages.size(), 1u);
    std::vector<std::pair<std::string, std::string>> env = {
        {"MAVEN_PARAMS", "-U -B -e"},
        {"version", "1.2.3"},
        {"SHARED", isDeclarative ? "from environment" : "from def"},
        {"INDENTED", "top level too"},
    };
    // In the declarative file the environment's SHARED value wins, but its place in the list is
    // the def's.
    EXPECT_EQ(p->plan.stages[0].env, env);
    // Commands are not rewritten; the carried names stay for the shell to expand from env.
    EXPECT_EQ(commandsOf(*p), (std::vector<std::string>{"./mvnw ${MAVEN_PARAMS} -Dv=${version} $SHARED install",
                                                        "./mvnw $MAVEN_PARAMS verify"}));
    for (const EnvVarRef& v : p->result.EnvVarsNeeded) EXPECT_NE(v.Name, "MAVEN_PARAMS");
    for (const std::string& w : p->result.Warnings) {
      // No warning mentions ${version}, so a carried def is not named as an expression.
      EXPECT_EQ(w.find("${version}"), std::string::npos) << w;
    }
  }
}

TEST(ConvertJenkinsfile, PostMatrixAndAgent) {
  // The warnings come in this order: matrix, post, then agent. The post warning names always and
  // failure, sorted, and leaves out cleanup, and the Docker image is named only when it is quoted.
  JenkinsConvertResult r = ConvertJenkinsfile(
      "pipeline {\n  agent { docker { image \"maven:3-jdk-11\" } }\n  stages {\n"
      "    stage('m') { matrix { axes { axis { name 'X'; values 'a' } }\n"
      "      stages { stage('in') { steps { sh 'make' } } } } }\n  }\n"
      "  post {\n    failure {\n      echo 'f'\n    }\n    always { echo 'a' }\n    cleanup { echo 'c' }\n  }\n}\n");
  EXPECT_EQ(r.Warnings,
            (std::vector<std::string>{
                "matrix { axes: ... } detected — expand cross-product manually into one stage per axis combination; "
                "Stage 'in' has matrix axes (X: [a]) — it runs once here, with X: a",
                "post { always, failure } — Brisko has no post-block equivalent; add cleanup to a final stage manually",
                "Agent uses Docker image: maven:3-jdk-11 — ensure available locally (brisko runs on host)",
            }));
  // The stage inside the matrix is the one stage counted.
  EXPECT_EQ(r.StagesConverted, 1);

  // Agents without Docker, or with Docker but no quoted image, give no warning.
  for (const char* agent : {"agent { label 'linux' }", "agent { docker { image IMAGE } }", "agent any"}) {
    JenkinsConvertResult plain = ConvertJenkinsfile(std::string("pipeline {\n  ") + agent + "\n  stages { }\n}\n");
    EXPECT_TRUE(plain.Warnings.empty()) << agent;
  }
}

TEST(ConvertJenkinsfile, BracesInsideStringsDoNotEndBlocks) {
  // A brace inside single quotes, or inside a double-quoted string within a ${} closure, does not
  // close the steps block, so the third sh is still read.
  auto p = ConvertJenkinsfilePlanned(declarative(
      "    stage('a') {\n      steps {\n        sh 'echo \"}\" }}'\n        sh \"echo ${x.collect { \"}\" }}\"\n"
      "        sh 'after'\n      }\n    }\n"));
  ASSERT_TRUE(RoundTrips(p));
  EXPECT_EQ(commandsOf(p), (std::vector<std::string>{"echo \"}\" }}", "echo ${x.collect { \"}\" }}", "after"}));
}

TEST(ConvertJenkinsfile, ScriptedStagesNeedNoStepsBlock) {
  auto p = ConvertJenkinsfilePlanned(
      "node {\n  stage('One') {\n    dir('x') { sh 'make' }\n  }\n  stage('Two') {\n    echo 'none'\n  }\n"
      "  stage('Three') {\n    when { branch 'main' }\n    sh 'make test'\n  }\n}\n");
  ASSERT_TRUE(RoundTrips(p));
  // `when` is not read in scripted files.
  EXPECT_EQ(jenkinsStageLines(p.plan), (std::vector<std::string>{"one< []: make", "three<one []: make test"}));

  // A script that is never closed runs to the end of the file.
  JenkinsConvertResult open = ConvertJenkinsfile("stage('a') {\n  sh 'make'\n  sh \"\"\"\n  never closed\n}\n");
  EXPECT_EQ(open.StepsKept, 1);
  EXPECT_EQ(open.Warnings.back(),
            "Stage 'a': sh step not converted (unterminated script) — add it to brisko.yml manually");
}

TEST(ConvertJenkinsfile, CorpusFiles) {
  BRISKO_REQUIRE_CORPUS();
  auto files = testing::filesIn(::brisko::testkit::corpusDir() + "/jenkins");
  // Every corpus Jenkinsfile must round-trip and yield at least one stage, and an empty corpus
  // folder fails rather than passing with nothing checked.
  ASSERT_FALSE(files.empty());
  for (const std::string& path : files) {
    SCOPED_TRACE(path);
    auto p = ConvertJenkinsfilePlanned(testing::readText(path));
    EXPECT_TRUE(RoundTrips(p));
    EXPECT_GT(p.result.StagesConverted, 0);
  }
}

}  // namespace
}  // namespace brisko::migrate
