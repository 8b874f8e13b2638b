// Pipeline generation for init: the check tables (which build, test and lint commands each
// stack and framework gets), the stage shapes (turbo workspace, one project, one set of
// stages per project), the install commands and the dependency sort.
//
// Everything except the deploy-target choice is pure with respect to the user: it only
// reads a few repository files to pick between variants. generateStages gives the stages
// alone, for importers that merge heuristic stages without asking anything again.
#pragma once

#include <functional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config/config.h"
#include "detect/deploy.h"
#include "detect/detect.h"

namespace brisko::generate {

using StackSet = std::set<detect::Stack>;

// The build, test and lint checks of a set of projects; each check has only Name and Run.
struct checkLists {
  std::vector<config::Check> Build, Test, Lint;

  bool operator==(const checkLists&) const = default;
};

// --- check tables ---

checkLists buildCheckCommands(const std::string& root, const StackSet& stacks,
                              const std::vector<detect::Project>& projects);

// The union of the usable package.json scripts of the node projects.
std::set<std::string> nodeScriptsFromProjects(const std::string& root, const std::vector<detect::Project>& projects);
// The checks a Node framework brings; all three lists empty when it has no row or none of
// its scripts exists.
checkLists nodeFrameworkChecks(std::string_view framework, const std::set<std::string>& scripts);
// Whether the first node project whose tests import build output needs a TypeScript
// build first, with the output folder word.
std::pair<bool, std::string> needsBuildBeforeTestForProjects(const std::string& root,
                                                             const std::vector<detect::Project>& projects);
bool hasGoTestFiles(const std::string& dir);
bool hasPythonTests(const std::string& dir);
std::vector<config::Check> pythonBuildChecks(const std::string& root, const detect::Project& project);
// Exactly one "py-lint" check: ruff when the project uses it.
std::vector<config::Check> pythonLintChecks(const std::string& root, const detect::Project& project);
checkLists javaCheckCommands(const std::string& root, const std::vector<detect::Project>& projects);
// The stacks of the extension tables (php to fortran, Clojure included), in table order.
checkLists allExtCheckCommands(const std::string& root, const StackSet& stacks,
                               const std::vector<detect::Project>& projects);
checkLists clojureChecks(const std::string& root, const detect::Project& project);

// --- stages ---

// Chooses the deploy entries of a pipeline from the detected targets (init asks the user).
using DeployChooser = std::function<std::vector<config::DeployTarget>(const std::vector<detect::DeployTarget>&)>;

// The whole generated pipeline: triggers push and pull_request, the stages, and the deploy
// targets that `choose` picks from the detected ones.
config::Pipeline generatePipeline(const std::string& root, const std::vector<detect::Project>& projects,
                                  const std::vector<detect::DeployTarget>& targets, const DeployChooser& choose);
// The stages of generatePipeline: empty stages dropped, dependencies on them removed.
std::vector<config::Stage> generateStages(const std::string& root, const std::vector<detect::Project>& projects);

// The stage shape for the projects, before empty stages are dropped. `dirs` holds every
// project folder other than the root.
std::vector<config::Stage> pickStages(const std::string& root, const std::vector<detect::Project>& projects,
                                      const StackSet& stacks, const std::set<std::string>& dirs);
std::vector<config::Stage> turboStages(const std::vector<detect::Project>& projects);
// install, build, test and lint stages running in `dir` ("" for the root).
std::vector<config::Stage> buildSingleProjectStages(const std::string& root, const StackSet& stacks,
                                                    const std::vector<detect::Project>& projects,
                                                    const std::string& dir);
std::vector<config::Stage> buildMonorepoStages(const std::string& root, const std::vector<detect::Project>& projects);
std::vector<config::Stage> projectStages(const std::string& root, const detect::Project& project);

std::vector<std::string> buildInstallCommandsForProjects(const std::string& root, const StackSet& stacks,
                                                         const std::vector<detect::Project>& projects);
std::string javaInstallCmdForProject(const std::string& root, const detect::Project& project);
// The distinct install commands of the Java projects, in project order.
std::vector<std::string> javaInstallCmdsFromProjects(const std::string& root,
                                                     const std::vector<detect::Project>& projects);
std::vector<std::string> clojureInstallCmds(const std::string& root, const std::vector<detect::Project>& projects);
// One check per command, named after the command's first word plus "-install".
std::vector<config::Check> installChecksFromCmds(const std::vector<std::string>& commands);

// Moves each stage behind the stages it depends on, keeping file order otherwise; a
// dependency cycle leaves the list as it is. Unknown dependency names are ignored.
std::vector<config::Stage> topoSortStages(const std::vector<config::Stage>& stages);

// --- tables ---

struct CheckRow {
  std::string_view name, run;  // an empty name ends a list
};

// One variant of a stack's checks. The first variant of a stack whose condition holds is
// used: "" always holds, "tool" and "framework" hold when some project of the stack has
// one of `values` as build tool or framework, "clojure" means the per-project Clojure rules.
struct ExtCheckRow {
  std::string_view stack;
  std::string_view when;
  std::string_view values[2];
  CheckRow build[2];
  CheckRow test[1];
  CheckRow lint[1];
};
std::span<const ExtCheckRow> extCheckRows();

struct InstallRow {
  std::string_view stack;
  std::string_view command;
};
// The install commands of the stacks other than node, java and clojure, in order.
std::span<const InstallRow> installTable();

// Frameworks whose checks follow their package.json scripts, named "<framework>-build" etc.
std::span<const std::string_view> scriptFrameworks();

struct ToolCommandRow {
  std::string_view tool;
  std::string_view command;
};
// The install command of a turbo workspace by Node package manager ("npm ci" otherwise).
std::span<const ToolCommandRow> turboInstallCommands();
// The install command of a Clojure project by its tool ("lein deps" otherwise).
std::span<const ToolCommandRow> clojureInstallCommands();

// The checks of the Clojure tools that need no further probe ("boot", "lein", "shadow-cljs").
struct ClojureCheckRow {
  std::string_view tool;
  CheckRow build;
  CheckRow test;
};
std::span<const ClojureCheckRow> clojureCheckRows();

}  // namespace brisko::generate
