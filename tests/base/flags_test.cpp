/*
 * Checks two styles of command-line handling. A table of flagSpec rows drives validateFlags, the
 * help rows and findFlag; the loose readers hasFlag, flagValue and wantsHelp must give the same
 * answers as the checked result. FlagSet registers typed flags that hand back pointers to their
 * values, which Parse fills in while keeping the arguments it did not take. When parsing fails,
 * FlagSet prints a usage page to standard error.
 */
#include <gtest/gtest.h>

#include "base/flags.h"

namespace brisko {
namespace {

// Each row is a name, its aliases, and whether the flag takes a value; --stage is the only one
// that does.
const std::vector<flagSpec> kRunLike = {
    {"--dry-run", {"-n"}, false}, {"--stage", {"-s"}, true}, {"--verbose", {"-v"}, false}};

TEST(Flags, ValidateAcceptsKnownFormsAndSkipsValues) {
  struct Case {
    Args args;
    bool ok;
  } cases[] = {
      {{}, true},
      {{"-n", "--stage", "build", "-v"}, true},
      {{"--stage", "--bogus"}, true},      // a value is never examined
      {{"--stage"}, true},                 // value-taking flag in last place
      {{"--stage=x", "--dry-run=true"}, true},
      {{"-", "--", "positional"}, true},
      {{"--stage=x", "--bogus"}, false},   // "=" form does not consume the next argument
      {{"---dry-run"}, false},
  };
  // Only the presence of a result is tested here. Worked case: in {"--stage", "--bogus"} the
  // value-taking --stage swallows "--bogus". In {"--stage=x", "--bogus"} the value is already
  // given, so "--bogus" is read as an unknown flag.
  for (const auto& c : cases) {
    EXPECT_EQ(validateFlags("run", c.args, kRunLike).has_value(), c.ok) << ::testing::PrintToString(c.args);
  }
}

// The checked flags are read by their main names; every alias and both value forms answer,
// as hasFlag and flagValue read them.
TEST(Flags, CheckedFlagsAnswerForTheirAliases) {
  // dryRun and stage are what the checked result reports under the main names, whatever spelling
  // the arguments used.
  struct Case {
    Args args;
    bool dryRun;
    std::string stage;
  } cases[] = {
      {{}, false, ""},
      {{"-n", "-s", "build"}, true, "build"},
      {{"--dry-run=true", "--stage=test"}, true, "test"},
      {{"--dry-run=False", "-s=lint"}, false, "lint"},
      {{"-v", "--stage"}, false, ""},  // no value after it
  };
  for (const auto& c : cases) {
    auto flags = validateFlags("run", c.args, kRunLike);
    ASSERT_TRUE(flags) << ::testing::PrintToString(c.args);
    EXPECT_EQ(flags->has("--dry-run"), c.dryRun) << ::testing::PrintToString(c.args);
    EXPECT_EQ(flags->value("--stage"), c.stage) << ::testing::PrintToString(c.args);
    // The checked result must agree with the loose readers given the same name and alias.
    EXPECT_EQ(flags->has("--dry-run"), hasFlag(c.args, {"--dry-run", "-n"}));
    EXPECT_EQ(flags->value("--stage"), flagValue(c.args, {"--stage", "-s"}));
  }
}

// Rows without help text (here --yes) are left off the page. Rows run by order: the default first,
// then 1, then 2, and ties keep table order. label replaces the joined name and aliases.
TEST(Flags, HelpRowsComeFromTheSameTable) {
  // Hidden rows still pass the check; the page keeps its own order and labels.
  const std::vector<flagSpec> specs = {
      {.name = "--force", .aliases = {"-f"}, .help = "overwrite"},
      {.name = "--install-hooks", .help = "hooks", .order = 2},
      {.name = "--non-interactive", .help = "no prompts", .label = "--non-interactive, --yes, -y", .order = 1},
      {.name = "--yes", .aliases = {"-y"}},
      {.name = "--stage", .aliases = {"-s"}, .takesValue = true, .help = "one stage", .valueName = "<name>", .order = 2},
  };
  using Rows = std::vector<std::pair<std::string, std::string>>;
  // A row's text is the name and aliases joined by ", ", followed by valueName for a flag that
  // takes a value, as in "--stage, -s <name>".
  EXPECT_EQ(flagHelpRows(specs), (Rows{{"--force, -f", "overwrite"},
                                       {"--non-interactive, --yes, -y", "no prompts"},
                                       {"--install-hooks", "hooks"},
                                       {"--stage, -s <name>", "one stage"}}));
  EXPECT_TRUE(validateFlags("init", {"-y", "-s", "build", "--install-hooks"}, specs));
  ASSERT_NE(findFlag(specs, "-y"), nullptr);
  EXPECT_EQ(findFlag(specs, "-y")->name, "--yes");
  // findFlag compares whole arguments only, so a form carrying "=value" finds nothing.
  EXPECT_EQ(findFlag(specs, "--yes=1"), nullptr);  // whole words only
  EXPECT_TRUE(flagHelpRows({}).empty());
}

TEST(Flags, UnknownFlagTexts) {
  // A close misspelling gets a suggestion. The list of available flags gives each name followed by
  // its aliases, in table order.
  auto st = validateFlags("run", {"--dry-rn"}, kRunLike);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(),
            "unknown flag \"--dry-rn\" for \"run\". Did you mean \"--dry-run\"?\n"
            "Available flags: --dry-run, -n, --stage, -s, --verbose, -v");
  // The "=1" is cut off before the flag is named. A name far from every known flag gets no
  // suggestion sentence.
  st = validateFlags("run", {"--completely-different=1"}, kRunLike);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(),
            "unknown flag \"--completely-different\" for \"run\".\n"
            "Available flags: --dry-run, -n, --stage, -s, --verbose, -v");
}

// Worked limit from the cases below: distance 3 still gives a suggestion, and distance 4 gives
// none.
TEST(Flags, NearestFlagTieAndLimit) {
  // "-x" is at distance 1 from both "-n" and "-s": the first in table order wins.
  EXPECT_EQ(nearestFlag("-x", {"--dry-run", "-n", "--stage", "-s"}), "-n");
  EXPECT_EQ(nearestFlag("--abcd", {"--wxyz"}), "");   // distance 4
  EXPECT_EQ(nearestFlag("--abc", {"--xyz"}), "--xyz");  // distance 3
  EXPECT_EQ(levenshtein("kitten", "sitting"), 3);
  EXPECT_EQ(levenshtein("", "abc"), 3);
}

TEST(Flags, Readers) {
  // wantsHelp ignores case but takes only whole words: "HELP" and "--Help" ask for help, while
  // "helper" and "-help" do not.
  EXPECT_TRUE(wantsHelp({"x", "HELP"}));
  EXPECT_TRUE(wantsHelp({"--Help"}));
  EXPECT_FALSE(wantsHelp({"helper", "-help"}));

  EXPECT_TRUE(hasFlag({"--dry-run"}, {"--dry-run", "-n"}));
  EXPECT_TRUE(hasFlag({"-n"}, {"--dry-run", "-n"}));
  EXPECT_TRUE(hasFlag({"--dry-run=true"}, {"--dry-run"}));
  // An explicit value decides a boolean switch. false, 0 and the f/F/FALSE/False spellings below
  // turn it off, while an empty value after "=" still counts as on.
  EXPECT_FALSE(hasFlag({"--dry-run=false"}, {"--dry-run"}));
  EXPECT_FALSE(hasFlag({"--dry-run=0"}, {"--dry-run"}));
  // Every "off" spelling of a boolean switch is off, so "--with-deploy=False" never deploys.
  for (const char* off : {"f", "F", "FALSE", "False"}) {
    EXPECT_FALSE(hasFlag({std::string("--with-deploy=") + off}, {"--with-deploy"})) << off;
  }
  for (const char* on : {"1", "t", "TRUE", "yes", ""}) {
    EXPECT_TRUE(hasFlag({std::string("--with-deploy=") + on}, {"--with-deploy"})) << on;
  }
  // Every spelling present here is off, so the switch is off under both names.
  EXPECT_FALSE(hasFlag({"-n=false", "--dry-run=F"}, {"--dry-run", "-n"}));
  // A longer word that starts with the flag name is a different flag.
  EXPECT_FALSE(hasFlag({"--dry-runner"}, {"--dry-run"}));

  // flagValue takes the word after the first matching flag, even when that word looks like a flag.
  // It gives "" when the flag is last or absent, and a later repeat is ignored.
  struct Case {
    Args args;
    std::string want;
  } cases[] = {
      {{"a", "-s", "--x"}, "--x"},
      {{"-s"}, ""},
      {{"-s", "one", "-s", "two"}, "one"},
      {{"--stage=staging"}, "staging"},
      {{}, ""},
      {{"--tenant", "--tenant", "x"}, "--tenant"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(flagValue(c.args, {"--stage", "-s", "--tenant"}), c.want) << ::testing::PrintToString(c.args);
  }
}

// FlagSet accepts one or two dashes, and both "-n 7" and "=" forms. Parsing stops at the first
// argument that is not a flag, so "-x" after "file.yml" stays positional.
TEST(FlagSet, ParsesSingleDashForms) {
  FlagSet fs("scan");
  auto* report = fs.String("report", "text", "output `format`");
  auto* strict = fs.Bool("strict", false, "fail on warnings");
  auto* n = fs.Int("n", 3, "count");
  ASSERT_TRUE(fs.Parse({"--report=json", "-strict", "-n", "7", "file.yml", "-x"}));
  EXPECT_EQ(*report, "json");
  EXPECT_TRUE(*strict);
  EXPECT_EQ(*n, 7);
  EXPECT_EQ(fs.args(), (Args{"file.yml", "-x"}));
  // isSet reports a flag given on the command line, as opposed to one left at its default.
  EXPECT_TRUE(fs.isSet("report"));

  FlagSet fs2("scan");
  fs2.Bool("strict", false, "");
  // A bare "--" ends flag parsing and is itself dropped from the positional list.
  ASSERT_TRUE(fs2.Parse({"--", "-strict"}));
  EXPECT_EQ(fs2.args(), (Args{"-strict"}));
}

TEST(FlagSet, Errors) {
  struct Case {
    Args args;
    std::string err;
  } cases[] = {
      {{"-help"}, "flag: help requested"},
      {{"-h"}, "flag: help requested"},
      {{"-nope"}, "flag provided but not defined: -nope"},
      {{"-report"}, "flag needs an argument: -report"},
      {{"-n", "x"}, "invalid value \"x\" for flag -n: parse error"},
      {{"-strict=maybe"}, "invalid boolean value \"maybe\" for -strict: parse error"},
  };
  for (const auto& c : cases) {
    FlagSet fs("scan");
    fs.String("report", "text", "output `format`");
    fs.Bool("strict", false, "fail on warnings");
    fs.Int("n", 0, "count");
    // The usage page goes to standard error and is captured, to check that every failure prints
    // it.
    testing::internal::CaptureStderr();
    auto st = fs.Parse(c.args);
    std::string err = testing::internal::GetCapturedStderr();
    ASSERT_FALSE(st) << c.err;
    EXPECT_EQ(st.error().message(), c.err);
    EXPECT_NE(err.find("Usage of scan:\n"), std::string::npos) << err;
  }
}

TEST(FlagSet, DefaultsListing) {
  FlagSet fs("put");
  fs.String("report", "text", "output `format`");
  fs.Bool("v", false, "verbose");
  fs.String("path", "", "file to upload");
  // Flags are listed sorted by name. A back-quoted word in the usage becomes the shown value name;
  // otherwise the type is shown. The "text" default is appended, while the empty and false
  // defaults are not. -v, a one-letter bool, keeps its usage on the same line after a tab.
  EXPECT_EQ(fs.defaults(),
            "  -path string\n    \tfile to upload\n"
            "  -report format\n    \toutput format (default \"text\")\n"
            "  -v\tverbose\n");
}

}  // namespace
}  // namespace brisko
