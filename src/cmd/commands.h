// Command handlers. Each returns an error value; the entry point prints it once.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/flags.h"

namespace brisko {

using Handler = Status (*)(const ContextPtr& ctx, const Args& args);

// Returns the handler of a command word, or nullptr for an unknown word.
Handler lookupCommand(std::string_view word);

// Help pages.
void printUsage();
void printSubUsage(std::string_view name, std::string_view usage, std::string_view description,
                   const std::vector<std::pair<std::string, std::string>>& flags,
                   const std::vector<std::string>& examples);

// The result of a command word whose handler has not been built yet.
Status notAvailable(std::string_view word);

// Running pipelines and looking after the installation
Status cmdRun(const ContextPtr& ctx, const Args& args);
Status cmdStatus(const ContextPtr& ctx, const Args& args);
Status cmdTrace(const ContextPtr& ctx, const Args& args);
Status cmdLogin(const ContextPtr& ctx, const Args& args);
Status cmdLogout(const ContextPtr& ctx, const Args& args);
Status cmdDoctor(const ContextPtr& ctx, const Args& args);
Status cmdTroubleshoot(const ContextPtr& ctx, const Args& args);
Status cmdUninstall(const ContextPtr& ctx, const Args& args);
Status cmdInstallHooks(const ContextPtr& ctx, const Args& args);
// Setting a repository up and reading its code
Status cmdInit(const ContextPtr& ctx, const Args& args);
Status cmdIndex(const ContextPtr& ctx, const Args& args);
Status cmdIntel(const ContextPtr& ctx, const Args& args);
// AI assistance
Status cmdHeal(const ContextPtr& ctx, const Args& args);
Status cmdDiagnose(const ContextPtr& ctx, const Args& args);
Status cmdAsk(const ContextPtr& ctx, const Args& args);
Status cmdGenerate(const ContextPtr& ctx, const Args& args);
Status cmdExtend(const ContextPtr& ctx, const Args& args);
Status cmdReview(const ContextPtr& ctx, const Args& args);
Status cmdAgentDispatch(const ContextPtr& ctx, const Args& args);
Status cmdVoice(const ContextPtr& ctx, const Args& args);
// Importing other CI systems
Status cmdMigrate(const ContextPtr& ctx, const Args& args);
Status cmdImport(const ContextPtr& ctx, const Args& args);
Status cmdImportActions(const ContextPtr& ctx, const Args& args);
Status cmdActions(const ContextPtr& ctx, const Args& args);
// Deploys, secrets and releases
Status cmdDeploy(const ContextPtr& ctx, const Args& args);
Status cmdSecret(const ContextPtr& ctx, const Args& args);
Status cmdTrigger(const ContextPtr& ctx, const Args& args);
Status cmdRelease(const ContextPtr& ctx, const Args& args);
Status cmdArtifact(const ContextPtr& ctx, const Args& args);
Status cmdPublishEvent(const ContextPtr& ctx, const Args& args);
// Agents, scanning, skills and promotion
Status cmdMCP(const ContextPtr& ctx, const Args& args);
Status cmdScan(const ContextPtr& ctx, const Args& args);
Status cmdSkill(const ContextPtr& ctx, const Args& args);
Status cmdPromote(const ContextPtr& ctx, const Args& args);

}  // namespace brisko
