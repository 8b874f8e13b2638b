// The tailscale operations of the webhook agent, against a fake tailscale on PATH.
#include "runner/tailscale.h"

#include <gtest/gtest.h>

#include "support/kit.h"

namespace brisko::runner {
namespace {

using testkit::FakeBin;
using testkit::FakeSpec;
using testkit::ScopedEnv;

// parseTailscaleStatus searches the JSON as text instead of parsing it. A value counts only when
// it directly follows the key's quote-colon-quote, or quote-colon-bracket-quote for the address
// list, with no spaces. One trailing dot is dropped from DNSName, so "a.." becomes "a.". The first
// entry of TailscaleIPs becomes Address. An unterminated or absent value leaves the field empty.
TEST(Tailscale, StatusIsSearchedAsText) {
  struct Case {
    std::string output;
    std::string dns, addr;
  };
  const Case cases[] = {
      {R"({"Self":{"DNSName":"box.tail1234.ts.net.","TailscaleIPs":["100.64.0.7","fd7a::7"]}})",
       "box.tail1234.ts.net", "100.64.0.7"},
      // Only the key directly followed by its colon and quote (or bracket and quote) counts.
      {R"({"DNSName": "spaced.", "TailscaleIPs": ["100.1.1.1"]})", "", ""},
      {R"({"DNSName":"a..","TailscaleIPs":[]})", "a.", ""},
      {R"({"DNSName":"unterminated)", "", ""},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    TailnetStatus st = parseTailscaleStatus(c.output);
    EXPECT_EQ(st.DNSName, c.dns) << c.output;
    EXPECT_EQ(st.Address, c.addr) << c.output;
  }
}

// The binary is located through PATH, and its calls are "status --self --json" plus serve and
// funnel run in the background against a localhost port.
TEST(Tailscale, CommandsAndTheirErrors) {
  FakeBin bin;
  ScopedEnv path("PATH", bin.pathWith(false));
  auto missing = FindTailscaleBinary();
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "tailscale binary not found \xe2\x80\x94 install from https://tailscale.com/download");

  bin.add("tailscale", FakeSpec{.stdoutText = R"({"Self":{"DNSName":"box.ts.net.","TailscaleIPs":["100.64.0.7"]}})"});
  auto found = FindTailscaleBinary();
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, bin.dir() + "/tailscale");
  auto st = TailscaleStatus(*found);
  ASSERT_TRUE(st);
  EXPECT_EQ(st->DNSName, "box.ts.net");
  EXPECT_EQ(st->Address, "100.64.0.7");
  ASSERT_TRUE(EnableServe(*found, 8484));
  ASSERT_TRUE(EnableFunnel(*found, 9000));
  auto calls = bin.calls("tailscale");
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].args, (std::vector<std::string>{"status", "--self", "--json"}));
  EXPECT_EQ(calls[1].args, (std::vector<std::string>{"serve", "--bg", "http://localhost:8484"}));
  EXPECT_EQ(calls[2].args, (std::vector<std::string>{"funnel", "--bg", "http://localhost:9000"}));

  bin.add("tailscale", FakeSpec{.stdoutText = "out\n", .stderrText = "Funnel not enabled\n", .exitCode = 1});
  // On failure, status reports only the exit status, while serve also gives the tool's combined
  // output before the exit status. Each message begins with its subcommand name.
  auto bad = TailscaleStatus(*found);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "tailscale status: exit status 1");
  auto serve = EnableServe(*found, 8484);
  ASSERT_FALSE(serve);
  EXPECT_EQ(serve.error().message(), "tailscale serve: out\nFunnel not enabled \xe2\x80\x94 exit status 1");
  auto funnel = EnableFunnel(*found, 8484);
  ASSERT_FALSE(funnel);
  EXPECT_TRUE(funnel.error().message().starts_with("tailscale funnel: ")) << funnel.error().message();

  // A tailscale that never answers is cut off by the setting.
  ScopedEnv wait("BRISKO_TAILSCALE_TIMEOUT", "300ms");
  bin.add("tailscale", FakeSpec{.sleepSeconds = 30});
  auto hung = TailscaleStatus(*found);
  ASSERT_FALSE(hung);
}

}  // namespace
}  // namespace brisko::runner
