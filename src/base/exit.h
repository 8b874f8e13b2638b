// Ending the process: flush the standard streams, then _exit, so background threads
// (telemetry, reports, the update refresh) never race static destructors.
#pragma once

namespace brisko {

[[noreturn]] void exitProcess(int status);

}  // namespace brisko
