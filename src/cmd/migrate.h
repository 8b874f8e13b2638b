// brisko migrate: one CI file, composite action or Chef layout into brisko.yml, the
// Terraform pipeline report, and the import of one marketplace action.
#pragma once

#include <vector>

#include "base/context_fwd.h"
#include "base/error.h"
#include "base/flags.h"

namespace brisko {

// The migrate command's flags, read by the flag check and the target search.
const std::vector<flagSpec>& migrateFlagSpecs();

// The file a migrate command line names: with --composite its value when it has one, else
// the first argument that is neither a flag nor a flag's value (an empty argument ends the
// search); "" when there is none.
std::string migrateTarget(const Args& args);

// `migrate --action <ref>`: one published action as a stage entry, printed or placed in
// the --output file.
Status cmdMigrateMarketplace(const ContextPtr& ctx, const Args& args);

}  // namespace brisko
