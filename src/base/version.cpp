/*
 * Gives the BRISKO_VERSION macro, set by the build, as the version text.
 */
#include "base/version.h"

namespace brisko {

std::string_view version() { return BRISKO_VERSION; }

}  // namespace brisko
