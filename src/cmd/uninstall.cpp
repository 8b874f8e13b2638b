#include <unistd.h>

#include <string>

#include "base/fs.h"
#include "base/paths.h"
#include "base/strings.h"
#include "cli/cli.h"
#include "cmd/commands.h"
#include "cmd/hooks.h"

namespace brisko {

Status cmdUninstall(const ContextPtr&, const Args& args) {
  // The usage text sends users to "brisko <command> --help"; for this command, which
  // deletes without asking, that must show the page instead of deleting.
  if (wantsHelp(args)) {
    printSubUsage("uninstall", "brisko uninstall",
                  "Remove hooks, config, and .brisko from project. Deletes the Brisko pre-push hook, brisko.yml "
                  "and the .brisko folder without asking; ~/.brisko is not touched.",
                  {}, {"brisko uninstall"});
    return ok();
  }
  cli::Header("Brisko Uninstall");
  int removed = 0;

  // The hook git actually runs, which core.hooksPath or a linked worktree put elsewhere.
  const auto loc = prePushHookLocation("");
  Result<std::string> hook = fail("not a git repository");
  if (loc) hook = fs::readFile(loc->path);
  if (!hook) {
    cli::Info("No pre-push hook found");
  } else if (hook->find(kHookMarker) != std::string::npos) {
    if (::unlink(loc->path.c_str()) == 0) {
      cli::Success("Removed pre-push hook");
      ++removed;
    }
  } else if (hook->find("brisko") != std::string::npos || hook->find("Brisko") != std::string::npos) {
    // Only hooks we wrote are ours to delete; one the user wrote around the tool may
    // hold their own checks too.
    cli::Warn("Pre-push hook mentions Brisko but was not installed by it \xe2\x80\x94 left in place");
    cli::Info("Remove the Brisko lines from " + loc->shown + " by hand if you no longer want them");
  } else {
    cli::Info("Pre-push hook exists but isn't Brisko \xe2\x80\x94 skipped");
  }

  if (fs::exists("brisko.yml") && ::unlink("brisko.yml") == 0) {
    cli::Success("Removed brisko.yml");
    ++removed;
  }
  if (fs::isUserDir(".brisko")) {
    // Run from the home folder, the project's folder is the user's own: their run
    // history, configuration and keychain fallback, which no project's uninstall owns.
    cli::Info("Kept .brisko/ \xe2\x80\x94 it is the user folder ~/.brisko, which uninstall never removes");
  } else if (fs::exists(".brisko")) {
    if (auto st = fs::removeAll(".brisko"); st) {
      cli::Success("Removed .brisko/ directory");
      ++removed;
    } else {
      cli::Warn("Could not remove .brisko/: " + escapeControls(st.error().message()));
    }
  }

  cli::Print("\n");
  if (removed > 0) {
    cli::Success("Removed " + std::to_string(removed) + " item(s). Brisko is uninstalled from this project.");
  } else {
    cli::Info("Nothing to remove \xe2\x80\x94 Brisko wasn't installed in this project.");
  }
  cli::Info("To uninstall globally: npm uninstall -g brisko");
  return ok();
}

}  // namespace brisko
