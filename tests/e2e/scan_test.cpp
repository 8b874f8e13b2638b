// `brisko scan` end to end: file discovery, the three output modes, option handling,
// SARIF logs checked by Microsoft's validator, and every real CI file of the corpus.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/process.h"
#include "support/kit.h"

namespace brisko::testkit {
namespace {

namespace stdfs = std::filesystem;

// Runs the built brisko binary's scan subcommand inside temporary folders and checks what it
// prints, where it prints it and how it exits. scan() puts the subcommand word in front of the
// given arguments and hands them to runBrisko with the folder as working directory, and modeOf
// sorts the printed document into a mode so the option tests can tell which format won. The SARIF
// tests write each log to a scratch folder, run the external validator on it and keep only its
// error-level results. A companion test feeds that validator a log known to be bad, so an empty
// error list means something. The corpus tests copy each corpus file into a fresh folder under a
// pipeline file name and scan it there, then validate one SARIF log over all GitHub workflows
// together. kScanHeader is the banner the text reports here are expected to begin with, compared
// after stripAnsi.
const char* kScanHeader =
    "════════════════════════════════════════\n"
    "        Brisko Security Scanner\n"
    "════════════════════════════════════════\n";


// args is taken by value so the subcommand can be inserted at the front without touching the
// caller's vector; scan(d, {"--format", "json"}) runs `brisko scan --format json` with d as the
// working directory.
RunResult scan(const std::string& dir, std::vector<std::string> args = {}) {
  args.insert(args.begin(), "scan");
  return runBrisko({.args = args, .dir = dir});
}

// What kind of document a run printed: "sarif", "json" or "text".
std::string modeOf(const RunResult& r) {
  // Text reports start with the banner, so parsing fails and they fall to "text"; an empty output
  // does too. A JSON document with neither a runs nor a count key gives "?", which no case
  // expects, so it fails any comparison.
  auto doc = json::parse(r.out);
  if (!doc) return "text";
  if (doc->contains("runs")) return "sarif";
  if (doc->contains("count")) return "json";
  return "?";
}

// A folder whose only file has the wrong extension: the text report still prints its banner and a
// one-line notice and exits 0, while both machine modes print nothing at all, on stdout or stderr.
TEST(ScanCommand, NoPipelineFiles) {
  TempDir dir;
  dir.write(".github/workflows/only.yaml", "deploy: x\n");  // .yaml is not searched
  RunResult text = scan(dir.path());
  EXPECT_EQ(text.exitCode, 0);
  EXPECT_EQ(stripAnsi(text.out), std::string(kScanHeader) + "  ● No pipeline configs found\n");
  for (const char* mode : {"json", "sarif"}) {
    RunResult quiet = scan(dir.path(), {"--format", mode});
    EXPECT_EQ(quiet.exitCode, 0) << mode;
    EXPECT_EQ(quiet.out, "") << mode;
    EXPECT_EQ(quiet.err, "") << mode;
  }
}

// One clean config and one with a single low finding. The lone "lint test snyk" line gives a
// config its lint, test and SAST steps, so the workflow's npm install line is its only finding.
// Each config gets its own block, with brisko.yml before the workflow.
TEST(ScanCommand, TextReport) {
  TempDir dir;
  dir.write("brisko.yml", "lint test snyk\n");
  dir.write(".github/workflows/ci.yml", "npm install\nlint test snyk\n");
  RunResult r = scan(dir.path());
  // In text mode any finding fails the scan with status 1, even a single low one.
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(stripAnsi(r.out), std::string(kScanHeader) +
                                  "  i Found 2 config(s)\n"
                                  "\n"
                                  "  i Risk Score: 0/100\n"
                                  "  No security issues found\n"
                                  "\n"
                                  "  i Risk Score: 3/100\n"
                                  "  Found 1 issues: 0 critical, 0 high\n"
                                  "\n"
                                  "  • [low]\n"
                                  "      Unpinned NPM Dependency\n"
                                  "      npm install without version pin\n"
                                  "      Fix: Use package-lock.json or pin: npm install pkg@1.2.3\n"
                                  "\n"
                                  "  ● Security issues found\n"
                                  "  ✗ scan found issues\n");
  // Progress lines go to stderr, so stdout holds only the report.
  EXPECT_TRUE(contains(stripAnsi(r.err), "Scanning .github/workflows/ci.yml...")) << r.err;
  // Severity marks and colours.
  EXPECT_TRUE(contains(r.out, "  • \x1b[2m[low]\x1b[0m\n"));
  EXPECT_TRUE(contains(r.out, "      \x1b[32mFix:\x1b[0m Use package-lock.json"));

  // The adjacent literals join into one access-key-shaped token. With it the workflow's finding
  // becomes critical, marked by a red ✗ (SGR 31) in place of the bullet.
  dir.write(".github/workflows/ci.yml", "token: AK" "IAABCDEFGHIJKLMNOP\nlint test snyk\n");
  r = scan(dir.path());
  EXPECT_TRUE(contains(r.out, "  \x1b[31m✗\x1b[0m \x1b[31m[critical]\x1b[0m\n")) << r.out;

  // With both configs clean the scan exits 0 and ends on the passed line instead of the two
  // failure lines.
  dir.write(".github/workflows/ci.yml", "lint test snyk\n");
  r = scan(dir.path());
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_TRUE(stripAnsi(r.out).ends_with("  ✓ All configs passed security scan\n")) << r.out;
}

// --secrets looks for secrets alone: pipeline advice does not fail it, a secret does, and
// the report names each secret's place and kind, never the secret.
TEST(ScanCommand, SecretsOnly) {
  TempDir dir;
  dir.write("brisko.yml", "checks: [make]\n");  // no lint, test or SAST step: advice only
  // A normal scan would report the missing lint, test and SAST steps. Under --secrets they are not
  // findings, so the status is 0 and the report says only that no secrets were found.
  RunResult r = scan(dir.path(), {"--secrets"});
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_EQ(stripAnsi(r.out), std::string(kScanHeader) +
                                  "  i Found 1 config(s)\n"
                                  "\n"
                                  "  ✓ No secrets found\n");

  // AWS's documented example key and a Stripe test key, split so this file holds neither.
  const std::string awsKey = std::string("AK") + "IAIOSFODNN7EXAMPLE";
  const std::string stripeKey = std::string("sk_") + "test_abcdefghijklmnop";
  // The key sits on the third line of the workflow (after "on: push" and "env:") and on the second
  // line of the GitLab file, which is what the file:line headings below must show.
  dir.write(".github/workflows/ci.yml", "on: push\nenv:\n  AWS_ACCESS_KEY_ID: " + awsKey + "\n");
  dir.write(".gitlab-ci.yml", "variables:\n  STRIPE: " + stripeKey + "\n");
  r = scan(dir.path(), {"--secrets"});
  EXPECT_EQ(r.exitCode, 1);
  // Three configs are found, but only the two holding secrets get a block, in the normal report's
  // order: the workflow before .gitlab-ci.yml.
  EXPECT_EQ(stripAnsi(r.out), std::string(kScanHeader) +
                                  "  i Found 3 config(s)\n"
                                  "\n"
                                  "  ✗ [critical] .github/workflows/ci.yml:3\n"
                                  "      Hardcoded Secret Detected\n"
                                  "      Looks like a hardcoded AWS access key ID\n"
                                  "      Fix: Remove the secret and use environment variables or secrets management\n"
                                  "  ✗ [critical] .gitlab-ci.yml:2\n"
                                  "      Hardcoded Secret Detected\n"
                                  "      Looks like a hardcoded Stripe secret key\n"
                                  "      Fix: Remove the secret and use environment variables or secrets management\n"
                                  "\n"
                                  "  ● Secrets found\n"
                                  "  ✗ scan found secrets\n");
  // The check searches for everything after the fourth character. That catches the full key and
  // any copy that masks only its start, while a printed prefix alone would pass.
  for (const auto& key : {awsKey, stripeKey}) {
    EXPECT_FALSE(contains(r.out + r.err, key.substr(4))) << key;
  }

  // JSON holds the secret findings only, is the whole output, and still fails the scan.
  r = scan(dir.path(), {"--secrets", "--format", "json"});
  EXPECT_EQ(r.exitCode, 1);
  auto doc = json::parse(r.out);
  ASSERT_TRUE(doc) << r.out;
  // count is 3 because every config found is listed, including the clean brisko.yml at index 0
  // with an empty Findings array; the workflow follows at index 1 and keeps its folder path in
  // File.
  EXPECT_EQ((*doc)["count"], 3);
  EXPECT_EQ((*doc)["results"][0]["Findings"].size(), 0u);
  EXPECT_EQ((*doc)["results"][1]["Findings"][0]["File"], ".github/workflows/ci.yml");
  EXPECT_FALSE(contains(r.out, awsKey.substr(4)));
}

TEST(ScanCommand, ModeAndOptions) {
  TempDir dir;
  // Any output mode that prints findings works for these rows, since each row checks only the mode
  // and the status.
  dir.write("brisko.yml", "");  // three findings
  struct Case {
    std::vector<std::string> args;
    std::string mode;
    std::string stderrHas;
  };
  // Each row gives the arguments, the mode that must win, and text that stderr must contain. Flags
  // take one or two dashes and a separate or "=" value, and --report beats --format in either
  // order. An unknown format value falls back to text. Parsing stops at an unknown flag or at a
  // positional word, so options after it are dropped and options before it stand. An unknown flag
  // still lets the run go on after the error line.
  const Case cases[] = {
      {{}, "text", ""},
      {{"--format", "json"}, "json", ""},
      {{"-format=sarif"}, "sarif", ""},
      {{"--report=sarif", "--format", "json"}, "sarif", ""},
      {{"--report", "text", "--format", "json"}, "json", ""},
      {{"--format", "xml"}, "text", ""},
      {{"--bogus", "--format", "json"}, "text", "flag provided but not defined: -bogus"},
      {{"--format", "json", "--bogus"}, "json", "flag provided but not defined: -bogus"},
      {{"--format"}, "text", "flag needs an argument: -format"},
      {{"somedir", "--format", "json"}, "text", ""},
      {{"-h"}, "text", "Usage of scan:"},
  };
  for (const auto& c : cases) {
    std::string label;
    for (const auto& a : c.args) label += a + " ";
    SCOPED_TRACE(label);
    RunResult r = scan(dir.path(), c.args);
    EXPECT_EQ(modeOf(r), c.mode) << r.out;
    // Findings fail only the text mode.
    EXPECT_EQ(r.exitCode, c.mode == "text" ? 1 : 0);
    // Text mode writes progress to stderr, so only the machine modes are held to an empty stderr
    // when no error line is expected.
    if (c.stderrHas.empty()) {
      if (c.mode != "text") {
        EXPECT_EQ(r.err, "");
      }
    } else {
      EXPECT_TRUE(contains(r.err, c.stderrHas)) << r.err;
    }
  }
  // The usage text describes both flags with the same three values.
  RunResult help = scan(dir.path(), {"-h"});
  EXPECT_TRUE(contains(help.err, "output format: text, json, or sarif")) << help.err;
  EXPECT_TRUE(contains(help.err, "report format: text, json, or sarif")) << help.err;
}

// Only pipeline file names count: the .yaml workflow and brisko.yml.bak are skipped. brisko.yml is
// made a directory below, so the scan finds it but cannot read it, which makes five configs in
// all.
TEST(ScanCommand, FileOrderAndUnreadableFiles) {
  TempDir dir;
  for (const char* f : {"bitbucket-pipelines.yml", ".gitlab-ci.yml", ".github/workflows/b.yml",
                        ".github/workflows/a.yml", ".github/workflows/c.yaml", "brisko.yml.bak"}) {
    dir.write(f, "");
  }
  ASSERT_EQ(::mkdir(dir.file("brisko.yml").c_str(), 0755), 0);  // found, but cannot be read

  // The "=" form of the long flag selects JSON as well.
  RunResult j = scan(dir.path(), {"--format=json"});
  EXPECT_EQ(j.exitCode, 0);
  EXPECT_EQ(j.err, "");
  auto doc = json::parse(j.out);
  ASSERT_TRUE(doc) << j.out;
  // count is 4, not 5: the config that could not be read gets no JSON entry, no stderr line and no
  // failing status, while text mode reports it.
  EXPECT_EQ((*doc)["count"], 4);
  std::vector<std::string> files;
  // Each empty config has findings, so Findings[0] exists. For these whole-file findings File
  // holds the base name, a.yml rather than the workflow path. The expected order is the workflows
  // sorted by name, then .gitlab-ci.yml, then bitbucket-pipelines.yml.
  for (const auto& res : (*doc)["results"]) files.push_back(res["Findings"][0]["File"]);
  EXPECT_EQ(files, (std::vector<std::string>{"a.yml", "b.yml", ".gitlab-ci.yml", "bitbucket-pipelines.yml"}));
  const auto& first = (*doc)["results"][0];
  // An empty config scores 31 from its three findings, one of them high.
  EXPECT_EQ(first["RiskScore"], 31);
  EXPECT_EQ(first["Summary"], "Found 3 issues: 0 critical, 1 high");
  EXPECT_TRUE(first["Duration"].is_number_integer());
  EXPECT_TRUE(first["ScannedAt"].is_string());
  // The prefix pins the layout: two-space indentation, with count written before results.
  EXPECT_TRUE(j.out.starts_with("{\n  \"count\": 4,\n  \"results\": [\n")) << j.out;

  // Text mode lists brisko.yml first, as a failure that carries the file system's reason.
  RunResult t = scan(dir.path());
  EXPECT_TRUE(contains(stripAnsi(t.out),
                       "  i Found 5 config(s)\n\n  ✗ Failed to scan brisko.yml: read config: read brisko.yml: is a directory\n"))
      << t.out;

  // Only the unreadable file: JSON has no results at all.
  TempDir lone;
  ASSERT_EQ(::mkdir(lone.file("brisko.yml").c_str(), 0755), 0);
  RunResult none = scan(lone.path(), {"--format", "json"});
  EXPECT_EQ(none.exitCode, 0);
  // With nothing scanned the results array is written as null rather than [], and the run still
  // exits 0.
  EXPECT_EQ(none.out, "{\n  \"count\": 0,\n  \"results\": null\n}\n");
}

// ---- SARIF validation with Microsoft's Sarif.Multitool ----

// Installed by scripts/install-test-tools into the build folder (make test runs it);
// BRISKO_SARIF_MULTITOOL names another copy.
std::string multitoolPath() {
  // A variable that is set but empty counts as unset, so the default path is used.
  if (const char* p = std::getenv("BRISKO_SARIF_MULTITOOL"); p && *p) return p;
  // The default copy sits under test-tools in the folder that holds BRISKO_BINARY.
  return stdfs::path(BRISKO_BINARY).parent_path().string() +
         "/test-tools/sarif-multitool/node_modules/@microsoft/sarif-multitool-linux/Sarif.Multitool";
}

// The validator's findings of level "error" in the log, as "RULE: message" lines.
std::vector<std::string> sarifErrors(const std::string& log) {
  // Each failure path records a test failure and also returns a one-item list. A caller comparing
  // the result with an empty list therefore fails a second time instead of passing.
  std::string tool = multitoolPath();
  if (::access(tool.c_str(), X_OK) != 0) {
    ADD_FAILURE() << "SARIF validator not installed at " << tool << "; run scripts/install-test-tools <build dir>";
    return {"validator missing"};
  }
  TempDir work;
  std::string in = work.write("scan.sarif", log);
  std::string out = work.file("validation.sarif");
  proc::Options o;
  o.argv = {tool, "validate", in, "--output", out};
  o.envMode = proc::EnvMode::Overlay;
  // The variables are laid over the inherited environment. Invariant globalization lets the .NET
  // tool run without ICU, and HOME points into the scratch folder, so whatever the tool keeps
  // under the home lands there.
  o.env = {{"DOTNET_SYSTEM_GLOBALIZATION_INVARIANT", "1"}, {"HOME", work.path()}};
  o.timeout = std::chrono::seconds(120);
  proc::Result r = proc::run(o);
  if (!r.ok()) {
    ADD_FAILURE() << "validator failed: " << r.describe() << "\n" << r.out;
    return {"validator failed"};
  }
  // The validator writes its verdict as a SARIF log of its own; its results are read from that
  // file, not from its console output.
  auto doc = json::parse(readFile(out));
  if (!doc) {
    ADD_FAILURE() << "validator wrote no SARIF: " << r.out;
    return {"no validator output"};
  }
  std::vector<std::string> errors;
  for (const auto& run : (*doc)["runs"]) {
    // A run without a results array had nothing to report.
    if (!run.contains("results")) continue;
    for (const auto& res : run["results"]) {
      // A result without a level counts as a warning, the SARIF default, so only explicit errors
      // are kept.
      if (res.value("level", "warning") != "error") continue;
      std::string text = res.contains("message") ? res["message"].value("text", "") : "";
      // A missing ruleId shows as "?" and a missing message as empty text, so every entry has the
      // "RULE: message" shape that the callers match on.
      errors.push_back(res.value("ruleId", "?") + ": " + text);
    }
  }
  return errors;
}

TEST(ScanSarif, PassesTheValidator) {
  TempDir dir;
  // Findings of every category, with and without lines, in several files.
  dir.write("brisko.yml", "deploy: now\npermissions: write-all\npip install x\nnpm install\n");
  dir.write(".github/workflows/ci.yml", "token: AK" "IAABCDEFGHIJKLMNOP\nlint test snyk\n");
  dir.write(".gitlab-ci.yml", "lint test snyk\n");
  // SARIF output exits 0 even with findings, like the JSON mode.
  RunResult r = scan(dir.path(), {"--report", "sarif"});
  ASSERT_EQ(r.exitCode, 0);
  auto doc = json::parse(r.out);
  ASSERT_TRUE(doc) << r.out;
  const auto& run = (*doc)["runs"][0];
  // The driver lists five rules for this set of findings; the clean log below shows that rules are
  // left out entirely when there are no results.
  EXPECT_EQ(run["tool"]["driver"]["rules"].size(), 5u);
  // A whole-file finding has no region; a line finding has its line.
  for (const auto& res : run["results"]) {
    const auto& loc = res["locations"][0]["physicalLocation"];
    if (res["ruleId"] == "brisko/secrets") {
      EXPECT_EQ(loc["region"]["startLine"], 1);
    } else if (res["ruleId"] == "brisko/configuration") {
      EXPECT_FALSE(loc.contains("region"));
    }
  }
  // An empty list means the validator reported no errors; its warnings are not counted.
  EXPECT_EQ(sarifErrors(r.out), std::vector<std::string>{});

  // No findings at all: still a valid log.
  TempDir clean;
  clean.write("brisko.yml", "lint test snyk\n");
  RunResult c = scan(clean.path(), {"--format", "sarif"});
  ASSERT_EQ(c.exitCode, 0);
  // A clean log keeps an explicit empty results array and has no rules key at all.
  EXPECT_TRUE(contains(c.out, "\"results\": []")) << c.out;
  EXPECT_FALSE(contains(c.out, "\"rules\"")) << c.out;
  EXPECT_EQ(sarifErrors(c.out), std::vector<std::string>{});
}

TEST(ScanSarif, ValidatorRejectsEmptyRegionsAndRuleTags) {
  // The two forms the scanner avoids; if the harness stopped seeing errors, the test
  // above would pass for nothing.
  const std::string bad =
      R"({"version":"2.1.0","runs":[{"tool":{"driver":{"name":"Brisko","rules":[)"
      R"({"id":"brisko/x","shortDescription":{"text":"x"},"tags":["security"]}]}},)"
      R"("results":[{"ruleId":"brisko/x","message":{"text":"m"},)"
      R"("locations":[{"physicalLocation":{"artifactLocation":{"uri":"brisko.yml"},"region":{}}}]}]}]})";
  auto errors = sarifErrors(bad);
  std::string all;
  for (const auto& e : errors) all += e + "\n";
  // Only the rule ids are matched, so a change in the validator's wording leaves the test alone.
  EXPECT_TRUE(contains(all, "JSON1005: ")) << all;
  EXPECT_TRUE(contains(all, "SARIF1007: ")) << all;
}

// ---- the corpus of real CI files ----

std::vector<std::string> corpusFiles(const std::string& sub) {
  std::vector<std::string> out;
  // Every regular file under the subfolder, at any depth, is collected and sorted by path so runs
  // go in a stable order. A missing subfolder makes the iterator throw.
  for (const auto& e : stdfs::recursive_directory_iterator(corpusDir() + "/" + sub)) {
    if (e.is_regular_file()) out.push_back(e.path().string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Each workflow is scanned on its own in text and JSON, and is also copied into one shared folder
// that is scanned once as SARIF at the end.
TEST(ScanCorpus, EveryGithubWorkflowScansInEveryMode) {
  BRISKO_REQUIRE_CORPUS();
  auto files = corpusFiles("github");
  ASSERT_FALSE(files.empty());
  TempDir all;
  int n = 0;
  for (const auto& f : files) {
    SCOPED_TRACE(f);
    TempDir dir;
    std::string content = readFile(f);
    // The stem is given a .yml ending because only .yml workflows are searched: a corpus file
    // named deploy.yaml becomes deploy.yml.
    std::string name = stdfs::path(f).stem().string() + ".yml";
    dir.write(".github/workflows/" + name, content);
    // The running number keeps names unique in the shared folder when two corpus files share a
    // stem, as 0-ci.yml and 7-ci.yml.
    all.write(".github/workflows/" + std::to_string(n++) + "-" + name, content);

    RunResult t = scan(dir.path());
    // A corpus file may or may not have findings, so either status passes; any other status means
    // the scan itself failed.
    EXPECT_TRUE(t.exitCode == 0 || t.exitCode == 1) << t.exitCode << "\n" << t.err;
    EXPECT_TRUE(contains(stripAnsi(t.out), "  i Risk Score: ")) << t.out;

    RunResult j = scan(dir.path(), {"--format", "json"});
    ASSERT_EQ(j.exitCode, 0) << j.err;
    auto doc = json::parse(j.out);
    ASSERT_TRUE(doc) << j.out;
    // A count of 1 proves that the lone workflow was found and read.
    EXPECT_EQ((*doc)["count"], 1);
  }

  // All of them in one SARIF log, checked by the validator.
  RunResult s = scan(all.path(), {"--report", "sarif"});
  ASSERT_EQ(s.exitCode, 0) << s.err;
  EXPECT_EQ(sarifErrors(s.out), std::vector<std::string>{});
}

TEST(ScanCorpus, OtherCIFilesScanAsThePipelineFile) {
  BRISKO_REQUIRE_CORPUS();
  for (const char* sub : {"gitlab", "bitbucket", "circleci", "azure", "codebuild", "jenkins", "ant"}) {
    for (const auto& f : corpusFiles(sub)) {
      SCOPED_TRACE(f);
      TempDir dir;
      // Each file of another CI system is written as brisko.yml, so the scan reads it as the
      // pipeline config whatever its format; a count of 1 shows it was read without failing.
      dir.write("brisko.yml", readFile(f));
      RunResult j = scan(dir.path(), {"--format", "json"});
      ASSERT_EQ(j.exitCode, 0) << j.err;
      auto doc = json::parse(j.out);
      ASSERT_TRUE(doc) << j.out;
      EXPECT_EQ((*doc)["count"], 1);
    }
  }
}

}  // namespace
}  // namespace brisko::testkit
