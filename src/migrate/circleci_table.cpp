#include "migrate/tables.h"

namespace brisko::migrate {

// A local run keeps its files between stages, so caches, artifacts and workspaces have
// nothing to do.
std::span<const CircleCIDroppedStep> circleCIDroppedSteps() {
  static constexpr CircleCIDroppedStep kRows[] = {
      {"save_cache", "Job '{}': {} — Brisko uses local filesystem cache"},
      {"restore_cache", "Job '{}': {} — Brisko uses local filesystem cache"},
      {"store_artifacts", "Job '{}': {} — use brisko artifacts push"},
      {"store_test_results", "Job '{}': {} — use brisko artifacts push"},
      {"attach_workspace", "Job '{}': {} — files persist between stages locally"},
      {"persist_to_workspace", "Job '{}': {} — files persist between stages locally"},
  };
  return kRows;
}

}  // namespace brisko::migrate
