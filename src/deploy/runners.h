// The runners of the target table, one per key (runners.cpp). Each reads its settings
// from the variable table (an empty value counts as absent), returns at once with its
// message when a required one is missing, and otherwise ends in one or more runs of the
// tool, reporting under its own key.
#pragma once

#include <string>

#include "base/context_fwd.h"
#include "deploy/deploy.h"

namespace brisko::deploy {

Result cfPages(const ContextPtr& ctx, const std::string& dir, const Vars& vars);
Result cfWorkers(const ContextPtr& ctx, const std::string& dir, const Vars& vars);
// The staging environment of Cloudflare Workers (the staged deploy only).
Result cfWorkersStaging(const ContextPtr& ctx, const std::string& dir, const Vars& vars);
Result awsECS(const ContextPtr& ctx, const std::string& dir, const Vars& vars);
Result awsLambda(const ContextPtr& ctx, const std::string& dir, const Vars& vars);
Result awsS3(const ContextPtr& ctx, const std::string& dir, const Vars& vars);
Result gcpCloudRun(const ContextPtr& ctx, const std::string& dir, const Vars& vars);
Result gcpAppEngine(const ContextPtr& ctx, const std::string& dir, const Vars& vars);
Result azureApp(const ContextPtr& ctx, const std::string& dir, const Vars& vars);
Result docker(const ContextPtr& ctx, const std::string& dir, const Vars& vars);
Result k8s(const ContextPtr& ctx, const std::string& dir, const Vars& vars);
Result vercel(const ContextPtr& ctx, const std::string& dir, const Vars& vars);
Result railway(const ContextPtr& ctx, const std::string& dir, const Vars& vars);
Result fly(const ContextPtr& ctx, const std::string& dir, const Vars& vars);
Result render(const ContextPtr& ctx, const std::string& dir, const Vars& vars);
Result netlify(const ContextPtr& ctx, const std::string& dir, const Vars& vars);
Result sshDeploy(const ContextPtr& ctx, const std::string& dir, const Vars& vars);
Result terraform(const ContextPtr& ctx, const std::string& dir, const Vars& vars);
Result cloudFormation(const ContextPtr& ctx, const std::string& dir, const Vars& vars);
Result pulumi(const ContextPtr& ctx, const std::string& dir, const Vars& vars);
Result ansible(const ContextPtr& ctx, const std::string& dir, const Vars& vars);
Result bicep(const ContextPtr& ctx, const std::string& dir, const Vars& vars);
Result azureFunctions(const ContextPtr& ctx, const std::string& dir, const Vars& vars);

}  // namespace brisko::deploy
