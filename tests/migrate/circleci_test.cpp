#include "migrate/circleci.h"

#include <gtest/gtest.h>

#include "migrate/shell_rules.h"
#include "migrate/step_context.h"
#include "roundtrip.h"
#include "support/kit.h"

namespace brisko::migrate {
namespace {

using testing::guardedLines;
using testing::RoundTrips;
using testing::stageNames;
using testkit::Env;

TEST(ConvertCircleCI, EmptyAndUndecodableFiles) {
  EXPECT_EQ(ConvertCircleCI("").BriskoYAML, std::string(kPipelineHeader));
  EXPECT_TRUE(ConvertCircleCI("").Warnings.empty());
  for (const char* content : {"jobs: {a: [\n", "[1, 2]\n"}) {
    CircleCIConvertResult r = ConvertCircleCI(content);
    EXPECT_EQ(r.BriskoYAML, "");
    ASSERT_EQ(r.Warnings.size(), 1u);
    EXPECT_TRUE(r.Warnings[0].starts_with("Failed to parse CircleCI config: yaml: ")) << r.Warnings[0];
  }
}

// CircleCI reads several "<<" merges in one mapping; they merge in order, an explicit key
// winning over both and the first merge over the second.
TEST(ConvertCircleCI, RepeatedMergeKeysMergeInOrder) {
  auto p = ConvertCircleCIPlanned(
      "defaults: &defaults\n"
      "  environment: {STAGE: defaults, ONLY_DEFAULTS: \"1\"}\n"
      "install_steps: &install_steps\n"
      "  environment: {STAGE: install}\n"
      "  steps: [checkout, {run: npm ci}, {run: npm test}]\n"
      "jobs:\n"
      "  test:\n"
      "    <<: *defaults\n"
      "    <<: *install_steps\n"
      "  lint:\n"
      "    <<: *install_steps\n"
      "    steps: [{run: npm run lint}]\n");
  ASSERT_TRUE(RoundTrips(p));
  EXPECT_TRUE(p.result.Warnings.empty()) << p.result.Warnings.at(0);
  ASSERT_EQ(stageNames(p.plan), (std::vector<std::string>{"test", "lint"}));
  std::vector<std::string> runs;
  for (const PlannedStage& s : p.plan.stages) {
    for (const PlannedCheck& c : s.checks) runs.push_back(*c.run);
  }
  EXPECT_EQ(runs, (std::vector<std::string>{"npm ci", "npm test", "npm run lint"}));
  EXPECT_EQ(p.plan.stages[0].env, (Env{{"ONLY_DEFAULTS", "1"}, {"STAGE", "defaults"}}));
}

TEST(ConvertCircleCI, WithoutWorkflowsEveryJobIsAStageInFileOrder) {
  auto p = ConvertCircleCIPlanned(
      "jobs:\n  b: {steps: [{run: make b}]}\n  a: {steps: [{run: make a}]}\n  c: {steps: [checkout]}\n"
      "workflows: {version: 2}\n");
  ASSERT_TRUE(RoundTrips(p));
  EXPECT_EQ(stageNames(p.plan), (std::vector<std::string>{"b", "a"}));
  EXPECT_EQ(p.result.JobsConverted, 2);
  EXPECT_EQ(p.result.StepsRemoved, 1);
}

TEST(ConvertCircleCI, WorkflowsChooseAndRepeatJobs) {
  auto p = ConvertCircleCIPlanned(
      "jobs:\n"
      "  build: {steps: [{run: make}]}\n"
      "  only-checkout: {steps: [checkout]}\n"
      "  test: {steps: [{run: make test}]}\n"
      "  unlisted: {steps: [{run: never}]}\n"
      "workflows:\n"
      "  one:\n    jobs: [build, {test: {requires: [build, only-checkout]}}, undefined]\n"
      "  two:\n    jobs: [{build: {requires: [7]}}, 42]\n");
  ASSERT_TRUE(RoundTrips(p));
  // A stage that needs build waits for every stage of that name.
  EXPECT_EQ(stageNames(p.plan), (std::vector<std::string>{"build", "build", "test"}));
  EXPECT_EQ(p.plan.stages[2].dependsOn, std::vector<std::string>{"build"});
  // Both listings of build carry the joined requires; "7" is no stage.
  EXPECT_TRUE(p.plan.stages[0].dependsOn.empty());
  EXPECT_TRUE(p.plan.stages[1].dependsOn.empty());
  EXPECT_EQ(p.result.JobsConverted, 3);
  std::vector<std::string> dropped;
  for (const std::string& w : p.result.Warnings) {
    if (w.find("dependency dropped") != std::string::npos) dropped.push_back(w);
  }
  // Said once, though both listings drop it.
  EXPECT_EQ(dropped,
            (std::vector<std::string>{
                "Stage 'build' depends on '7', which is not in the converted pipeline — dependency dropped",
                "Stage 'test' depends on 'only-checkout', which is not in the converted pipeline — dependency dropped"}));
}

TEST(ConvertCircleCI, StepsKeptRemovedAndOneCheckPerCommand) {
  auto p = ConvertCircleCIPlanned(
      "jobs:\n  job:\n    steps:\n"
      "      - checkout\n"
      "      - run: \"  first line  \\n\\n   second\\n  \\nthird\\n\"\n"
      "      - save_cache: {key: k}\n"
      "      - run: {name: Named, command: make $TOKEN}\n"
      "      - setup_remote_docker\n"
      "      - run: \"   \"\n"
      "      - some-orb/cmd: {x: 1}\n"
      "      - {run: 5}\n");
  ASSERT_TRUE(RoundTrips(p));
  ASSERT_EQ(p.plan.stages.size(), 1u);
  std::vector<std::string> checks;
  for (const PlannedCheck& c : p.plan.stages[0].checks) checks.push_back(c.name + "=" + *c.run);
  // A multi-line command is one script under CircleCI's shell; one-line ones stand as written.
  EXPECT_EQ(checks, (std::vector<std::string>{"job-1=bash -eo pipefail -c 'first line  \n\n   second\n  \nthird'",
                                              "job-2=make $TOKEN", "job-3=setup_remote_docker"}));
  EXPECT_EQ(p.result.StepsKept, 3);
  EXPECT_EQ(p.result.StepsRemoved, 2);
  EXPECT_EQ(p.result.Warnings, std::vector<std::string>{"Job 'job': save_cache — Brisko uses local filesystem cache"});
  ASSERT_EQ(p.result.EnvVarsNeeded.size(), 1u);
  EXPECT_EQ(p.result.EnvVarsNeeded[0].Name, "TOKEN");
  EXPECT_EQ(p.result.EnvVarsNeeded[0].UsedIn, "job");
}

TEST(ConvertCircleCI, MachineWideLinesOfACommandAreCommentedWithOneWarning) {
  auto p = ConvertCircleCIPlanned(
      "jobs:\n  job:\n    steps:\n"
      "      - run: |\n          sudo apt-get install -y lcov\n          cd src\n          brew install jq\n"
      "      - run: sudo make install\n");
  ASSERT_TRUE(RoundTrips(p));
  ASSERT_EQ(p.plan.stages.size(), 1u);
  const std::vector<PlannedCheck>& checks = p.plan.stages[0].checks;
  ASSERT_EQ(checks.size(), 2u);
  EXPECT_EQ(*checks[0].run,
            "bash -eo pipefail -c ': # brisko: machine-wide: sudo apt-get install -y lcov\ncd src\n"
            ": # brisko: machine-wide: brew install jq'");
  EXPECT_EQ(*checks[1].run, ": # brisko: machine-wide: sudo make install");
  // With nothing left to run, it is written guarded rather than as a check that passes: a
  // folder change is no work.
  EXPECT_EQ(checks[0].guard, "nothing left to run: its commands are taken out (machine-wide)");
  EXPECT_EQ(checks[1].guard, "nothing left to run: its commands are taken out (machine-wide)");
  EXPECT_EQ(p.result.StepsKept, 2);
  EXPECT_EQ(p.result.Warnings,
            (std::vector<std::string>{
                "Stage 'job': \"sudo apt-get install -y lcov\", \"brew install jq\" changes this machine outside the "
                "repository; uncomment to run it (marked \"# brisko: machine-wide:\")",
                "Step 'job-1' has nothing left to run: its commands are taken out (machine-wide: \"sudo apt-get "
                "install -y lcov\", \"brew install jq\") — written commented out (marked \"# brisko: guarded:\") rather "
                "than as a check that passes having run nothing",
                "Stage 'job': \"sudo make install\" changes this machine outside the repository; uncomment to run it "
                "(marked \"# brisko: machine-wide:\")",
                "Step 'job-2' has nothing left to run: its commands are taken out (machine-wide: \"sudo make "
                "install\") — written commented out (marked \"# brisko: guarded:\") rather than as a check that passes "
                "having run nothing"}));
}

TEST(ConvertCircleCI, EveryDroppedStepKindIsNoted) {
  CircleCIConvertResult r = ConvertCircleCI(
      "jobs:\n  j:\n    steps:\n      - run: make\n"
      "      - restore_cache: {}\n      - store_artifacts: {}\n      - store_test_results: {}\n"
      "      - attach_workspace: {}\n      - persist_to_workspace: {}\n");
  EXPECT_EQ(r.StepsRemoved, 5);
  EXPECT_EQ(r.Warnings, (std::vector<std::string>{"Job 'j': restore_cache — Brisko uses local filesystem cache",
                                                  "Job 'j': store_artifacts — use brisko artifacts push",
                                                  "Job 'j': store_test_results — use brisko artifacts push",
                                                  "Job 'j': attach_workspace — files persist between stages locally",
                                                  "Job 'j': persist_to_workspace — files persist between stages locally"}));
}

// Steps that run only under a condition are written commented out, one warning each;
// on_success and always hold in every passing run.
TEST(ConvertCircleCI, StepConditions) {
  struct Case {
    std::string step;
    std::string guard;  // "" when the step runs
  };
  const std::vector<Case> cases = {
      {"run: {command: make, when: on_success}", ""},
      {"run: {command: make, when: always}", ""},
      {"run: {command: make, when: on_fail}", "when: on_fail"},
      {"when: {condition: << pipeline.parameters.clean >>, steps: [{run: make}]}",
       "when: << pipeline.parameters.clean >>"},
      {"when: {condition: {equal: [main, << pipeline.git.branch >>]}, steps: [{run: make}]}",
       "when: {equal: [main, << pipeline.git.branch >>]}"},
      {"unless: {condition: << pipeline.parameters.skip >>, steps: [{run: make}]}",
       "unless: << pipeline.parameters.skip >>"},
      {"when: {condition: true, steps: [{run: make}]}", ""},
      {"unless: {condition: false, steps: [{run: make}]}", ""},
      {"when: {condition: false, steps: [{run: make}]}", "when: false"},
      {"when: {condition: << pipeline.parameters.a >>, steps: [{unless: {condition: << pipeline.parameters.b >>, "
       "steps: [{run: {command: make, when: on_fail}}]}}]}",
       "when: << pipeline.parameters.a >>; unless: << pipeline.parameters.b >>; when: on_fail"},
  };
  for (const Case& c : cases) {
    auto p = ConvertCircleCIPlanned("jobs:\n  j:\n    steps:\n      - run: make first\n      - " + c.step + "\n");
    ASSERT_TRUE(RoundTrips(p)) << c.step;
    const std::string guard = c.guard.empty() ? "" : " [" + c.guard + "]";
    EXPECT_EQ(guardedLines(p.plan), (std::vector<std::string>{"j-1=make first", "j-2=make" + guard})) << c.step;
    std::vector<std::string> warned;
    if (!c.guard.empty()) warned.push_back(guardWarning("Step 'j-2'", c.guard));
    EXPECT_EQ(testing::guardWarningsIn(p.result.Warnings), warned) << c.step;
    EXPECT_EQ(p.result.StepsKept, 2) << c.step;
  }
}

// A job listed with filters runs for a push to any branch unless its branches are narrowed
// or all ignored (tag filters only add tag runs). Branches named plainly become its stage's
// only_on, which the jobs that require it take too; other narrowing filters write the job,
// and the jobs that require it, commented out.
TEST(ConvertCircleCI, WorkflowFilters) {
  struct Case {
    std::string filters;
    std::string guard;
    std::vector<std::string> onlyOn;  // of deploy and notify
  };
  const std::vector<Case> cases = {
      {"{branches: {ignore: gh-pages}}", "", {}},
      {"{branches: {ignore: [main, gh-pages]}}", "", {}},
      {"{tags: {only: /^v.*/}}", "", {}},
      {"{branches: {only: /.*/}, tags: {only: /.*/}}", "", {}},
      {"{branches: {only: main}}", "", {"main"}},
      {"{branches: {only: [main, release]}}", "", {"main", "release"}},
      {"{branches: {only: [main, /release-.*/]}}", "filters: {branches: {only: [main, /release-.*/]}}", {}},
      {"{branches: {ignore: /.*/}, tags: {only: /^v.*/}}", "filters: {branches: {ignore: /.*/}, tags: {only: /^v.*/}}",
       {}},
  };
  for (const Case& c : cases) {
    auto p = ConvertCircleCIPlanned(
        "jobs:\n  build: {steps: [{run: make}]}\n  deploy: {steps: [{run: ./deploy.sh}]}\n"
        "  notify: {steps: [{run: ./notify.sh}]}\n"
        "workflows:\n  main:\n    jobs:\n      - build\n      - deploy:\n          requires: [build]\n          filters: " +
        c.filters + "\n      - notify:\n          requires: [deploy]\n");
    ASSERT_TRUE(RoundTrips(p)) << c.filters;
    ASSERT_EQ(p.plan.stages.size(), 3u) << c.filters;
    EXPECT_TRUE(p.plan.stages[0].onlyOn.empty()) << c.filters;
    EXPECT_EQ(p.plan.stages[1].onlyOn, c.onlyOn) << c.filters;
    EXPECT_EQ(p.plan.stages[2].onlyOn, c.onlyOn) << c.filters;
    if (c.guard.empty()) {
      EXPECT_EQ(guardedLines(p.plan),
                (std::vector<std::string>{"build-1=make", "deploy-1=./deploy.sh", "notify-1=./notify.sh"}))
          << c.filters;
      EXPECT_TRUE(testing::guardWarningsIn(p.result.Warnings).empty()) << c.filters;
      continue;
    }
    EXPECT_EQ(guardedLines(p.plan),
              (std::vector<std::string>{"build-1=make", "deploy-1=./deploy.sh [" + c.guard + "]",
                                        "notify-1=./notify.sh [requires: deploy; " + c.guard + "]"}))
        << c.filters;
    EXPECT_EQ(testing::guardWarningsIn(p.result.Warnings),
              (std::vector<std::string>{guardWarning("Job 'deploy'", c.guard),
                                        guardWarning("Job 'notify'", "requires: deploy; " + c.guard)}))
        << c.filters;
  }
}

// Workflow and step conditions read as a push reads them: a pipeline a push starts comes
// from a webhook, never a schedule, and a branch test of a workflow is its jobs' only_on.
TEST(ConvertCircleCI, ConditionsTrueOnAPush) {
  struct Case {
    std::string when;
    std::vector<std::string> onlyOn;
    bool guarded;
  };
  const std::string scheduled = "{equal: [scheduled_pipeline, << pipeline.trigger_source >>]}";
  const std::vector<Case> cases = {
      {"{not: " + scheduled + "}", {}, false},
      {scheduled, {}, true},
      {"{equal: [main, << pipeline.git.branch >>]}", {"main"}, false},
      {"{and: [{not: " + scheduled + "}, {equal: [dev, << pipeline.git.branch >>]}]}", {"dev"}, false},
      {"{or: [{equal: [main, << pipeline.git.branch >>]}, {equal: [dev, << pipeline.git.branch >>]}]}",
       {"main", "dev"},
       false},
      {"{and: [{equal: [main, << pipeline.git.branch >>]}, {equal: [dev, << pipeline.git.branch >>]}]}", {}, true},
      {"{and: [{not: " + scheduled + "}, << pipeline.parameters.run >>]}", {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.when);
    auto wf = ConvertCircleCIPlanned("jobs:\n  j: {steps: [{run: make}]}\nworkflows:\n  w:\n    when: " + c.when +
                                     "\n    jobs: [j]\n");
    ASSERT_TRUE(RoundTrips(wf));
    ASSERT_EQ(wf.plan.stages.size(), 1u);
    EXPECT_EQ(wf.plan.stages[0].onlyOn, c.onlyOn);
    EXPECT_EQ(wf.plan.stages[0].checks[0].guard.empty(), !c.guarded);
    // A step's condition cannot narrow its stage's branches: a branch test guards it.
    auto step = ConvertCircleCIPlanned("jobs:\n  j:\n    steps:\n      - when: {condition: " + c.when +
                                       ", steps: [{run: make}]}\n");
    ASSERT_TRUE(RoundTrips(step));
    EXPECT_EQ(step.plan.stages[0].checks[0].guard.empty(), !c.guarded && c.onlyOn.empty());
  }
}

// Workflows that run on a schedule or when a parameter says so guard all their jobs, with
// one warning per workflow; a job waiting for a manual approval is guarded, as are the jobs
// after it.
TEST(ConvertCircleCI, WorkflowConditionsAndApprovals) {
  auto p = ConvertCircleCIPlanned(
      "jobs:\n  build: {steps: [{run: make}]}\n  release: {steps: [{run: ./release.sh}, {run: ./tag.sh}]}\n"
      "  announce: {steps: [{run: ./announce.sh}]}\n"
      "workflows:\n"
      "  nightly:\n    triggers:\n      - schedule: {cron: \"0 0 * * *\", filters: {branches: {only: main}}}\n"
      "    jobs: [build]\n"
      "  manual:\n    when: << pipeline.parameters.release >>\n    jobs: [release]\n"
      "  always:\n    when: true\n    unless: false\n    jobs:\n      - build\n"
      "      - hold: {type: approval, requires: [build]}\n"
      "      - release: {requires: [hold]}\n      - announce: {requires: [release]}\n");
  ASSERT_TRUE(RoundTrips(p));
  const std::string nightly = "triggers: [{schedule: {cron: 0 0 * * *, filters: {branches: {only: main}}}}]";
  EXPECT_EQ(guardedLines(p.plan),
            (std::vector<std::string>{
                "build-1=make [" + nightly + "]", "release-1=./release.sh [when: << pipeline.parameters.release >>]",
                "release-2=./tag.sh [when: << pipeline.parameters.release >>]", "build-1=make",
                "release-1=./release.sh [requires: hold (type: approval)]",
                "release-2=./tag.sh [requires: hold (type: approval)]",
                "announce-1=./announce.sh [requires: release; requires: hold (type: approval)]"}));
  EXPECT_EQ(testing::guardWarningsIn(p.result.Warnings),
            (std::vector<std::string>{
                guardWarning("Workflow 'nightly'", nightly),
                guardWarning("Workflow 'manual'", "when: << pipeline.parameters.release >>"),
                guardWarning("Job 'release'", "requires: hold (type: approval)"),
                guardWarning("Job 'announce'", "requires: release; requires: hold (type: approval)")}));
}

// A run step's environment and working_directory go into its check's command; the job's
// working directory is where checkout put the repository, so a step's folder is taken
// relative to it.
TEST(ConvertCircleCI, StepEnvironmentAndFolder) {
  struct Case {
    std::string jobDir;
    std::string run;
    std::string want;
    std::vector<std::string> warnings;
  };
  const std::vector<Case> cases = {
      {"", "{command: make, environment: {MODE: fast lane, N: 1}}", "export MODE='fast lane' N=1\nmake", {}},
      {"", "{command: make, environment: {HOME_DIR: $HOME}}", "export HOME_DIR='$HOME'\nmake", {}},
      {"", "{command: make, working_directory: web}", "cd web || exit 1\nmake", {}},
      {"", "{command: make, working_directory: ~/project/web/}", "cd web || exit 1\nmake", {}},
      {"~/repo", "{command: make, working_directory: /home/circleci/repo/a b}", "cd 'a b' || exit 1\nmake", {}},
      {"~/repo", "{command: make, working_directory: ~/repo}", "make", {}},
      {"", "{command: make, working_directory: $CIRCLE_WORKING_DIRECTORY/docs}", "cd docs || exit 1\nmake", {}},
      {"",
       "{command: make, working_directory: /tmp/build}",
       "make",
       {"Step 'j-1' runs in \"/tmp/build\", outside the checked-out repository — it runs in the repository root "
        "here"}},
      {"",
       "{command: make, environment: {bad.name: x, V: << pipeline.number >>}}",
       "export V='<< pipeline.number >>'\nmake",
       {"Step 'j-1' sets \"bad.name\", which is not a shell variable name — not carried; set it by hand",
        expressionWarning("Step 'j-1'", "<< pipeline.number >>")}},
  };
  for (const Case& c : cases) {
    std::string job = c.jobDir.empty() ? "" : "    working_directory: " + c.jobDir + "\n";
    auto p = ConvertCircleCIPlanned("jobs:\n  j:\n" + job + "    steps:\n      - run: " + c.run + "\n");
    ASSERT_TRUE(RoundTrips(p)) << c.run;
    ASSERT_EQ(p.plan.stages.size(), 1u) << c.run;
    EXPECT_TRUE(p.plan.stages[0].dir.empty());
    EXPECT_EQ(p.plan.stages[0].checks[0].run, c.want) << c.run;
    EXPECT_EQ(p.result.Warnings, c.warnings) << c.run;
  }
}

TEST(ConvertCircleCI, ServicesImageEnvironmentAndExpressions) {
  auto p = ConvertCircleCIPlanned(
      "jobs:\n  test:\n    docker:\n      - image: cimg/ruby:3.3\n        environment: {DB_HOST: localhost, MODE: "
      "image}\n      - image: cimg/postgres:16\n        environment: {POSTGRES_USER: app}\n"
      "      - image: redis:7\n"
      "    environment: {MODE: job, TAG: << pipeline.id >>}\n"
      "    steps:\n      - run: make << pipeline.number >> <<pipeline.trigger_source>> << pipeline.number >>\n"
      "      - run: cat <<EOF >> out.txt\n"
      "      - run: make \\<< pipeline.number >>\n");
  ASSERT_TRUE(RoundTrips(p));
  // The steps run in the first image, with its variables under the job's.
  EXPECT_EQ(p.plan.stages[0].env, (Env{{"DB_HOST", "localhost"}, {"MODE", "job"}, {"TAG", "<< pipeline.id >>"}}));
  EXPECT_EQ(p.result.Warnings,
            (std::vector<std::string>{
                "Job 'test' uses Docker image: cimg/ruby:3.3 — ensure it's available locally",
                "Job 'test' uses Docker image: cimg/postgres:16 — ensure it's available locally",
                "Job 'test' uses Docker image: redis:7 — ensure it's available locally",
                "Job 'test' uses services (cimg/postgres:16, redis:7) — they are not started; start them before brisko "
                "run",
                expressionWarning("Job 'test'", "<< pipeline.id >>"),
                expressionWarning("Step 'test-1'", "<< pipeline.number >>"),
                expressionWarning("Step 'test-1'", "<<pipeline.trigger_source>>")}));
}

// A halt leaves a mark in the run's folder, one per converted job, and passes; the job's
// later steps that run here test for it first. A step that only halts is work (it decides
// what runs), and one whose own condition may not hold halts nothing here.
TEST(ConvertCircleCI, AHaltMarksTheJobForItsLaterSteps) {
  auto p = ConvertCircleCIPlanned(
      "version: 2.1\njobs:\n  build:\n    docker: [{image: cimg/base:stable}]\n    steps:\n"
      "      - run: make\n"
      "      - when:\n          condition: << pipeline.parameters.halt >>\n          steps:\n"
      "            - run: circleci-agent step halt\n"
      "      - run: make test\n"
      "      - run: |\n          if [ \"$CIRCLE_BRANCH\" != main ]; then circleci-agent step halt; fi\n"
      "      - run: make wheel\n"
      "workflows:\n  main:\n    jobs: [build, build]\n");
  ASSERT_TRUE(RoundTrips(p));
  ASSERT_EQ(p.plan.stages.size(), 2u);
  const std::string mark = "\"${BRISKO_RUN_TMP:?}\"/circleci-halted-build-0";
  const std::string skip = "if [ -e " + mark + " ]; then echo 'build-5 skipped: an earlier step ran \"circleci-agent "
                           "step halt\", which ends the job'; exit 0; fi\n";
  std::vector<std::string> runs;
  for (const PlannedCheck& c : p.plan.stages[0].checks) runs.push_back(c.guard.empty() ? *c.run : "[guarded]");
  EXPECT_EQ(runs, (std::vector<std::string>{"make", "[guarded]", "make test",
                                            "if [ \"$CIRCLE_BRANCH\" != main ]; then : > " + mark + "; fi",
                                            skip + "make wheel"}));
  // The second listing halts on a mark of its own.
  EXPECT_NE(p.plan.stages[1].checks[4].run->find("circleci-halted-build-1"), std::string::npos);
  std::size_t halts = 0;
  for (const std::string& w : p.result.Warnings) {
    EXPECT_EQ(w.find("nothing left to run"), std::string::npos) << w;
    if (w.find("Step 'build-4' runs \"circleci-agent step halt\", which ends the CircleCI job early") == 0) ++halts;
  }
  EXPECT_EQ(halts, 1u);
}

}  // namespace
}  // namespace brisko::migrate
