// Deploy decisions of a run: trigger normalisation, the run rule and skip reasons, the
// deployed address in command output, and the verification matchers.
#include <gtest/gtest.h>

#include "cmd/run_deploy.h"

namespace brisko {
namespace {

// A target named "web" with only the given trigger set, so the run rule and skip reason depend on
// nothing else.
config::DeployTarget target(std::string trigger) {
  config::DeployTarget t;
  t.Name = "web";
  t.Trigger = std::move(trigger);
  return t;
}

TEST(DeployTrigger, NormaliseRunRuleAndSkipReason) {
  struct Case {
    std::string trigger;
    std::string normalised;
    std::vector<std::string> extra;
    // runs is the decision without --with-deploy; with it every trigger runs, as checked below.
    bool runs;  // without --with-deploy
    std::string reason;
  };
  const std::string push = "trigger is 'push' — will run when the webhook dispatches";
  const std::string manual = "trigger is 'manual' — run `brisko deploy` when ready";
  // The trigger is trimmed and lowercased ("  PUSH " gives "push"). "merge to X" becomes "push"
  // with X lowercased and trimmed as an extra branch. Only push and manual are held back during a
  // run, each with its own reason; any other trigger, empty included, runs and gives no reason.
  // "merge to " is trimmed to "merge to" before the prefix check, so it stays as written and runs.
  const Case cases[] = {
      {"", "", {}, true, ""},
      {"push", "push", {}, false, push},
      {"  PUSH ", "push", {}, false, push},
      {"Manual", "manual", {}, false, manual},
      {"Merge to Release", "push", {"release"}, false, push},
      {"merge to   main  ", "push", {"main"}, false, push},
      {"merge to ", "merge to", {}, true, ""},  // trimmed first, so no "merge to " prefix is left
      {"pull_request", "pull_request", {}, true, ""},
      {"tag", "tag", {}, true, ""},
  };
  for (const auto& c : cases) {
    NormalizedTrigger n = normalizeTrigger(c.trigger);
    EXPECT_EQ(n.trigger, c.normalised) << c.trigger;
    EXPECT_EQ(n.extraBranches, c.extra) << c.trigger;
    EXPECT_EQ(shouldRunDeployDuringRun(target(c.trigger), false), c.runs) << c.trigger;
    // Passing true means --with-deploy was given, which overrides every trigger here.
    EXPECT_TRUE(shouldRunDeployDuringRun(target(c.trigger), true)) << c.trigger;
    EXPECT_EQ(deploySkipReason(target(c.trigger)), c.reason) << c.trigger;
  }
}

TEST(ExtractDeployURL, Cases) {
  struct Case {
    const char* output;
    const char* url;
  };
  // Surrounding parentheses, brackets, double quotes, colour codes and tabs are stripped from the
  // address found. In the first case the address on the later line wins; in the fifth the
  // bracketed one on the first line wins over the quoted one. A line holding only http addresses,
  // and empty output, give no address.
  const Case cases[] = {
      {"Deployed to https://a.example/x\nPreview: (https://b.example/y)\n", "https://b.example/y"},
      {"see http://a.example and http://b.example\n", ""},
      {"url=\"https://q.example/p?x=1\" done", "https://q.example/p?x=1"},
      {"\x1b[32mhttps://c.example/z\x1b[0m\r\n", "https://c.example/z"},
      {"[https://d.example/list] 'https://e.example'\nno address here\n", "https://d.example/list"},
      {"tab\thttps://f.example\tafter", "https://f.example"},
      {"", ""},
  };
  // The output itself labels the case, so a wrong pick shows the text it came from.
  for (const auto& c : cases) EXPECT_EQ(extractDeployURL(c.output), c.url) << c.output;
}

TEST(ExpectMatcher, Cases) {
  struct Case {
    std::string expect;
    int status;
    std::string body;
    bool pass;
    std::string message;
  };
  // An empty expect passes any status from 200 to 399 (204 and 399 pass, 199 and 404 fail). An
  // expect that reads as a status number, a leading "+" allowed, must equal the status exactly.
  // Any other expect is a regular expression searched in the body with the status ignored, so 500
  // passes when the body matches. A bad expression fails with its text, and a number too large for
  // a status falls back to being an expression, which an empty body does not match.
  const Case cases[] = {
      {"", 204, "", true, "status=204"},
      {"", 399, "", true, "status=399"},
      {"", 404, "", false, "status=404"},
      {"", 199, "", false, "status=199"},
      {"200", 204, "", false, "status=204 want 200"},
      {"200", 200, "", true, "status=200 want 200"},
      {"+201", 201, "", true, "status=201 want 201"},
      {"ok|ready", 500, "service ready", true, "body matches ok|ready"},
      {"ok|ready", 200, "starting", false, "status=200 body no match"},
      {"^\\{\"up\":true\\}$", 200, "{\"up\":true}", true, "body matches ^\\{\"up\":true\\}$"},
      {"([", 200, "([", false, "invalid expect regex: (["},
      {"99999999999", 200, "", false, "status=200 body no match"},  // too big for a status: an expression
  };
  for (const auto& c : cases) {
    // buildExpectMatcher returns a callable of status and body giving the verdict and the message
    // a caller shows.
    auto [pass, message] = buildExpectMatcher(c.expect)(c.status, c.body);
    EXPECT_EQ(pass, c.pass) << c.expect;
    EXPECT_EQ(message, c.message) << c.expect;
  }
}

}  // namespace
}  // namespace brisko
