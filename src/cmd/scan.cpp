// brisko scan: security review of the pipeline files of the working folder, as text,
// JSON or a SARIF 2.1.0 log; with --secrets, a look for hardcoded secrets alone, which
// fails only when it finds one.
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/flags.h"
#include "base/fs.h"
#include "base/glob.h"
#include "base/json.h"
#include "base/strings.h"
#include "cli/cli.h"
#include "cmd/commands.h"
#include "security/sarif.h"
#include "security/scanner.h"

namespace brisko {

namespace {

// The CI files scanned, relative to the working folder, in report order. Workflows with
// the ".yaml" extension are not searched.
std::vector<std::string> findPipelineConfigs() {
  std::vector<std::string> found;
  if (fs::exists("brisko.yml")) found.emplace_back("brisko.yml");
  if (auto workflows = fs::glob(".github/workflows/*.yml")) {
    found.insert(found.end(), workflows->begin(), workflows->end());
  }
  for (const char* name : {".gitlab-ci.yml", "bitbucket-pipelines.yml"}) {
    if (fs::exists(name)) found.emplace_back(name);
  }
  return found;
}

struct ScanOutcome {
  std::vector<security::PipelineScanResult> results;
  bool anyFindings = false;
};

using ScanFile = Result<security::PipelineScanResult> (*)(const std::string&);

ScanOutcome scanConfigs(const std::vector<std::string>& paths, ScanFile scanFile, bool quiet) {
  ScanOutcome out;
  for (const auto& path : paths) {
    std::unique_ptr<cli::Spinner> spinner;
    if (!quiet) {
      spinner = cli::NewSpinner();
      spinner->Start(fmt::format("Scanning {}...", path));
    }
    auto result = scanFile(path);
    if (spinner) spinner->Stop(result.has_value());
    if (!result) {
      if (!quiet) cli::Error(fmt::format("Failed to scan {}: {}", path, result.error().message()));
      continue;
    }
    if (!result->Findings.empty()) out.anyFindings = true;
    out.results.push_back(std::move(*result));
  }
  return out;
}

// withPlace: the finding's file and line follow its severity (the secrets scan, whose
// findings carry the path).
void scanPrintFinding(const security::PipelineFinding& f, bool withPlace = false) {
  std::string label = fmt::format("[{}]", f.Severity);
  std::string mark;
  if (f.Severity == "critical") {
    mark = cli::CrossMark;
    label = cli::Red(label);
  } else if (f.Severity == "high" || f.Severity == "medium") {
    mark = cli::Dot;
    label = cli::Yellow(label);
  } else {
    mark = "•";
    label = cli::Dim(label);
  }
  if (withPlace) label += fmt::format(" {}:{}", escapeControls(f.File), f.Line);
  cli::Print(fmt::format("  {} {}\n", mark, label));
  cli::Print(fmt::format("      {}\n", f.Title));
  cli::Print(fmt::format("      {}\n", f.Description));
  cli::Print(fmt::format("      {} {}\n", cli::Green("Fix:"), f.Remediation));
}

void scanPrintResult(const security::PipelineScanResult& r) {
  cli::Info(fmt::format("Risk Score: {}/100", r.RiskScore));
  cli::Print(fmt::format("  {}\n", r.Summary));
  if (r.Findings.empty()) return;
  cli::Print("\n");
  for (const auto& f : r.Findings) scanPrintFinding(f);
}

Status printJSON(const std::vector<security::PipelineScanResult>& results) {
  nlohmann::ordered_json doc;
  doc["count"] = results.size();
  if (results.empty()) {
    doc["results"] = nullptr;
  } else {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& r : results) list.push_back(security::toJSON(r));
    doc["results"] = std::move(list);
  }
  cli::Print(json::dump(doc, json::Indent::twoSpaces) + "\n");
  return ok();
}

Status printSARIF(const std::vector<security::PipelineScanResult>& results) {
  std::vector<security::PipelineFinding> findings;
  for (const auto& r : results) findings.insert(findings.end(), r.Findings.begin(), r.Findings.end());
  auto log = security::generateSARIF(findings, std::chrono::system_clock::now());
  cli::Print(json::dump(log, json::Indent::twoSpaces) + "\n");
  return ok();
}

// Text report of the secrets scan: each secret's place and kind, never the secret.
Status printSecrets(const ScanOutcome& outcome) {
  for (const auto& r : outcome.results) {
    for (const auto& f : r.Findings) scanPrintFinding(f, true);
  }
  if (outcome.anyFindings) {
    cli::Print("\n");
    cli::Warn("Secrets found");
    return fail("scan found secrets");
  }
  cli::Success("No secrets found");
  return ok();
}

}  // namespace

Status cmdScan(const ContextPtr&, const Args& args) {
  FlagSet flags("scan");
  std::string* format = flags.String("format", "text", "output format: text, json, or sarif");
  std::string* report = flags.String("report", "text", "report format: text, json, or sarif");
  bool* secrets = flags.Bool("secrets", false, "look only for hardcoded secrets; fails when one is found");
  // A bad option has already been reported on standard error by the parser; the scan
  // goes on with what was read before it.
  (void)flags.Parse(args);

  std::string mode = *report != "text" ? *report : *format;
  bool quiet = mode == "json" || mode == "sarif";

  if (!quiet) cli::Header("Brisko Security Scanner");
  auto paths = findPipelineConfigs();
  if (paths.empty()) {
    if (!quiet) cli::Warn("No pipeline configs found");
    return ok();
  }
  if (!quiet) {
    cli::Info(fmt::format("Found {} config(s)", paths.size()));
    cli::Print("\n");
  }

  ScanOutcome outcome = scanConfigs(paths, *secrets ? security::ScanSecretsOnly : security::ScanPipelineConfig, quiet);
  if (quiet) {
    Status printed = mode == "sarif" ? printSARIF(outcome.results) : printJSON(outcome.results);
    // A found secret fails the secrets scan in every mode; the document stays the only output.
    if (printed && *secrets && outcome.anyFindings) return fail(Error::silent());
    return printed;
  }
  if (*secrets) return printSecrets(outcome);

  for (size_t i = 0; i < outcome.results.size(); ++i) {
    if (i > 0) cli::Print("\n");
    scanPrintResult(outcome.results[i]);
  }
  if (outcome.anyFindings) {
    cli::Print("\n");
    cli::Warn("Security issues found");
    return fail("scan found issues");
  }
  cli::Success("All configs passed security scan");
  return ok();
}

}  // namespace brisko
