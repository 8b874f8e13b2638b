// The run command: flag table, help and options.
#pragma once

#include <string>
#include <vector>

#include "base/flags.h"

namespace brisko {

const std::vector<flagSpec>& runFlagSpecs();
void printRunHelp();

}  // namespace brisko
