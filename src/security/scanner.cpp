/*
 * Runs fixed text rules over a pipeline file's text and turns each hit into a copy of one of eight
 * template findings, with the file name and line filled in. allFindings applies the five public
 * rule functions in a fixed order and concatenates what they return. finish then derives the risk
 * score, the summary and the elapsed time from those findings, so it must run after Findings is
 * set. scanFile wraps reading the file around a finder, and both public file scans use it. toJSON
 * turns a finding or a result into ordered JSON.
 */
#include "security/scanner.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <memory>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <re2/re2.h>

#include "base/fs.h"
#include "base/gotext.h"
#include "base/strings.h"

namespace brisko::security {

namespace {

// The eight fixed findings the rules copy; File and Line are filled in per finding.
enum Template { kSecret, kNoLint, kNoTest, kNoSAST, kBranch, kPermissions, kPip, kNpm };

// Built once, on first call, as a function-local static. Its order must follow the Template enum,
// because make indexes it by enum value.
const std::array<PipelineFinding, 8>& findingTemplates() {
  static const std::array<PipelineFinding, 8> t = {{
      {"critical", "secrets", "Hardcoded Secret Detected",
       "Pipeline config contains what appears to be a hardcoded secret",
       "Remove the secret and use environment variables or secrets management", "", 0},
      {"medium", "configuration", "Missing Lint Step", "Pipeline does not include linting to catch code quality issues",
       "Add a lint step using eslint, pylint, golangci-lint, or similar", "", 0},
      {"high", "configuration", "Missing Test Step", "Pipeline does not include unit tests",
       "Add test steps using pytest, go test, npm test, or similar", "", 0},
      {"medium", "configuration", "No SAST Scanning", "Pipeline lacks static application security testing",
       "Integrate SAST tools like Semgrep, Snyk, or SonarQube", "", 0},
      {"high", "branch-security", "Missing Branch Protection for Deployments", "Deployment steps lack branch protection",
       "Restrict deployments to protected branches only", "", 0},
      {"high", "permissions", "Overly Broad Permissions", "Pipeline or token has write-all or unrestricted permissions",
       "Limit permissions to minimum required", "", 0},
      {"low", "supply-chain", "Unpinned Python Dependency", "pip install without version pin",
       "Pin dependencies: pip install package==1.2.3", "", 0},
      {"low", "supply-chain", "Unpinned NPM Dependency", "npm install without version pin",
       "Use package-lock.json or pin: npm install pkg@1.2.3", "", 0},
  }};
  return t;
}

PipelineFinding make(Template which, const std::string& file, int line) {
  PipelineFinding f = findingTemplates()[which];
  f.File = file;
  f.Line = line;
  return f;
}

// Tried in this order on each line; the first match wins. Each names the kind of secret
// it finds, for the report that must not show the secret itself.
struct SecretPattern {
  std::string_view kind;
  std::unique_ptr<RE2> re;
};

const std::vector<SecretPattern>& secretPatterns() {
  // Compiled once, on first use. Each RE2 is held through a unique_ptr because RE2 cannot be
  // copied. Order decides the kind reported: a line holding both a GitHub token and a Slack token
  // is reported as "GitHub token", because that pattern comes earlier.
  static const std::vector<SecretPattern> patterns = [] {
    const std::pair<std::string_view, const char*> sources[] = {
        {"API key", R"((?i)api[_-]?key\s*[:=]\s*['"][A-Za-z0-9]{16,})"},
        {"GitHub token", R"((ghp|gho|ghu|ghs|ghr)_[A-Za-z0-9]{10,})"},
        {"GitHub fine-grained token", R"(github_pat_[A-Za-z0-9_]{10,})"},
        {"AWS access key ID", R"((AKIA|ASIA)[A-Z0-9]{16})"},
        {"AWS secret access key", R"((?i)aws[_-]?secret[_-]?access[_-]?key\s*[:=]\s*['"]?[A-Za-z0-9/+=]{20,})"},
        {"GitLab token", R"(glpat-[A-Za-z0-9_\-]{20,})"},
        {"Slack webhook URL", R"(https://hooks\.slack\.com/services/T[A-Z0-9]+/B[A-Z0-9]+/[A-Za-z0-9]+)"},
        {"Slack token", R"(xox[bpras]-[A-Za-z0-9-]+)"},
        {"Stripe secret key", R"(sk_(live|test)_[A-Za-z0-9]{10,})"},
        {"OpenAI-style API key", R"(sk-[A-Za-z0-9_\-]{32,})"},
        {"private key", R"(-----BEGIN (RSA |EC |DSA |OPENSSH )?PRIVATE KEY-----)"},
    };
    std::vector<SecretPattern> out;
    for (const auto& [kind, source] : sources) out.push_back({kind, std::make_unique<RE2>(source)});
    return out;
  }();
  return patterns;
}

bool contains(std::string_view s, std::string_view sub) { return s.find(sub) != std::string_view::npos; }

// PartialMatch succeeds when the pattern matches anywhere in the text, not only on the whole of
// it.
bool search(const RE2& re, std::string_view text) { return RE2::PartialMatch(text, re); }

int weight(std::string_view severity) {
  if (severity == "critical") return 25;
  if (severity == "high") return 15;
  if (severity == "medium") return 8;
  if (severity == "low") return 3;
  // An unknown severity weighs nothing.
  return 0;
}

std::string baseName(const std::string& path) {
  // Trailing slashes are dropped before the last '/' is searched: "ci/build.yml/" becomes
  // "ci/build.yml" and gives "build.yml"; a path without a slash is returned as it is.
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  auto slash = p.rfind('/');
  return slash == std::string::npos ? p : p.substr(slash + 1);
}

// The kind of secret a line holds: that of the first pattern that matches it; empty when
// none does.
std::string_view secretKind(std::string_view line) {
  for (const auto& p : secretPatterns()) {
    if (search(*p.re, line)) return p.kind;
  }
  return {};
}

// One finding per line that holds a secret; with nameKind its Description names the kind.
std::vector<PipelineFinding> secretFindings(std::string_view text, const std::string& file, bool nameKind) {
  std::vector<PipelineFinding> out;
  int n = 0;
  for (std::string_view line : splitLines(text)) {
    // Counted before the skip, so n stays the 1-based number of the line in the file.
    ++n;
    std::string_view kind = secretKind(line);
    if (kind.empty()) continue;
    PipelineFinding f = make(kSecret, file, n);
    // Only the pattern's kind goes into the text, never the matched characters; without nameKind
    // the template's description stays.
    if (nameKind) f.Description = fmt::format("Looks like a hardcoded {}", kind);
    out.push_back(std::move(f));
  }
  return out;
}

}  // namespace

std::vector<PipelineFinding> scanSecrets(std::string_view text, const std::string& file) {
  // The same rule as the secrets-only scan, but keeping the template description.
  return secretFindings(text, file, false);
}

std::vector<PipelineFinding> scanMissingSecuritySteps(std::string_view text, const std::string& file) {
  // Each pattern is case-insensitive and is searched over the whole text, so a single mention
  // anywhere satisfies its check.
  static const RE2 lint("(?i)(lint|eslint|pylint|golangci)");
  static const RE2 test("(?i)(test|pytest|go test|npm test)");
  static const RE2 sast("(?i)(sast|semgrep|snyk|sonarqube)");
  std::vector<PipelineFinding> out;
  if (!search(lint, text)) out.push_back(make(kNoLint, file, 0));
  if (!search(test, text)) out.push_back(make(kNoTest, file, 0));
  if (!search(sast, text)) out.push_back(make(kNoSAST, file, 0));
  return out;
}

std::vector<PipelineFinding> scanUnpinnedDeps(std::string_view text, const std::string& file) {
  std::vector<PipelineFinding> out;
  int n = 0;
  for (std::string_view line : splitLines(text)) {
    ++n;
    // A "==" anywhere on the line counts as a pin: "pip install requests==2.0" passes, and "pip
    // install requests" is flagged. The npm check is separate, so one line can give two findings.
    if (contains(line, "pip install") && !contains(line, "==")) out.push_back(make(kPip, file, n));
    // Any "@", "-E" or "--save-exact" on the line exempts it: "npm install lodash@4" passes, and a
    // bare "npm install" is flagged.
    if (contains(line, "npm install") && !contains(line, "@") && !contains(line, "-E") &&
        !contains(line, "--save-exact")) {
      out.push_back(make(kNpm, file, n));
    }
  }
  return out;
}

std::vector<std::string> findDeploySteps(std::string_view text) {
  std::vector<std::string> out;
  for (std::string_view line : splitLines(text)) {
    // Matched in lower case, but the line is kept as written.
    std::string l = lower(line);
    if (contains(l, "deploy") || contains(l, "release")) out.emplace_back(line);
  }
  return out;
}

std::vector<PipelineFinding> scanBranchProtection(std::string_view text, const std::string& file) {
  static const RE2 branch("(?i)(main|master|production)");
  static const RE2 guard("(?i)(require|protect|guard)");
  // Without deploy lines there is nothing to protect. Otherwise a branch word and a guard word
  // must both appear, anywhere in the text, for no finding to be given.
  if (findDeploySteps(text).empty()) return {};
  if (search(branch, text) && search(guard, text)) return {};
  return {make(kBranch, file, 0)};
}

std::vector<PipelineFinding> scanBroadPermissions(std::string_view text, const std::string& file) {
  // By default RE2's '.' does not cross a newline, so "permission" and "all", or "scope" and "*",
  // must be on one line.
  static const RE2 broad(R"((?i)write-all|permission.*all|scope.*\*)");
  if (!search(broad, text)) return {};
  return {make(kPermissions, file, 0)};
}

int riskScore(const std::vector<PipelineFinding>& findings) {
  int score = 0;
  for (const auto& f : findings) score += weight(f.Severity);
  // One critical and two high findings give 25 + 15 + 15 = 55; five criticals give 125, which is
  // capped to 100.
  return std::min(score, 100);
}

std::string summarize(const std::vector<PipelineFinding>& findings) {
  if (findings.empty()) return "No security issues found";
  auto count = [&](std::string_view sev) {
    // Only critical and high are counted by name: findings of medium and low severity give "Found
    // 2 issues: 0 critical, 0 high".
    return std::count_if(findings.begin(), findings.end(), [&](const auto& f) { return f.Severity == sev; });
  };
  return fmt::format("Found {} issues: {} critical, {} high", findings.size(), count("critical"), count("high"));
}

namespace {

// What follows from the findings: score, summary, and the time taken since `start`.
void finish(PipelineScanResult& r, std::chrono::steady_clock::time_point start) {
  r.RiskScore = riskScore(r.Findings);
  r.Duration = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start);
  r.Summary = summarize(r.Findings);
}

std::vector<PipelineFinding> allFindings(std::string_view text, const std::string& file) {
  std::vector<PipelineFinding> out;
  // This order is the order of PipelineScanResult.Findings: secrets, missing steps, unpinned
  // installs, branch protection, permissions.
  for (auto rule : {scanSecrets, scanMissingSecuritySteps, scanUnpinnedDeps, scanBranchProtection,
                    scanBroadPermissions}) {
    auto found = rule(text, file);
    out.insert(out.end(), found.begin(), found.end());
  }
  return out;
}

// Reads the file and gathers its findings with `find`; the times cover the read, the only
// step that can fail.
template <class Find>
Result<PipelineScanResult> scanFile(const std::string& path, Find find) {
  // Taken before the read, so Duration includes reading the file.
  auto start = std::chrono::steady_clock::now();
  PipelineScanResult r;
  r.ScannedAt = std::chrono::system_clock::now();
  auto text = fs::readFile(path);
  // A read failure gives no result at all; the error is wrapped as "read config: ...".
  if (!text) return fail(Error::wrap("read config", text.error()));
  // The view points into the string read here, which stays alive for the whole call to find.
  r.Findings = find(std::string_view(*text));
  finish(r, start);
  return r;
}

}  // namespace

PipelineScanResult scanText(std::string_view text, const std::string& file) {
  // The same timing and summary as a file scan, but nothing is read, so nothing can fail.
  auto start = std::chrono::steady_clock::now();
  PipelineScanResult r;
  r.ScannedAt = std::chrono::system_clock::now();
  r.Findings = allFindings(text, file);
  finish(r, start);
  return r;
}

Result<PipelineScanResult> ScanPipelineConfig(const std::string& path) {
  // Findings carry the base name only, unlike the secrets-only scan.
  return scanFile(path, [&](std::string_view text) { return allFindings(text, baseName(path)); });
}

Result<PipelineScanResult> ScanSecretsOnly(const std::string& path) {
  // nameKind is set, so each finding names the kind of secret; File is the full path.
  return scanFile(path, [&](std::string_view text) { return secretFindings(text, path, true); });
}

nlohmann::ordered_json toJSON(const PipelineFinding& f) {
  nlohmann::ordered_json j;
  // ordered_json keeps insertion order, so the keys appear in the struct's field order.
  j["Severity"] = f.Severity;
  j["Category"] = f.Category;
  j["Title"] = f.Title;
  j["Description"] = f.Description;
  j["Remediation"] = f.Remediation;
  j["File"] = f.File;
  j["Line"] = f.Line;
  return j;
}

nlohmann::ordered_json toJSON(const PipelineScanResult& r) {
  nlohmann::ordered_json j;
  nlohmann::ordered_json findings = nlohmann::ordered_json::array();
  for (const auto& f : r.Findings) findings.push_back(toJSON(f));
  j["Findings"] = std::move(findings);
  j["RiskScore"] = r.RiskScore;
  j["Summary"] = r.Summary;
  j["ScannedAt"] = gotext::formatRFC3339Nano(r.ScannedAt);
  // An integer count of nanoseconds.
  j["Duration"] = static_cast<std::int64_t>(r.Duration.count());
  return j;
}

}  // namespace brisko::security
