// The script writer's guards of single commands: a command that reaches an outside system
// is taken out in place where its step does other work, what is left is judged through the
// shell's compound forms, and a write moved out of the repository keeps its readers in the
// stages after it.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "migrate/findings.h"
#include "migrate/pipeline_text.h"
#include "migrate/shell_rules.h"
#include "migrate/shell_scan.h"
#include "migrate/shell_script.h"
#include "migrate/step_context.h"

namespace brisko::migrate::testing {
namespace {

// An upload or publish inside a list, a pipeline or on a line of its own becomes a no-op
// alone: what is before it keeps its status, what is after it runs, and the line ends in
// the marker and the command. A one-line script so changed runs under its source's rule.
TEST(CommandGuards, AnOutsideCommandBesideWorkIsTakenOutAlone) {
  const ShellRule github = shellRule(ScriptSource::GitHubDefault);
  const ShellRule circle = shellRule(ScriptSource::CircleCI);
  const ShellRule jenkins = shellRule(ScriptSource::JenkinsSh);
  const struct {
    const char* script;
    ShellRule rule;
    const char* run;
    std::vector<std::string> outside;
  } cases[] = {
      {"./test.sh && npx codecov", github, "bash -e -c './test.sh && : # brisko: outside: npx codecov'",
       {"npx codecov"}},
      {"npx codecov && ./test.sh", github, "bash -e -c ': && ./test.sh # brisko: outside: npx codecov'",
       {"npx codecov"}},
      {"./test.sh; npm publish", jenkins, "set -e\n./test.sh; : # brisko: outside: npm publish", {"npm publish"}},
      // A fallback after "||" is not run: what stands in for it keeps the failure before it.
      {"./test.sh || npm publish --tag next", github,
       "bash -e -c './test.sh || (exit $?) # brisko: outside: npm publish --tag next'", {"npm publish --tag next"}},
      {"./test.sh || ! kubectl rollout undo deploy/app", github,
       "bash -e -c './test.sh || ! : # brisko: outside: kubectl rollout undo deploy/app'",
       {"kubectl rollout undo deploy/app"}},
      // On a line of its own, the whole line, as the other no-ops.
      {"./test.sh\nnpx codecov\n", circle, "bash -eo pipefail -c './test.sh\n: # brisko: outside: npx codecov\n'",
       {"npx codecov"}},
      // Two on one line, each in its place.
      {"make test && docker push app && npm publish", github,
       "bash -e -c 'make test && : && : # brisko: outside: docker push app; npm publish'",
       {"docker push app", "npm publish"}},
      // In a pipeline after work, a no-op that reads the pipe to its end, with what reads
      // its output; first in it, the pipeline whole.
      {"jest --coverage | npx coveralls", circle,
       "bash -eo pipefail -c 'jest --coverage | cat >/dev/null # brisko: outside: npx coveralls'", {"npx coveralls"}},
      {"npx codecov | tee upload.log && make", github,
       "bash -e -c ': && make # brisko: outside: npx codecov | tee upload.log'", {"npx codecov | tee upload.log"}},
      // A pipeline whose other commands only feed it goes whole.
      {"make test\ncat coverage/lcov.info | npx coveralls", circle,
       "bash -eo pipefail -c 'make test\n: # brisko: outside: cat coverage/lcov.info | npx coveralls'",
       {"cat coverage/lcov.info | npx coveralls"}},
      {"make test && echo \"$TOKEN\" | docker login -u ci --password-stdin", github,
       "bash -e -c 'make test && : # brisko: outside: echo \"$TOKEN\" | docker login -u ci --password-stdin'",
       {"echo \"$TOKEN\" | docker login -u ci --password-stdin"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    const ConvertedScript got = convertScript(c.script, c.rule);
    EXPECT_EQ(got.run, c.run);
    EXPECT_EQ(got.taken(NoOpKind::Outside), c.outside);
    EXPECT_FALSE(got.outsideOnly);
    EXPECT_FALSE(got.nothingLeft);
  }
  // Under a shell that goes on past a failing command (Azure's), where the last command
  // decides, the no-op that ends the script keeps the status of what ran before it; one
  // with more after it, or inside a compound form, is ":".
  const ShellRule azure = shellRule(ScriptSource::Azure);
  const struct {
    const char* script;
    const char* run;
  } lastDecides[] = {
      {"./test.sh; npm publish", "bash --noprofile --norc -c './test.sh; (exit $?) # brisko: outside: npm publish'"},
      {"./test.sh && npx codecov", "bash --noprofile --norc -c './test.sh && (exit $?) # brisko: outside: npx codecov'"},
      {"./test.sh\nnpx codecov\n# done\n",
       "bash --noprofile --norc -c './test.sh\n(exit $?) # brisko: outside: npx codecov\n# done\n'"},
      {"npm publish; ./test.sh", "bash --noprofile --norc -c ':; ./test.sh # brisko: outside: npm publish'"},
      {"./test.sh\nif [ -n \"$CI\" ]; then npx codecov; fi",
       "bash --noprofile --norc -c './test.sh\nif [ -n \"$CI\" ]; then :; fi # brisko: outside: npx codecov'"},
  };
  for (const auto& c : lastDecides) {
    SCOPED_TRACE(c.script);
    EXPECT_EQ(convertScript(c.script, azure).run, c.run);
  }
  // Beside a machine-wide no-op of its line, each keeps its own marker.
  EXPECT_EQ(convertScript("sudo apt-get install -y lcov; make test && npx codecov", github).run,
            "bash -e -c ':; make test && : # brisko: machine-wide: sudo apt-get install -y lcov # brisko: outside: "
            "npx codecov'");
  // A fallback's warning says it is not run here.
  std::vector<std::string> warnings;
  const ConvertedScript fallback =
      convertScript("./test.sh || kubectl rollout undo deploy/app", github, "build", warnings);
  PlannedCheck check{.name = "build-1", .run = fallback.run};
  EXPECT_FALSE(guardOutsideSystems(check, fallback, "", "Step 'build-1'", warnings));
  EXPECT_EQ(warnings,
            std::vector<std::string>{"Step 'build-1' runs \"kubectl rollout undo deploy/app\", which changes a "
                                     "Kubernetes cluster, as a fallback after \"||\" — the fallback is not run here: "
                                     "taken out (marked \"# brisko: outside:\"), the failure before it stands; put "
                                     "it back to run it"});
}

// With nothing else that works, the script is written as it stands, and the commands are
// named for the step to be guarded whole; the guard and the warnings are those a step of
// the outside command alone has always had.
TEST(CommandGuards, AStepWithNothingButOutsideCommandsIsGuardedWhole) {
  const ShellRule github = shellRule(ScriptSource::GitHubDefault);
  for (const char* script : {"npm publish", "echo publishing\nnpm publish\n", "export V=1; npm publish",
                             "if [ \"$CI\" ]; then\n  npm publish\nfi", "sudo apt-get install -y x && npm publish"}) {
    SCOPED_TRACE(script);
    const ConvertedScript got = convertScript(script, github);
    EXPECT_TRUE(got.outsideOnly);
    ASSERT_EQ(got.outside.size(), 1u);
    EXPECT_EQ(got.outside.front().command, "npm publish");
    EXPECT_EQ(got.outside.front().why, "publishes a package");
    EXPECT_TRUE(got.taken(NoOpKind::Outside).empty());
    EXPECT_NE(got.run.find("npm publish"), std::string::npos);
    EXPECT_EQ(got.run.find("# brisko: outside:"), std::string::npos);
  }
  std::vector<std::string> warnings;
  const ConvertedScript script = convertScript("echo publishing\nnpm publish\n", github, "build", warnings);
  PlannedCheck check{.name = "build-1", .run = script.run};
  EXPECT_FALSE(guardOnlyNoOps(check, script, "Step 'build-1'", warnings));
  EXPECT_TRUE(guardOutsideSystems(check, script, "echo publishing\nnpm publish\n", "Step 'build-1'", warnings));
  EXPECT_EQ(check.guard, "\"npm publish\" publishes a package");
  EXPECT_EQ(warnings, std::vector<std::string>{"Step 'build-1' runs \"npm publish\", which publishes a package — "
                                               "written commented out (marked \"# brisko: guarded:\"); uncomment to "
                                               "run it"});
  // Taken out beside work: the check runs, and says what it left out and why.
  warnings.clear();
  const ConvertedScript kept = convertScript("make test && npm publish", github, "build", warnings);
  PlannedCheck live{.name = "build-1", .run = kept.run};
  EXPECT_FALSE(guardOutsideSystems(live, kept, "make test && npm publish", "Step 'build-1'", warnings));
  EXPECT_EQ(live.guard, "");
  EXPECT_EQ(warnings, std::vector<std::string>{"Step 'build-1' runs \"npm publish\", which publishes a package — "
                                               "taken out as a no-op (marked \"# brisko: outside:\") while the rest of "
                                               "its script runs; put it back to run it"});
}

// Nothing is left to run when every branch of the shell's compound forms holds only
// assignments, folder changes, prints, tests that pick a branch and writes into moved
// files nothing reads; a condition or loop that runs a real command is work, and so is a
// test that decides the script's status.
TEST(CommandGuards, NothingLeftIsSeenThroughCompoundForms) {
  const struct {
    const char* script;
    bool nothingLeft;
  } cases[] = {
      {"for d in a b; do export X=$d; done", true},
      {"for d in a b\ndo\n  echo \"$d\"\ndone", true},
      {"for f in *.sh; do shellcheck \"$f\"; done", false},
      {"if [ -n \"$CI\" ]; then\n  echo ci\nelif test -d docs; then\n  cd docs\nelse\n  echo local\nfi", true},
      {"if [[ -z $X ]]; then echo unset; fi", true},
      {"if ! [ -f x ]; then echo missing; fi", true},
      {"if make test; then echo ok; fi", false},
      {"if [ -n \"$CI\" ]; then echo ci; else make test; fi", false},
      {"while [ \"$n\" -lt 3 ]; do n=$((n+1)); done", true},
      {"while ./poll.sh; do :; done", false},
      {"until [ -e ready ]; do sleep 1; done", true},
      {"case \"$X\" in\n  a|b) echo ab ;;\n  *) cd docs ;;\nesac", true},
      {"case \"$X\" in a) echo a;; deploy) make ship;; esac", false},
      {"{ echo a; cd docs; }", true},
      {"{\n  echo a\n  cd docs\n}", true},
      {"(\n  export A=1\n  echo \"$A\"\n)", true},
      {"( cd docs && make html )", false},
      {"say() { echo \"$1\"; }\nsay hi", true},
      {"echo started | tee ~/started.log", true},
      {"echo started | tee -a ~/started.log /dev/null", true},
      {"echo started > ~/started.log", true},
      {"echo started | tee started.log", false},
      {"echo started | tee ~/started.log\ncat ~/started.log", false},
      // A test outside a condition decides the script's status: it checks.
      {"test -f dist/app.js", false},
      {"[ -f dist/app.js ] && echo built", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(convertScript(c.script, shellRule(ScriptSource::GitHubDefault)).nothingLeft, c.nothingLeft) << c.script;
  }
}

// The words of a case's patterns are read as no command; a subshell's closing parenthesis
// closes no pattern.
TEST(CommandGuards, CasePatternsAreNoCommands) {
  const ShellScan scan = scanShell("case \"$X\" in\n  a|b) make ab ;;\n  *) echo other ;;\nesac\n(make sub)");
  std::vector<std::string> patterns, commands;
  for (const ShellCommand& c : scan.commands) {
    if (c.words.empty()) continue;
    (c.casePattern ? patterns : commands).push_back(c.words.front().text);
  }
  EXPECT_EQ(patterns, (std::vector<std::string>{"a", "b", "*"}));
  EXPECT_EQ(commands, (std::vector<std::string>{"case", "make", "echo", "esac", "make"}));
}

// A conversion whose jobs write a file outside the repository runs twice: the second run
// knows, from its first step on, what every stage moved and what the conversion reads, so a
// stage converted before the one that writes (listed first, run after) reads the moved file,
// and a print into a file some stage reads counts as work.
TEST(CommandGuards, AMovedWriteKeepsItsReadersInOtherStages) {
  const ShellRule circle = shellRule(ScriptSource::CircleCI);
  const std::string to = "\"${BRISKO_RUN_TMP:-${TMPDIR:-/tmp}}\"/";
  int runs = 0;
  std::vector<std::string> warnings;
  struct Written {
    ConvertedScript gate, produce;
  };
  const Written got = convertKnowingMovedWrites(nullptr, [&](ScriptContext& context) {
    ++runs;
    warnings.clear();
    Written w;
    w.gate = convertScript("grep -q '^PASS' ~/gate.txt", circle, "gate", warnings, {}, &context);
    w.produce = convertScript("echo PASS | tee ~/gate.txt", circle, "produce", warnings, {}, &context);
    return w;
  });
  EXPECT_EQ(runs, 2);
  EXPECT_EQ(got.gate.run, "grep -q '^PASS' " + to + "gate.txt");
  EXPECT_EQ(got.produce.run, "bash -eo pipefail -c 'echo PASS | tee \"${BRISKO_RUN_TMP:-${TMPDIR:-/tmp}}\"/gate.txt'");
  EXPECT_FALSE(got.produce.nothingLeft);
  EXPECT_EQ(warnings.front(), "Stage 'gate': \"grep -q '^PASS' ~/gate.txt\" reads ~/gate.txt, which a write of "
                              "another stage put into the run's private folder; read there instead "
                              "($BRISKO_RUN_TMP/gate.txt)");
  // With nothing moved, once; a file nobody writes is read where it is.
  runs = 0;
  const ConvertedScript plain = convertKnowingMovedWrites(nullptr, [&](ScriptContext& context) {
    ++runs;
    return convertScript("cat ~/.profile", circle, "gate", warnings, {}, &context);
  });
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(plain.run, "cat ~/.profile");
}

}  // namespace
}  // namespace brisko::migrate::testing
