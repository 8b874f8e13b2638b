// The per-stack check runner: runs the fixed checks of detected projects (no pipeline
// file needed), sequentially with an optional tracer or on parallel workers, plus stress
// repetitions, secret references in environment tables, the artifact digest gate and a
// Markdown summary of a run.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context_fwd.h"
#include "base/error.h"
#include "detect/detect.h"
#include "observe/tracer.h"
#include "secrets/resolver.h"

namespace brisko::runner {

// Only this many trailing bytes of a check's output are kept.
inline constexpr size_t kOutputTail = 2000;

struct Result {
  std::string Check;  // "<project folder>/<check name>"
  bool Passed = false;
  // Combined stdout and stderr, last kOutputTail bytes, secrets masked. A check an
  // interrupt stopped keeps all that was captured (up to 1 MiB), for its log.
  std::string Output;
  std::chrono::nanoseconds Duration{};
  std::string Command;   // the program and its arguments, as started
  int Interrupted = 0;   // the signal of an interrupt that stopped it, 0 when none did
};

struct Run {
  // Projects in the order given, checks in table order. After an interrupt
  // (proc::interrupted) the checks it stopped are there, marked so, and none after them.
  std::vector<Result> Results;
  bool Passed = false;          // every result passed (true when there are none)
  std::chrono::system_clock::time_point Started{};
  std::chrono::nanoseconds Elapsed{};
  observe::Tracer* Tracer = nullptr;  // the sequential executor's tracer, not owned

  // "## Brisko CI Results", one "pass|FAIL **<check>** (<duration>)" line per result and
  // the total.
  std::string Summary() const;
};

// The folder a project's checks run in: root itself for Dir ".", else root + "/" + Dir.
std::string projectFolder(const std::string& root, const detect::Project& project);

// The environment checks start with; nothing = this process's own.
using Environment = std::optional<std::vector<std::pair<std::string, std::string>>>;

Run Execute(const ContextPtr& ctx, const std::string& root, const std::vector<detect::Project>& projects);
// Execute with exactly env (npx's guard still added), for code that must not see ours.
Run ExecuteWithEnv(const ContextPtr& ctx, const std::string& root, const std::vector<detect::Project>& projects,
                   const Environment& env);
Run ExecuteWithTracer(const ContextPtr& ctx, const std::string& root, const std::vector<detect::Project>& projects,
                      observe::Tracer* tracer);
// Projects run on min(workers, projects) workers (workers < 1: one per logical processor);
// results come back in project order whatever the completion order. No tracer.
Run ExecuteParallel(const ContextPtr& ctx, const std::string& root, const std::vector<detect::Project>& projects,
                    int workers);

struct StressResult {
  std::string CheckName;  // "<project Dir>/<check name>"
  int Runs = 0;
  int Passes = 0;
  int Fails = 0;
  std::vector<std::chrono::nanoseconds> Durations;
  std::chrono::nanoseconds AvgDuration{};
  double FlakeRate = 0;  // Fails / Runs, 0 to 1
};

struct check;  // see runner/checks.h

std::vector<StressResult> ExecuteStress(const ContextPtr& ctx, const std::string& root,
                                        const std::vector<detect::Project>& projects, int repetitions);
StressResult RunStress(const ContextPtr& ctx, const std::string& folder, const check& c, int repetitions);
void PrintStressReport(const std::vector<StressResult>& results);

// Replaces "vault://" and "keychain://" values by what the matching resolver answers
// and registers every resolved value for masking. Error: "env <key>: <resolver error>";
// without a Vault resolver (VAULT_ADDR not set) a "vault://" value is an error too, "env
// <key>: <reference> cannot be read: VAULT_ADDR is not set", never a value.
brisko::Result<std::map<std::string, std::string>> ResolveEnv(const ContextPtr& ctx,
                                                              const std::map<std::string, std::string>& env,
                                                              secrets::Resolver* vault,
                                                              secrets::Resolver* keychain);

// The code carried by the digest mismatch error of the artifact gate.
inline constexpr std::string_view kErrArtifactSHA256Mismatch = "artifact-sha256-mismatch";
// The bare mismatch error ("artifact SHA256 mismatch").
const Error& ErrArtifactSHA256Mismatch();

// Compares the SHA-256 of a file with an expected digest ("sha256:" prefix allowed).
Status VerifyArtifactSHA256(const std::string& path, std::string_view expected);
// VerifyArtifactSHA256 of BRISKO_ARTIFACT_PATH and BRISKO_ARTIFACT_SHA256 of the table
// when both are set and not empty; otherwise nothing to verify.
Status VerifyFromEnv(const std::map<std::string, std::string>& env);

}  // namespace brisko::runner
