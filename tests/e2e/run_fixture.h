// A temporary repository with one commit in which tests run `brisko run`, with a private
// HOME and a fake-program folder first on PATH.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/kit.h"

namespace brisko::testkit {

class RunRepoTest : public ::testing::Test {
 protected:
  void SetUp() override { repo.commit("init"); }

  RunResult run(std::vector<std::string> args = {}, Env env = {}, std::optional<std::string> stdinData = {}) {
    args.insert(args.begin(), "run");
    return runBrisko({.args = std::move(args),
                      .dir = repo.path(),
                      .env = std::move(env),
                      .stdinData = std::move(stdinData),
                      .path = bin.pathWith(true),
                      .home = home.path()});
  }

  TempRepo repo;
  TempDir home{"brisko-home-"};
  FakeBin bin;
};

}  // namespace brisko::testkit
