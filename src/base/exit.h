// Ending the process: flush the standard streams, then _exit, so background threads
// (telemetry, reports, the update refresh) never race static destructors.
#pragma once

namespace brisko {

[[noreturn]] void exitProcess(int status);

// Ends the process by sig with its default action, after flushing the standard streams,
// so the parent sees it killed by that signal (a shell's `$?` is 128 + sig). For a
// process that caught an interrupt and has cleaned up after it.
[[noreturn]] void exitBySignal(int sig);

}  // namespace brisko
