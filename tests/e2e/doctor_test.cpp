// `brisko doctor`: the tool checks, with the search path under the test's control.
#include <gtest/gtest.h>

#include "support/kit.h"

namespace brisko::testkit {
namespace {

const char* kDoctorHeader =
    "════════════════════════════════════════\n"
    "             Brisko Doctor\n"
    "════════════════════════════════════════\n";

TEST(DoctorCommand, MissingToolsAreWarningsNotFailures) {
  FakeBin bin;
  for (const char* tool : {"go", "git", "node"}) bin.add(tool);
  TempDir dir;
  RunResult r = runBrisko({.args = {"doctor"}, .dir = dir.path(), .unset = {"ANTHROPIC_API_KEY"},
                           .path = bin.pathWith(false)});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(stripAnsi(r.out), std::string(kDoctorHeader) +
                                  "  ✓ Go installed\n"
                                  "  ✓ Git installed\n"
                                  "  ✓ Node installed\n"
                                  "  ● Docker installed\n"
                                  "  ● ANTHROPIC_API_KEY set\n"
                                  "  ● brisko.yml exists\n"
                                  "  i Some optional tools missing — core features still work\n");
  EXPECT_TRUE(bin.calls("go").empty());  // looked up, never run
}

TEST(DoctorCommand, EverythingPresent) {
  FakeBin bin;
  for (const char* tool : {"go", "git", "node", "docker"}) bin.add(tool);
  TempDir dir;
  dir.write("brisko.yml", "checks: [true]\n");
  RunResult r = runBrisko({.args = {"doctor"}, .dir = dir.path(), .env = {{"ANTHROPIC_API_KEY", "sk-test"}},
                           .path = bin.pathWith(false)});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(stripAnsi(r.out), std::string(kDoctorHeader) +
                                  "  ✓ Go installed\n"
                                  "  ✓ Git installed\n"
                                  "  ✓ Node installed\n"
                                  "  ✓ Docker installed\n"
                                  "  ✓ ANTHROPIC_API_KEY set\n"
                                  "  ✓ brisko.yml exists\n"
                                  "  ✓ Environment ready\n");
}

}  // namespace
}  // namespace brisko::testkit
