// Failure reports of a run: the fix-hint table and matcher, output tails, slugs, check
// log files and the failure summary.
#include "pipeline/run_report.h"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <set>

#include "base/mask.h"
#include "support/kit.h"

namespace brisko::pipeline {
namespace {

using Strings = std::vector<std::string>;

// The table has 47 rows in a fixed order. The same pattern may sit in two rows with different
// hints, as rows 1 and 9 show for "missing script: build".
TEST(HintTable, ShapeAndOrder) {
  auto table = hintTable();
  ASSERT_EQ(table.size(), 47u);
  EXPECT_EQ(table[0].pattern, "No test files found");
  EXPECT_EQ(table[1].pattern, "missing script: build");
  EXPECT_EQ(table[9].pattern, "missing script: build");  // shared pattern, second hint
  EXPECT_EQ(table[9].hint, "Add \"build\" script to package.json");
  EXPECT_EQ(table[15].pattern, "error TS");
  EXPECT_EQ(table[35].pattern, "error[E");
  EXPECT_EQ(table[46].pattern, "ECONNREFUSED");
  EXPECT_EQ(table[46].hint, "Connection refused — is the service running?");
  for (size_t i : {22u, 23u}) EXPECT_TRUE(table[i].hint.starts_with("Install Python: ")) << i;
  EXPECT_TRUE(table[23].hint.ends_with(" or brew install python"));
  EXPECT_TRUE(table[36].hint.starts_with("Install Rust: curl --proto '=https' --tlsv1.2 -sSf "));
  EXPECT_TRUE(table[36].hint.ends_with(" | sh"));
  EXPECT_TRUE(table[38].hint.starts_with("Install Docker: https://"));
  for (const auto& row : table) {
    EXPECT_FALSE(row.pattern.empty());
    EXPECT_FALSE(row.hint.empty());
  }
}

TEST(MatchHints, Cases) {
  struct Case {
    const char* output;
    Strings hints;
  };
  // Matching ignores case: "econnrefused" finds "ECONNREFUSED" and "Missing script" finds "missing
  // script: build". One output can give several hints, in table order, as the two build hints
  // show. Output that matches nothing, or is empty, gives none.
  const Case cases[] = {
      {"Error: Cannot find module 'x'\ncode: MODULE_NOT_FOUND", {"Run: npm install"}},
      {"npm ERR! Missing script: build",
       {"Add \"build\" script to package.json, or configure vite.config.ts with lib entry",
        "Add \"build\" script to package.json"}},
      {"src/a.ts(1,2): error TS2307: Cannot resolve",
       {"Missing type declarations — run: npm install -D @types/<pkg>",
        "TypeScript errors — run: npx tsc --noEmit to see details"}},
      {"connect econnrefused 127.0.0.1:5432", {"Connection refused — is the service running?"}},
      {"sh: 1: ./x: Permission denied\nEACCES",
       {"Check file permissions — try: chmod +x <file>", "Permission denied — check file/directory permissions"}},
      {"all good", {}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(matchHints(c.output), c.hints) << c.output;
}

TEST(LastLines, Cases) {
  struct Case {
    const char* text;
    size_t n;
    Strings lines;
  };
  // Lines are trimmed of spaces, tabs and carriage returns, and blank lines are dropped. For the
  // first text even n = 5 returns only ccc and dddd, and n = 0 returns nothing.
  const Case cases[] = {
      {"a\nbb\nccc\n>\n  dddd  \n", 2, {"ccc", "dddd"}},
      {"a\nbb\nccc\n>\n  dddd  \n", 5, {"ccc", "dddd"}},
      {"one\r\ntwo\r\nthree", 2, {"two", "three"}},  // the last piece counts without a line end
      {"\tfirst\t\n\n\n", 3, {"first"}},
      {"", 2, {}},
      {"xyz\n", 0, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(lastLines(c.text, c.n), c.lines) << c.text;
}

TEST(Slugify, Cases) {
  struct Case {
    std::string in, out;
  };
  // Each run of characters other than letters, digits, '.', '_' and '-' becomes one '-'. Dashes
  // are trimmed from both ends, an empty result becomes "check", and long names are cut to 40
  // characters. For example, "ünïcode" loses its leading ü and turns ï into '-', giving "n-code".
  const Case cases[] = {
      {"Unit Tests (fast)", "Unit-Tests-fast"},
      {"  * ** * ", "check"},
      {"", "check"},
      {"lint:js", "lint-js"},
      {"lint js", "lint-js"},
      {"v1.2_rc-3", "v1.2_rc-3"},
      {"--x--", "x"},
      {std::string(50, 'a'), std::string(40, 'a')},
      {"ünïcode", "n-code"},
  };
  for (const auto& c : cases) EXPECT_EQ(slugify(c.in), c.out) << c.in;
}

// Log folder state is once per process, so one test walks through it (a folder that
// cannot be made is covered end to end).
TEST(CheckLogs, FolderFilesAndDistinctNames) {
  // The mask list is reset and given one value, so the written log must show "***" in its place;
  // it is reset again at the end.
  mask::reset();
  mask::add("topsecret-value");
  testkit::TempDir root;
  // Before initRunLogDir, writeCheckLog returns an empty path.
  EXPECT_EQ(writeCheckLog("build", "x", "x", "out"), "");  // before the folder exists: off
  initRunLogDir(root.path());
  // The first call fixes the folder; a second call with another root is ignored.
  initRunLogDir("/nonexistent/elsewhere");  // later calls change nothing
  const std::string dir = runLogDir();
  ASSERT_TRUE(dir.starts_with(root.path() + "/.brisko/logs/")) << dir;
  // The folder name is a 15-character timestamp under root/.brisko/logs.
  EXPECT_EQ(dir.size(), root.path().size() + std::string("/.brisko/logs/").size() + 15);  // YYYYMMDD-HHMMSS

  // Returned paths are relative to the root. Stage and check are slugified and joined, so
  // "lint:js" and "lint js" collide and the second file gets "-2".
  std::string first = writeCheckLog("Build All", "lint:js", "npm run lint", "line 1\ntopsecret-value\n");
  std::string second = writeCheckLog("Build All", "lint js", "eslint .", "other\n");
  const std::string stamp = dir.substr(dir.rfind('/') + 1);
  EXPECT_EQ(first, ".brisko/logs/" + stamp + "/Build-All-lint-js.log");
  EXPECT_EQ(second, ".brisko/logs/" + stamp + "/Build-All-lint-js-2.log");

  std::string text = testkit::readFile(root.file(first));
  // Each file starts with a header of stage, check, command and time, followed by a blank line and
  // the masked output.
  ASSERT_TRUE(text.starts_with("# stage:   Build All\n# check:   lint:js\n# command: npm run lint\n# time:    "));
  EXPECT_TRUE(text.ends_with("\n\nline 1\n***\n")) << text;
  // Local time in RFC 3339 with whole seconds and the zone ("Z" for a zero offset).
  EXPECT_TRUE(RE2::PartialMatch(
      text, R"(\n# time:    \d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(Z|[+-]\d\d:\d\d)\n\nline 1\n)"))
      << text;
  std::string secondText = testkit::readFile(root.file(second));
  EXPECT_TRUE(secondText.starts_with("# stage:   Build All\n# check:   lint js\n# command: eslint .\n"));
  EXPECT_TRUE(secondText.ends_with("\n\nother\n")) << secondText;

  // A streamed log keeps what came, and a check that printed nothing still gets its log.
  CheckOutputLog streamed;
  streamed.append("part 1, ");
  streamed.append("part 2\n");
  const std::string kept = streamed.keep("test", "unit", "make test");
  EXPECT_TRUE(testkit::readFile(root.file(kept)).ends_with("\n\npart 1, part 2\n"))
      << testkit::readFile(root.file(kept));
  const std::string quiet = CheckOutputLog().keep("test", "quiet", "false");
  EXPECT_TRUE(testkit::readFile(root.file(quiet)).starts_with("# stage:   test\n# check:   quiet\n# command: false\n"));
  mask::reset();
}

TEST(FailureSummary, TailsHintsAndShortNames) {
  runner::Run run;
  const std::string longName = "services/api/internal/deep/nested/pkg/with/parts/go-test-all-x";
  // The long name is over 60 characters and is shortened to ".../" plus its last three path parts.
  // twoSlashes is 61 characters but has only three parts, so it prints whole.
  ASSERT_GT(longName.size(), 60u);
  const std::string twoSlashes = std::string(40, 'a') + "/" + std::string(10, 'b') + "/" + std::string(9, 'c');
  ASSERT_EQ(twoSlashes.size(), 61u);
  // The passing result is left out. A failing result prints its last three output lines and any
  // fix hint, and one with no output prints only its name.
  run.Results = {
      {"./ok", true, "fine", {}},
      {longName, false, "a\nfirst line\nsecond line\nthird line\nCannot find module x\n", {}},
      {twoSlashes, false, "", {}},
  };
  testing::internal::CaptureStdout();
  printFailureSummary(run);
  std::string out = testkit::stripAnsi(testing::internal::GetCapturedStdout());
  EXPECT_EQ(out,
            "  Failures:\n"
            "\n  ✗ .../with/parts/go-test-all-x\n"
            "    second line\n"
            "    third line\n"
            "    Cannot find module x\n"
            "    Fix: Run: npm install\n"
            "\n  ✗ " + twoSlashes + "\n"
            "\n"
            "  i For AI-powered diagnosis: brisko diagnose\n");
}

// Check names hold the folder names of the repository, which can hold escape sequences.
TEST(FailureSummary, ControlCharactersInNamesAreEscaped) {
  runner::Run run;
  // The name carries an ESC sequence and a carriage return. The raw sequence must not reach the
  // output, and both appear as escape text.
  run.Results = {{"/w/\x1b[2Japp\r/test", false, "boom\n", {}}};
  testing::internal::CaptureStdout();
  printFailureSummary(run);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.find("\x1b[2J"), std::string::npos) << out;
  EXPECT_NE(testkit::stripAnsi(out).find("  ✗ /w/\\x1b[2Japp\\r/test\n"), std::string::npos) << out;
}

}  // namespace
}  // namespace brisko::pipeline
