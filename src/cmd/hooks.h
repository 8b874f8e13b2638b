// The git pre-push hook that gates every push on `brisko run`, and its installer.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace brisko {

// Hooks carrying this line are the tool's own and may be rewritten or removed.
inline constexpr std::string_view kHookMarker = "# Brisko generated";

// The whole hook script, written byte for byte.
inline constexpr std::string_view kPrePushHook = R"HOOK(#!/bin/sh
# Brisko generated pre-push hook — runs CI checks before push.
# Skip once: git push --no-verify    Disable: export BRISKO_SKIP_HOOK=1
[ "${BRISKO_SKIP_HOOK:-}" = "1" ] && exit 0
# No-op push detection: stdin gets "<local-ref> <local-sha> <remote-ref> <remote-sha>"
# per ref. If every local sha already matches its remote sha, skip the pipeline.
HAVE_NEW=0
while read -r _LR LSHA _RR RSHA; do
  [ -z "$LSHA" ] && continue
  [ "$LSHA" = "0000000000000000000000000000000000000000" ] && { HAVE_NEW=1; break; }
  [ "$LSHA" != "$RSHA" ] && { HAVE_NEW=1; break; }
done
[ "$HAVE_NEW" = "0" ] && { echo "Brisko: no new commits to push, skipping checks."; exit 0; }
if [ -x "./brisko" ]; then BRISKO="./brisko"
elif command -v brisko >/dev/null 2>&1; then BRISKO=brisko
else echo "Brisko: brisko not found, skipping checks. Install: npm i -g brisko"; exit 0; fi
echo "Brisko: running checks before push..."
$BRISKO run
EXIT_CODE=$?
[ $EXIT_CODE -eq 127 ] && { echo "Brisko: binary disappeared mid-run, skipping checks."; exit 0; }
if [ $EXIT_CODE -ne 0 ]; then
  echo ""
  echo "Brisko: checks failed. Push aborted."
  echo "  Skip once: git push --no-verify    Disable: export BRISKO_SKIP_HOOK=1"
  echo "  Diagnose:  brisko troubleshoot      AI heal: brisko diagnose"
  exit 1
fi
echo "Brisko: all checks passed."
)HOOK";

// Where git looks for the pre-push hook of the repository whose working tree starts at
// projectDir (the folder holding `.git`): the folder git runs hooks from, which follows
// core.hooksPath and linked worktrees; .git/hooks when git cannot tell.
struct HookLocation {
  std::string dir;    // the hooks folder
  std::string path;   // the pre-push file in it
  std::string shown;  // path as printed: relative to projectDir when inside the tree
};
// Nothing when projectDir holds no `.git` (not the top of a working tree).
std::optional<HookLocation> prePushHookLocation(const std::string& projectDir);

// Installs or refreshes the pre-push hook of the repository in the project folder, where
// git will run it; true when the hook file was written. A hook without the marker is
// never replaced.
bool installGitHook(const std::string& projectDir);

}  // namespace brisko
