// The pipeline file: decoding rules, error texts, small model rules and the writer.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/glob.h"
#include "base/gotext.h"
#include "base/strings.h"
#include "config/config.h"
#include "support/kit.h"

namespace brisko::config {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using testkit::TempDir;

// Records a test failure with the text and the error when parsing fails, then returns an empty
// Pipeline so the caller's later checks still run and report.
Pipeline mustParse(std::string_view text) {
  auto r = Parse(text);
  EXPECT_TRUE(r.has_value()) << text << "\n-> " << (r ? "" : r.error().message());
  return r ? *r : Pipeline{};
}

// The reverse of mustParse: fails the test when parsing succeeds and then returns an empty string,
// so the caller's equality check fails too. The label is cut to 300 characters because some texts
// are long.
std::string parseError(std::string_view text) {
  auto r = Parse(text);
  EXPECT_FALSE(r.has_value()) << text.substr(0, 300);
  return r ? std::string() : r.error().message();
}

// Fixture files live in the config folder under the test kit's fixtures directory.
std::string fixture(const std::string& name) { return testkit::fixturesDir() + "/config/" + name; }

// ---- reading ----

TEST(ConfigParse, ChecksArePlainTextsOrMappings) {
  // A plain text entry becomes a check with only its Name; a mapping fills name and run.
  Pipeline p = mustParse(
      "checks:\n"
      "  - lint\n"
      "  - name: test\n"
      "    run: go test ./...\n");
  ASSERT_EQ(p.Checks.size(), 2u);
  EXPECT_EQ(p.Checks[0], (Check{.Name = "lint"}));
  EXPECT_EQ(p.Checks[1], (Check{.Name = "test", .Run = "go test ./..."}));
  // Top-level checks alone do not make the pipeline one with stages.
  EXPECT_FALSE(p.HasStages());
}

TEST(ConfigParse, EmptyFileIsAnEmptyModel) {
  // An empty text, a newline, a comment-only text, a null document and a bare document start all
  // parse to the default Pipeline without error.
  for (std::string_view text : {"", "\n", "# only a comment\n", "~\n", "---\n"}) {
    auto r = Parse(text);
    ASSERT_TRUE(r.has_value()) << text << ": " << r.error().message();
    EXPECT_EQ(*r, Pipeline{}) << text;
  }
}

TEST(ConfigParse, BadFilesFailWithTheirErrorText) {
  struct Case {
    std::string name, text, error;
  };
  // Kind errors keep the decoder's wording and name the target type ([]string, []config.Stage,
  // config.DeployTarget). Several kind errors are collected into one message, one line each in
  // line order, as the "wrong kinds are reported together" case shows. A mapping as a deploy
  // trigger, a bad trigger expression and an unknown workspace fail with their own messages,
  // without the "yaml: unmarshal errors" header.
  const Case cases[] = {
      {"key repeated in a stage",
       "stages:\n  - name: a\n    checks: []\n    name: b\n",
       "yaml: unmarshal errors:\n  line 4: mapping key \"name\" already defined at line 2"},
      {"key repeated in env", "stages:\n  - name: a\n    env:\n      A: 1\n      A: 2\n",
       "yaml: unmarshal errors:\n  line 5: mapping key \"A\" already defined at line 4"},
      {"word where a number is wanted", "stages:\n  - name: a\n    retry: abc\n",
       "yaml: unmarshal errors:\n  line 3: cannot unmarshal !!str `abc` into int"},
      {"quoted number", "checks:\n  - name: a\n    retry: \"3\"\n",
       "yaml: unmarshal errors:\n  line 3: cannot unmarshal !!str `3` into int"},
      {"word where yes/no is wanted", "stages:\n  - name: a\n    parallel: maybe\n",
       "yaml: unmarshal errors:\n  line 3: cannot unmarshal !!str `maybe` into bool"},
      {"text where a list is wanted", "on: push\n",
       "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!str `push` into []string"},
      {"text where the stage list is wanted", "stages: build\n",
       "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!str `build` into []config.Stage"},
      {"mapping where a text is wanted", "checks:\n  - name: {a: b}\n",
       "yaml: unmarshal errors:\n  line 2: cannot unmarshal !!map into string"},
      {"list as a check", "checks:\n  - [a, b]\n",
       "yaml: unmarshal errors:\n  line 2: cannot unmarshal !!seq into config.Check"},
      {"list as env", "stages:\n  - name: a\n    env: [A=1]\n",
       "yaml: unmarshal errors:\n  line 3: cannot unmarshal !!seq into map[string]string"},
      {"text as a deploy target", "deploy:\n  - production\n",
       "yaml: unmarshal errors:\n  line 2: cannot unmarshal !!str `production` into config.DeployTarget"},
      {"wrong kinds are reported together",
       "on: push\nstages:\n  - name: a\n    retry: x\n    approve: 7\n",
       "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!str `push` into []string\n"
       "  line 4: cannot unmarshal !!str `x` into int\n"
       "  line 5: cannot unmarshal !!int `7` into bool"},
      {"mapping as a deploy trigger", "deploy:\n  - name: web\n    trigger:\n      push: main\n",
       "deploy.trigger: unsupported YAML node kind 4 (want scalar or list)"},
      {"list as the whole file", "- a\n- b\n",
       "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!seq into config.Pipeline"},
      {"text as the whole file", "hello\n",
       "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!str `hello` into config.Pipeline"},
      {"bad trigger expression", "on: [push, cron()]\n", "cron event \"cron()\": empty schedule"},
      {"wrong kind in the older deploy form", "deploy:\n  trigger: [push]\n",
       "yaml: unmarshal errors:\n  line 2: cannot unmarshal !!seq into string"},
      {"unknown workspace", "workspace: clones\n", "workspace: want \"clone\" or \"in-place\", got \"clones\""},
      {"list as the workspace", "workspace: [clone]\n",
       "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!seq into string"},
  };
  // Messages are compared whole, so any change to their wording shows up here.
  for (const Case& c : cases) {
    EXPECT_EQ(parseError(c.text), c.error) << c.name;
  }
}

// What would run nothing, or other than written, fails the load with the line it stands
// on: a checks entry without a command (however YAML came to read it so), a deploy target
// with neither run nor runner, an env key that is no variable name.
TEST(ConfigParse, EntriesThatWouldRunOtherThanWrittenAreRefused) {
  struct Case {
    std::string name, text, error;
  };
  const std::string stage = "stages:\n  - name: s\n    checks:\n      - ";
  // The quoting hint follows only entries written on one line that YAML read as a mapping; a
  // nested block mapping gets no hint, as its case shows.
  const std::string quoteIt = "; YAML reads this entry as a mapping: to run it as one command, quote it: - ";
  // Each refusal names the line and why nothing would run: unknown keys only, null, an empty or
  // blank text, an empty name together with an empty run, or a blank run. Deploy targets need run
  // or runner, older-form entries need run, and env keys must be letters, digits and underscores
  // not starting with a digit.
  const Case cases[] = {
      {"another key", stage + "cmd: exit 1\n",
       "line 4: check has nothing to run: it has no name or run (keys: \"cmd\")" + quoteIt + "\"cmd: exit 1\""},
      {"a nested mapping", stage + "test:\n          run: exit 1\n",
       "line 4: check has nothing to run: it has no name or run (keys: \"test\")"},
      {"null", stage + "~\n", "line 4: check has nothing to run: the entry is empty"},
      {"an empty text", stage + "\"\"\n", "line 4: check has nothing to run: the entry is an empty text"},
      {"a blank text", stage + "\"  \"\n", "line 4: check has nothing to run: the entry is an empty text"},
      {"a shell group, a flow mapping to YAML", stage + "{ false; }\n",
       "line 4: check has nothing to run: it has no name or run (keys: \"false;\")" + quoteIt + "\"{ false; }\""},
      {"a command line with a colon", stage + "echo foo: bar; exit 1\n",
       "line 4: check has nothing to run: it has no name or run (keys: \"echo foo\")" + quoteIt +
           "\"echo foo: bar; exit 1\""},
      {"an empty name", stage + "name: \"\"\n        docker: alpine\n",
       "line 4: check has nothing to run: its name and run are empty (keys: \"name\", \"docker\")"},
      {"a blank run", stage + "{name: lint, run: \" \"}\n",
       "line 4: check has nothing to run: its run is blank (keys: \"name\", \"run\")"},
      {"top-level checks", "checks:\n  - make\n  - {}\n", "line 3: check has nothing to run: it has no name or run (no keys)"},
      {"a misspelt deploy command", "deploy:\n  - name: production\n    script: ./deploy.sh && exit 1\n",
       "line 2: deploy target \"production\" has nothing to run: give it a run or a runner (keys: \"name\", \"script\")"},
      {"a null deploy target", "deploy:\n  - ~\n",
       "line 2: deploy target has nothing to run: give it a run or a runner (an empty entry)"},
      {"the older deploy form", "deploy:\n  trigger: push\n  script: ./deploy.sh\n",
       "line 2: deploy has nothing to run: give it a run (keys: \"trigger\", \"script\")"},
      {"an older-form environment", "deploy:\n  run: ./unused.sh\n  environments:\n    - name: staging\n",
       "line 4: deploy environment \"staging\" has nothing to run: give it a run (keys: \"name\")"},
      {"env key starting with a digit", "stages:\n  - name: s\n    checks: [make]\n    env:\n      1BAD: x\n",
       "line 5: env key \"1BAD\" is not a variable name (letters, digits and _, not starting with a digit)"},
      {"env key with a dash", "stages:\n  - name: s\n    env: {OK: 1, A-B: 2}\n    checks: [make]\n",
       "line 3: env key \"A-B\" is not a variable name (letters, digits and _, not starting with a digit)"},
      {"env key that assigns", "deploy:\n  - name: p\n    run: ./d.sh\n    env:\n      \"PATH=/nonexistent:\": w\n",
       "line 5: env key \"PATH=/nonexistent:\" is not a variable name (letters, digits and _, not starting with a "
       "digit)"},
      {"env key of the older deploy form", "deploy:\n  run: ./d.sh\n  env:\n    A B: 1\n",
       "line 4: env key \"A B\" is not a variable name (letters, digits and _, not starting with a digit)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parseError(c.text), c.error) << c.name;
  }
  // What these rules leave alone.
  const Pipeline p = mustParse(
      "stages:\n  - name: s\n    checks: [make, {name: lint}, {run: go vet}, {name: t, run: go test, cmd: x}]\n"
      "    env: {_A1: x, a: y, CI: \"false\"}\n"
      "deploy:\n  - name: queued\n    runner: fly\n  - name: direct\n    run: ./d.sh\n");
  // Entries with only a name, only a run, or name and run plus an unknown key all load, and a
  // deploy target with just a runner is kept.
  EXPECT_EQ(p.Stages.at(0).Checks.size(), 4u);
  EXPECT_EQ(p.Deploys.size(), 2u);
}

// A later document that holds anything is never read, so every load says where it starts;
// an empty one says nothing.
TEST(ConfigParse, LaterDocumentsAreNamed) {
  // The suffix after the line number is identical in every warning.
  const std::string ignored =
      ": a second YAML document starts here and is ignored: only the first document of brisko.yml is read";
  const std::pair<std::string, std::vector<std::string>> cases[] = {
      {"checks: [make]\n---\nstages:\n  - name: x\n    checks: [\"false\"]\n", {"line 2" + ignored}},
      {"checks: [make]\n---\n", {}},
      {"checks: [make]\n---\n# only a comment\n\n", {}},
      {"---\nchecks: [make]\n", {}},
      {"checks: [make]\n...\n", {}},
      {"checks: [make]\n---\n# empty\n---\nchecks: [test]\n", {"line 4" + ignored}},
      {"checks: [make]\n--- ~\n", {"line 2" + ignored}},
      {"checks: [make]\n---\n[not, closed\n", {"line 2" + ignored}},
      {"---\n---\nchecks: [make]\n", {"line 2" + ignored}},
  };
  for (const auto& [text, warnings] : cases) {
    EXPECT_EQ(mustParse(text).Warnings, warnings) << text;
  }
}

// A time-out that is no duration above zero loads, and says what the runner does instead:
// the engine, which takes every stage with a time-out, sets no deadline; a deploy target
// gets the default. Warnings come in line order.
TEST(ConfigParse, TimeoutsThatAreNoDurationsAreNamed) {
  // Deploy targets come first in this text, so its warning comes before the stages' warnings even
  // though the model keeps them in separate lists.
  const Pipeline p = mustParse(
      "deploy:\n"
      "  - name: prod\n"
      "    run: ./deploy.sh\n"
      "    timeout: 1d\n"
      "  - name: fine\n"
      "    run: ./deploy.sh\n"
      "    timeout: 90s\n"
      "stages:\n"
      "  - timeout: 2\n"
      "    name: build\n"
      "    checks: [make]\n"
      "  - name: test\n"
      "    timeout: -5s\n"
      "    checks: [make test]\n"
      "  - name: lint\n"
      "    timeout: 0s\n"
      "    checks: [make lint]\n"
      "  - name: ok\n"
      "    timeout: 1h30m\n"
      "    checks: [make ok]\n"
      "---\n"
      "checks: [ignored]\n");
  // "1d", a bare "2", "-5s" and "0s" are all rejected; "90s" and "1h30m" load without a warning.
  const std::string what = " is not a duration above zero (such as 90s or 10m): ";
  EXPECT_THAT(p.Warnings,
              ElementsAre("line 4: deploy target \"prod\": timeout \"1d\"" + what + "the default of 5m0s is used",
                          "line 9: stage \"build\": timeout \"2\"" + what + "the default stage time-out is used (BRISKO_STAGE_TIMEOUT, else 5m0s)",
                          "line 13: stage \"test\": timeout \"-5s\"" + what + "the default stage time-out is used (BRISKO_STAGE_TIMEOUT, else 5m0s)",
                          "line 16: stage \"lint\": timeout \"0s\"" + what + "the default stage time-out is used (BRISKO_STAGE_TIMEOUT, else 5m0s)",
                          StartsWith("line 21: a second YAML document")));
  // The model keeps the texts as written.
  EXPECT_EQ(p.Stages.at(0).Timeout, "2");
  // Rejected time-outs are kept as written, so writing the model back keeps them unchanged.
  EXPECT_EQ(p.Deploys.at(0).Timeout, "1d");
}

// Where the checks run: the working tree unless the file asks for a clone of it; the
// writer keeps the choice.
TEST(ConfigParse, WorkspaceSaysWhereTheChecksRun) {
  // A missing, "in-place" or null workspace runs in place; only "clone" runs in a clone. Each case
  // must also survive a write and reread unchanged.
  const std::pair<std::string, bool> cases[] = {
      {"checks: [a]\n", false},
      {"workspace: in-place\nchecks: [a]\n", false},
      {"workspace: clone\nchecks: [a]\n", true},
      {"workspace: ~\nchecks: [a]\n", false},
  };
  for (const auto& [text, clone] : cases) {
    Pipeline p = mustParse(text);
    EXPECT_EQ(p.RunsInClone(), clone) << text;
    auto back = Parse(Marshal(p));
    ASSERT_TRUE(back.has_value()) << Marshal(p);
    EXPECT_EQ(*back, p) << Marshal(p);
  }
  // The writer puts "on" first and workspace right after it; the 26 characters are exactly those
  // two lines (9 and 17).
  EXPECT_EQ(Marshal(mustParse("workspace: clone\nchecks: [a]\n")).substr(0, 26), "\"on\": []\nworkspace: clone\n");
}

TEST(ConfigParse, NotYamlFailsWithALineNumber) {
  // An unclosed flow, a bad indent, an open quote and a tab in the wrong place each fail with a
  // message starting "yaml: ".
  for (std::string_view text : {"stages: [unclosed\n", "a: b\n  c: d\n", "\"open quote\n", "a:\tb: c: [\n"}) {
    EXPECT_THAT(parseError(text), StartsWith("yaml: ")) << text;
  }
}

TEST(ConfigParse, NullIsNeverTheTextNull) {
  // An unquoted ~, null or empty value reads as an empty string, while quoted "null" and '~' keep
  // their text. Env values follow the same rule: A: ~ gives "" and "~" gives "~".
  Pipeline p = mustParse(
      "checks:\n"
      "  - name: a\n    run: ~\n"
      "  - name: b\n    run: null\n"
      "  - name: c\n    run:\n"
      "  - name: d\n    run: \"null\"\n"
      "  - name: e\n    run: '~'\n"
      "stages:\n"
      "  - name: s\n    env:\n      A: ~\n      B: \"~\"\n");
  std::vector<std::string> runs;
  for (const Check& c : p.Checks) runs.push_back(c.Run);
  EXPECT_THAT(runs, ElementsAre("", "", "", "null", "~"));
  ASSERT_EQ(p.Stages.size(), 1u);
  EXPECT_EQ(p.Stages[0].Env, (std::map<std::string, std::string>{{"A", ""}, {"B", "~"}}));
}

TEST(ConfigParse, ScalarsKeepTheirTextAndYesNoWordsAreFlags) {
  // Text fields keep a scalar's text as written ("123", "1.50", "08", "true"), while boolean
  // fields accept yes, on and True. An int field reads hex, so retry 0x10 is 16.
  Pipeline p = mustParse(
      "stages:\n"
      "  - name: 123\n"
      "    parallel: yes\n"
      "    approve: on\n"
      "    on_success: True\n"
      "    retry: 0x10\n"
      "    env: {CI: true, N: 1.50}\n"
      "    checks: [true, 08]\n");
  ASSERT_EQ(p.Stages.size(), 1u);
  const Stage& s = p.Stages[0];
  EXPECT_EQ(s.Name, "123");
  EXPECT_TRUE(s.Parallel);
  EXPECT_TRUE(s.Approve);
  EXPECT_TRUE(s.OnSuccess);
  EXPECT_EQ(s.Retry, 16);
  EXPECT_EQ(s.Env, (std::map<std::string, std::string>{{"CI", "true"}, {"N", "1.50"}}));
  ASSERT_EQ(s.Checks.size(), 2u);
  EXPECT_EQ(s.Checks[0].Name, "true");
  EXPECT_EQ(s.Checks[1].Name, "08");
}

TEST(ConfigParse, DeployTriggerForms) {
  // Trigger holds the first trigger and Triggers the whole list. A missing key, an empty list,
  // null and an empty text all leave both empty.
  struct Case {
    std::string trigger;  // the YAML after "trigger:"; empty leaves the key out
    std::string first;
    std::vector<std::string> all;
  };
  const Case cases[] = {
      {"", "", {}},
      {" push", "push", {"push"}},
      {" [push, manual]", "push", {"push", "manual"}},
      {"\n      - manual\n", "manual", {"manual"}},
      {" []", "", {}},
      {" ~", "", {}},
      {" \"\"", "", {}},
  };
  for (const Case& c : cases) {
    // The trigger line is added only when the case gives one, so the first case tests the key
    // being absent.
    std::string text =
        "deploy:\n  - name: web\n    run: make\n" + (c.trigger.empty() ? "" : "    trigger:" + c.trigger + "\n");
    Pipeline p = mustParse(text);
    ASSERT_EQ(p.Deploys.size(), 1u) << text;
    EXPECT_EQ(p.Deploys[0].Trigger, c.first) << text;
    EXPECT_EQ(p.Deploys[0].Triggers, c.all) << text;
  }
}

TEST(ConfigParse, DeployTargetKeys) {
  // Every deploy key in one target; env written as {B: 2, A: 1} compares equal to an ordered map.
  // The second target's "verify: ~" leaves Verify unset, the same as writing no verify at all.
  Pipeline p = mustParse(
      "deploy:\n"
      "  - name: web\n"
      "    trigger: push\n"
      "    runner: fly\n"
      "    run: fly deploy\n"
      "    path: ./web\n"
      "    only_on: [main]\n"
      "    depends_on: [build]\n"
      "    env: {B: 2, A: 1}\n"
      "    approve: true\n"
      "    timeout: 10m\n"
      "    verify:\n"
      "      url: https://example.test/health\n"
      "      expect: ok\n"
      "      retries: 3\n"
      "      interval: 2s\n"
      "  - name: bare\n"
      "    run: ./bare.sh\n"
      "    verify: ~\n");
  ASSERT_EQ(p.Deploys.size(), 2u);
  DeployTarget want{.Name = "web",
                    .Trigger = "push",
                    .Triggers = {"push"},
                    .Runner = "fly",
                    .Run = "fly deploy",
                    .Path = "./web",
                    .OnlyOn = {"main"},
                    .DependsOn = {"build"},
                    .Env = {{"A", "1"}, {"B", "2"}},
                    .Approve = true,
                    .Timeout = "10m",
                    .Verify = VerifyConfig{.URL = "https://example.test/health", .Expect = "ok", .Retries = 3,
                                           .Interval = "2s"}};
  EXPECT_EQ(p.Deploys[0], want);
  EXPECT_EQ(p.Deploys[1], (DeployTarget{.Name = "bare", .Run = "./bare.sh"}));
}

TEST(ConfigParse, OlderDeployMappingForm) {
  // The older single mapping becomes one target named "deploy" with its trigger, run, branches and
  // env.
  auto single = Load(fixture("legacy-deploy.yml"));
  ASSERT_TRUE(single.has_value()) << single.error().message();
  ASSERT_EQ(single->Deploys.size(), 1u);
  EXPECT_EQ(single->Deploys[0], (DeployTarget{.Name = "deploy",
                                              .Trigger = "push",
                                              .Run = "./deploy.sh",
                                              .OnlyOn = {"main"},
                                              .Env = {{"REGION", "eu-west-1"}}}));

  // The environments fixture turns each environment into a target named after it.
  auto envs = Load(fixture("legacy-environments.yml"));
  ASSERT_TRUE(envs.has_value()) << envs.error().message();
  // One target per environment, all with the mapping's trigger and none with its run or env.
  EXPECT_THAT(envs->Deploys,
              ElementsAre(DeployTarget{.Name = "staging",
                                       .Trigger = "manual",
                                       .Run = "./deploy.sh staging",
                                       .OnlyOn = {"main"},
                                       .Env = {{"STAGE", "staging"}}},
                          DeployTarget{.Name = "production",
                                       .Trigger = "manual",
                                       .Run = "./deploy.sh production",
                                       .OnlyOn = {"release"},
                                       .Approve = true}));
}

TEST(ConfigParse, DeployThatIsNeitherListNorMappingGivesNoTargets) {
  // A deploy value that is a text, null or a number loads with no targets and no error, the same
  // as having no deploy key.
  for (std::string_view text : {"deploy: fly deploy\n", "deploy: ~\n", "deploy: 3\n", "on: [push]\n"}) {
    Pipeline p = mustParse(text);
    EXPECT_TRUE(p.Deploys.empty()) << text;
  }
}

TEST(ConfigParse, AnchorsMergeKeysUnknownKeysAndFirstDocument) {
  // The fixture uses anchors and merge keys, holds unknown keys and has a second document; it
  // loads with two stages and one warning.
  auto p = Load(fixture("anchors.yml"));
  ASSERT_TRUE(p.has_value()) << p.error().message();
  ASSERT_EQ(p->Stages.size(), 2u);
  // The first stage gets its env, retry and timeout through a merge key.
  EXPECT_EQ(p->Stages[0], (Stage{.Name = "unit",
                                 .Checks = {{.Name = "npm test"}},
                                 .Env = {{"NODE_ENV", "test"}},
                                 .Retry = 2,
                                 .Timeout = "5m"}));
  // An explicit key wins over the merged one.
  EXPECT_EQ(p->Stages[1].Retry, 1);
  // A key the second stage does not set itself still comes from the merge.
  EXPECT_EQ(p->Stages[1].Timeout, "5m");
  EXPECT_EQ(p->Stages[1].Env, (std::map<std::string, std::string>{{"NODE_ENV", "test"}}));
  EXPECT_THAT(p->Warnings, ElementsAre("line 21: a second YAML document starts here and is ignored: only the first "
                                       "document of brisko.yml is read"));
}

// PinToSHA has three states: absent is nullopt, false and true are kept.
TEST(ConfigParse, NotifyAndArtifacts) {
  Pipeline p = mustParse(
      "artifacts:\n"
      "  - {name: a, path: dist}\n"
      "  - {name: b, path: out, pin_to_sha: false}\n"
      "  - {name: c, path: out, pin_to_sha: true, retention: 7d, publish_event: built}\n"
      "notify: {}\n");
  ASSERT_EQ(p.Artifacts.size(), 3u);
  EXPECT_EQ(p.Artifacts[0].PinToSHA, std::nullopt);
  EXPECT_EQ(p.Artifacts[1].PinToSHA, std::optional<bool>(false));
  EXPECT_EQ(p.Artifacts[2], (ArtifactSpec{.Name = "c", .Path = "out", .Retention = "7d", .PublishEvent = "built",
                                          .PinToSHA = true}));
  // "notify: {}" gives a present but empty NotifyConfig, unlike a null notify or a missing key.
  EXPECT_EQ(p.Notify, NotifyConfig{});
  EXPECT_EQ(mustParse("notify:\n").Notify, std::nullopt);
  EXPECT_EQ(mustParse("on: []\n").Notify, std::nullopt);
}

// ---- trigger expressions ----

TEST(ConfigEvents, ParsesEveryForm) {
  // Each expression is trimmed for Raw and split into type and arguments. Upstream arguments are
  // trimmed and empty ones dropped, so "upstream(a,,b,)" gives project a and name b.
  auto evs = ParseEvents({"push", "  cron(0 3 * * *) ", "upstream( api , build )", "pull_request", "upstream(a,,b,)"});
  ASSERT_TRUE(evs.has_value()) << evs.error().message();
  EXPECT_THAT(*evs, ElementsAre(Event{.Raw = "push", .Type = "push"},
                                Event{.Raw = "cron(0 3 * * *)", .Type = "cron", .Schedule = "0 3 * * *"},
                                Event{.Raw = "upstream( api , build )", .Type = "upstream", .UpstreamProject = "api",
                                      .UpstreamName = "build"},
                                Event{.Raw = "pull_request", .Type = "pull_request"},
                                Event{.Raw = "upstream(a,,b,)", .Type = "upstream", .UpstreamProject = "a",
                                      .UpstreamName = "b"}));

  // Loading fills Events from on.
  Pipeline p = mustParse("on:\n  - push\n  - cron(0 3 * * *)\n  - upstream(api, build)\n");
  // Parse fills Events from on in the same order, so the third event is the upstream one.
  ASSERT_EQ(p.Events.size(), 3u);
  EXPECT_EQ(p.Events[2].UpstreamProject, "api");
}

TEST(ConfigEvents, BadExpressions) {
  struct Case {
    std::string expr, error;
  };
  // Only lowercase "cron" and "upstream" take arguments, cron needs a non-blank schedule, upstream
  // exactly two arguments, and an opening "(" must be closed.
  const Case cases[] = {
      {"cron()", "cron event \"cron()\": empty schedule"},
      {"cron(  )", "cron event \"cron(  )\": empty schedule"},
      {"upstream(api)", "upstream event \"upstream(api)\": want upstream(project, event_name), got 1 args"},
      {"upstream(a, b, c)", "upstream event \"upstream(a, b, c)\": want upstream(project, event_name), got 3 args"},
      {"nightly(x)", "event \"nightly(x)\": unsupported parameterised event \"nightly\""},
      {"Cron(x)", "event \"Cron(x)\": unsupported parameterised event \"Cron\""},
      {"cron(0 3 * * *", "event \"cron(0 3 * * *\": unterminated \"(\""},
  };
  for (const Case& c : cases) {
    // Each bad expression sits between a valid one and "cron()", so the expected message proves
    // that parsing stops at the first bad expression in order.
    auto r = ParseEvents({"push", c.expr, "cron()"});
    ASSERT_FALSE(r.has_value()) << c.expr;
    EXPECT_EQ(r.error().message(), c.error);
  }
}

// ---- small rules ----

TEST(ConfigRules, ParseTimeout) {
  struct Case {
    std::string text;
    std::chrono::nanoseconds want;
  };
  // Anything that is not a duration above zero gives 5 minutes: empty, "0s", "-1m", "abc", "10x"
  // and a bare "1". Fractions work, so "2.5m" is 150 seconds.
  const Case cases[] = {{"", 5min},   {"0s", 5min},  {"-1m", 5min},       {"abc", 5min},
                        {"10x", 5min}, {"90s", 90s}, {"1h30m", 90min},    {"2.5m", 150s},
                        {"250ms", 250ms}, {"1", 5min}};
  for (const Case& c : cases) EXPECT_EQ(ParseTimeout(c.text), c.want) << c.text;
}

TEST(ConfigRules, VerifyIntervalAndRetryCount) {
  struct Case {
    std::string interval;
    int64_t retries;
    std::chrono::nanoseconds wantInterval;
    int64_t wantCount;
  };
  // An empty, zero, negative or unreadable interval gives 5 seconds. A retry count below 1 gives
  // 1, otherwise the count itself: {"-3s", 10} gives 5s and 10.
  const Case cases[] = {{"", 0, 5s, 1},     {"2s", 3, 2s, 3},    {"0s", -1, 5s, 1},
                        {"later", 1, 5s, 1}, {"-3s", 10, 5s, 10}, {"1m30s", 2, 90s, 2}};
  for (const Case& c : cases) {
    // URL is set only so the config is complete; neither method reads it in these cases.
    VerifyConfig v{.URL = "u", .Retries = c.retries, .Interval = c.interval};
    EXPECT_EQ(v.IntervalDuration(), c.wantInterval) << c.interval;
    EXPECT_EQ(v.RetryCount(), c.wantCount) << c.retries;
  }
}

TEST(ConfigRules, ShouldRunStage) {
  struct Case {
    std::vector<std::string> onlyOn;
    std::string branch;
    bool want;
  };
  const Case cases[] = {
      {{}, "feature", true},           {{"*"}, "anything", true},        {{"main"}, "main", true},
      {{"main"}, "feature", false},    {{"release/*"}, "release/1", false}, {{"release/*"}, "release/*", true},
      {{"Main"}, "main", false},       {{"dev", "main"}, "main", true},   {{"main"}, "unknown", false},
  };
  for (const Case& c : cases) EXPECT_EQ(ShouldRunStage(c.onlyOn, c.branch), c.want) << c.branch;
}

TEST(ConfigRules, HasStages) {
  // A stage with no checks still counts as a stage.
  EXPECT_FALSE(mustParse("checks: [make]\n").HasStages());
  EXPECT_TRUE(mustParse("stages:\n  - name: a\n").HasStages());
}

TEST(ConfigRules, HasChecks) {
  // True only when some check exists, at top level or in any stage; stages whose checks are
  // missing, empty or null do not count.
  const std::pair<std::string, bool> cases[] = {
      {"", false},
      {"stages: []\n", false},
      {"stages:\n  - name: a\n  - name: b\n    checks: []\n", false},
      {"stages:\n  - name: a\n    checks:\n", false},
      {"checks: [make]\n", true},
      {"stages:\n  - name: a\n  - name: b\n    checks: [\"true\"]\n", true},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(mustParse(text).HasChecks(), want) << text;
}

// ---- loading files ----

TEST(ConfigLoad, MissingFileKeepsItsReadError) {
  // A missing file keeps the not-exist error kind and an "open <path>: no such file or directory"
  // message.
  TempDir dir;
  auto r = Load(dir.file("brisko.yml"));
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().is(kErrNotExist));
  EXPECT_EQ(r.error().message(), "open " + dir.file("brisko.yml") + ": no such file or directory");

  // A directory fails with a different error, so callers that treat a missing file as "no
  // pipeline" do not treat a directory the same way.
  auto d = Load(dir.path());
  ASSERT_FALSE(d.has_value());
  EXPECT_FALSE(d.error().is(kErrNotExist));
  EXPECT_THAT(d.error().message(), HasSubstr("is a directory"));
}

TEST(ConfigLoad, HostileFilesEndInAnErrorNotACrash) {
  TempDir dir;
  struct Case {
    std::string name, content, error;
  };
  // 5000 nested "- " build a block sequence far deeper than the depth limit.
  std::string deepBlock;
  for (int i = 0; i < 5000; ++i) deepBlock += "- ";
  deepBlock += "x\n";
  // Each line from b to j is a list of ten aliases to the line before, so j alone expands to 10^10
  // scalars while the text stays small.
  std::string bomb = "a: &a [x, x, x, x, x, x, x, x, x, x]\n";
  for (char c = 'b'; c <= 'j'; ++c) {
    std::string prev(1, static_cast<char>(c - 1));
    bomb += std::string(1, c) + ": &" + std::string(1, c) + " [*" + prev + ", *" + prev + ", *" + prev + ", *" + prev +
            ", *" + prev + ", *" + prev + ", *" + prev + ", *" + prev + ", *" + prev + ", *" + prev + "]\n";
  }
  // "stages:\n" plus kMaxFileSize filler characters is 8 bytes over the limit.
  std::string huge = "stages:\n" + std::string(kMaxFileSize, '#');
  // Each case needs only its error fragment: binary bytes, invalid UTF-8, flow nesting 100000
  // deep, deep block nesting, alias expansion and size all end in an error.
  const Case cases[] = {
      {"binary", std::string("\x7f" "ELF\x02\x01\x01\0\0\0\0\0\x03\0\x3e\0", 16), "yaml: line 1: "},
      {"invalid UTF-8", "name: \xff\xfe\n", "yaml: line 1: invalid UTF-8"},
      {"deep flow nesting", std::string(100000, '[') + std::string(100000, ']'), "exceeded max depth"},
      {"deep block nesting", deepBlock, "exceeded max depth"},
      {"alias bomb", bomb, "yaml: document contains excessive aliasing"},
      {"huge", huge, "file too large (over 10 MiB)"},
  };
  for (const Case& c : cases) {
    // The same file name is rewritten for each case and its path passed to Load.
    std::string path = dir.write("brisko.yml", c.content);
    auto r = Load(path);
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_THAT(r.error().message(), HasSubstr(c.error)) << c.name;
  }
}

TEST(ConfigLoad, SpecialFilesAreRefusedWithoutBlocking) {
  TempDir dir;
  // Reading a FIFO with no writer would block and /dev/zero never ends, so Load must refuse both
  // by file type with "not a regular file".
  ASSERT_EQ(::mkfifo(dir.file("fifo.yml").c_str(), 0644), 0);
  std::filesystem::create_symlink("/dev/zero", dir.file("zero.yml"));
  for (const char* name : {"fifo.yml", "zero.yml"}) {
    auto r = Load(dir.file(name));
    ASSERT_FALSE(r.has_value()) << name;
    EXPECT_EQ(r.error().message(), dir.file(name) + ": not a regular file");
  }
}

// Brackets inside a plain scalar are text, however many: such a check loads.
// Each stage counts the checks its text holds commented out under the guard marker, in
// the layout the pipeline writers use; notes, other comments and a marker that no check
// follows are no guarded checks, and a stage list written otherwise counts none.
TEST(ConfigParse, StagesCountTheirGuardedChecks) {
  // build has one marker followed by a commented check (its multi-line run, blank comment line
  // included, is still one check), and the note after it adds nothing. deploy has two and no
  // active checks. lint's marker is followed by a real check, so it counts none. The marker
  // outside every stage is ignored.
  const Pipeline p = mustParse(
      "stages:\n"
      "  - name: build\n"
      "    checks:\n"
      "      - name: build-1\n"
      "        run: make\n"
      "      # brisko: guarded: if: github.event_name == 'release'\n"
      "      # - name: build-2\n"
      "      #   run: |\n"
      "      #     npm publish\n"
      "      #\n"
      "      #     echo done\n"
      "      # a note about a step that did not convert\n"
      "  - name: deploy\n"
      "    checks:\n"
      "      # brisko: guarded: when: manual\n"
      "      # - name: deploy-1\n"
      "      #   run: kubectl apply -f k8s\n"
      "      # brisko: guarded: when: manual\n"
      "      # - name: deploy-2\n"
      "      #   run: helm upgrade app chart\n"
      "  - name: lint\n"
      "    checks:\n"
      "      # brisko: guarded: a marker with no check under it\n"
      "      - name: lint-1\n"
      "        run: make lint\n"
      "# brisko: guarded: outside any stage\n");
  ASSERT_EQ(p.Stages.size(), 3u);
  EXPECT_EQ(p.Stages[0].Guarded, 1u);
  EXPECT_EQ(p.Stages[1].Guarded, 2u);
  EXPECT_TRUE(p.Stages[1].Checks.empty());
  EXPECT_EQ(p.Stages[2].Guarded, 0u);

  // Never written: the model's text reads back without them.
  EXPECT_EQ(mustParse(Marshal(p)).Stages[1].Guarded, 0u);
  // Stage entries indented otherwise than the writers put them are not read for comments.
  EXPECT_EQ(mustParse("stages:\n- name: deploy\n  checks:\n      # brisko: guarded: when: manual\n"
                      "      # - name: deploy-1\n      #   run: make\n")
                .Stages[0]
                .Guarded,
            0u);
}

TEST(ConfigParse, BracketsInACommandAreNotNesting) {
  // 101 "[" inside a plain scalar are only text, so this check loads and keeps its command.
  const std::string cmd = "echo x - " + std::string(101, '[');
  auto p = Parse("stages:\n  - name: s\n    checks:\n      - name: c\n        run: " + cmd + "\n");
  ASSERT_TRUE(p.has_value()) << p.error().message();
  EXPECT_EQ(p->Stages.at(0).Checks.at(0).Run, cmd);
  // Real nesting that deep is still refused.
  auto deep = Parse("stages: " + std::string(101, '[') + "\n");
  ASSERT_FALSE(deep.has_value());
  EXPECT_EQ(deep.error().message(), "yaml: line 1: exceeded max depth of 100");
}

TEST(ConfigParse, FileTextIsBoundLikeTheFile) {
  // "stages: []\n" is 11 characters, so the filler brings the text to exactly kMaxFileSize, which
  // is still allowed; one more byte fails with the text-specific message.
  const std::string ok = "stages: []\n" + std::string(kMaxFileSize - 11, '#');
  ASSERT_EQ(ok.size(), kMaxFileSize);
  EXPECT_TRUE(ParseFileText(ok).has_value());
  auto big = ParseFileText(ok + "#");
  ASSERT_FALSE(big.has_value());
  EXPECT_EQ(big.error().message(), "pipeline text too large (over 10 MiB)");
}

// ---- writing ----

TEST(ConfigWrite, EmptyModelWritesOnAlone) { EXPECT_EQ(Marshal(Pipeline{}), "\"on\": []\n"); }

// Keys come out in a fixed order and empty values are left out. "on" is quoted as a key, and "*",
// "false" and "7d" are quoted as values so they read back as text. A single trigger is written as
// a scalar and several as a list.
TEST(ConfigWrite, KeysInOrderAndEmptyValuesLeftOut) {
  auto p = Load(fixture("full.yml"));
  ASSERT_TRUE(p.has_value()) << p.error().message();
  EXPECT_EQ(Marshal(*p),
            "\"on\":\n"
            "  - push\n"
            "  - pull_request\n"
            "  - cron(0 3 * * *)\n"
            "  - upstream(api, build)\n"
            "stages:\n"
            "  - name: build\n"
            "    dir: services/api\n"
            "    checks:\n"
            "      - name: lint\n"
            "      - name: test\n"
            "        run: go test ./...\n"
            "        docker: golang:1.22\n"
            "        line-limit: 200\n"
            "        on_fail: block\n"
            "        retry: 2\n"
            "        if: branch == main\n"
            "        allow_failure: true\n"
            "    only_on:\n"
            "      - \"*\"\n"
            "    parallel: true\n"
            "    env:\n"
            "      API_KEY: keychain://api-key\n"
            "      CI: \"false\"\n"
            "      TOKEN: vault://secret/data/ci#token\n"
            "    retry: 3\n"
            "    retry_until: failure\n"
            "    timeout: 10m\n"
            "  - name: e2e\n"
            "    checks: []\n"
            "    depends_on:\n"
            "      - build\n"
            "    on_success: true\n"
            "    approve: true\n"
            "  - name: cleanup\n"
            "    checks:\n"
            "      - name: report\n"
            "        run: ./report.sh --failed\n"
            "    on_failure:\n"
            "      - build\n"
            "      - e2e\n"
            "deploy:\n"
            "  - name: production\n"
            "    trigger:\n"
            "      - push\n"
            "      - manual\n"
            "    runner: fly\n"
            "    run: fly deploy --remote-only\n"
            "    path: ./deploy\n"
            "    only_on:\n"
            "      - main\n"
            "    depends_on:\n"
            "      - build\n"
            "      - e2e\n"
            "    env:\n"
            "      FLY_API_TOKEN: keychain://fly\n"
            "    approve: true\n"
            "    timeout: 15m\n"
            "    verify:\n"
            "      url: https://example.test/health\n"
            "      expect: ok\n"
            "      retries: 5\n"
            "      interval: 2s\n"
            "  - name: preview\n"
            "    trigger: pull_request\n"
            "    run: vercel deploy\n"
            "artifacts:\n"
            "  - name: binary\n"
            "    path: dist/app\n"
            "    retention: \"7d\"\n"
            "    publish_event: build.done\n"
            "    pin_to_sha: false\n"
            "  - name: logs\n"
            "    path: logs/\n"
            "notify:\n"
            "  slack: https://hooks.slack.test/services/T0/B0/X\n"
            "  discord: https://discord.test/api/webhooks/1/abc\n"
            "  email: team@example.test\n"
            "  telegram: 123456:chat\n"
            "  webhook: https://ci.example.test/hook\n");
}

TEST(ConfigWrite, AlwaysWrittenKeys) {
  // Even an all-empty model writes these keys: a stage's name and checks, {} for an empty check,
  // verify's url, and an artifact's name and path. An empty notify is written as {}.
  Pipeline p;
  p.Stages.push_back(Stage{});
  p.Checks.push_back(Check{});
  p.Deploys.push_back(DeployTarget{.Verify = VerifyConfig{}});
  p.Artifacts.push_back(ArtifactSpec{});
  p.Notify = NotifyConfig{};
  EXPECT_EQ(Marshal(p),
            "\"on\": []\n"
            "stages:\n"
            "  - name: \"\"\n"
            "    checks: []\n"
            "checks:\n"
            "  - {}\n"
            "deploy:\n"
            "  - verify:\n"
            "      url: \"\"\n"
            "artifacts:\n"
            "  - name: \"\"\n"
            "    path: \"\"\n"
            "notify: {}\n");
}

// Every text must come back exactly, wherever it stands.
TEST(ConfigWrite, TextsRoundTripExactly) {
  // The texts include boolean and null words, numbers in several notations, YAML indicator
  // characters, quotes, leading or trailing spaces, tabs, newlines, control characters and
  // non-ASCII letters, all of which must come back exactly.
  const std::string texts[] = {
      "yes", "no", "on", "off", "y", "N", "true", "False", "null", "Null", "~", "", "123", "-1", "0x1F", "1e3",
      "0777", "1:20", "1.2.3", ".inf", "2024-01-02", "a: b", "#x", "x #y", "- x", "[a]", "{a}", "*a", "&a", "!tag",
      "%x", "@x", "`x`", "'single'", "\"double\"", " leading", "trailing ", "tab\there", "multi\nline",
      "multi\nline\n", "\nfirst empty", "ends\n\n", "ünïcödé ✓", "a\\b", "back\\slash\"quote", "---", "...", "?",
      ":", "-", "=", "<<", "${{ secrets.TOKEN }}", "go test ./... -run 'Test(A|B)'", "\x01control", "cr\rlf",
  };
  for (const std::string& t : texts) {
    Pipeline p;
    // A text containing "(" would be parsed as a bad trigger expression, so such a text is kept
    // out of on.
    if (t.find('(') == std::string::npos) p.On = {t};  // "(" would make it a bad trigger expression
    // Env keys are variable names (those that YAML would read as another type among them);
    // a check or deploy target needs something to run, which a blank text is not.
    const std::string command = trimSpace(t).empty() ? "make" : t;
    Stage s{.Name = t, .Dir = t, .DependsOn = {t}, .OnlyOn = {t, "*"}, .Env = {{"K", t}}, .RetryUntil = t,
            .Timeout = t};
    // Texts that are valid variable names are also used as env keys, which covers keys YAML would
    // otherwise read as another type.
    if (isShellName(t)) s.Env[t] = t;
    // Every text field of the check holds the text except Run, which must be runnable.
    s.Checks = {Check{.Name = t, .Run = command, .Docker = t, .OnFail = t, .If = t}};
    p.Stages = {s};
    p.Checks = {Check{.Name = command}};
    // The second target runs through its runner and has a two-element trigger list, so a repeated
    // trigger must survive too.
    p.Deploys = {DeployTarget{.Name = t, .Trigger = t, .Triggers = {t}, .Runner = t, .Run = command, .Path = t,
                              .Env = {{"X", t}}, .Verify = VerifyConfig{.URL = t, .Expect = t, .Interval = t}},
                 DeployTarget{.Name = "two", .Trigger = t, .Triggers = {t, t}, .Runner = command}};
    p.Artifacts = {ArtifactSpec{.Name = t, .Path = t, .Retention = t, .PublishEvent = t}};
    p.Notify = NotifyConfig{.Slack = t, .Discord = t, .Email = t, .Telegram = t, .Webhook = t};
    // An empty trigger reads back as no trigger at all, so the expected model is cleared to match.
    if (t.empty()) {
      // An empty text reads back as no trigger at all; the model says the same.
      p.Deploys[0].Trigger.clear();
      p.Deploys[0].Triggers.clear();
    }
    // Events are derived from on; expressions with "(" are not among the texts.
    auto events = ParseEvents(p.On);
    ASSERT_TRUE(events.has_value()) << t;
    p.Events = *events;

    std::string text = Marshal(p);
    auto back = Parse(text);
    ASSERT_TRUE(back.has_value()) << gotext::quote(t) << "\n" << text << "\n-> " << back.error().message();
    // Texts used as time-outs give duration warnings when read, which are not part of the round
    // trip.
    back->Warnings.clear();  // about time-outs that are no durations, which most texts are not
    EXPECT_EQ(*back, p) << "text " << gotext::quote(t) << " written as:\n" << text;
  }
}

// The writer's output of every fixture loads back to an equal model; the older deploy form
// comes back in the new form.
TEST(ConfigWrite, FixturesRoundTrip) {
  // Requiring at least five fixtures keeps the loop from passing with nothing to check.
  auto names = fs::glob(testkit::fixturesDir() + "/config/*.yml");
  ASSERT_TRUE(names.has_value());
  ASSERT_GE(names->size(), 5u);
  for (const std::string& path : *names) {
    // Fixtures may use the older deploy form and a second document.
    auto p = Load(path);
    ASSERT_TRUE(p.has_value()) << path << ": " << p.error().message();
    std::string text = Marshal(*p);
    auto back = Parse(text);
    ASSERT_TRUE(back.has_value()) << path << "\n" << text << "\n-> " << back.error().message();
    Pipeline want = *p;
    // Warnings come only from reading a file, and the second document is never written, so the
    // reread model has none.
    want.Warnings.clear();  // a second document is not written
    // Loaded older-form targets carry Trigger without Triggers, while reading written text fills
    // both, so the expected model fills Triggers from Trigger.
    for (DeployTarget& d : want.Deploys) {
      if (d.Triggers.empty() && !d.Trigger.empty()) d.Triggers = {d.Trigger};
    }
    EXPECT_EQ(*back, want) << path << " written as:\n" << text;
    // Writing the reread model must produce the same bytes, so the writer's output is stable after
    // one pass.
    EXPECT_EQ(Marshal(*back), text) << path;
  }
}

TEST(ConfigWrite, OlderDeployFormComesBackInTheNewForm) {
  auto p = Load(fixture("legacy-environments.yml"));
  ASSERT_TRUE(p.has_value());
  std::string text = Marshal(*p);
  // The older environments mapping comes out as a list of targets, each with its own trigger and
  // run.
  EXPECT_THAT(text, HasSubstr("deploy:\n  - name: staging\n    trigger: manual\n    run: ./deploy.sh staging\n"));
  // Neither the environments key nor any text containing UNUSED from the fixture appears in the
  // written output.
  EXPECT_THAT(text, ::testing::Not(HasSubstr("environments")));
  EXPECT_THAT(text, ::testing::Not(HasSubstr("UNUSED")));
}

}  // namespace
}  // namespace brisko::config
