// Pieces of the agent command that tests reach directly.
#pragma once

#include <string>

#include "base/error.h"

namespace brisko {

// The task of `agent run`: the ticket file's text or the inline task, trimmed; exactly one
// of the two must be given.
Result<std::string> loadTask(const std::string& ticketPath, const std::string& taskText);

}  // namespace brisko
