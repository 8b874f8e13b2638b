// The usage events of init and run: the one-time telemetry notice, and the telemetry post
// started in the background task that the exit waits for (waitTelemetry).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace brisko {

namespace detect {
struct Project;
}

// Starts the post of one event ("init" or "run") with the stacks of the projects, or
// does nothing when telemetry is off (account::prepareTelemetry's rule).
void sendTelemetry(std::string_view event, const std::vector<detect::Project>& projects);
// The same with the stack names; repeated names are sent once, in first-seen order.
void sendTelemetryStacks(std::string_view event, const std::vector<std::string>& stacks);

// The one-time notice, printed before the first event on this machine.
void printTelemetryNotice();

}  // namespace brisko
