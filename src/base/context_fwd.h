// The context's name alone, for headers that only pass contexts along: a change to
// context.h then recompiles only the files that use one.
#pragma once

#include <memory>

namespace brisko {

class Context;
using ContextPtr = std::shared_ptr<Context>;

}  // namespace brisko
