/*
 * Locates the pre-push hook git will run and installs the tool's hook script there. installGitHook
 * writes the script when no hook exists, rewrites it when the existing file carries the marker,
 * and leaves any other hook alone; install-hooks runs it on the current folder and succeeds
 * whatever the outcome.
 */
#include "cmd/hooks.h"

#include "base/fs.h"
#include "base/git.h"
#include "base/paths.h"
#include "cli/cli.h"
#include "cmd/commands.h"

namespace brisko {

std::optional<HookLocation> prePushHookLocation(const std::string& projectDir) {
  // Only projectDir itself is checked, so a subfolder of a working tree gets nothing.
  if (!fs::exists(fs::joinPath(projectDir, ".git"))) return std::nullopt;
  std::string hooks = git::gitHooksDir(projectDir);
  // Git missing or refusing the repository: its default folder is the best guess.
  if (hooks.empty()) hooks = ".git/hooks";
  HookLocation loc;
  // An absolute hooks folder is cleaned and shown as is; a relative one is joined to projectDir
  // but shown relative to it, e.g. ".git/hooks" shows ".git/hooks/pre-push".
  if (hooks.front() == '/') {
    loc.dir = fs::cleanPath(hooks);
    loc.path = fs::joinPath(loc.dir, "pre-push");
    loc.shown = loc.path;
  } else {
    loc.dir = fs::joinPath(projectDir, hooks);
    loc.path = fs::joinPath(loc.dir, "pre-push");
    loc.shown = fs::joinPath(hooks, "pre-push");
  }
  return loc;
}

bool installGitHook(const std::string& projectDir) {
  auto loc = prePushHookLocation(projectDir);
  if (!loc) {
    cli::Info("Not a git repo \xe2\x80\x94 skipped pre-push hook install");
    return false;
  }
  if (auto st = fs::mkdirAll(loc->dir, 0755); !st) {
    cli::Warn("Could not create hooks dir: " + st.error().message());
    return false;
  }
  auto existing = fs::readFile(loc->path);
  if (!existing) {
    if (!existing.error().is(kErrNotExist)) {
      // A hook we cannot read may be the user's own: never write over it blindly.
      cli::Warn("Could not read " + loc->shown + ": " + existing.error().message() + " \xe2\x80\x94 leaving it alone");
      return false;
    }
    if (auto st = fs::writeFileAtomic(loc->path, kPrePushHook, 0755); !st) {
      cli::Warn("Could not install git hook: " + st.error().message());
      return false;
    }
    cli::Success("Installed Brisko pre-push hook at " + loc->shown);
    return true;
  }
  // A file holding the marker anywhere is taken as the tool's own and replaced whole with the
  // current script.
  if (existing->find(kHookMarker) != std::string::npos) {
    if (auto st = fs::writeFileAtomic(loc->path, kPrePushHook, 0755); !st) {
      cli::Warn("Could not refresh git hook: " + st.error().message());
      return false;
    }
    cli::Success("Refreshed Brisko pre-push hook");
    return true;
  }
  cli::Warn("Custom pre-push hook already exists at " + loc->shown + " \xe2\x80\x94 leaving it alone");
  cli::Info("Merge the Brisko check into it manually, or move it aside and re-run `brisko install-hooks`");
  return false;
}

Status cmdInstallHooks(const ContextPtr&, const Args& args) {
  if (wantsHelp(args)) {
    printSubUsage("install-hooks", "brisko install-hooks",
                  "Install (or refresh) the Brisko pre-push hook in the current git repo. Idempotent. Custom user "
                  "hooks are never overwritten.",
                  {}, {"brisko install-hooks     # one-time opt-in after `brisko init`"});
    return ok();
  }
  cli::Header("Brisko Install Hooks");
  // The result is ignored: the command succeeds even when no hook was written.
  installGitHook(fs::currentDir().value_or(""));
  return ok();
}

}  // namespace brisko
