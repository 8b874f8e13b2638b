// Background work the entry point starts or waits for at exit: the update refresh and
// the telemetry post.
#pragma once

#include "base/task.h"

namespace brisko {

task::Background& updateRefreshTask();
task::Background& telemetryTask();

// Waits for a telemetry post that a command started, at most settings::telemetryWait().
void waitTelemetry();

}  // namespace brisko
