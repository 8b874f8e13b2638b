// Detection internals shared by the files of this component and its tests.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "detect/detect.h"

namespace brisko::detect {

// One marker row: an exact file name, or a pattern when it contains "*".
struct MarkerRow {
  std::string_view file;
  std::string_view stack;
  std::string_view tool;  // "" when the row sets none
};

// The ordered marker table; its order is the order of Scan's result.
std::span<const MarkerRow> markerFiles();
std::span<const std::string_view> gradleMarkers();
std::span<const std::string_view> clojureMarkers();

struct LockfileRow {
  std::string_view file;
  std::string_view tool;
};
// Searched in this order.
std::span<const LockfileRow> nodeLockfiles();

// File probes: an unreadable or missing file is absent and contains nothing. A FIFO, device
// or socket (or a link to one) counts as absent too: a cloned repository must not be able to
// make detection, or a tool run for a detected project, block on or read without end from it.
bool isSpecialFile(const std::string& path);
bool fileExists(const std::string& path);
bool fileContains(const std::string& path, std::string_view text);
std::optional<std::string> readFileString(const std::string& path);

// Full paths (beginning with root) of the files under root whose base name equals `name`
// or matches `pattern`, walking in sorted order and pruning the skip set below the root
// and folders deeper than maxDepth. Special files are not found.
std::vector<std::string> findFiles(const std::string& root, std::string_view name, int maxDepth);
std::vector<std::string> findGlob(const std::string& root, std::string_view pattern, int maxDepth);

// Whether a marker row makes no project in dir (an aggregator POM; C++ build files of a
// Clojure repository).
bool skipMarker(const MarkerRow& row, const std::string& dir);
Project newProject(const std::string& root, const std::string& rel, const std::string& dir, const MarkerRow& row);

// Paths: Go's filepath.Rel (lexical; nullopt when it cannot be computed) and Abs.
std::optional<std::string> relPath(const std::string& base, const std::string& target);
std::optional<std::string> absPath(const std::string& path);

// --- frameworks ---
std::string detectFramework(const std::string& root, const std::string& rel, std::string_view stack);
std::string detectGoFramework(const std::string& dir);
std::string detectNodeFramework(const std::string& dir);
std::string detectNodePkgFramework(const std::string& pkgPath);
std::string detectPythonFramework(const std::string& dir);
std::string detectPythonDeps(const std::string& dir);
std::string detectJavaFramework(const std::string& dir);
bool detectSpringBoot(const std::string& dir);
bool isSpringBootPom(std::string_view text);
bool isSpringBootGradle(std::string_view text);
std::vector<std::string> javaBuildFiles(const std::string& dir);
std::string detectJavaFrameworkFromBuildFiles(const std::vector<std::string>& files);
std::string detectRubyFramework(const std::string& dir);
std::string detectPHPFramework(const std::string& dir);
std::string detectRustFramework(const std::string& dir);
std::string detectScalaFramework(const std::string& dir);
std::string detectCSharpFramework(const std::string& dir);

bool hasPyDep(const std::string& dir, std::string_view dep);
// The pattern text matching `dep` as a whole requirement token.
std::string pyDepRegex(std::string_view dep);
// The searchable text of a manifest: a ".py" file whole, others with every line cut at "#".
std::string stripComments(std::string_view text, std::string_view fileName);

// --- workspaces ---
std::vector<std::string> expandGlobs(const std::string& root, const std::vector<std::string>& patterns);
std::vector<std::string> readNpmWorkspaces(const std::string& root);
std::vector<std::string> resolveWorkspaces(const std::string& root);
std::vector<std::string> resolvePnpmWorkspaces(const std::string& root);

}  // namespace brisko::detect
