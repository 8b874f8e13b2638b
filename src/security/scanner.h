// Security review of CI pipeline files: fixed text rules for hard-coded secrets, missing
// lint/test/static-analysis steps, unpinned installs, unprotected deployments and broad
// permissions. The rules read lines and the whole text; they do not parse YAML, so any
// CI system's file can be scanned.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/error.h"

namespace brisko::security {

struct PipelineFinding {
  std::string Severity;  // "critical", "high", "medium" or "low"
  std::string Category;  // "secrets", "configuration", "branch-security", "permissions", "supply-chain"
  std::string Title;
  std::string Description;
  std::string Remediation;
  std::string File;  // base name of the scanned file
  int Line = 0;      // 1-based for per-line rules, 0 for whole-file rules
};

struct PipelineScanResult {
  std::vector<PipelineFinding> Findings;  // in rule order
  int RiskScore = 0;                      // 0..100
  std::string Summary;
  std::chrono::system_clock::time_point ScannedAt;
  std::chrono::nanoseconds Duration{0};
};

// Scans one file. Only reading it can fail ("read config: ..."); any content, the empty
// file included, gives a result.
Result<PipelineScanResult> ScanPipelineConfig(const std::string& path);

// The secret rule alone over one file (the secrets-only scan): one finding per line that
// holds a secret, its Description naming the kind of secret ("Looks like a hardcoded AWS
// access key ID"), never its text; File is the path as given, so the line can be found.
// Fails as ScanPipelineConfig does.
Result<PipelineScanResult> ScanSecretsOnly(const std::string& path);

// The whole scan of a text already read; `file` is the name findings carry.
PipelineScanResult scanText(std::string_view text, const std::string& file);

// The rule steps, in the order the scan applies them.
std::vector<PipelineFinding> scanSecrets(std::string_view text, const std::string& file);
std::vector<PipelineFinding> scanMissingSecuritySteps(std::string_view text, const std::string& file);
std::vector<PipelineFinding> scanUnpinnedDeps(std::string_view text, const std::string& file);
std::vector<PipelineFinding> scanBranchProtection(std::string_view text, const std::string& file);
std::vector<PipelineFinding> scanBroadPermissions(std::string_view text, const std::string& file);
// The lines that look like deployments ("deploy" or "release", any case).
std::vector<std::string> findDeploySteps(std::string_view text);

// Sum of severity weights (critical 25, high 15, medium 8, low 3), capped at 100.
int riskScore(const std::vector<PipelineFinding>& findings);
// "No security issues found" or "Found N issues: C critical, H high".
std::string summarize(const std::vector<PipelineFinding>& findings);

// JSON forms with the field names as member names: ScannedAt in RFC 3339 with
// fractional seconds and the local offset, Duration in nanoseconds.
nlohmann::ordered_json toJSON(const PipelineFinding& finding);
nlohmann::ordered_json toJSON(const PipelineScanResult& result);

}  // namespace brisko::security
