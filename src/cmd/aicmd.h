// Shared pieces of the AI commands (diagnose, ask, generate, extend, heal): the client
// with its provider line and guidance, and the printing and argument helpers.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "ai/client.h"
#include "ai/prompts.h"
#include "base/error.h"
#include "base/flags.h"

namespace brisko {

// The client of the AI commands: the local llamafile server when one of the command's
// arguments is exactly "--local" or BRISKO_LOCAL is exactly "true"; otherwise the
// environment's provider, whose line is printed. Without a key: the guidance error
// listing the keys.
Result<ai::Client> getAIClient(const Args& args);
// The local server's client after a successful probe, or the error saying how to start it.
Result<ai::Client> getLocalClient();
// The guidance text of getAIClient when no provider is configured.
std::string noProviderGuidance();

// Keeps the working brisko.yml as .brisko.yml.bak (fs::backupFile) before an AI's
// pipeline replaces it, saying so; nothing when there is none. An error means the file
// must be left as it is.
Status backUpPipelineFile();

void printDiagnoses(const std::vector<ai::Diagnosis>& diagnoses);

struct ExtendArgs {
  std::string instruction;
  bool autoConfirm = false;
  bool dryRun = false;
};
ExtendArgs parseExtendArgs(const Args& args);
const std::string& extendHelpText();
// Asks on standard output and reads one answer line; only "y" or "Y" confirms.
bool confirmExtend();
// The lines only the old text has (red) and the lines only the new text has (green).
void printExtendDiff(std::string_view oldText, std::string_view newText);

}  // namespace brisko
