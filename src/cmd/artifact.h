// The argument readers of `artifact put` and `publish-event` (single-dash flags; their
// handlers are in commands.h).
#pragma once

#include "account/artifacts.h"
#include "base/error.h"
#include "base/flags.h"

namespace brisko {

// Flags before or after the one path; then the address, name, project and token from
// the flags and the environment, checked in that order.
Result<account::artifactPutOpts> parseArtifactPutArgs(const Args& args);
// Flags up to the first other word; the same checks, then the payload's "@file".
Result<account::publishEventOpts> parsePublishEventArgs(const Args& args);

}  // namespace brisko
