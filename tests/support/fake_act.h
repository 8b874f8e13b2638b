// A fake `act` for the tests of workflow runs: it answers "--version", records how it was
// called (arguments, working folder, environment, and the content, mode and path of the
// secret and environment files it was handed), prints the output it was given, waits, and
// ends with an exit code or by a signal.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "support/kit.h"

namespace brisko::testkit {

struct FakeActSpec {
  std::string version = "act version 0.2.61";  // the whole answer to --version
  int versionExit = 0;
  std::string stdoutText;  // printed after the call is recorded
  std::string stderrText;
  double sleepSeconds = 0;  // after printing, in a child `sleep` it waits for
  int exitCode = 0;
  int killSignal = 0;  // when set: ends itself by this signal instead of exiting
  // Records SIGINT, SIGTERM and SIGHUP in "<call>/signals" (and ends its sleep and exits 7
  // on them); the pids of the shell and of its sleep go to "<call>/pids" before it waits.
  bool trapSignals = false;
};

struct ActFile {
  std::string path;
  std::string content;
  std::string mode;  // octal, as `stat -c %a` prints it: "600"
};

struct ActCall {
  FakeCall call;
  std::optional<ActFile> secretFile;
  std::optional<ActFile> envFile;
  std::vector<std::string> signals;  // with trapSignals
  std::vector<int> pids;             // with trapSignals
};

// Writes the fake act into the folder of fake programs (replacing an earlier one).
void addFakeAct(FakeBin& bin, const FakeActSpec& spec = {});
// Every run of the fake act so far, --version calls included, in call order.
std::vector<ActCall> actCalls(const FakeBin& bin);

}  // namespace brisko::testkit
