// The heal command's argument reading.
#pragma once

#include "base/flags.h"

namespace brisko {

// The iteration limit: 5, or the digit of the last argument "--max=N" with N from 1 to 9
// (any other value, "--max=10" or "--max=0", keeps what was set before).
int parseMaxIterations(const Args& args);

}  // namespace brisko
