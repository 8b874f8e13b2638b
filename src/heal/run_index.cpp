#include "heal/run_index.h"

#include "base/settings.h"

namespace brisko::heal {

bool semanticIndexEnabled() { return settings::env("BRISKO_VECTOR_INDEX") == "1"; }

void maybeIndexRunForSemanticHeal(const ContextPtr&, const runner::Run&) {
  if (!semanticIndexEnabled()) return;
  // The index of past runs arrives with healing; there is nothing to write to yet.
}

}  // namespace brisko::heal
