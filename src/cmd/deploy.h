// brisko deploy: one deploy of the current folder through a target's platform tool, with
// three quickstart aliases that check the machine and the project first.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/context_fwd.h"
#include "base/error.h"
#include "base/flags.h"
#include "deploy/deploy.h"

namespace brisko {

const std::vector<flagSpec>& deployFlagSpecs();

// The alias words whose preflight picks the target: "vercel", "cloudflare", "fly".
bool isQuickstartAlias(std::string_view word);

// The stage the arguments ask for: "" for a plain deploy (no flag, or "production"),
// "staging" for the staging variant; any other value, or a flag without one, is an error.
Result<std::string> deployStage(const Args& args);

// What a quickstart preflight found: the target key, variables to add, and where added
// values came from (named when a value is refused).
struct QuickstartPlan {
  std::string target;
  deploy::Vars add;
  deploy::Origins origins;
};
Result<QuickstartPlan> quickstartPreflight(std::string_view alias, const std::string& dir);
Result<QuickstartPlan> preflightCloudflare(const std::string& dir);
Result<QuickstartPlan> preflightVercel(const std::string& dir);
Result<QuickstartPlan> preflightFly(const std::string& dir);

Status runDeployOnce(const ContextPtr& ctx, const std::string& target, const std::string& dir,
                     const deploy::Vars& vars, std::string_view typed, const deploy::Origins& origins = {});
void emitDeploySuccess(std::string_view typed, std::string_view target, std::string_view url);
std::string curbDeploySuccess(std::string_view alias, std::string_view url);

}  // namespace brisko
