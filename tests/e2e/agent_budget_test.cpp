// `brisko agent` under clients that hold what the server gives them: bodies whose signature
// cannot be checked until they are whole, sent in bulk and then held, and connections that
// stream pipelined requests without ever reading an answer. Signed deliveries from the same
// address (every delivery behind a proxy comes from one) must still be answered.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "agent_launch.h"
#include "base/crypto.h"
#include "base/http.h"
#include "e2e/launch.h"
#include "support/fake_http.h"
#include "support/kit.h"

namespace brisko::testkit {
namespace {

using namespace std::chrono_literals;

constexpr const char* kBudgetSecret = "s3cret";
const std::string kBudgetPing = R"({"zen":"Keep it logically awesome."})";
constexpr size_t kMiB = size_t{1} << 20;

// A loopback connection to the agent; `receiveBuffer` > 0 shrinks what it takes in before
// the server's answers stop (set before connecting, so the window is small from the start).
int connectTo(int port, int receiveBuffer = 0) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (receiveBuffer > 0) ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool sendAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// `brisko agent` on an ephemeral loopback port of a committed repository.
struct BudgetAgent : AgentProcess {
  bool start(const Env& extra) {
    repo.write("go.mod", "module example.com/widget\n");
    repo.commit("first");
    Env env{{"BRISKO_GITHUB_WEBHOOK_SECRET", kBudgetSecret}, {"GITHUB_TOKEN", "tok"}};
    env.insert(env.end(), extra.begin(), extra.end());
    return launch(env);
  }
  // A signed ping as a Git host posts it: the status, or 0 when no answer came.
  int deliver() const {
    http::Options o;
    o.timeout = 60s;
    auto r = http::Client(o).post(
        "http://" + address + "/webhook/github", "application/json", kBudgetPing,
        {{"X-GitHub-Event", "ping"}, {"X-Hub-Signature-256", "sha256=" + crypto::hmacSha256Hex(kBudgetSecret, kBudgetPing)}});
    if (!r) return 0;
    EXPECT_EQ(r->body, R"({"accepted":false})");
    return r->status;
  }
};

// Time-outs far beyond the test: only what the server does with held clients can matter.
const Env kNoTimeouts = {{"BRISKO_AGENT_HEADER_TIMEOUT", "5m"},
                         {"BRISKO_AGENT_BODY_TIMEOUT", "5m"},
                         {"BRISKO_AGENT_READ_TIMEOUT", "5m"},
                         {"BRISKO_AGENT_WRITE_TIMEOUT", "5m"}};

TEST(AgentBudget, HeldUnverifiedBodiesNeverRefuseADelivery) {
  raiseFileLimit(1024);
  struct Held {
    size_t announced;
    size_t sent;
  };
  struct Case {
    std::string name;
    std::string budget;  // BRISKO_AGENT_BODY_BUDGET; "" for the default
    std::vector<Held> held;
    bool trickle;  // a byte now and then after the bulk, so no stall time-out could end them
    std::string logged;  // a line the agent must log, or ""
  };
  const std::vector<Case> cases = {
      // Announced lengths that add up to the address's whole share (64 MiB), most of each sent.
      {"three bodies announcing the share",
       "",
       {{25 * kMiB, 16 * kMiB}, {25 * kMiB, 16 * kMiB}, {14 * kMiB, 8 * kMiB}},
       true,
       ""},
      // Bodies nearly as large as one may be (an eighth of the budget), together holding
      // the address's share: the least recent gives way.
      {"bodies at the cap holding the share",
       std::to_string(8 * kMiB),
       std::vector<Held>(4, {kMiB, kMiB - 1024}),
       false,
       "): bodies from that address hold its share of the body budget\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BudgetAgent a;
    Env env = kNoTimeouts;
    if (!c.budget.empty()) env.emplace_back("BRISKO_AGENT_BODY_BUDGET", c.budget);
    ASSERT_TRUE(a.start(env)) << a.output();
    std::vector<int> held;
    for (const Held& h : c.held) {
      held.push_back(connectTo(a.port));
      ASSERT_GE(held.back(), 0);
      ASSERT_TRUE(sendAll(held.back(), fakeSignedHead(h.announced) + std::string(h.sent, ' ')));
    }
    std::atomic<bool> done{false};
    std::thread trickler([&] {
      while (c.trickle && !done) {
        for (int fd : held) sendAll(fd, " ");
        for (int i = 0; i < 30 && !done; ++i) std::this_thread::sleep_for(100ms);
      }
    });
    std::vector<int> statuses;
    for (int i = 0; i < 4; ++i) statuses.push_back(a.deliver());
    done = true;
    trickler.join();
    EXPECT_EQ(statuses, std::vector<int>(4, 200)) << a.output();
    if (!c.logged.empty()) {
      EXPECT_TRUE(contains(a.output(), c.logged)) << a.output();
    }
    for (int fd : held) ::close(fd);
  }
}

TEST(AgentPipelining, StreamsThatNeverReadLeaveDeliveriesServed) {
  raiseFileLimit(1024);
  BudgetAgent a;
  ASSERT_TRUE(a.start(kNoTimeouts)) << a.output();
  // As many connections as the agent holds in all, each streaming pipelined requests and
  // reading none of the answers, so the agent's writes to them stop.
  constexpr int kStreams = 256;
  std::vector<int> streams;
  for (int i = 0; i < kStreams; ++i) {
    int fd = connectTo(a.port, 4096);
    ASSERT_GE(fd, 0);
    ::fcntl(fd, F_SETFL, O_NONBLOCK);
    streams.push_back(fd);
  }
  std::string block;
  while (block.size() < 16 * 1024) block += "GET /health HTTP/1.1\r\nHost: x\r\n\r\n";
  std::atomic<bool> done{false};
  std::atomic<int> stopped{0};  // streams the agent has stopped reading, or closed
  std::thread streamer([&] {
    // Whole requests only: a partial send keeps its rest for the next turn.
    std::vector<std::string> rest(streams.size());
    std::vector<bool> open(streams.size(), true), counted(streams.size(), false);
    const auto end = std::chrono::steady_clock::now() + 5min;
    while (!done && std::chrono::steady_clock::now() < end) {
      for (size_t i = 0; i < streams.size(); ++i) {
        if (!open[i]) continue;
        if (rest[i].empty()) rest[i] = block;
        ssize_t n = ::send(streams[i], rest[i].data(), rest[i].size(), MSG_NOSIGNAL);
        if (n > 0) {
          rest[i].erase(0, static_cast<size_t>(n));
          continue;
        }
        open[i] = errno == EAGAIN || errno == EWOULDBLOCK;  // else the agent closed it
        if (!counted[i]) ++stopped;
        counted[i] = true;
      }
      std::this_thread::sleep_for(10ms);
    }
  });
  // Every stream's answers back up before it is stopped: a wait expected to end, long
  // enough for a sanitized agent.
  for (int i = 0; i < 18000 && stopped < kStreams; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(stopped, kStreams);
  std::vector<int> statuses;
  for (int i = 0; i < 4; ++i) {
    statuses.push_back(a.deliver());
    if (statuses.back() == 0) break;  // the agent took no new connection
  }
  done = true;
  streamer.join();
  EXPECT_EQ(statuses, std::vector<int>(4, 200)) << a.output();
  // Room was made by closing streams, not by a time-out. The agent may still be writing its
  // log when the deliveries are answered: the line is waited for.
  const std::string closed = "[server] closed a connection from 127.0.0.1 that does not read its answers: ";
  for (int i = 0; i < 6000 && !contains(a.output(), closed); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(contains(a.output(), closed)) << a.output();
  for (int fd : streams) ::close(fd);
}

}  // namespace
}  // namespace brisko::testkit
