#include "cmd/lifecycle.h"

#include "base/settings.h"

namespace brisko {

// Both tasks live for the whole process; their threads may outlive main's frame, which
// is why the process ends through _exit and these objects are never destroyed.
task::Background& updateRefreshTask() {
  static auto* t = new task::Background();
  return *t;
}

task::Background& telemetryTask() {
  static auto* t = new task::Background();
  return *t;
}

void waitTelemetry() { telemetryTask().waitFor(settings::telemetryWait()); }

}  // namespace brisko
