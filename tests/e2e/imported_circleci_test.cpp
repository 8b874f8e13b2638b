// Pipelines imported from CircleCI, Jenkins and Azure Pipelines under `brisko run`, in a
// temporary repository on branch main: steps their source runs only under a condition never
// run (their marker files never appear, and an untracked file survives a guarded
// `git clean -fdx`), an Azure script's lines share one shell and stop at the first failing
// one, steps get their variables and folders, and what cannot be carried is named.
#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "base/strings.h"
#include "config/config.h"
#include "support/imported_pipeline.h"
#include "support/kit.h"

namespace brisko::testkit {
namespace {

struct GuardCase {
  std::string label;
  std::string file;
  std::string content;
  std::vector<std::string> ran;       // marker files the run leaves
  std::vector<std::string> never;     // marker files of guarded steps, which never run
  std::vector<std::string> warnings;  // quoted conditions the conversion names
};

const std::vector<GuardCase>& guardCases() {
  static const std::vector<GuardCase> cases = {
      {"circleci-steps",
       ".circleci/config.yml",
       "version: 2.1\n"
       "parameters:\n  clean: {type: boolean, default: false}\n"
       "jobs:\n  build:\n    docker: [{image: cimg/base:stable}]\n    steps:\n"
       "      - checkout\n"
       "      - run: touch ran.txt\n"
       "      - when:\n          condition: << pipeline.parameters.clean >>\n          steps:\n"
       "            - run: git clean -fdx\n            - run: touch when.txt\n"
       "      - unless:\n          condition: true\n          steps: [{run: touch unless.txt}]\n"
       "      - run: {command: touch on-fail.txt, when: on_fail}\n"
       "      - run: {command: touch always.txt, when: always}\n"
       "workflows:\n  main:\n    jobs: [build]\n",
       {"ran.txt", "always.txt"},
       {"when.txt", "unless.txt", "on-fail.txt"},
       {"\"when: << pipeline.parameters.clean >>\"", "\"unless: true\"", "\"when: on_fail\""}},
      {"circleci-filters",
       ".circleci/config.yml",
       "version: 2.1\n"
       "jobs:\n"
       "  test: {docker: [{image: cimg/base:stable}], steps: [{run: touch ran.txt}]}\n"
       "  publish: {docker: [{image: cimg/base:stable}], steps: [{run: touch published.txt}, {run: git clean -fdx}]}\n"
       "  deploy: {docker: [{image: cimg/base:stable}], steps: [{run: touch deployed.txt}]}\n"
       "  nightly: {docker: [{image: cimg/base:stable}], steps: [{run: touch nightly.txt}]}\n"
       "workflows:\n"
       "  release:\n    jobs:\n"
       "      - test:\n          filters: {branches: {ignore: gh-pages}, tags: {only: /^v.*/}}\n"
       "      - publish:\n          requires: [test]\n"
       "          filters: {branches: {ignore: /.*/}, tags: {only: /^v.*/}}\n"
       "      - deploy:\n          requires: [publish]\n"
       "  cron:\n    triggers: [{schedule: {cron: \"0 3 * * *\", filters: {branches: {only: main}}}}]\n"
       "    jobs: [nightly]\n",
       {"ran.txt"},
       {"published.txt", "deployed.txt", "nightly.txt"},
       {"Job 'publish' runs only when \"filters: {branches: {ignore: /.*/}, tags: {only: /^v.*/}}\"",
        "Job 'deploy' runs only when \"requires: publish;", "Workflow 'cron' runs only when \"triggers: "}},
      {"jenkins-clean-by-parameter",
       "Jenkinsfile",
       "pipeline {\n  agent any\n  parameters { booleanParam(name: 'CLEAN', defaultValue: false) }\n  stages {\n"
       "    stage('Build') { steps { sh 'touch ran.txt' } }\n"
       "    stage('Clean') {\n      when { expression { params.CLEAN } }\n"
       "      steps { sh 'git clean -fdx' }\n    }\n"
       "    stage('Release') {\n      when { tag 'v*' }\n      steps { sh 'touch released.txt' }\n    }\n"
       "    stage('Tidy') {\n      steps {\n        script {\n"
       "          if (params.CLEAN) {\n            sh 'git clean -fdx'\n            sh 'touch tidied.txt'\n"
       "          }\n        }\n        sh 'touch after-tidy.txt'\n      }\n    }\n"
       "  }\n}\n",
       {"ran.txt", "after-tidy.txt"},
       {"released.txt", "tidied.txt"},
       {"Stage 'clean' runs only when \"when { expression { params.CLEAN } }\"",
        "Stage 'release' runs only when \"when { tag 'v*' }\"", "Step 'tidy-1' runs only when \"if (params.CLEAN)\""}},
      {"jenkins-scripted",
       "ci/Jenkinsfile",
       "node {\n  stage('Build') {\n    sh 'touch ran.txt'\n  }\n  stage('Clean') {\n"
       "    if (params.CLEAN) {\n      sh 'git clean -fdx'\n    } else {\n      sh 'touch kept.txt'\n    }\n  }\n"
       "  if (env.BRANCH_NAME == 'release') {\n    stage('Release') { sh 'touch released.txt' }\n  }\n}\n",
       {"ran.txt"},
       {"kept.txt", "released.txt"},
       {"Step 'clean-1' runs only when \"if (params.CLEAN)\"",
        "Step 'clean-2' runs only when \"if (params.CLEAN) … else\"",
        "Step 'release-1' runs only when \"if (env.BRANCH_NAME == 'release')\""}},
      {"azure-conditions",
       "azure-pipelines.yml",
       "stages:\n"
       "  - stage: Build\n    jobs:\n      - job: compile\n        steps:\n"
       "          - script: touch ran.txt\n"
       "          - script: touch after-success.txt\n            condition: succeeded()\n"
       "          - script: touch failed.txt\n            condition: failed()\n"
       "          - ${{ if eq(parameters.clean, true) }}:\n              - script: git clean -fdx\n"
       "  - stage: Publish\n    condition: and(succeeded(), ne(variables['Build.Reason'], 'PullRequest'))\n"
       "    jobs:\n      - job: push\n        steps:\n          - script: |\n              touch published.txt\n"
       "              git clean -fdx\n",
       {"ran.txt", "after-success.txt"},
       {"failed.txt", "published.txt"},
       {"\"condition: failed()\"", "\"${{ if eq(parameters.clean, true) }}\"",
        "Stage 'publish' runs only when \"condition: and(succeeded(), ne(variables['Build.Reason'], "
        "'PullRequest'))\""}},
  };
  return cases;
}

// Test names and failure messages show a case by its label.
void PrintTo(const GuardCase& c, std::ostream* os) { *os << c.label; }

class ImportedGuards : public ImportedPipelineTest, public ::testing::WithParamInterface<GuardCase> {};

// The source runs these steps only on tags, by parameter, on a schedule or after a failure:
// they never run here, and the untracked files a guarded `git clean -fdx` would delete stay.
TEST_P(ImportedGuards, GuardedStepsNeverRun) {
  const GuardCase& c = GetParam();
  TempRepo repo;
  std::string out = convert(repo, c.file, c.content);
  for (const std::string& w : c.warnings) EXPECT_TRUE(contains(out, w)) << w << "\n" << out;
  repo.write("untracked.txt", "mine\n");
  RunResult run = runPipeline(repo);
  std::string yml = repo.read("brisko.yml");
  EXPECT_EQ(run.exitCode, 0) << yml << run.out;
  EXPECT_TRUE(contains(stripAnsi(run.out), "✓ Pipeline passed")) << run.out;
  expectMarkers(repo, run, c.ran, c.never);
  EXPECT_EQ(repo.read("untracked.txt"), "mine\n");
  EXPECT_TRUE(exists(repo, "brisko.yml"));
  // migrate and init alike keep each guarded check in the file, commented out under its
  // condition, and taking the "# " off its lines enables it.
  EXPECT_TRUE(contains(yml, "# brisko: guarded: ")) << yml;
  const std::string enabled = enableGuardedChecks(yml);
  auto before = config::Load(repo.file("brisko.yml"));
  auto after = config::Parse(enabled);
  ASSERT_TRUE(before.has_value() && after.has_value()) << enabled;
  auto count = [](const config::Pipeline& p) {
    std::size_t n = 0;
    for (const config::Stage& s : p.Stages) n += s.Checks.size();
    return n;
  };
  EXPECT_GT(count(*after), count(*before)) << enabled;
}

INSTANTIATE_TEST_SUITE_P(Table, ImportedGuards, ::testing::ValuesIn(guardCases()),
                         [](const auto& info) { return paramName(info.param.label); });

// `circleci-agent step halt` ends the job where it runs, and only there: the job's later
// steps do not run after a halt whose condition holds here and do after one whose
// condition does not; the halting step goes on to its end and passes, and the job passes
// or fails with the test that ran before it.
struct HaltCase {
  std::string label;
  std::string steps;                // the job's steps after `./ut.sh`
  std::vector<std::string> ran;     // marker files the run leaves
  std::vector<std::string> never;   // marker files it never leaves
};

void PrintTo(const HaltCase& c, std::ostream* os) { *os << c.label; }

class ImportedCircleCIHalt : public DashPipelineTest, public ::testing::WithParamInterface<HaltCase> {};

TEST_P(ImportedCircleCIHalt, LaterStepsRunOnlyWhereTheHaltDidNot) {
  const HaltCase& c = GetParam();
  for (const bool passes : {true, false}) {
    SCOPED_TRACE(passes ? "passing test" : "failing test");
    TempRepo repo;
    repo.write("ut.sh", std::string("#!/bin/sh\ntouch ut.txt\nexit ") + (passes ? "0" : "1") + "\n", 0755);
    const std::string report =
        convert(repo, ".circleci/config.yml",
                "version: 2.1\njobs:\n  build:\n    docker: [{image: cimg/base:stable}]\n    steps:\n"
                "      - checkout\n      - run: ./ut.sh\n" +
                    c.steps + "workflows:\n  main:\n    jobs: [build]\n");
    EXPECT_TRUE(contains(report, "runs \"circleci-agent step halt\", which ends the CircleCI job early "
                                 "— where it runs, it leaves a mark in the run's folder and the job's later steps are "
                                 "skipped"))
        << report;
    EXPECT_FALSE(contains(report, "has nothing left to run")) << report;
    RunResult run = runPipeline(repo);
    const std::string out = stripAnsi(run.out);
    EXPECT_EQ(run.exitCode, passes ? 0 : 1) << repo.read("brisko.yml") << out;
    if (!passes) continue;  // the job stops at the failing test
    EXPECT_TRUE(contains(out, "✓ Pipeline passed")) << out;
    std::vector<std::string> ran = c.ran;
    ran.push_back("ut.txt");
    expectMarkers(repo, run, ran, c.never);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, ImportedCircleCIHalt,
    ::testing::Values(
        HaltCase{"condition true here",
                 "      - run: |\n          if [ \"$CIRCLE_BRANCH\" != main ]; then circleci-agent step halt; fi\n"
                 "          touch halting-step.txt\n"
                 "      - run: touch after-halt.txt\n",
                 {"halting-step.txt"},
                 {"after-halt.txt"}},
        HaltCase{"condition false here",
                 "      - run: if [ \"$CIRCLE_BRANCH\" = main ]; then circleci-agent step halt; fi\n"
                 "      - run: touch after-halt.txt\n",
                 {"after-halt.txt"},
                 {}},
        HaltCase{"fallback halt",
                 "      - run: '[ -n \"$RUN_ALL\" ] || circleci-agent step halt'\n"
                 "      - run: {command: touch after-halt.txt, name: wheels}\n"
                 "      - run: circleci-agent step halt\n",
                 {},
                 {"after-halt.txt"}},
        HaltCase{"unconditional halt after the work",
                 "      - run: touch built.txt\n      - run: circleci-agent step halt\n"
                 "      - run: touch after-halt.txt\n",
                 {"built.txt"},
                 {"after-halt.txt"}}),
    [](const auto& info) { return paramName(info.param.label); });

struct ScriptCase {
  std::string label;
  std::string steps;  // the steps list of an azure-pipelines.yml
  bool passes;
  std::map<std::string, std::string> files;  // files the run leaves, with their content
  std::vector<std::string> absent;
};

const std::vector<ScriptCase>& scriptCases() {
  static const std::vector<ScriptCase> cases = {
      {"case-esac",
       "  - script: |\n"
       "      OS=linux\n"
       "      case \"$OS\" in\n"
       "        linux) echo linux > os.txt ;;\n"
       "        *) echo other > os.txt ;;\n"
       "      esac\n",
       true,
       {{"os.txt", "linux\n"}},
       {}},
      {"first-failing-line",
       "  - script: touch one.txt\n"
       "  - script: |\n"
       "      touch first.txt\n"
       "      false\n"
       "      touch after.txt\n",
       false,
       {{"one.txt", ""}, {"first.txt", ""}},
       {"after.txt"}},
      {"cd-and-variables-carry",
       "  - bash: |\n"
       "      mkdir -p sub\n"
       "      cd sub\n"
       "      NAME=carried\n"
       "      echo \"$NAME\" > here.txt\n",
       true,
       {{"sub/here.txt", "carried\n"}},
       {"here.txt"}},
      {"here-document",
       "  - script: |\n"
       "      cat > doc.txt <<EOF\n"
       "      line one\n"
       "      EOF\n"
       "      echo done >> doc.txt\n",
       true,
       {{"doc.txt", "line one\ndone\n"}},
       {}},
  };
  return cases;
}

void PrintTo(const ScriptCase& c, std::ostream* os) { *os << c.label; }

class ImportedAzureScripts : public ImportedPipelineTest, public ::testing::WithParamInterface<ScriptCase> {};

TEST_P(ImportedAzureScripts, AScriptRunsInOneShell) {
  const ScriptCase& c = GetParam();
  TempRepo repo;
  convert(repo, "azure-pipelines.yml", "steps:\n" + c.steps);
  std::string yml = repo.read("brisko.yml");
  RunResult run = runPipeline(repo);
  EXPECT_EQ(run.exitCode == 0, c.passes) << yml << run.out;
  for (const auto& [f, content] : c.files) {
    ASSERT_TRUE(exists(repo, f)) << f << "\n" << yml << run.out;
    EXPECT_EQ(repo.read(f), content) << f;
  }
  for (const std::string& f : c.absent) EXPECT_FALSE(exists(repo, f)) << f << "\n" << yml;
}

INSTANTIATE_TEST_SUITE_P(Table, ImportedAzureScripts, ::testing::ValuesIn(scriptCases()),
                         [](const auto& info) { return paramName(info.param.label); });

struct ContextCase {
  std::string label;
  std::string file;
  std::string content;
  std::map<std::string, std::string> files;  // what the steps wrote
};

const std::vector<ContextCase>& contextCases() {
  static const std::vector<ContextCase> cases = {
      {"circleci",
       ".circleci/config.yml",
       "version: 2.1\n"
       "jobs:\n  build:\n    docker: [{image: cimg/base:stable}]\n    working_directory: ~/repo\n"
       "    environment: {JOB_VAR: from job}\n    steps:\n"
       "      - checkout\n"
       "      - run:\n          command: printf '%s|%s|%s' \"$JOB_VAR\" \"$STEP_VAR\" \"${PWD##*/}\" > env.txt\n"
       "          working_directory: ~/repo/sub\n          environment: {STEP_VAR: two words}\n"
       "      - run: printf '%s' \"${STEP_VAR:-unset}\" > leak.txt\n"
       "workflows:\n  main:\n    jobs: [build]\n",
       {{"sub/env.txt", "from job|two words|sub"}, {"leak.txt", "unset"}}},
      {"jenkins",
       "Jenkinsfile",
       "pipeline {\n  agent any\n  environment {\n    GREETING = 'hello there'\n  }\n  stages {\n"
       "    stage('Build') {\n      environment {\n        REF = \"${GREETING}-ref\"\n      }\n      steps {\n"
       "        dir('sub') {\n          withEnv(['W=with env']) {\n"
       "            sh 'printf \"%s|%s|%s|%s\" \"$GREETING\" \"$REF\" \"$W\" \"${PWD##*/}\" > env.txt'\n"
       "          }\n        }\n"
       "        sh 'printf \"%s\" \"${W:-unset}\" > leak.txt'\n"
       "      }\n    }\n  }\n}\n",
       {{"sub/env.txt", "hello there|hello there-ref|with env|sub"}, {"leak.txt", "unset"}}},
      {"azure",
       "azure-pipelines.yml",
       "steps:\n"
       "  - script: printf '%s|%s' \"$STEP_VAR\" \"${PWD##*/}\" > env.txt\n"
       "    workingDirectory: $(Build.SourcesDirectory)/sub\n"
       "    env:\n      STEP_VAR: two words\n"
       "  - script: printf '%s' \"${STEP_VAR:-unset}\" > leak.txt\n",
       {{"sub/env.txt", "two words|sub"}, {"leak.txt", "unset"}}},
  };
  return cases;
}

void PrintTo(const ContextCase& c, std::ostream* os) { *os << c.label; }

class ImportedStepContext : public ImportedPipelineTest, public ::testing::WithParamInterface<ContextCase> {};

// A step's variables and folder reach its command, and only its command.
TEST_P(ImportedStepContext, VariablesAndFoldersReachTheCommands) {
  const ContextCase& c = GetParam();
  TempRepo repo;
  repo.write("sub/.keep", "");
  convert(repo, c.file, c.content);
  std::string yml = repo.read("brisko.yml");
  RunResult run = runPipeline(repo);
  EXPECT_EQ(run.exitCode, 0) << yml << run.out;
  for (const auto& [f, content] : c.files) {
    ASSERT_TRUE(exists(repo, f)) << f << "\n" << yml << run.out;
    EXPECT_EQ(repo.read(f), content) << f << "\n" << yml;
  }
}

INSTANTIATE_TEST_SUITE_P(Table, ImportedStepContext, ::testing::ValuesIn(contextCases()),
                         [](const auto& info) { return paramName(info.param.label); });

struct LossCase {
  std::string label;
  std::string file;
  std::string content;
  std::vector<std::string> warnings;
};

const std::vector<LossCase>& lossCases() {
  static const std::vector<LossCase> cases = {
      {"circleci",
       ".circleci/config.yml",
       "version: 2.1\n"
       "jobs:\n  test:\n    docker:\n      - image: cimg/node:20.11\n      - image: cimg/postgres:16.2\n"
       "    steps:\n      - run: echo << pipeline.number >> > number.txt\n"
       "workflows:\n  main:\n    jobs: [test]\n",
       {"Job 'test' uses services (cimg/postgres:16.2) — they are not started; start them before brisko run",
        "Step 'test-1' keeps the expression \"<< pipeline.number >>\", which brisko cannot evaluate"}},
      {"jenkins",
       "ci/Jenkinsfile",
       "pipeline {\n  agent any\n  stages {\n    stage('Deploy') {\n      steps {\n"
       "        sh \"echo ${params.TARGET} > target.txt\"\n      }\n    }\n  }\n}\n",
       {"Step 'deploy-1' keeps the expression \"${params.TARGET}\", which brisko cannot evaluate"}},
      {"azure",
       "azure-pipelines.yml",
       "jobs:\n  - job: Build\n    container: node:20\n    services: {db: postgres:16}\n    steps:\n"
       "      - template: steps/setup.yml\n      - script: echo $[ variables.version ] > version.txt\n"
       "  - template: jobs/release.yml\n",
       {"Job 'build' runs in the container \"node:20\" — its steps run on this machine instead",
        "Job 'build' uses services (db) — they are not started; start them before brisko run",
        "Job 'build' uses the template \"steps/setup.yml\" — not converted; its steps do not run here",
        "Job 'jobs/release.yml' uses the template \"jobs/release.yml\" — not converted; its steps do not run here",
        "Step 'build-1' keeps the expression \"$[ variables.version ]\", which brisko cannot evaluate"}},
  };
  return cases;
}

void PrintTo(const LossCase& c, std::ostream* os) { *os << c.label; }

class ImportedLosses : public ImportedPipelineTest, public ::testing::WithParamInterface<LossCase> {};

// What the conversion cannot carry is named in its output.
TEST_P(ImportedLosses, LossesAreNamed) {
  const LossCase& c = GetParam();
  TempRepo repo;
  std::string out = convert(repo, c.file, c.content);
  for (const std::string& w : c.warnings) EXPECT_TRUE(contains(out, "  ● " + w)) << w << "\n" << out;
}

INSTANTIATE_TEST_SUITE_P(Table, ImportedLosses, ::testing::ValuesIn(lossCases()),
                         [](const auto& info) { return paramName(info.param.label); });

}  // namespace
}  // namespace brisko::testkit
