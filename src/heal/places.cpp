/*
 * Guards where a fix may read or write: reservedPath splits a cleaned path on "/" and refuses any
 * part named .git or .brisko, any part listed among the tool folders, and a last part matching a
 * tool file pattern. reservedPlace checks a path both as written and as reachedPath resolves it.
 * fixPlace first requires fs::pathInside, so an outside path fails before any reserved test.
 */
#include "heal/places.h"

#include <algorithm>
#include <vector>

#include "base/glob.h"
#include "base/gotext.h"
#include "base/paths.h"
#include "base/strings.h"
#include "heal/ai_tools.h"
#include "heal/file_work.h"

namespace brisko::heal {

bool reservedFolderName(std::string_view name) { return equalFold(name, ".git") || equalFold(name, ".brisko"); }

std::optional<std::string> reservedPath(std::string_view clean) {
  const ToolConfiguration& config = toolConfiguration();
  const std::vector<std::string> parts = split(clean, '/');
  for (const auto& part : parts) {
    // The part is lowercased in the reason, so "a/.GIT/x" gives "is in .git".
    if (reservedFolderName(part)) return "is in " + lower(part);
  }
  for (const auto& part : parts) {
    const std::string name = lower(part);
    if (std::find(config.folders.begin(), config.folders.end(), name) != config.folders.end()) {
      return "is a tool's own configuration";
    }
  }
  const std::string name = lower(parts.empty() ? std::string() : parts.back());
  for (std::string_view pattern : config.files) {
    // A pattern that fs::match cannot evaluate counts as no match.
    if (fs::match(pattern, name).value_or(false)) return "is a tool's own configuration";
  }
  return std::nullopt;
}

std::optional<std::string> reservedPlace(const std::string& folder, std::string_view rel) {
  const std::string clean = fs::cleanPath(rel);
  if (auto why = reservedPath(clean)) return why;
  return reservedPath(reachedPath(folder, clean));
}

Result<std::string> fixPlace(const std::string& folder, std::string_view rel) {
  auto path = fs::pathInside(folder, rel);
  if (!path) return path;
  if (auto why = reservedPlace(folder, rel)) return fail("path " + gotext::quote(rel) + " " + *why);
  return path;
}

}  // namespace brisko::heal
