/*
 * Builds the report of a finished local run and posts it in the background. It measures a fixed
 * list of output folders, reads the repository, branch, head and message from git, and turns these
 * into JSON. reportRun gathers these, runReportBody shapes them, and task::detach sends them with
 * a bounded client. Nothing is sent when telemetry is opted out, when there is no config path or
 * when there is no origin repository.
 */
#include "account/run_report.h"

#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "account/userconfig.h"
#include "base/context.h"
#include "base/git.h"
#include "base/gotext.h"
#include "base/http.h"
#include "base/json.h"
#include "base/settings.h"
#include "base/task.h"
#include "base/walk.h"

namespace brisko::account {

namespace {

// Output folder and the type reported for it, relative to the folder scanned; the order here is
// the order in the report.
constexpr artifactDir kArtifactDirs[] = {
    {"dist", "bundle"}, {"build", "bundle"},          {".next", "bundle"},
    {"out", "bundle"},  {"target/release", "binary"}, {"coverage", "coverage"},
};

}  // namespace

std::span<const artifactDir> artifactDirs() { return kArtifactDirs; }

// lstat is used throughout, so a link counts its own size, not its target's. A missing path gives
// 0, and a non-folder gives its own size. For a folder, the sizes of all entries that are not
// folders are summed; walk errors are ignored, so the total can be partial.
std::int64_t dirSize(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return 0;
  if (!S_ISDIR(st.st_mode)) return static_cast<std::int64_t>(st.st_size);
  std::int64_t total = 0;
  fs::WalkOptions opts;  // symbolic links are reported as entries, never entered
  (void)fs::walk(path, opts, [&](const std::string& rel, bool isDir, int) {
    if (isDir) return fs::WalkAction::Continue;
    struct stat e {};
    if (::lstat((path + "/" + rel).c_str(), &e) == 0 && !S_ISDIR(e.st_mode)) {
      total += static_cast<std::int64_t>(e.st_size);
    }
    return fs::WalkAction::Continue;
  });
  return total;
}

std::vector<artifactEntry> scanArtifacts(const std::string& dir) {
  std::vector<artifactEntry> out;
  for (const auto& row : kArtifactDirs) {
    std::int64_t size = dirSize(dir + "/" + std::string(row.folder));
    // An empty or missing folder has size 0 and is left out. The name is the folder path, such as
    // "target/release".
    if (size > 0) out.push_back({std::string(row.folder), size, std::string(row.type)});
  }
  return out;
}

std::string runReportBody(const reportedRun& run, const runReport& report) {
  nlohmann::json checks = nlohmann::json::array();
  for (const auto& r : run.Results) {
    checks.push_back({{"check", r.Check}, {"passed", r.Passed}, {"duration", gotext::formatDuration(r.Duration)}});
  }
  // Null rather than an empty array when no folder was found.
  nlohmann::json artifacts = nullptr;
  if (!report.artifacts.empty()) {
    artifacts = nlohmann::json::array();
    for (const auto& a : report.artifacts) {
      artifacts.push_back({{"name", a.Name}, {"size_bytes", a.SizeBytes}, {"type", a.Type}});
    }
  }
  nlohmann::json body = {
      {"repo", report.repo},
      {"branch", report.branch},
      {"sha", report.sha},
      {"status", run.Passed ? "passed" : "failed"},
      {"duration_ms", std::chrono::duration_cast<std::chrono::milliseconds>(run.Elapsed).count()},
      {"commit_message", report.commitMessage},
      {"checks", std::move(checks)},
      {"artifacts", std::move(artifacts)},
  };
  return json::dump(body);
}

std::chrono::milliseconds runReportTimeout() {
  return settings::durationSetting("BRISKO_RUN_REPORT_TIMEOUT", std::chrono::seconds(5));
}

bool reportRun(const reportedRun& run) {
  // The report is a usage post like telemetry and honours the same opt-out; without a
  // home folder that choice cannot be read, so nothing is sent.
  if (!configPath() || telemetryOptedOut()) return false;
  runReport report;
  report.repo = git::gitRemoteRepo();
  if (report.repo.empty()) return false;
  report.sha = git::gitHead();
  report.branch = git::currentBranch();
  report.commitMessage = git::gitCommitMessage();
  // Scans the current working folder.
  report.artifacts = scanArtifacts(".");

  std::string body = runReportBody(run, report);
  http::Headers headers;
  // The login token is optional; without it the report is posted without authorisation.
  if (std::string token = loadAuthToken(); !token.empty()) headers.emplace_back("Authorization", "Bearer " + token);
  std::string url = settings::vendorApiURL() + "/api/runs/report";
  const auto timeout = runReportTimeout();
  // Everything is captured by value, since the task can outlive this call. Past the early false
  // returns, the result is what task::detach returns.
  return task::detach([url = std::move(url), body = std::move(body), headers = std::move(headers), timeout] {
    http::Options opts;
    opts.timeout = timeout;
    opts.maxBody = 64 << 10;  // the answer is not read
    http::Client client(opts);
    (void)client.postJson(url, body, headers, Context::background());
  });
}

}  // namespace brisko::account
