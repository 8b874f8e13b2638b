// A run's deploy step and `brisko deploy` read the deployed address from a tool's output
// the same way: the same output gives the same address through both.
#include <gtest/gtest.h>

#include "base/context.h"
#include "deploy/deploy.h"
#include "pipeline/run_deploy.h"
#include "support/kit.h"

namespace brisko::pipeline {
namespace {

using testkit::FakeBin;
using testkit::ScopedEnv;
using testkit::TempDir;

TEST(DeployAddress, RunStepAndDeployCommandAgree) {
  struct Case {
    const char* output;
    const char* url;
  };
  const Case cases[] = {
      {"Deployed to https://a.example/x\nPreview: (https://b.example/y)\n", "https://b.example/y"},  // last line wins
      {"https://one.example/ https://two.example/\n", "https://one.example/"},  // first on its line
      {"Ready: https://app.example/path?x=1)\n", "https://app.example/path?x=1"},
      {"\x1b[32mhttps://c.example/z\x1b[0m\r\n", "https://c.example/z"},
      {"see http://plain.example and http://other.example\n", ""},
      {"no address at all", ""},
  };
  TempDir project;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output);
    FakeBin bin;
    bin.add("railway", {.stdoutText = c.output});
    ScopedEnv path("PATH", bin.pathWith(true));

    config::DeployTarget t;
    t.Name = "web";
    t.Run = "railway up";
    DeployOutcome step = runOneDeployTarget(Context::background(), project.path(), t, "main", {}, 1, 1, {});
    deploy::Result cmd = deploy::Deploy(Context::background(), "railway", project.path(), deploy::collectEnv());

    EXPECT_TRUE(step.passed);
    EXPECT_TRUE(cmd.Success);
    EXPECT_EQ(step.url, c.url);
    EXPECT_EQ(cmd.URL, c.url);
    EXPECT_EQ(bin.calls("railway").size(), 2u);
  }
}

}  // namespace
}  // namespace brisko::pipeline
