// The command layer: the table of command words, the sub-command dispatcher, the help
// printers and the handlers. Each handler returns an error value; the entry point prints
// it once. A new command is its own file with its handler and one row in commandTable().
#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/context_fwd.h"
#include "base/error.h"
#include "base/flags.h"

namespace brisko {

using Handler = Status (*)(const ContextPtr& ctx, const Args& args);

// The pipeline file the commands read and write, in the working folder.
inline constexpr const char* kPipelineFile = "brisko.yml";

// One command word.
struct Command {
  std::string_view word;
  Handler handler;           // nullptr: the word is known, its command not available yet
  std::string_view summary;  // its line on the usage page; "" keeps it off the page
};

// Every command word, in the order of the usage page (commands_table.cpp).
std::span<const Command> commandTable();
// The row of a command word, or nullptr for an unknown word.
const Command* findCommand(std::string_view word);
// The row's handler, or the not-available-yet error for a row without one.
Status runCommand(const ContextPtr& ctx, const Command& command, const Args& args);
// The result of a command word whose handler has not been built yet.
Status notAvailable(std::string_view word);

// One word of a command with sub-commands ("secret set", "secret keychain", ...).
struct Subcommand {
  std::string_view word;
  Handler handler;  // called with the words after the sub-command word
};
// Runs the row whose word is args[0]. Any other first word, or none, goes to otherWord
// with all the arguments: each command answers that its own way (an error, its usage,
// a default action).
Status runSubcommand(const ContextPtr& ctx, const Args& args, std::span<const Subcommand> table,
                     const std::function<Status(const Args& args)>& otherWord);

// Help pages. A sub-page lists the flags of the table that have help text.
void printUsage();
void printSubUsage(std::string_view name, std::string_view usage, std::string_view description,
                   const std::vector<flagSpec>& flags, const std::vector<std::string>& examples);

Status cmdActions(const ContextPtr& ctx, const Args& args);
Status cmdAgent(const ContextPtr& ctx, const Args& args);
Status cmdAgentDispatch(const ContextPtr& ctx, const Args& args);
Status cmdAgentRun(const ContextPtr& ctx, const Args& args);
Status cmdAsk(const ContextPtr& ctx, const Args& args);
Status cmdDeploy(const ContextPtr& ctx, const Args& args);
Status cmdDiagnose(const ContextPtr& ctx, const Args& args);
Status cmdDoctor(const ContextPtr& ctx, const Args& args);
Status cmdExtend(const ContextPtr& ctx, const Args& args);
Status cmdGenerate(const ContextPtr& ctx, const Args& args);
Status cmdHeal(const ContextPtr& ctx, const Args& args);
Status cmdHelp(const ContextPtr& ctx, const Args& args);
Status cmdImport(const ContextPtr& ctx, const Args& args);
Status cmdImportActions(const ContextPtr& ctx, const Args& args);
Status cmdIndex(const ContextPtr& ctx, const Args& args);
Status cmdInit(const ContextPtr& ctx, const Args& args);
Status cmdInstallHooks(const ContextPtr& ctx, const Args& args);
Status cmdIntel(const ContextPtr& ctx, const Args& args);
Status cmdLogin(const ContextPtr& ctx, const Args& args);
Status cmdLogout(const ContextPtr& ctx, const Args& args);
Status cmdMCP(const ContextPtr& ctx, const Args& args);
Status cmdReview(const ContextPtr& ctx, const Args& args);
Status cmdMigrate(const ContextPtr& ctx, const Args& args);
Status cmdRun(const ContextPtr& ctx, const Args& args);
Status cmdScan(const ContextPtr& ctx, const Args& args);
Status cmdSecret(const ContextPtr& ctx, const Args& args);
Status cmdStatus(const ContextPtr& ctx, const Args& args);
Status cmdTrace(const ContextPtr& ctx, const Args& args);
Status cmdTroubleshoot(const ContextPtr& ctx, const Args& args);
Status cmdSkill(const ContextPtr& ctx, const Args& args);
Status cmdPromote(const ContextPtr& ctx, const Args& args);
Status cmdUninstall(const ContextPtr& ctx, const Args& args);
Status cmdVersion(const ContextPtr& ctx, const Args& args);
Status cmdVoice(const ContextPtr& ctx, const Args& args);

// Delivery: artifacts, events and releases.
Status cmdArtifact(const ContextPtr& ctx, const Args& args);
Status cmdPublishEvent(const ContextPtr& ctx, const Args& args);
Status cmdRelease(const ContextPtr& ctx, const Args& args);
// GitHub workflow dispatch.
Status cmdTrigger(const ContextPtr& ctx, const Args& args);

}  // namespace brisko
