#pragma once

#include <string_view>

namespace brisko {

// The program's version text, fixed at build time.
std::string_view version();

}  // namespace brisko
