// What the end-to-end tests of `brisko agent` share: the agent started as a process of its
// own, and what they do to it.
#pragma once

#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <re2/re2.h>

#include "base/fs.h"
#include "e2e/launch.h"
#include "support/fake_http.h"
#include "support/kit.h"

namespace brisko::testkit {

// Waits up to about ten seconds for the agent's listening line in what output() returns,
// and takes its address ("127.0.0.1:<port>") and port from it; false when it never came.
inline bool waitForAgentListening(const std::function<std::string()>& output, std::string& address, int& port) {
  static const RE2 listening(R"(Webhook server listening on (127\.0\.0\.1:([0-9]+)))");
  for (int i = 0; i < 1000; ++i) {
    if (RE2::PartialMatch(output(), listening, &address, &port)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// Lets this process hold more sockets than the usual soft limit.
inline void raiseFileLimit(rlim_t want) {
  rlimit lim{};
  ::getrlimit(RLIMIT_NOFILE, &lim);
  if (lim.rlim_cur < want && lim.rlim_max >= want) {
    lim.rlim_cur = want;
    ::setrlimit(RLIMIT_NOFILE, &lim);
  }
}

// The head of a webhook request whose signature is checked only once its body is whole.
inline std::string fakeSignedHead(size_t length) {
  return "POST /webhook/github HTTP/1.1\r\nHost: x\r\nX-GitHub-Event: push\r\nX-Hub-Signature-256: sha256=" +
         std::string(64, '0') + "\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n";
}

// Text of a file, "" while it is not there.
inline std::string quiet(const std::string& path) { return fs::readFile(path).value_or(""); }

// `brisko agent` on an ephemeral loopback port in a temporary repository, a fake Git host
// taking its statuses, the fakes of `bin` first on PATH and `scratch` as its HOME.
struct AgentProcess {
  TempRepo repo;
  FakeBin bin;
  FakeHttpServer host;
  TempDir scratch;
  std::string outFile = scratch.file("agent.out");
  std::unique_ptr<Launched> proc;
  std::string address;  // "127.0.0.1:<port>"
  int port = 0;

  // `brisko agent args` with BRISKO_AGENT_LISTEN=127.0.0.1:0 and the Git host's API URL,
  // then `env`, as `user` when set, writing what it prints to `out`.
  LaunchSpec spec(const Env& env, const std::vector<std::string>& args, const std::string& out,
                  std::optional<uid_t> user = std::nullopt) const {
    Env all = {{"BRISKO_AGENT_LISTEN", "127.0.0.1:0"}, {"BRISKO_GITHUB_API_URL", host.url()}};
    all.insert(all.end(), env.begin(), env.end());
    std::vector<std::string> argv{"agent"};
    argv.insert(argv.end(), args.begin(), args.end());
    return LaunchSpec{.args = std::move(argv),
                      .dir = repo.path(),
                      .env = std::move(all),
                      .path = bin.pathWith(),
                      .home = scratch.path(),
                      .outFile = out,
                      .uid = user};
  }
  // Starts the agent, writing to outFile, and waits for its listening line; false when it
  // never came.
  bool launch(const Env& env, const std::vector<std::string>& args = {}, std::optional<uid_t> user = std::nullopt) {
    std::filesystem::remove(outFile);
    proc = std::make_unique<Launched>(spec(env, args, outFile, user));
    return waitForAgentListening([&] { return output(); }, address, port);
  }
  // What the agent printed so far, colours removed.
  std::string output() const { return stripAnsi(quiet(outFile)); }
  std::string url(std::string_view path) const { return "http://" + address + std::string(path); }
};

// Gives a tree to the user uid (and the group of that number), for an agent that runs as
// an ordinary user.
inline void chownTree(const std::string& root, uid_t uid) {
  ASSERT_EQ(::lchown(root.c_str(), uid, uid), 0) << root;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
    ASSERT_EQ(::lchown(e.path().c_str(), uid, uid), 0) << e.path();
  }
}

}  // namespace brisko::testkit
