// The dispatch flags of `brisko trigger` (the handler is in commands.h).
#pragma once

#include <string>

#include "base/error.h"
#include "base/flags.h"
#include "trigger/inputs.h"

namespace brisko {

struct triggerOptions {
  std::string Workflow;  // file name or numeric id
  std::string Ref = "main";
  trigger::Inputs Inputs;  // before fan-out
  bool Watch = false;
  std::string InputFile;
};

// The workflow from --workflow or the first word that is no flag (the first argument, or
// one after the flags), the flags read up to the first other word, the inputs merged.
// Flag errors were already written to standard error with the flag list.
Result<triggerOptions> parseTriggerFlags(const Args& args);

}  // namespace brisko
