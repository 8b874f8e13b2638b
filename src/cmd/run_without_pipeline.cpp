// The road of `brisko run` in a repository without brisko.yml. Detecting the projects
// and running their checks replaces this; until then the missing file is an error.
#include "cmd/run.h"

namespace brisko {

Status runWithoutPipeline(const ContextPtr&, const std::string&, const Args&, const runOpts&) {
  return fail("brisko.yml not found — run `brisko init` to create one");
}

}  // namespace brisko
