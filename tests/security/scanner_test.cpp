/*
 * Checks the pipeline scanner end to end: scanText turns a config text and a file name into
 * findings, a risk score and a summary sentence, scanSecrets matches token-like text line by line,
 * and ScanPipelineConfig reads a file first. toJSON and generateSARIF render those results, and
 * tables of cases fix their exact output. The expected lists also pin the order in which rules
 * emit findings, their line numbers (1-based, 0 for whole-file findings) and how severities map
 * onto SARIF levels and ranks.
 */
#include "security/scanner.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "base/json.h"
#include "security/sarif.h"
#include "support/kit.h"

namespace brisko::security {
namespace {

// Words that satisfy the lint, test and static-analysis rules, so a case only shows
// what its own lines cause.
constexpr const char* kBaseline = "steps: lint test snyk\n";

// Joins title and line as "title@line" so one string comparison checks both the order and the
// positions of findings.
std::vector<std::string> titles(const PipelineScanResult& r) {
  std::vector<std::string> out;
  for (const auto& f : r.Findings) out.push_back(f.Title + "@" + std::to_string(f.Line));
  return out;
}

TEST(Scanner, WholeFileCases) {
  struct Case {
    std::string name;
    std::string text;
    std::vector<std::string> findings;  // title@line
    int risk;
    std::string summary;
  };
  // The expected scores fit 25 per critical, 15 per high, 8 per medium and 3 per low, capped at
  // 100: the empty file is test 15 + lint 8 + static analysis 8 = 31, and the seven-finding case
  // is 25 + 15 + 8 + 8 + 3 + 15 + 15 = 89. The summary counts only critical and high findings.
  const Case cases[] = {
      {"empty file", "", {"Missing Lint Step@0", "Missing Test Step@0", "No SAST Scanning@0"}, 31,
       "Found 3 issues: 0 critical, 1 high"},
      {"all steps present", "npm run lint\nnpm test\nsnyk test\n", {}, 0, "No security issues found"},
      {"latest counts as a test word", "runs-on: ubuntu-latest\nrun: golangci-lint run\nrun: semgrep\n", {}, 0,
       "No security issues found"},
      {"deploy with a protected main", std::string(kBaseline) + "deploy:\n  branch: main\n  protected: true\n", {}, 0,
       "No security issues found"},
      {"deploy on main without protection", std::string(kBaseline) + "deploy:\n  branch: main\n",
       {"Missing Branch Protection for Deployments@0"}, 15, "Found 1 issues: 0 critical, 1 high"},
      {"release counts as deployment", std::string(kBaseline) + "Release build\n",
       {"Missing Branch Protection for Deployments@0"}, 15, "Found 1 issues: 0 critical, 1 high"},
      {"read-all is broad", std::string(kBaseline) + "permissions: read-all\n", {"Overly Broad Permissions@0"}, 15,
       "Found 1 issues: 0 critical, 1 high"},
      {"write-all", std::string(kBaseline) + "token: write-all\n", {"Overly Broad Permissions@0"}, 15,
       "Found 1 issues: 0 critical, 1 high"},
      {"scope star", std::string(kBaseline) + "scope: repo:*\n", {"Overly Broad Permissions@0"}, 15,
       "Found 1 issues: 0 critical, 1 high"},
      {"permission and all on different lines", std::string(kBaseline) + "permissions:\n  contents: all\n", {}, 0,
       "No security issues found"},
      {"pip variants",
       std::string(kBaseline) + "pip install requests==2.31.0\npip install requests\npip install -r req.txt\n",
       {"Unpinned Python Dependency@3", "Unpinned Python Dependency@4"}, 6, "Found 2 issues: 0 critical, 0 high"},
      {"npm variants",
       std::string(kBaseline) +
           "npm install\nnpm install -E left-pad\nnpm install left-pad@1.3.0\nnpm install --save-exact x\nnpm install x\n",
       {"Unpinned NPM Dependency@2", "Unpinned NPM Dependency@6"}, 6, "Found 2 issues: 0 critical, 0 high"},
      {"pip and npm on one line, pip first", std::string(kBaseline) + "pip install a && npm install b\n",
       {"Unpinned Python Dependency@2", "Unpinned NPM Dependency@2"}, 6, "Found 2 issues: 0 critical, 0 high"},
      {"one secret finding per line",
       std::string(kBaseline) + "api_key: \"ABCDEFGHIJKLMNOP1234\" -----BEGIN RSA PRIVATE" " KEY-----\n",
       {"Hardcoded Secret Detected@2"}, 25, "Found 1 issues: 1 critical, 0 high"},
      {"five secrets cap the score",
       std::string(kBaseline) + "a: AKIA" "ABCDEFGHIJKLMNOP\nb: AKIA" "ABCDEFGHIJKLMNOP\nc: AKIA" "ABCDEFGHIJKLMNOP\n"
                                "d: AKIA" "ABCDEFGHIJKLMNOP\ne: AKIA" "ABCDEFGHIJKLMNOP\n",
       {"Hardcoded Secret Detected@2", "Hardcoded Secret Detected@3", "Hardcoded Secret Detected@4",
        "Hardcoded Secret Detected@5", "Hardcoded Secret Detected@6"},
       100, "Found 5 issues: 5 critical, 0 high"},
      {"rule order: secrets, steps, installs, branch, permissions",
       "AKIA" "ABCDEFGHIJKLMNOP\nnpm install\ndeploy: write-all\n",
       {"Hardcoded Secret Detected@1", "Missing Lint Step@0", "Missing Test Step@0", "No SAST Scanning@0",
        "Unpinned NPM Dependency@2", "Missing Branch Protection for Deployments@0", "Overly Broad Permissions@0"},
       89, "Found 7 issues: 1 critical, 3 high"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // In the pip case "==" pins but "-r" does not; bare "npm install" is flagged, while -E,
    // "@version" and --save-exact are not; a deployment word without a protection mark is flagged
    // whether a branch is named or not.
    PipelineScanResult r = scanText(c.text, "brisko.yml");
    EXPECT_EQ(titles(r), c.findings);
    EXPECT_EQ(r.RiskScore, c.risk);
    EXPECT_EQ(r.Summary, c.summary);
  }
}

TEST(Scanner, SecretPatterns) {
  struct Case {
    std::string line;
    bool secret;
  };
  // Token-like texts are assembled from pieces so this file itself reads as clean.
  const Case cases[] = {
      {"api_key: \"ABCDEFGHIJKLMNOP1234\"", true},
      {"API-KEY='abcdefghijklmnop'", true},
      {"apikey = 'short'", false},
      {"api_key: ${{ secrets.API_KEY }}", false},
      {"token: gh" "p_abcdefghij", true},
      {"token: gh" "o_abcdefghij", true},
      {"token: gh" "u_abcdefghij", true},
      {"token: gh" "s_abcdefghij", true},
      {"token: gh" "r_abcdefghij", true},
      {"token: gh" "x_abcdefghij", false},
      {"token: gh" "p_short", false},
      {"token: github_" "pat_abc_def_123", true},
      {"key: AK" "IAABCDEFGHIJKLMNOP", true},
      {"key: AS" "IAABCDEFGHIJKLMNOP", true},
      {"key: AK" "IAabcdefghijklmnop", false},
      {"AWS_SECRET_ACCESS_KEY=abcdefghij/klmnopqr+s=", true},
      {"aws-secret-access-key: \"abcdefghijklmnopqrst\"", true},
      {"aws_secret_access_key: ${{ secrets.AWS }}", false},
      {"gl" "pat-abcdefghij0123456789", true},
      {"gl" "pat-short", false},
      {"url: https://hooks.slack" ".com/services/T0001/B0002/abcdef", true},
      {"url: https://hooksXslack.com/services/T0001/B0002/abcdef", false},
      {"xo" "xb-123-abc", true},
      {"xo" "xz-123-abc", false},
      {"sk_" "live_abcdefghij", true},
      {"sk_" "test_abcdefghij", true},
      {"sk_" "prod_abcdefghij", false},
      {"sk-" "abcdefghijklmnopqrstuvwxyz0123456789", true},
      {"sk-" "short", false},
      {"-----BEGIN RSA PRIVATE" " KEY-----", true},
      {"-----BEGIN PRIVATE" " KEY-----", true},
      {"-----BEGIN OPENSSH PRIVATE" " KEY-----", true},
      {"-----BEGIN PUBLIC KEY-----", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    auto found = scanSecrets(std::string("x\n") + c.line + "\n", "f.yml");
    // Each line gives at most one finding: key names need a quoted value of some length, and
    // secrets references, short tails, lowercase tails and wrong prefix letters do not match.
    ASSERT_EQ(found.size(), c.secret ? 1u : 0u);
    if (c.secret) {
      EXPECT_EQ(found[0].Line, 2);
      EXPECT_EQ(found[0].Severity, "critical");
      EXPECT_EQ(found[0].Category, "secrets");
    }
  }
}

TEST(Scanner, FilesAndErrors) {
  testkit::TempDir dir;
  std::string path = dir.write("ci/deep/pipeline.yml", "");
  // An empty file in a nested folder gives the three missing-step findings, each naming only the
  // file's base name.
  auto r = ScanPipelineConfig(path);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->Findings.size(), 3u);
  for (const auto& f : r->Findings) EXPECT_EQ(f.File, "pipeline.yml");

  auto missing = ScanPipelineConfig(dir.file("nope.yml"));
  ASSERT_FALSE(missing);
  // The read error wraps the system's text after "read config: open <path>: ".
  EXPECT_EQ(missing.error().message(), "read config: open " + dir.file("nope.yml") + ": no such file or directory");
}

TEST(Scanner, JSONForm) {
  PipelineScanResult r = scanText("", "brisko.yml");
  // Half a second past a whole second makes the fraction ".5" appear in ScannedAt.
  r.ScannedAt = std::chrono::system_clock::time_point(std::chrono::seconds(1704164645)) + std::chrono::milliseconds(500);
  r.Duration = std::chrono::nanoseconds(1500);
  // Resize keeps only the first finding, while RiskScore and Summary stay those of all three,
  // since the result is not recomputed.
  r.Findings.resize(1);
  std::string got = json::dump(toJSON(r));
  // The local offset is the test process's; only the rest is fixed.
  EXPECT_EQ(got.rfind(R"({"Findings":[{"Severity":"medium","Category":"configuration","Title":"Missing Lint Step",)"
                      R"("Description":"Pipeline does not include linting to catch code quality issues",)"
                      R"("Remediation":"Add a lint step using eslint, pylint, golangci-lint, or similar",)"
                      R"("File":"brisko.yml","Line":0}],"RiskScore":31,"Summary":"Found 3 issues: 0 critical, 1 high",)"
                      R"("ScannedAt":")",
                      0),
            0u)
      << got;
  EXPECT_NE(got.find(R"(.5)"), std::string::npos) << got;
  // Duration is written as whole nanoseconds, and it comes last after ScannedAt.
  EXPECT_TRUE(got.ends_with(R"(","Duration":1500})")) << got;

  PipelineScanResult clean = scanText("lint test snyk", "x.yml");
  // A clean scan writes an empty array, not null.
  EXPECT_EQ(json::dump(toJSON(clean)).rfind(R"({"Findings":[],)", 0), 0u);
}

TEST(Sarif, LogOfFindings) {
  // The first configuration finding is medium, a later one is high; the rule's default level
  // follows the first finding of its category, giving "warning".
  std::vector<PipelineFinding> findings = {
      {"medium", "configuration", "Missing Lint Step", "d1", "r1", "brisko.yml", 0},
      {"low", "supply-chain", "Unpinned NPM Dependency", "d2", "r2", "ci.yml", 7},
      {"high", "configuration", "Missing Test Step", "d3", "r3", "ci.yml", 0},
      {"info", "other", "Note <&>", "d4", "", "", 0},
  };
  auto endTime = std::chrono::system_clock::time_point(std::chrono::seconds(1704164645));
  std::string got = json::dump(generateSARIF(findings, endTime));
  EXPECT_EQ(got,
            R"({"version":"2.1.0","runs":[{"tool":{"driver":{"name":"Brisko","version":"1.0.0",)"
            R"("informationUri":"https://brisko.example","rules":[)"
            R"({"id":"brisko/configuration","name":"Brisko: configuration",)"
            R"("shortDescription":{"text":"Checks for configuration issues in CI/CD pipelines"},)"
            R"("fullDescription":{"text":""},"defaultConfiguration":{"level":"warning"},)"
            R"("properties":{"tags":["security","brisko","configuration"]}},)"
            R"({"id":"brisko/supply-chain","name":"Brisko: supply-chain",)"
            R"("shortDescription":{"text":"Checks for supply-chain issues in CI/CD pipelines"},)"
            R"("fullDescription":{"text":""},"defaultConfiguration":{"level":"note"},)"
            R"("properties":{"tags":["security","brisko","supply-chain"]}},)"
            R"({"id":"brisko/other","name":"Brisko: other",)"
            R"("shortDescription":{"text":"Checks for other issues in CI/CD pipelines"},)"
            R"("fullDescription":{"text":""},"defaultConfiguration":{"level":"note"},)"
            R"("properties":{"tags":["security","brisko","other"]}}]}},)"
            R"("results":[)"
            R"({"ruleId":"brisko/configuration","kind":"open","level":"warning","message":{"text":"Missing Lint Step"},)"
            R"("locations":[{"physicalLocation":{"artifactLocation":{"uri":"brisko.yml"}}}],)"
            R"("properties":{"category":"configuration","description":"d1","remediation":"r1"},"rank":50},)"
            R"({"ruleId":"brisko/supply-chain","kind":"open","level":"note","message":{"text":"Unpinned NPM Dependency"},)"
            R"("locations":[{"physicalLocation":{"artifactLocation":{"uri":"ci.yml"},"region":{"startLine":7}}}],)"
            R"("properties":{"category":"supply-chain","description":"d2","remediation":"r2"},"rank":25},)"
            R"({"ruleId":"brisko/configuration","kind":"open","level":"error","message":{"text":"Missing Test Step"},)"
            R"("locations":[{"physicalLocation":{"artifactLocation":{"uri":"ci.yml"}}}],)"
            R"("properties":{"category":"configuration","description":"d3","remediation":"r3"},"rank":75},)"
            R"({"ruleId":"brisko/other","kind":"open","level":"note","message":{"text":"Note \u003c\u0026\u003e"},)"
            R"("properties":{"category":"other","description":"d4","remediation":""},"rank":0}],)"
            R"("invocations":[{"commandLine":"brisko scan --report=sarif","executionSuccessful":true,)"
            R"("endTimeUtc":"2024-01-02T03:04:05Z"}]}]})");

  // No findings: an empty result list and no rules member.
  EXPECT_EQ(json::dump(generateSARIF({}, endTime)),
            R"({"version":"2.1.0","runs":[{"tool":{"driver":{"name":"Brisko","version":"1.0.0",)"
            R"("informationUri":"https://brisko.example"}},"results":[],)"
            R"("invocations":[{"commandLine":"brisko scan --report=sarif","executionSuccessful":true,)"
            R"("endTimeUtc":"2024-01-02T03:04:05Z"}]}]})");
}

TEST(Sarif, SeverityMapping) {
  struct Case {
    std::string severity, level;
    int rank;
  };
  // Unknown severities fall back to "note" and rank 0, the same as "info".
  for (const auto& c : std::vector<Case>{{"critical", "error", 100},
                                         {"high", "error", 75},
                                         {"medium", "warning", 50},
                                         {"low", "note", 25},
                                         {"info", "note", 0},
                                         {"bogus", "note", 0}}) {
    EXPECT_EQ(sarifLevel(c.severity), c.level) << c.severity;
    EXPECT_EQ(sarifRank(c.severity), c.rank) << c.severity;
  }
}

}  // namespace
}  // namespace brisko::security
