// What the end-to-end tests of `brisko agent` share about a started agent.
#pragma once

#include <sys/resource.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <thread>

#include <re2/re2.h>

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

}  // namespace brisko::testkit
