// What the end-to-end tests of `brisko agent` share about a started agent.
#pragma once

#include <chrono>
#include <functional>
#include <regex>
#include <string>
#include <thread>

namespace brisko::testkit {

// Waits up to about ten seconds for the agent's listening line in what output() returns,
// and takes its address ("127.0.0.1:<port>") and port from it; false when it never came.
inline bool waitForAgentListening(const std::function<std::string()>& output, std::string& address, int& port) {
  static const std::regex listening("Webhook server listening on (127\\.0\\.0\\.1:([0-9]+))");
  for (int i = 0; i < 1000; ++i) {
    std::smatch m;
    const std::string text = output();
    if (std::regex_search(text, m, listening)) {
      address = m[1];
      port = std::stoi(m[2]);
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

}  // namespace brisko::testkit
