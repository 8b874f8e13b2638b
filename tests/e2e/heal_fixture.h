// A repository for `brisko heal` with a private HOME, a fake-program folder first on PATH
// and a scripted Anthropic provider on loopback: the AI fix (asked with the system text)
// is answered with fixReply, the one-line fallback (asked without it) with fallbackReply.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ai/ai_env.h"
#include "base/json.h"
#include "base/strings.h"
#include "support/fake_http.h"
#include "support/kit.h"

namespace brisko::testkit {

class HealRepoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    repo.copyFixture("run_auto/single");
    repo.commit("init");
    provider.on("POST", "/v1/messages", [this](const RecordedRequest& req) {
      auto body = json::parse(req.body).value_or(nullptr);
      const bool withSystem = body.is_object() && body.contains("system");
      return FakeResponse{.status = 200,
                          .body = anthropicReply(withSystem ? fixReply : fallbackReply),
                          .headers = {},
                          .contentType = "application/json"};
    });
  }

  // brisko with args in the repository, the provider configured, colours stripped from
  // standard output.
  RunResult brisko(std::vector<std::string> args, Env env = {}, std::optional<std::string> stdinData = std::nullopt) {
    env.emplace_back("ANTHROPIC_API_KEY", "sk-test");
    env.emplace_back("BRISKO_ANTHROPIC_URL", provider.url());
    RunResult r = runBrisko({.args = std::move(args),
                             .dir = repo.path(),
                             .env = std::move(env),
                             .stdinData = std::move(stdinData),
                             .path = bin.pathWith(true),
                             .home = home.path()});
    r.out = stripAnsi(r.out);
    return r;
  }

  TempRepo repo;
  TempDir home{"brisko-home-"};
  FakeBin bin;
  FakeHttpServer provider;
  std::string fixReply = "No idea.";
  std::string fallbackReply = "No idea.";
};

}  // namespace brisko::testkit
