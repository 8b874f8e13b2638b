/*
 * Finds a repository's GitHub workflow files. It stats .github/workflows, lists only that folder's
 * own entries whose names end in .yml or .yaml in any letter case, and returns them sorted by
 * relative path. Each entry holds the full path, the repository-relative path and the name without
 * its ending. A missing folder, a non-folder at that path, or a folder with no such file all give
 * the same no-workflows error, and HasWorkflows reads any failure as false.
 */
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "actions/actions.h"
#include "base/paths.h"
#include "base/strings.h"
#include "base/walk.h"

namespace brisko::actions {

Error ErrActNotFound() { return Error("act binary not found on PATH", std::string(kErrActNotFound)); }

Error ErrNoWorkflows() { return Error("no .github/workflows/*.yml files found", std::string(kErrNoWorkflows)); }

Result<std::vector<Workflow>> DetectWorkflows(const std::string& repoRoot) {
  if (repoRoot.empty()) return fail("repoRoot is required");
  const std::string dir = fs::joinPath(repoRoot, ".github/workflows");
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) {
    // A missing folder, or a path part that is a file, means there are no workflows; any other
    // stat failure is reported with its errno.
    if (errno == ENOENT || errno == ENOTDIR) return fail(ErrNoWorkflows());
    return fail(errnoError("stat", dir, errno));
  }
  if (!S_ISDIR(st.st_mode)) return fail(ErrNoWorkflows());

  std::vector<Workflow> out;
  // Only the folder's own entries; sub-folders (even one named x.yml) are passed over.
  auto listed = fs::walk(dir, {.maxDepth = 1}, [&](const std::string& name, bool isDir, int) {
    if (isDir) return fs::WalkAction::SkipDir;
    const std::string low = lower(name);
    // The ending is matched on the lowered name but cut from the original, so "Deploy.YAML" gives
    // cut 5 and the name "Deploy".
    size_t cut = 0;
    if (low.ends_with(".yml")) {
      cut = 4;
    } else if (low.ends_with(".yaml")) {
      cut = 5;
    } else {
      return fs::WalkAction::Continue;
    }
    out.push_back({fs::joinPath(dir, name), ".github/workflows/" + name, name.substr(0, name.size() - cut)});
    return fs::WalkAction::Continue;
  });
  if (!listed) return fail(listed.error());
  if (out.empty()) return fail(ErrNoWorkflows());
  // Every RelPath shares the same prefix, so this orders the workflows by file name, byte by byte.
  std::sort(out.begin(), out.end(), [](const Workflow& a, const Workflow& b) { return a.RelPath < b.RelPath; });
  return out;
}

bool HasWorkflows(const std::string& repoRoot) {
  auto found = DetectWorkflows(repoRoot);
  return found && !found->empty();
}

}  // namespace brisko::actions
