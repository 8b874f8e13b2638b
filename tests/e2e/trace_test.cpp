// `brisko trace`: listing, showing and opening performance traces.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>

#include "support/kit.h"

namespace brisko::testkit {
namespace {

using namespace std::chrono_literals;

// The browser opener is started without being waited for: poll for its call.
const char* kListHeader =
    "════════════════════════════════════════\n"
    "            Available Traces\n"
    "════════════════════════════════════════\n";

TEST(TraceCommand, NoTraceFolderWarnsAndSucceeds) {
  TempDir dir;
  RunResult r = runBrisko({.args = {"trace"}, .dir = dir.path()});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(stripAnsi(r.out), "  ● No traces found. Run: brisko run --trace\n");
}

TEST(TraceCommand, EmptyFolderPrintsHeaderAndHints) {
  TempDir dir;
  ASSERT_EQ(::mkdir(dir.file(".brisko").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(dir.file(".brisko/traces").c_str(), 0755), 0);
  RunResult r = runBrisko({.args = {"trace", "--list"}, .dir = dir.path()});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(stripAnsi(r.out), std::string(kListHeader) +
                                  "\n"
                                  "  i Open in Perfetto: brisko trace --open\n"
                                  "  i View trace: brisko trace <run-id>\n");
}

TEST(TraceCommand, ArgumentRouting) {
  TempDir dir;
  dir.write(".brisko/traces/local-1700000000.json", std::string(3000, ' '));
  dir.write(".brisko/traces/local-1700000500.json", "[]\n");
  FakeBin bin;
  bin.add("xdg-open");
  const std::string listing = std::string(kListHeader) +
                              "  local-1700000500 (0KB)\n"
                              "  local-1700000000 (2KB)\n"
                              "\n"
                              "  i Open in Perfetto: brisko trace --open\n"
                              "  i View trace: brisko trace <run-id>\n";
  const std::string shown =
      "════════════════════════════════════════\n"
      "        Trace: local-1700000000\n"
      "════════════════════════════════════════\n"
      "  i File: " + dir.path() + "/.brisko/traces/local-1700000000.json\n"
      "  i Open in browser: brisko trace --open\n";
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  const Case cases[] = {
      {{"trace"}, listing},
      {{"trace", "-l"}, listing},
      {{"trace", "local-1700000000", "--list"}, listing},
      {{"trace", "local-1700000000"}, shown},
      {{"trace", "--open", "local-1700000000"}, shown},
      {{"trace", "", "-x"}, listing},  // an empty argument names no trace
  };
  for (const auto& c : cases) {
    RunResult r = runBrisko({.args = c.args, .dir = dir.path(), .path = bin.pathWith()});
    EXPECT_EQ(r.exitCode, 0) << c.args.back();
    EXPECT_EQ(stripAnsi(r.out), c.out) << c.args.back();
  }
  EXPECT_NE(runBrisko({.args = {"trace"}, .dir = dir.path()}).out.find("\x1b[34mlocal-1700000500\x1b[0m \x1b[2m(0KB)\x1b[0m"),
            std::string::npos);
  EXPECT_TRUE(bin.calls("xdg-open").empty());
}

TEST(TraceCommand, OpenStartsTheBrowser) {
  TempDir dir;
  FakeBin bin;
  bin.add("xdg-open");
  RunResult r = runBrisko({.args = {"trace", "-o"}, .dir = dir.path(), .path = bin.pathWith()});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(stripAnsi(r.out),
            "  i Opening https://ui.perfetto.dev ...\n"
            "  i Drag a .brisko/traces/*.json file into Perfetto to visualize.\n");
  auto calls = waitCalls(bin, "xdg-open", 1);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].args, std::vector<std::string>{"https://ui.perfetto.dev"});

  // Without any browser opener the command still succeeds.
  FakeBin empty;
  r = runBrisko({.args = {"trace", "--open"}, .dir = dir.path(), .path = empty.pathWith(false)});
  EXPECT_EQ(r.exitCode, 0);
}

TEST(TraceCommand, UnknownTraceFails) {
  TempDir dir;
  RunResult r = runBrisko({.args = {"trace", "local-1"}, .dir = dir.path()});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(stripAnsi(r.out), "  ✗ trace not found: local-1\n");
}

TEST(TraceCommand, Help) {
  RunResult r = runBrisko({.args = {"trace", "--HELP"}});
  EXPECT_EQ(r.exitCode, 0);
  std::string out = stripAnsi(r.out);
  EXPECT_EQ(out.rfind("brisko trace — Inspect Perfetto performance traces from previous runs.\n\n"
                      "Usage:  brisko trace [run-id] [flags]\n",
                      0),
            0u)
      << out;
  EXPECT_NE(out.find("--list, -l"), std::string::npos);
  EXPECT_NE(out.find("open Perfetto UI in browser"), std::string::npos);
  EXPECT_NE(out.find("brisko trace <run-id>"), std::string::npos);
}

}  // namespace
}  // namespace brisko::testkit
