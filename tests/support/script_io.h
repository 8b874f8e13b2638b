// A scripted terminal for the prompts of init and the deploy picker.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "cli/prompt.h"

namespace brisko::testkit {

// Answers are handed out in order, "" once they run out (end of input); everything
// written is collected in `out`.
struct Script {
  std::vector<std::string> answers;
  size_t reads = 0;
  std::string out;

  cli::PromptIO io() {
    return cli::PromptIO{[this](std::string_view s) { out += s; },
                         [this] { return reads < answers.size() ? answers[reads++] : (++reads, std::string()); }};
  }
};

}  // namespace brisko::testkit
