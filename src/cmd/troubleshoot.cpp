#include <string>

#include "base/fs.h"
#include "base/paths.h"
#include "base/process.h"
#include "base/settings.h"
#include "cli/cli.h"
#include "cmd/commands.h"
#include "cmd/doctor.h"
#include "cmd/hooks.h"
#include "cmd/pipeline_file.h"
#include "config/config.h"
#include "detect/detect.h"

namespace brisko {

namespace {

void heading(std::string_view title) { cli::Print(cli::Bold("\n  " + std::string(title)) + "\n"); }

// One problem: a warning and the line that says how to fix it.
int issue(std::string_view problem, std::string_view fix) {
  cli::Warn(problem);
  cli::Print("    " + cli::Green("Fix:") + " " + std::string(fix) + "\n");
  return 1;
}

}  // namespace

int checkEnvironment() {
  heading("Environment");
  struct Tool {
    const char* display;
    const char* command;
    const char* fix;
  };
  static constexpr Tool kTools[] = {
      {"Git", "git", "Install from https://git-scm.com/downloads"},
      {"Go", "go", "Install from https://go.dev/dl/"},
      {"Node.js", "node", "Install from https://nodejs.org or: brew install node"},
      {"Docker", "docker", "Install from https://docs.docker.com/get-docker/"},
  };
  int issues = 0;
  for (const auto& t : kTools) {
    if (cmdExists(t.command)) {
      cli::Success(std::string("  ") + t.display + " installed");
    } else {
      issues += issue(std::string("  ") + t.display + " not found", t.fix);
    }
  }
  if (settings::env("ANTHROPIC_API_KEY").empty()) {
    issues += issue("  ANTHROPIC_API_KEY not set (AI features disabled)", "export ANTHROPIC_API_KEY=sk-ant-...");
  } else {
    cli::Success("  ANTHROPIC_API_KEY configured");
  }
  return issues;
}

int checkConfig(const std::string& projectDir) {
  heading("Configuration");
  auto p = loadPipelineFile(fs::joinPath(projectDir, "brisko.yml"));
  if (!p) return issue("  brisko.yml not found or invalid", "brisko init");
  cli::Success("  brisko.yml found");
  int issues = 0;
  if (p->Stages.empty() && p->Checks.empty()) {
    issues += issue("  No stages or checks defined", "Add stages to brisko.yml or run: brisko init");
  }
  for (const auto& stage : p->Stages) {
    if (stage.Dir.empty()) continue;
    if (!fs::exists(fs::joinPath(projectDir, stage.Dir))) {
      issues += issue("  Stage '" + stage.Name + "' dir '" + stage.Dir + "' does not exist",
                      "Check the dir: field in brisko.yml");
    }
  }
  return issues;
}

int checkProject(const std::string& projectDir) {
  heading("Project Detection");
  auto projects = detect::Scan(projectDir);
  if (projects.empty()) {
    return issue("  No projects detected", "Ensure source files exist (package.json, go.mod, etc.)");
  }
  for (const auto& p : projects) {
    cli::Success("  " + std::string(p.Stack) + " detected (" + p.Dir + ")");
  }
  return 0;
}

int checkHook(const std::string& projectDir) {
  heading("Git Hook");
  const auto loc = prePushHookLocation(projectDir);
  Result<std::string> text = fail("not a git repository");
  if (loc) text = fs::readFile(loc->path);
  if (!text) return issue("  pre-push hook not installed", "brisko init (or create manually)");
  if (text->find("brisko") != std::string::npos) {
    cli::Success("  pre-push hook installed");
    return 0;
  }
  return issue("  pre-push hook exists but doesn't reference brisko", "Run: brisko init (will skip if hook exists)");
}

int checkConnectivity() {
  heading("Connectivity");
  proc::Options o;
  o.argv = {"git", "remote", "-v"};
  o.mergeOutput = false;
  auto r = proc::run(o);
  if (r.ok() && !r.out.empty()) {
    cli::Success("  Git remote configured");
    return 0;
  }
  return issue("  No git remote configured", "git remote add origin <url>");
}

Status cmdTroubleshoot(const ContextPtr&, const Args& args) {
  if (wantsHelp(args)) {
    printSubUsage("troubleshoot", "brisko troubleshoot",
                  "Diagnose environment issues with actionable fixes. Alias: brisko ts", {},
                  {"brisko troubleshoot", "brisko ts"});
    return ok();
  }
  cli::Header("Brisko Troubleshoot");
  std::string dir = fs::currentDir().value_or("");
  int total = checkEnvironment();
  total += checkConfig(dir);
  total += checkProject(dir);
  total += checkHook(dir);
  total += checkConnectivity();
  cli::Print("\n");
  if (total == 0) {
    cli::Success("No issues found \xe2\x80\x94 environment is healthy");
  } else {
    cli::Warn(std::to_string(total) + " issue(s) found \xe2\x80\x94 see fixes above");
  }
  return ok();
}

}  // namespace brisko
