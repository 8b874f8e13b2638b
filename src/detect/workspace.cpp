// Workspaces and monorepos: package declarations, Turborepo and changed packages.
#include <algorithm>

#include "base/glob.h"
#include "base/git.h"
#include "base/gotext.h"
#include "base/json.h"
#include "base/paths.h"
#include "base/process.h"
#include "base/strings.h"
#include "detect/internal.h"

namespace brisko::detect {

namespace {

// A JSON list of strings; nullopt for anything else (null counts as an empty list).
std::optional<std::vector<std::string>> stringList(const nlohmann::json& v) {
  // A null value yields an empty list, while a non-array or any non-string element rejects the
  // whole value, so ["a", 1] gives nullopt and callers fall back to no patterns.
  std::vector<std::string> out;
  if (v.is_null()) return out;
  if (!v.is_array()) return std::nullopt;
  for (const auto& e : v) {
    if (!e.is_string()) return std::nullopt;
    out.push_back(e.get<std::string>());
  }
  return out;
}

// The decoded package.json when it is an object (or null, which decodes to nothing).
std::optional<nlohmann::json> packageJSON(const std::string& root) {
  // A missing or unparsable file gives nullopt, as does a top level that is an array, string or
  // number. A JSON null passes through, and member() then finds nothing in it.
  auto text = readFileString(fs::joinPath(root, "package.json"));
  if (!text) return std::nullopt;
  auto doc = json::parse(*text);
  if (!doc || !(doc->is_object() || doc->is_null())) return std::nullopt;
  return std::move(*doc);
}

// Returns a pointer into obj, so it is only valid while obj lives. A non-object gives nullptr, so
// callers can probe any JSON value without checking its type first.
const nlohmann::json* member(const nlohmann::json& obj, const char* key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

// "workspaces": ["a/*", ...]
std::vector<std::string> arrayFormPatterns(const nlohmann::json& pkg) {
  // When "workspaces" is an object, stringList rejects it and this yields nothing, which leaves
  // that shape to objectFormPatterns.
  const nlohmann::json* ws = member(pkg, "workspaces");
  if (!ws) return {};
  return stringList(*ws).value_or(std::vector<std::string>{});
}

// "workspaces": {"packages": ["a/*", ...]}
std::vector<std::string> objectFormPatterns(const nlohmann::json& pkg) {
  const nlohmann::json* ws = member(pkg, "workspaces");
  // A null "workspaces" and any non-object both mean no patterns in this form.
  if (!ws || ws->is_null()) return {};
  if (!ws->is_object()) return {};
  const nlohmann::json* packages = member(*ws, "packages");
  if (!packages) return {};
  return stringList(*packages).value_or(std::vector<std::string>{});
}

std::string trimQuotes(std::string_view s) {
  size_t b = s.find_first_not_of("\"'");
  if (b == std::string_view::npos) return "";
  size_t e = s.find_last_not_of("\"'");
  // e cannot be below b, because a non-quote character exists at b.
  return std::string(s.substr(b, e - b + 1));
}

}  // namespace

std::vector<std::string> expandGlobs(const std::string& root, const std::vector<std::string>& patterns) {
  // Only root is glob-escaped, so glob characters in the checkout path are not read as patterns
  // while the patterns themselves still are. A failed glob is skipped, and a match equal to root
  // (pattern ".") is dropped because its relative path is empty. Duplicates across patterns are
  // kept, in pattern order.
  std::vector<std::string> out;
  const std::string base = fs::escapeGlob(root);
  for (const auto& pattern : patterns) {
    auto matches = fs::glob(fs::joinPath(base, pattern));
    if (!matches) continue;
    for (const auto& m : *matches) {
      auto rel = relPath(root, m);
      if (!rel || rel->empty()) continue;
      out.push_back(*rel);
    }
  }
  return out;
}

std::vector<std::string> resolveWorkspaces(const std::string& root) {
  // Reads only the array form of "workspaces". IsMonorepo and AffectedPackages use this, so an
  // object-form workspace counts for neither of them.
  auto pkg = packageJSON(root);
  if (!pkg) return {};
  auto patterns = arrayFormPatterns(*pkg);
  if (patterns.empty()) return {};
  return expandGlobs(root, patterns);
}

std::vector<std::string> readNpmWorkspaces(const std::string& root) {
  auto pkg = packageJSON(root);
  if (!pkg) return {};
  // The array form wins. The object form is consulted only when the array form yields no patterns.
  if (auto patterns = arrayFormPatterns(*pkg); !patterns.empty()) return expandGlobs(root, patterns);
  if (auto patterns = objectFormPatterns(*pkg); !patterns.empty()) return expandGlobs(root, patterns);
  return {};
}

std::vector<std::string> resolvePnpmWorkspaces(const std::string& root) {
  // Scans the file line by line rather than parsing YAML. A missing file gives no packages, and a
  // file with no list lines gives expandGlobs an empty pattern list.
  auto text = readFileString(fs::joinPath(root, "pnpm-workspace.yaml"));
  if (!text) return {};
  // Every list line counts, under whatever key; negated patterns simply match nothing.
  std::vector<std::string> patterns;
  for (const auto& raw : splitLines(*text)) {
    std::string line = std::string(trimSpace(raw));
    if (!line.starts_with("- ")) continue;
    patterns.push_back(trimQuotes(std::string_view(line).substr(2)));
  }
  return expandGlobs(root, patterns);
}

Workspace DetectWorkspace(const std::string& root) {
  Workspace ws;
  // Set before either branch so both return paths carry it, even when the repository is not a
  // workspace.
  ws.HasTurbo = fileExists(fs::joinPath(root, "turbo.json"));
  // The presence of the pnpm file alone makes this a pnpm workspace, even if its patterns match
  // nothing, leaving Packages empty.
  if (fileExists(fs::joinPath(root, "pnpm-workspace.yaml"))) {
    ws.IsWorkspace = true;
    ws.Manager = "pnpm";
    ws.Packages = resolvePnpmWorkspaces(root);
    return ws;
  }
  auto packages = readNpmWorkspaces(root);
  // With no npm patterns matched, only HasTurbo may be set.
  if (packages.empty()) return ws;
  ws.IsWorkspace = true;
  ws.Packages = std::move(packages);
  std::string tool = DetectNodeBuildToolAtRoot(root);
  // Any build tool other than bun or yarn, including none, is reported as npm.
  ws.Manager = (tool == "bun" || tool == "yarn") ? tool : "npm";
  return ws;
}

bool IsTurboRepo(const std::string& root) { return fileExists(fs::joinPath(root, "turbo.json")); }

bool IsMonorepo(const std::string& root) {
  // turbo.json alone counts as a monorepo here, unlike DetectWorkspace, which needs matched
  // packages before setting IsWorkspace.
  if (fileExists(fs::joinPath(root, "turbo.json"))) return true;
  if (fileExists(fs::joinPath(root, "pnpm-workspace.yaml"))) return true;
  return !resolveWorkspaces(root).empty();
}

std::vector<std::string> TurboTasks(const std::string& root) {
  // A missing or undecodable file, or a null document, gives no task names.
  auto text = readFileString(fs::joinPath(root, "turbo.json"));
  if (!text) return {};
  auto doc = json::parse(*text);
  if (!doc || !(doc->is_object() || doc->is_null())) return {};
  const nlohmann::json* tasks = member(*doc, "tasks");
  const nlohmann::json* pipeline = member(*doc, "pipeline");
  for (const nlohmann::json* obj : {tasks, pipeline}) {
    if (obj && !obj->is_null() && !obj->is_object()) return {};  // not a task table: undecodable
  }
  // "tasks" wins only as a non-empty object: {"tasks": {}, "pipeline": {"build": {}}} gives
  // ["build"].
  const nlohmann::json* chosen = (tasks && tasks->is_object() && !tasks->empty()) ? tasks : pipeline;
  std::vector<std::string> names;
  if (chosen && chosen->is_object()) {
    for (const auto& [name, v] : chosen->items()) names.push_back(name);  // byte order
  }
  return names;
}

Result<std::vector<std::string>> AffectedPackages(const std::string& root, const std::string& base) {
  // An empty base compares against the previous commit.
  std::string rev = base.empty() ? "HEAD~1" : base;
  // A revision that git would read as an option (such as --output=<file>) is refused.
  if (rev.starts_with("-")) return fail("git diff: invalid base revision " + gotext::quote(rev));
  proc::Options opts;
  opts.argv = git::gitPathArgs({"diff", "--name-only", rev});
  // "git" is inserted as argv[0] in front of the arguments built from the diff options and
  // revision.
  opts.argv.insert(opts.argv.begin(), "git");
  opts.dir = root;
  opts.mergeOutput = false;
  proc::Result r = proc::run(opts);
  if (!r.ok()) return fail("git diff: " + r.describe());

  // An empty diff splits into a single empty line, which the lines[0] check turns into no
  // packages.
  auto lines = splitLines(trimSpace(r.out));
  if (lines.empty() || lines[0].empty()) return std::vector<std::string>{};
  auto packages = resolveWorkspaces(root);
  if (packages.empty()) return std::vector<std::string>{};

  std::set<std::string> affected;
  for (const auto& listed : lines) {
    // A path with no slash lies at the repository root. Inserting every package leaves nothing
    // further to add, so the loop stops.
    const std::string line = git::gitPath(listed);
    if (line.find('/') == std::string::npos) {
      // A file at the repository root (a lockfile, the root manifest) touches every package.
      affected.insert(packages.begin(), packages.end());
      break;
    }
    for (const auto& p : packages) {
      // The "/" suffix keeps "packages/app" from matching "packages/app2/x". An exact match covers
      // a changed path equal to the package folder.
      if (line == p || line.starts_with(p + "/")) affected.insert(p);
    }
  }
  // The set makes the result sorted and free of duplicates, whatever the order of git's output.
  return std::vector<std::string>(affected.begin(), affected.end());
}

}  // namespace brisko::detect
