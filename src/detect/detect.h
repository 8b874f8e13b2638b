// Repository detection: the projects of a repository (stack, build tool, framework and
// folder), the walking rules every repository scan shares, the per-project probes the
// check tables and the generator ask, and the workspace/monorepo readers.
//
// Detection only reads the file system; nothing here writes, prints or fails (an
// unreadable file or folder counts as absent), except AffectedPackages, which reports
// the failure of its git command.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace brisko::detect {

using Stack = std::string;      // "go", "node", "python", ...
using BuildTool = std::string;  // "npm", "maven", ...; "" when none

struct Project {
  detect::Stack Stack;
  detect::BuildTool BuildTool;
  std::string Framework;  // "" when none
  std::string Dir;        // relative to the scan root, "." for the root itself

  bool operator==(const Project&) const = default;
};

// The projects under root, down to three folder levels below it: at most one per stack
// and folder, ordered by marker row first and walk order second. Never fails.
std::vector<Project> Scan(const std::string& root);

// --- shared walking rules ---

// Folders every repository walk prunes below its root (compared with the base name).
const std::vector<std::string>& SkipDirNames();
bool IsSkipDir(std::string_view name);
// Folders deeper than this below the scan root are not entered by the marker search.
inline constexpr int kMaxScanDepth = 3;

// --- probes ---

// "Exists" means the path can be stat'ed, whatever its kind.
bool FileExistsPublic(const std::string& path);
// The file can be read and its text contains `text` (case-sensitive).
bool FileContainsPublic(const std::string& path, std::string_view text);

// The Node package manager of a project folder: the first lockfile found from dir up to
// root ("bun.lockb", "pnpm-lock.yaml", "yarn.lock", "package-lock.json"); "npm" when none.
// Lockfiles above root are never consulted.
BuildTool DetectNodeBuildTool(const std::string& dir, const std::string& root);
BuildTool DetectNodeBuildToolAtRoot(const std::string& root);

// "maven", "gradle", "mixed" (a POM beside Gradle files) or "unknown".
std::string DetectJavaBuildTool(const std::string& dir);
// "maven" and "mixed" give "maven", "gradle" gives "gradle", anything else "".
BuildTool JavaBuildToolToBuildTool(std::string_view javaTool);
bool HasGradleWrapper(const std::string& dir);
// A readable pom.xml that lists modules, in a folder without src/main or src/test.
bool IsMavenAggregator(const std::string& dir);

bool HasClojureSignal(const std::string& dir);
// "clj", "lein", "shadow-cljs", "boot", "bb" or "" (first marker present decides).
BuildTool DetectClojure(const std::string& dir);
bool DepsEdnHasAlias(const std::string& dir, const std::string& alias);
bool BbEdnHasTask(const std::string& dir, const std::string& task);

// The usable script names of dir/package.json: every script except a "test" script that is
// empty or the package manager's placeholder. nullopt when the file is missing, is not
// valid JSON, or its "scripts" member is not an object of strings.
std::optional<std::set<std::string>> NodeScripts(const std::string& dir);

// Whether the tests of a TypeScript project (tsconfig.json with compilerOptions.noEmit
// true) import build output; the second value is the output folder word that proved it.
std::pair<bool, std::string> NeedsBuildBeforeTest(const std::string& dir);

// --- workspaces and monorepos ---

struct Workspace {
  bool IsWorkspace = false;
  std::string Manager;  // "pnpm", "npm", "yarn", "bun"; "" when not a workspace
  bool HasTurbo = false;
  std::vector<std::string> Packages;  // relative to the root, per pattern in declaration order

  bool operator==(const Workspace&) const = default;
};

Workspace DetectWorkspace(const std::string& root);
// turbo.json or pnpm-workspace.yaml in root, or an array-form package.json workspace
// declaration that matches at least one path.
bool IsMonorepo(const std::string& root);
bool IsTurboRepo(const std::string& root);
// The task names of turbo.json ("tasks", else "pipeline"), sorted; empty when unreadable.
std::vector<std::string> TurboTasks(const std::string& root);
// The workspace packages touched by `git diff --name-only <base>` (base "" means HEAD~1),
// sorted; the error is the git command's failure.
Result<std::vector<std::string>> AffectedPackages(const std::string& root, const std::string& base);

}  // namespace brisko::detect
