// Command words whose handlers have not been built yet. Each later handler replaces
// its line here.
#include "cmd/commands.h"

namespace brisko {

#define BRISKO_NOT_YET(fn, word) \
  Status fn(const ContextPtr&, const Args&) { return notAvailable(word); }

BRISKO_NOT_YET(cmdHeal, "heal")
BRISKO_NOT_YET(cmdReview, "review")
BRISKO_NOT_YET(cmdAgentDispatch, "agent")
BRISKO_NOT_YET(cmdVoice, "voice")
BRISKO_NOT_YET(cmdMigrate, "migrate")
BRISKO_NOT_YET(cmdImport, "import")
BRISKO_NOT_YET(cmdImportActions, "import-from-actions")
BRISKO_NOT_YET(cmdActions, "actions")
BRISKO_NOT_YET(cmdDeploy, "deploy")
BRISKO_NOT_YET(cmdTrigger, "trigger")
BRISKO_NOT_YET(cmdRelease, "release")
BRISKO_NOT_YET(cmdArtifact, "artifact")
BRISKO_NOT_YET(cmdPublishEvent, "publish-event")
BRISKO_NOT_YET(cmdMCP, "mcp")
BRISKO_NOT_YET(cmdSkill, "skill")
BRISKO_NOT_YET(cmdPromote, "promote")

}  // namespace brisko
