// The webhook agent server: every form of the agent command other than "agent run".
#include "cmd/commands.h"

namespace brisko {

Status cmdAgent(const ContextPtr&, const Args&) { return notAvailable("agent"); }

}  // namespace brisko
