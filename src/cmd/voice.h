// The voice command's argument readers and its one question (cmdVoice is in commands.h).
#pragma once

#include <string>

#include "base/flags.h"
#include "cli/prompt.h"

namespace brisko {

// The value of "-p <name>", "--persona <name>" or "--persona=<name>" (the last one wins;
// a flag at the very end without a value is dropped) and the other words in order.
struct PersonaSplit {
  std::string persona;
  Args rest;
};
PersonaSplit splitPersonaFlag(const Args& args);

// The value of "--diff <ref>" or "--diff=<ref>" (the last one wins) and the other words.
struct DiffSplit {
  std::string base;
  Args rest;
};
DiffSplit splitDiffFlag(const Args& args);

// The first "--seconds N" or "--seconds=N" whose N is a positive whole number; 4 otherwise.
int parseListenSeconds(const Args& args);

// Asks whether to dispatch `brisko <verb>`; only "y" or "yes" (any case, blanks around)
// confirms, and end of input declines.
bool confirmDispatch(const cli::PromptIO& io, const std::string& verb);

}  // namespace brisko
