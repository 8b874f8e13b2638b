// The per-stack check table and the single-check invocation.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "base/context_fwd.h"
#include "detect/detect.h"
#include "runner/runner.h"

namespace brisko::runner {

struct check {
  std::string name;               // "build", "test", "lint", ...
  std::string cmd;                // looked up on PATH unless it contains "/"
  std::vector<std::string> args;  // passed verbatim (no shell)
  // Arguments holding "*", "?" or "[" are expanded against the project folder (sorted)
  // before the program starts, since no shell does it; one matching nothing stays as written.
  bool expandArgs = false;

  bool operator==(const check&) const = default;
};

// The project's checks in running order; empty when its stack has none. Only the Node
// rules read the folder (its package.json).
std::vector<check> checksForProject(const detect::Project& project, const std::string& folder);
std::vector<check> nodeChecks(const detect::Project& project, const std::string& folder);
std::set<std::string> readPackageScripts(const std::string& folder);
std::string pkgmgrBin(const std::string& buildTool);
check nodeTestCheck(const std::string& framework);
check nodeBuildCheck(const std::string& framework);

// The program and arguments a check starts with in folder (globs expanded when asked).
std::vector<std::string> commandLine(const check& c, const std::string& folder);

// Runs one check in folder, bound to ctx (cancelling kills its whole process group);
// Check is "<folder>/<name>".
Result runCmd(const ContextPtr& ctx, const check& c, const std::string& folder, const Environment& env = std::nullopt);

// The last kOutputTail bytes of text.
std::string truncate(std::string_view text);

}  // namespace brisko::runner
