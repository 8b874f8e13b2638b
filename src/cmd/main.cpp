// Entry point: start-up and exit order.
#include <cstdio>
#include <string>

#include "base/context.h"
#include "base/exit.h"
#include "base/process.h"
#include "base/settings.h"
#include "base/version.h"
#include "cli/cli.h"
#include "cmd/commands.h"
#include "cmd/lifecycle.h"
#include "updater/updater.h"

using namespace brisko;

namespace {

Status dispatch(const ContextPtr& ctx, const std::string& word, const Args& args) {
  const Command* command = findCommand(word);
  if (!command) {
    cli::Error("unknown command: " + word);
    printUsage();
    exitProcess(1);
  }
  return runCommand(ctx, *command, args);
}

}  // namespace

int main(int argc, char** argv) {
  // Line-buffered output keeps our lines in order with the output of child processes
  // that write to the same terminal or pipe.
  std::setvbuf(stdout, nullptr, _IOLBF, 1 << 16);

  if (argc < 2) {
    printUsage();
    exitProcess(0);
  }
  Args args(argv + 2, argv + argc);

  // The refresh would skip at once when the check is off (CI, no terminal, opt-out):
  // deciding that here saves starting a thread on every hook and script call.
  if (!updater::shouldSkip(version())) {
    updateRefreshTask().start([] { updater::Refresh(version()); });
  }
  if (std::string banner = updater::Banner(version()); !banner.empty()) {
    std::fwrite(banner.data(), 1, banner.size(), stderr);
    std::fflush(stderr);
  }

  Status st = dispatch(Context::background(), argv[1], args);
  // The command was interrupted while a child ran and has wound down: end the way the
  // signal would have ended us, so the shell or git hook sees the interrupt.
  if (int sig = proc::interrupted()) exitBySignal(sig);
  waitTelemetry();
  if (!st) {
    if (!st.error().isSilent()) cli::Error(st.error().message());
    exitProcess(1);
  }
  updateRefreshTask().waitFor(settings::updateWait());
  exitProcess(0);
}
