// `brisko agent` end to end: the built binary serving webhooks on loopback in a temporary
// repository, a fake Git host recording statuses and comments, fake `go` (the detected
// checks) and `tailscale` on PATH, and clients that behave well and badly.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <re2/re2.h>

#include "agent_launch.h"
#include "base/crypto.h"
#include "base/http.h"
#include "base/json.h"
#include "base/strings.h"
#include "e2e/launch.h"
#include "support/fake_act.h"
#include "support/fake_http.h"
#include "support/kit.h"

namespace brisko::testkit {
namespace {

using namespace std::chrono_literals;

constexpr const char* kSecret = "s3cret";

// A running process's resident memory in KiB, as /proc/<pid>/status gives it: "VmRSS" what
// it holds now, "VmHWM" its peak; 0 when it cannot be read.
long residentKiB(pid_t pid, std::string_view field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  const std::string prefix = std::string(field) + ":";
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with(prefix)) return std::stol(line.substr(prefix.size()));
  }
  return 0;
}

// Starts a process's peak resident memory over from what it holds now (Linux 4.0 on);
// where the kernel cannot, the peak keeps counting from the process's start, which only
// makes a growth measured from now larger.
void restartPeak(pid_t pid) {
  std::ofstream out("/proc/" + std::to_string(pid) + "/clear_refs");
  out << "5";
}

std::string statusLine(const std::string& answer) { return answer.substr(0, answer.find("\r\n")); }

// A raw connection, for requests no well-behaved client would send.
class Conn {
 public:
  explicit Conn(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~Conn() {
    if (fd_ >= 0) ::close(fd_);
  }
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  bool connected() const { return connected_; }
  bool send(std::string_view data) {
    while (!data.empty()) {
      ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }
  // Sends `size` bytes of body, stopping early once the server has answered or stopped
  // reading; a send that cannot go on for 30 s ends it too.
  void sendBody(size_t size) {
    timeval t{30, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &t, sizeof t);
    static const std::string piece(256 * 1024, 'x');
    for (size_t sent = 0; sent < size;) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 0) > 0) return;
      size_t n = std::min(piece.size(), size - sent);
      if (!send(std::string_view(piece).substr(0, n))) return;
      sent += n;
    }
  }
  // What arrives next; "" when the server closed, or sent nothing within `limit`.
  std::string readSome(std::chrono::milliseconds limit) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(limit.count())) <= 0) return "";
    char buf[4096];
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : "";
  }
  // Everything until the server closes, or nullopt when it is still open after `limit`.
  std::optional<std::string> readToClose(std::chrono::milliseconds limit) {
    std::string out;
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left <= 0ms) return std::nullopt;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char buf[4096];
      ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) return out;
      out.append(buf, static_cast<size_t>(n));
    }
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

// The agent in a repository whose Go checks pass unless a file "broken" is present.
struct Agent : AgentProcess {
  std::string goLog = scratch.file("go.log");

  Agent() {
    bin.add("go", FakeSpec{.script = "pwd >> " + goLog + "\nif [ -f broken ]; then echo 'FAIL broken'; exit 1; fi",
                           .readStdin = false});
    repo.write("go.mod", "module example.com/widget\n");
  }

  // The other hosts' URLs and GitHub's credentials, which every agent here is given.
  Env baseEnv() const {
    return {{"BRISKO_BITBUCKET_API_URL", host.url()},
            {"BRISKO_AZURE_DEVOPS_URL", host.url()},
            {"BRISKO_GITHUB_WEBHOOK_SECRET", kSecret},
            {"GITHUB_TOKEN", "tok"}};
  }

  // Starts `brisko agent` and waits for its listening line; false when it never came.
  bool start(Env extra = {}, std::vector<std::string> args = {}) {
    Env env = baseEnv();
    for (auto& kv : extra) env.push_back(kv);
    return launch(env, args);
  }

  http::Response post(std::string_view path, std::string body, http::Headers headers) const {
    http::Options o;
    o.timeout = 10s;
    auto r = http::Client(o).post(url(path), "application/json", std::move(body), std::move(headers));
    EXPECT_TRUE(r) << (r ? "" : r.error().message());
    return r.value_or(http::Response{});
  }
  bool healthy() const {
    http::Options o;
    o.timeout = 10s;
    auto r = http::Client(o).get(url("/health"));
    return r && r->status == 200 && r->body == R"({"status":"ok"})";
  }
  size_t goRuns() const { return splitCount(quiet(goLog)); }
  static size_t splitCount(const std::string& s) { return static_cast<size_t>(std::count(s.begin(), s.end(), '\n')); }
};

std::string githubPush(const std::string& sha) {
  return json::dump(nlohmann::json{{"ref", "refs/heads/main"},
                                   {"after", sha},
                                   {"repository", {{"full_name", "acme/widget"}}},
                                   {"sender", {{"login", "octo"}}}});
}

http::Headers githubHeaders(const std::string& event, const std::string& body, std::string secret = kSecret) {
  return {{"X-GitHub-Event", event}, {"X-Hub-Signature-256", "sha256=" + crypto::hmacSha256Hex(secret, body)}};
}

TEST(AgentServer, SignedWebhooksOfEveryProviderRunAndReport) {
  Agent a;
  const std::string sha = a.repo.commit("first");
  ASSERT_TRUE(a.start({{"BRISKO_BITBUCKET_WEBHOOK_SECRET", "bb"},
                       {"BRISKO_BITBUCKET_USERNAME", "ann"},
                       {"BRISKO_BITBUCKET_APP_PASSWORD", "pw"},
                       {"BRISKO_CIRCLECI_WEBHOOK_SECRET", "cc"},
                       {"BRISKO_AZURE_WEBHOOK_USER", "hook"},
                       {"BRISKO_AZURE_WEBHOOK_SECRET", "az"},
                       {"BRISKO_AZURE_DEVOPS_ORG", "org"},
                       {"BRISKO_AZURE_DEVOPS_PAT", "pat"}}))
      << a.output();
  std::string out = a.output();
  EXPECT_TRUE(out.starts_with(headerText("Brisko Agent") + "  i Webhook server listening on " + a.address +
                              "\n  i Press Ctrl+C to stop\n"))
      << out;

  // GitHub: a pull request gets two statuses and the summary as a comment.
  std::string pr = json::dump(nlohmann::json{{"action", "opened"},
                                             {"number", 12},
                                             {"pull_request", {{"number", 12}, {"head", {{"sha", sha}, {"ref", "topic"}}}}},
                                             {"repository", {{"full_name", "acme/widget"}}},
                                             {"sender", {{"login", "octo"}}}});
  http::Response r = a.post("/webhook/github", pr, githubHeaders("pull_request", pr));
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, R"({"accepted":true})");
  ASSERT_TRUE(a.host.waitForRequests(3, 20s)) << a.output();
  auto reqs = a.host.requests();
  EXPECT_EQ(reqs[0].path, "/repos/acme/widget/statuses/" + sha);
  EXPECT_EQ(reqs[0].header("Authorization"), "Bearer tok");
  EXPECT_EQ(reqs[0].body, R"({"context":"brisko/ci","description":"Running checks...","state":"pending","target_url":""})");
  EXPECT_TRUE(contains(reqs[1].body, R"("description":"All checks passed ()")) << reqs[1].body;
  EXPECT_TRUE(contains(reqs[1].body, R"("state":"success")"));
  EXPECT_EQ(reqs[2].path, "/repos/acme/widget/issues/12/comments");
  auto comment = json::parse(reqs[2].body);
  ASSERT_TRUE(comment);
  // The checks are named as in the working folder, never by the temporary worktree.
  EXPECT_TRUE((*comment)["body"].get<std::string>().starts_with("## Brisko CI Results\n\npass **" + a.repo.path() +
                                                                "/build** ("))
      << reqs[2].body;

  // Bitbucket, CircleCI (which posts nothing) and Azure DevOps.
  a.host.clearRequests();
  std::string bb = json::dump(nlohmann::json{
      {"repository", {{"full_name", "acme/widget"}}},
      {"push", {{"changes", {{{"new", {{"name", "main"}, {"target", {{"hash", sha}}}}}}}}}}});
  EXPECT_EQ(a.post("/webhook/bitbucket", bb,
                   {{"X-Event-Key", "repo:push"}, {"X-Hub-Signature", "sha256=" + crypto::hmacSha256Hex("bb", bb)}})
                .status,
            200);
  ASSERT_TRUE(a.host.waitForRequests(2, 20s));
  std::string cc = json::dump(nlohmann::json{{"type", "workflow-completed"},
                                             {"project", {{"slug", "gh/acme/widget"}}},
                                             {"pipeline", {{"vcs", {{"revision", sha}}}}}});
  EXPECT_EQ(a.post("/webhook/circleci", cc, {{"circleci-signature", "t=1,v1=" + crypto::hmacSha256Hex("cc", cc)}}).status,
            200);
  std::string az = json::dump(nlohmann::json{
      {"eventType", "git.push"},
      {"resource",
       {{"repository", {{"id", "r1"}, {"project", {{"name", "Proj"}}}}},
        {"refUpdates", {{{"name", "refs/heads/main"}, {"newObjectId", sha}}}}}}});
  EXPECT_EQ(a.post("/webhook/azure", az, {{"Authorization", http::basicAuth("hook", "az")}}).status, 200);
  ASSERT_TRUE(a.host.waitForRequests(4, 20s)) << a.output();
  for (int i = 0; i < 1500 && a.goRuns() < 8; ++i) std::this_thread::sleep_for(20ms);
  reqs = a.host.requests();
  ASSERT_EQ(reqs.size(), 4u);
  EXPECT_EQ(reqs[0].path, "/2.0/repositories/acme/widget/commit/" + sha + "/statuses/build");
  EXPECT_TRUE(contains(reqs[1].body, R"("state":"SUCCESSFUL")")) << reqs[1].body;
  EXPECT_EQ(reqs[2].path, "/org/Proj/_apis/git/repositories/r1/commits/" + sha + "/statuses");
  EXPECT_TRUE(contains(reqs[3].body, R"("state":"succeeded")")) << reqs[3].body;
  EXPECT_EQ(a.goRuns(), 8u);  // build and test, four events
  out = a.output();
  EXPECT_TRUE(contains(out, "[circleci] PostStatus noop repo=acme/widget sha=" + sha + " state=pending")) << out;
  EXPECT_TRUE(contains(out, "[github] pull_request acme/widget@topic by octo")) << out;
}

TEST(AgentServer, UnsignedBadlySignedAndUnconfiguredRunNothing) {
  Agent a;
  const std::string sha = a.repo.commit("first");
  ASSERT_TRUE(a.start()) << a.output();
  std::string out = a.output();
  // Providers without their secret are not registered, and start-up says what to set.
  EXPECT_TRUE(contains(out, "  ● Bitbucket webhooks off: set BRISKO_BITBUCKET_WEBHOOK_SECRET")) << out;
  EXPECT_TRUE(contains(out, "  ● CircleCI webhooks off: set BRISKO_CIRCLECI_WEBHOOK_SECRET")) << out;
  EXPECT_TRUE(contains(out, "  ● Azure DevOps webhooks off: set BRISKO_AZURE_WEBHOOK_USER and BRISKO_AZURE_WEBHOOK_SECRET"))
      << out;

  const std::string body = githubPush(sha);
  struct Case {
    std::string path;
    http::Headers headers;
    int status;
    std::string answer;
  };
  const std::vector<Case> cases = {
      {"/webhook/github", {{"X-GitHub-Event", "push"}}, 401, "missing webhook signature\n"},
      {"/webhook/github", githubHeaders("push", body, "wrong"), 401, "invalid webhook signature\n"},
      {"/webhook/bitbucket", {{"X-Event-Key", "repo:push"}}, 404, "provider not configured\n"},
      {"/webhook/circleci", {}, 404, "provider not configured\n"},
      {"/webhook/azure", {}, 404, "provider not configured\n"},
      {"/webhook/gitlab", {}, 404, "provider not configured\n"},
      // Signed, but nothing to test: a ping, a deleted branch.
      {"/webhook/github", githubHeaders("ping", body), 200, R"({"accepted":false})"},
  };
  for (const Case& c : cases) {
    http::Response r = a.post(c.path, body, c.headers);
    EXPECT_EQ(r.status, c.status) << c.path;
    EXPECT_EQ(r.body, c.answer) << c.path;
  }
  const std::string deleted = githubPush(std::string(40, '0'));
  EXPECT_EQ(a.post("/webhook/github", deleted, githubHeaders("push", deleted)).body, R"({"accepted":false})");
  // A signed payload whose repository would change the API path.
  std::string evil = json::dump(nlohmann::json{{"after", sha}, {"repository", {{"full_name", "acme/../../user"}}}});
  http::Response r = a.post("/webhook/github", evil, githubHeaders("push", evil));
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.body, "invalid repository or commit in payload\n");

  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(a.host.requestCount(), 0u);
  EXPECT_EQ(a.goRuns(), 0u);
  EXPECT_TRUE(a.healthy());
}

TEST(AgentServer, AzureDotOrEmptyPathPartsAreRefused) {
  Agent a;
  const std::string sha = a.repo.commit("first");
  ASSERT_TRUE(a.start({{"BRISKO_AZURE_WEBHOOK_USER", "hook"},
                       {"BRISKO_AZURE_WEBHOOK_SECRET", "az"},
                       {"BRISKO_AZURE_DEVOPS_ORG", "org"},
                       {"BRISKO_AZURE_DEVOPS_PAT", "pat"}}))
      << a.output();
  // Each would move the status request out of the repository's API path.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"..", "r1"}, {"Proj", ".."}, {".", "r1"}, {"Proj", "."}, {"", "r1"}, {"Proj", ""}};
  for (const auto& [project, id] : cases) {
    std::string az = json::dump(nlohmann::json{
        {"eventType", "git.push"},
        {"resource",
         {{"repository", {{"id", id}, {"project", {{"name", project}}}}},
          {"refUpdates", {{{"name", "refs/heads/main"}, {"newObjectId", sha}}}}}}});
    http::Response r = a.post("/webhook/azure", az, {{"Authorization", http::basicAuth("hook", "az")}});
    EXPECT_EQ(r.status, 400) << project << "/" << id;
    EXPECT_EQ(r.body, "invalid repository or commit in payload\n") << project << "/" << id;
  }
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(a.host.requestCount(), 0u);
  EXPECT_EQ(a.goRuns(), 0u);
}

TEST(AgentServer, AnOlderPassingCommitPassesWhileTheWorkingTreeFails) {
  Agent a;
  const std::string good = a.repo.commit("passing");
  a.repo.write("broken", "x");  // the working tree fails from now on, uncommitted
  ASSERT_TRUE(a.start()) << a.output();
  const std::string body = githubPush(good);
  EXPECT_EQ(a.post("/webhook/github", body, githubHeaders("push", body)).status, 200);
  ASSERT_TRUE(a.host.waitForRequests(2, 20s)) << a.output();
  EXPECT_TRUE(contains(a.host.requests()[1].body, R"("state":"success")")) << a.host.requests()[1].body;

  // A commit the repository does not have and cannot fetch ends in "error".
  a.host.clearRequests();
  const std::string missing = githubPush(std::string(40, 'd'));
  EXPECT_EQ(a.post("/webhook/github", missing, githubHeaders("push", missing)).status, 200);
  ASSERT_TRUE(a.host.waitForRequests(2, 20s)) << a.output();
  EXPECT_EQ(a.host.requests()[1].body,
            R"({"context":"brisko/ci","description":"commit ddddddd not found locally","state":"error","target_url":""})");
  // The worktree went with the run.
  EXPECT_EQ(a.repo.git("worktree", "list", "--porcelain").find("brisko-agent-"), std::string::npos);
}

// A commit in which no check ran was not tested: the host never shows it green.
TEST(AgentServer, NothingTestedIsNeverASuccess) {
  Agent a;
  a.repo.commit("first");
  std::filesystem::remove(a.repo.file("go.mod"));
  a.repo.write("notes.txt", "no project here\n");
  const std::string sha = a.repo.commit("nothing to test");
  ASSERT_TRUE(a.start()) << a.output();
  const std::string body = githubPush(sha);
  EXPECT_EQ(a.post("/webhook/github", body, githubHeaders("push", body)).status, 200);
  ASSERT_TRUE(a.host.waitForRequests(2, 20s)) << a.output();
  auto reqs = a.host.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_TRUE(contains(reqs[1].body, R"("description":"No check ran — nothing was tested ()")) << reqs[1].body;
  EXPECT_TRUE(contains(reqs[1].body, R"("state":"failure")")) << reqs[1].body;
  EXPECT_EQ(a.goRuns(), 0u);
}

// Hosts name commits their own way: Bitbucket's pull requests by an abbreviated hash, some
// senders in upper case. The run and every status use git's full, lower-case id.
TEST(AgentServer, CommitHashesAsHostsSendThem) {
  Agent a;
  const std::string sha = a.repo.commit("passing");
  ASSERT_TRUE(a.start({{"BRISKO_BITBUCKET_WEBHOOK_SECRET", "bb"},
                       {"BRISKO_BITBUCKET_USERNAME", "ann"},
                       {"BRISKO_BITBUCKET_APP_PASSWORD", "pw"}}))
      << a.output();
  const std::string pr = json::dump(nlohmann::json{
      {"repository", {{"full_name", "acme/widget"}}},
      {"actor", {{"display_name", "Ann"}}},
      {"pullrequest",
       {{"id", 7}, {"source", {{"branch", {{"name", "topic"}}}, {"commit", {{"hash", sha.substr(0, 12)}}}}}}}});
  const std::string push = githubPush(upper(sha));
  struct Case {
    std::string name, path, body;
    http::Headers headers;
    std::string statusPath, finalState;
    size_t posts;  // statuses, and the comment of a pull request
  };
  const std::vector<Case> cases = {
      {"bitbucket pull request, 12 characters", "/webhook/bitbucket", pr,
       {{"X-Event-Key", "pullrequest:created"}, {"X-Hub-Signature", "sha256=" + crypto::hmacSha256Hex("bb", pr)}},
       "/2.0/repositories/acme/widget/commit/" + sha + "/statuses/build", R"("state":"SUCCESSFUL")", 3},
      {"github push, upper case", "/webhook/github", push, githubHeaders("push", push),
       "/repos/acme/widget/statuses/" + sha, R"("state":"success")", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    a.host.clearRequests();
    http::Response r = a.post(c.path, c.body, c.headers);
    EXPECT_EQ(r.status, 200) << r.body;
    ASSERT_TRUE(a.host.waitForRequests(c.posts, 20s)) << a.output();
    auto reqs = a.host.requests();
    EXPECT_EQ(reqs[0].path, c.statusPath);
    EXPECT_EQ(reqs[1].path, c.statusPath);
    EXPECT_TRUE(contains(reqs[1].body, c.finalState)) << reqs[1].body;
  }
}

TEST(AgentServer, BadInputGetsAnAnswerOrAClosedConnectionInBoundedTime) {
  Agent a;
  a.repo.commit("first");
  ASSERT_TRUE(a.start({{"BRISKO_AGENT_READ_TIMEOUT", "1s"}})) << a.output();

  {  // Not HTTP at all.
    Conn c(a.port);
    ASSERT_TRUE(c.send("HELLO THERE\r\n\r\n"));
    auto got = c.readToClose(5s);
    ASSERT_TRUE(got);
    EXPECT_TRUE(got->starts_with("HTTP/1.1 400 Bad Request\r\n")) << *got;
  }
  {  // A connection that sends nothing, and one that never finishes its body.
    Conn idle(a.port), slow(a.port);
    ASSERT_TRUE(slow.send("POST /webhook/github HTTP/1.1\r\nHost: x\r\nX-Hub-Signature-256: sha256=00\r\n"
                          "Content-Length: 100000\r\n\r\n{\"a\":"));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(idle.readToClose(30s));
    EXPECT_TRUE(slow.readToClose(30s));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
  }
  {  // An endless chunked body: cut at the size limit with 413.
    Conn c(a.port);
    ASSERT_TRUE(c.send("POST /webhook/github HTTP/1.1\r\nHost: x\r\nX-Hub-Signature-256: sha256=00\r\n"
                       "Transfer-Encoding: chunked\r\n\r\n"));
    std::string chunk = "100000\r\n" + std::string(0x100000, 'x') + "\r\n";
    bool sent = true;
    for (int i = 0; i < 26 && sent; ++i) sent = c.send(chunk);
    auto got = c.readToClose(5s);
    ASSERT_TRUE(got);
    EXPECT_TRUE(got->empty() || got->starts_with("HTTP/1.1 413 ")) << got->substr(0, 100);
  }
  {  // A declared body over 25 MiB is refused before it is read.
    Conn c(a.port);
    ASSERT_TRUE(c.send("POST /webhook/github HTTP/1.1\r\nHost: x\r\nContent-Length: 26214401\r\n\r\n"));
    auto got = c.readToClose(5s);
    ASSERT_TRUE(got);
    EXPECT_TRUE(got->starts_with("HTTP/1.1 413 Payload Too Large\r\n")) << *got;
  }
  // Deep and non-JSON bodies, signed so that they reach the JSON reader.
  for (const std::string& body : {std::string(100000, '['), std::string("\xff\xfe not json"), std::string("")}) {
    http::Response r = a.post("/webhook/github", body, githubHeaders("push", body));
    EXPECT_EQ(r.status, 401) << r.body;
  }
  {  // 1000 connections at once: the agent keeps answering, within the read time-out.
    raiseFileLimit(2048);
    std::vector<std::unique_ptr<Conn>> conns;
    for (int i = 0; i < 1000; ++i) conns.push_back(std::make_unique<Conn>(a.port));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(a.healthy());
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
  }
  EXPECT_TRUE(a.healthy());
  EXPECT_EQ(a.goRuns(), 0u);
  EXPECT_EQ(a.host.requestCount(), 0u);
}

TEST(AgentServer, BurstFromManyClientsLeavesItServing) {
  Agent a;
  const std::string sha = a.repo.commit("first");
  ASSERT_TRUE(a.start()) << a.output();
  const std::string body = githubPush(sha);
  std::atomic<int> answered{0}, accepted{0};
  std::vector<std::thread> clients;
  for (int c = 0; c < 20; ++c) {
    clients.emplace_back([&, c] {
      http::Options o;
      o.timeout = 20s;
      http::Client client(o);
      for (int i = 0; i < 10; ++i) {
        // Half signed (the same event, merged while one waits), half not.
        http::Headers h = (c + i) % 2 ? githubHeaders("push", body) : http::Headers{{"X-GitHub-Event", "push"}};
        auto r = client.post(a.url("/webhook/github"), "application/json", body, h);
        if (!r) continue;
        ++answered;
        if (r->status == 200) ++accepted;
      }
    });
  }
  for (auto& t : clients) t.join();
  EXPECT_EQ(answered.load(), 200);
  EXPECT_EQ(accepted.load(), 100);
  EXPECT_TRUE(a.healthy());
  ASSERT_TRUE(a.host.waitForRequests(2, 20s));
}

// act's JSON log of two jobs: build starts (twice), test starts, build succeeds, test fails.
const std::string kActLog =
    R"({"job":"build","level":"info","msg":"\u2b50 Run Main actions/checkout@v4","time":"2024-01-02T03:04:05Z"})" "\n"
    R"({"job":"build","level":"info","msg":"\u2b50 Run Main make"})" "\n"
    R"({"job":"test","level":"info","msg":"\u2b50 Run Main make test"})" "\n"
    R"({"job":"build","level":"info","msg":"\ud83c\udfc1  Job succeeded"})" "\n"
    R"({"job":"test","level":"info","msg":"\ud83c\udfc1  Job failed"})" "\n";

TEST(AgentServer, WorkflowsRunThroughActWithJobStatuses) {
  Agent a;
  a.repo.write(".github/workflows/ci.yml", "on: push\njobs:\n  build:\n    runs-on: ubuntu-latest\n");
  const std::string sha = a.repo.commit("workflows");
  addFakeAct(a.bin, {.stdoutText = kActLog});
  ASSERT_TRUE(a.start()) << a.output();
  std::string pr = json::dump(nlohmann::json{{"pull_request", {{"number", 5}, {"head", {{"sha", sha}, {"ref", "topic"}}}}},
                                             {"repository", {{"full_name", "acme/widget"}}}});
  EXPECT_EQ(a.post("/webhook/github", pr, githubHeaders("pull_request", pr)).status, 200);
  ASSERT_TRUE(a.host.waitForRequests(7, 20s)) << a.output();
  std::vector<std::string> posts;
  for (const auto& r : a.host.requests()) {
    auto body = json::parse(r.body);
    ASSERT_TRUE(body);
    if (body->contains("body")) {
      posts.push_back("comment " + (*body)["body"].get<std::string>());
    } else {
      std::string desc = (*body)["description"];
      posts.push_back((*body)["context"].get<std::string>() + " " + (*body)["state"].get<std::string>() + " " +
                      desc.substr(0, desc.find(" (")));
    }
  }
  EXPECT_EQ(posts, (std::vector<std::string>{
                       "brisko/ci pending Running checks...",
                       "brisko/actions/build pending Running...",
                       "brisko/actions/test pending Running...",
                       "brisko/actions/build success Job passed",
                       "brisko/actions/test failure Job failed",
                       "brisko/ci success All checks passed",
                       "comment `.github/workflows` ran via Brisko Actions runtime — all jobs passed (2 statuses posted)",
                   }));
  // act ran once, on the event's worktree, as a push with JSON logs; the checks did not run.
  auto calls = actCalls(a.bin);
  ASSERT_EQ(calls.size(), 1u);
  const std::vector<std::string>& args = calls[0].call.args;
  ASSERT_GE(args.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(args.begin(), args.begin() + 4),
            (std::vector<std::string>{"push", "--json", "--container-architecture", "linux/amd64"}));
  EXPECT_NE(calls[0].call.dir, a.repo.path());
  EXPECT_TRUE(contains(calls[0].call.dir, "brisko-agent-")) << calls[0].call.dir;
  EXPECT_FALSE(std::filesystem::exists(calls[0].call.dir));
  EXPECT_EQ(a.goRuns(), 0u);
  EXPECT_TRUE(contains(a.output(), "Job succeeded")) << a.output();  // act's own output passes through

  // A failing act run: "failure" and the exit code in the comment.
  a.host.clearRequests();
  addFakeAct(a.bin, {.stdoutText = kActLog, .exitCode = 2});
  std::string again = json::dump(nlohmann::json{{"pull_request", {{"number", 6}, {"head", {{"sha", sha}}}}},
                                                {"repository", {{"full_name", "acme/widget"}}}});
  EXPECT_EQ(a.post("/webhook/github", again, githubHeaders("pull_request", again)).status, 200);
  ASSERT_TRUE(a.host.waitForRequests(7, 20s)) << a.output();
  auto reqs = a.host.requests();
  EXPECT_TRUE(contains(reqs[5].body, R"("description":"Checks failed ()")) << reqs[5].body;
  EXPECT_TRUE(contains(reqs[6].body, "FAILED (exit 2, 2 job statuses posted)")) << reqs[6].body;
}

TEST(AgentServer, WorkflowsWithoutActFallBackToTheChecks) {
  Agent a;
  a.repo.write(".github/workflows/ci.yml", "on: push\n");
  const std::string sha = a.repo.commit("workflows");
  ASSERT_TRUE(a.start()) << a.output();
  const std::string body = githubPush(sha);
  EXPECT_EQ(a.post("/webhook/github", body, githubHeaders("push", body)).status, 200);
  ASSERT_TRUE(a.host.waitForRequests(2, 20s)) << a.output();
  EXPECT_TRUE(contains(a.host.requests()[1].body, R"("state":"success")"));
  EXPECT_EQ(a.goRuns(), 2u);
  EXPECT_TRUE(contains(a.output(), "[dispatch] workflows detected but act binary missing — falling back to legacy runner"))
      << a.output();
}

TEST(AgentServer, BadFramingOversizedTrailersAndHeadersAreRefusedAndServingGoesOn) {
  Agent a;
  a.repo.commit("first");
  ASSERT_TRUE(a.start()) << a.output();
  const std::string bigTrailer = "0\r\nX: " + std::string(66000, 'a') + "\r\n\r\n";
  const std::string ping = "{}";
  const std::string pingHead = "POST /webhook/github HTTP/1.1\r\nHost: x\r\nX-GitHub-Event: ping\r\n"
                               "X-Hub-Signature-256: sha256=" + crypto::hmacSha256Hex(kSecret, ping) +
                               "\r\nTransfer-Encoding: chunked\r\n\r\n";
  std::string manyFields = "POST /webhook/github HTTP/1.1\r\nHost: x\r\n";
  for (int i = 0; i < 5000; ++i) manyFields += "a: b\r\n";
  manyFields += "Content-Length: 0\r\n\r\n";
  std::string folded = "GET /health HTTP/1.1\r\nHost: x\r\nX: a\r\n";
  for (int i = 0; i < 3000; ++i) folded += " bc\r\n";
  folded += "\r\n";
  // A body framed in a way the agent does not read would otherwise stay on the
  // connection and be read as the next request: here a /health request of its own.
  const auto framed = [&](std::string codings) {
    return "POST /webhook/github HTTP/1.1\r\nHost: x\r\nX-GitHub-Event: ping\r\nX-Hub-Signature-256: sha256=" +
           crypto::hmacSha256Hex(kSecret, ping) + "\r\nTransfer-Encoding: " + codings +
           "\r\n\r\n2\r\n{}\r\n0\r\n\r\nGET /health HTTP/1.1\r\nHost: x\r\n\r\n";
  };
  struct Case {
    std::string name;
    std::string request;
    std::string status;  // the answer's status line
    bool onlyAnswer = false;  // the connection is closed after it
  };
  const std::vector<Case> cases = {
      {"chunked, identity", framed("chunked, identity"), "HTTP/1.1 400 Bad Request", true},
      {"xchunked", framed("xchunked"), "HTTP/1.1 400 Bad Request", true},
      {"identity", framed("identity"), "HTTP/1.1 400 Bad Request", true},
      {"chunked twice", framed("chunked, chunked"), "HTTP/1.1 400 Bad Request", true},
      {"gzip, chunked", framed("gzip, chunked"), "HTTP/1.1 501 Not Implemented", true},
      {"trailer over 64 KiB on a webhook", pingHead + "2\r\n{}\r\n" + bigTrailer,
       "HTTP/1.1 431 Request Header Fields Too Large"},
      // /health never needs its body, so the trailer is never read.
      {"trailer over 64 KiB on /health",
       "POST /health HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n2\r\n{}\r\n" + bigTrailer,
       "HTTP/1.1 200 OK"},
      // A small trailer is dropped and the delivery goes through.
      {"small trailer", pingHead + "2\r\n{}\r\n0\r\nX-Checksum: abc\r\n\r\n", "HTTP/1.1 200 OK"},
      {"5000 header fields", manyFields, "HTTP/1.1 431 Request Header Fields Too Large"},
      {"folded header value over 4 KiB", folded, "HTTP/1.1 431 Request Header Fields Too Large"},
      {"chunk extension over 64 KiB", pingHead + "2;x=" + std::string(70000, 'e') + "\r\n{}\r\n0\r\n\r\n",
       "HTTP/1.1 431 Request Header Fields Too Large"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Conn conn(a.port);
    ASSERT_TRUE(conn.connected());
    conn.send(c.request + "GET /health HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    auto got = conn.readToClose(20s);
    ASSERT_TRUE(got);
    EXPECT_EQ(statusLine(*got), c.status) << got->substr(0, 300);
    if (c.onlyAnswer) {
      EXPECT_EQ(got->find("HTTP/1.1", 1), std::string::npos) << *got;
    }
    ASSERT_TRUE(a.healthy()) << a.output();
  }
  EXPECT_FALSE(contains(a.output(), "[server]")) << a.output();
  EXPECT_EQ(a.host.requestCount(), 0u);
}

TEST(AgentServer, UnauthenticatedBodiesAreRefusedBeforeTheyFillMemory) {
  Agent a;
  a.repo.commit("first");
  raiseFileLimit(1024);
  // Every client comes from 127.0.0.1: lift the per-address cap so the budget is what bounds.
  Env env = {{"BRISKO_AGENT_MAX_PER_PEER", "1000"}};
  // AddressSanitizer holds freed memory back (256 MiB by default) to catch a use after free;
  // with 4 MiB held back, what the bodies leave resident is what the server keeps.
  if (kSanitized) env.emplace_back("ASAN_OPTIONS", "quarantine_size_mb=4");
  ASSERT_TRUE(a.start(env)) << a.output();
  struct Variant {
    std::string name;
    std::string signature;             // header line, or ""
    std::vector<std::string> answers;  // what a client may get
  };
  const std::vector<Variant> variants = {
      {"unsigned", "", {"HTTP/1.1 401 Unauthorized|missing webhook signature\n"}},
      {"wrongly signed", "X-Hub-Signature-256: sha256=00\r\n",
       {"HTTP/1.1 401 Unauthorized|invalid webhook signature\n", "HTTP/1.1 503 Service Unavailable|server busy\n"}},
  };
  // `clients` deliveries of a `body`-byte body at once; the answers, as "<status line>|<body>".
  auto deliver = [&](const Variant& v, int clients, size_t body) {
    std::mutex mu;
    std::vector<std::string> got;
    std::vector<std::thread> threads;
    for (int i = 0; i < clients; ++i) {
      threads.emplace_back([&] {
        Conn c(a.port);
        if (!c.send("POST /webhook/github HTTP/1.1\r\nHost: x\r\nX-GitHub-Event: push\r\n" + v.signature +
                    "Content-Length: " + std::to_string(body) + "\r\n\r\n")) {
          return;
        }
        c.sendBody(body);
        auto answer = c.readToClose(60s).value_or("");
        std::lock_guard lk(mu);
        if (!answer.empty()) got.push_back(statusLine(answer) + "|" + answer.substr(answer.find("\r\n\r\n") + 4));
      });
    }
    for (auto& t : threads) t.join();
    return got;
  };
  // The server's threads, buffers and answers exist before the measure starts, so what it
  // grows by is what the bodies cost, whatever the program and the sanitizer take at start.
  for (const Variant& v : variants) deliver(v, 4, 100'000);
  const pid_t pid = a.proc->pid();
  const long before = residentKiB(pid, "VmRSS");
  ASSERT_GT(before, 0);
  restartPeak(pid);

  constexpr size_t kBody = 25'000'000;
  for (const Variant& v : variants) {
    SCOPED_TRACE(v.name);
    const std::vector<std::string> got = deliver(v, 100, kBody);
    EXPECT_FALSE(got.empty());
    for (const std::string& g : got) {
      EXPECT_NE(std::find(v.answers.begin(), v.answers.end(), g), v.answers.end()) << g;
    }
  }
  // 100 bodies of 25 MB arrive at once (2.3 GiB): held until whole, as without a budget,
  // they grew it by 658 MiB here. The server holds at most its body budget (128 MiB, of
  // which one address gets half), and as much again is allowed for reading them (a whole
  // body joined to check its signature, buffers, the allocator's free lists: 124 MiB in
  // all here); the sanitizer adds its shadow, red zones and allocator (163 MiB here).
  const long grown = residentKiB(pid, "VmHWM") - before;
  const long limitKiB = 2 * 128 * 1024 * (kSanitized ? 3 : 2) / 2;
  EXPECT_LT(grown, limitKiB) << "resident memory grew by " << grown << " KiB from " << before << " KiB";
  EXPECT_TRUE(a.healthy()) << a.output();
}

TEST(AgentServer, IdleConnectionsMakeRoomForDeliveries) {
  raiseFileLimit(1024);
  struct Case {
    std::string name;
    std::string perPeer;
    int idle;
  };
  // All from one address: first its own cap, then the cap on all connections (256).
  for (const Case& c : {Case{"per address", "8", 20}, Case{"all connections", "1000", 300}}) {
    SCOPED_TRACE(c.name);
    Agent a;
    a.repo.commit("first");
    // Time-outs far beyond the probe's wait: only making room lets it in.
    ASSERT_TRUE(a.start({{"BRISKO_AGENT_MAX_PER_PEER", c.perPeer},
                         {"BRISKO_AGENT_HEADER_TIMEOUT", "5m"},
                         {"BRISKO_AGENT_READ_TIMEOUT", "5m"}}))
        << a.output();
    std::vector<std::unique_ptr<Conn>> conns;
    for (int i = 0; i < c.idle; ++i) conns.push_back(std::make_unique<Conn>(a.port));
    EXPECT_TRUE(a.healthy());
    // The oldest idle connections made room (per address once they had had the send
    // grace); the newest is still open.
    EXPECT_TRUE(conns.front()->readToClose(20s));
    EXPECT_FALSE(conns.back()->readToClose(200ms));
  }
}

TEST(AgentServer, HeadersAndBodiesHaveDeadlines) {
  const std::string slowHead = "POST /webhook/github HTTP/1.1\r\nHost: x\r\nX-Hub-Signature-256: sha256=00\r\n"
                               "Content-Length: 100000\r\n\r\n{\"a\":";
  {  // A header that never comes, and a body that stops arriving, each for the header time-out.
    Agent a;
    a.repo.commit("first");
    ASSERT_TRUE(a.start({{"BRISKO_AGENT_HEADER_TIMEOUT", "1s"},
                         {"BRISKO_AGENT_BODY_TIMEOUT", "5m"},
                         {"BRISKO_AGENT_READ_TIMEOUT", "5m"}}))
        << a.output();
    Conn idle(a.port), stalled(a.port);
    ASSERT_TRUE(stalled.send(slowHead));
    auto closed = idle.readToClose(30s);
    ASSERT_TRUE(closed);
    EXPECT_EQ(*closed, "");
    EXPECT_TRUE(stalled.readToClose(30s));
    EXPECT_TRUE(a.healthy());
  }
  {  // A body that keeps arriving, a byte at a time, is cut at the body time-out.
    Agent a;
    a.repo.commit("first");
    ASSERT_TRUE(a.start({{"BRISKO_AGENT_HEADER_TIMEOUT", "5m"},
                         {"BRISKO_AGENT_BODY_TIMEOUT", "1s"},
                         {"BRISKO_AGENT_READ_TIMEOUT", "5m"}}))
        << a.output();
    Conn trickling(a.port);
    ASSERT_TRUE(trickling.send(slowHead));
    std::atomic<bool> done{false};
    std::thread sender([&] {
      while (!done && trickling.send("1")) std::this_thread::sleep_for(100ms);
    });
    EXPECT_TRUE(trickling.readToClose(30s));
    done = true;
    sender.join();
    EXPECT_TRUE(a.healthy());
  }
}

int freePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

TEST(AgentServer, TailscaleServeForwardsToTheLoopbackListener) {
  Agent a;
  a.bin.add("tailscale", FakeSpec{.stdoutText = R"({"Self":{"DNSName":"box.tail1.ts.net.","TailscaleIPs":["100.64.0.7"]}})"});
  const int port = freePort();
  ASSERT_TRUE(a.start({{"BRISKO_AGENT_LISTEN", "0.0.0.0:" + std::to_string(port)}}, {"serve", "--tailscale=serve"}))
      << a.output();
  EXPECT_EQ(a.address, "127.0.0.1:" + std::to_string(port));
  std::string out = a.output();
  EXPECT_TRUE(contains(out, "  ✓ Tailnet: box.tail1.ts.net (100.64.0.7)\n  ✓ Tailscale Serve enabled (private tailnet)\n"))
      << out;
  auto calls = a.bin.calls("tailscale");
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1].args, (std::vector<std::string>{"serve", "--bg", "http://localhost:" + std::to_string(port)}));
  EXPECT_TRUE(a.healthy());
}

TEST(AgentServer, TailscaleModesAndFallback) {
  {  // The last mode wins: off leaves tailscale alone.
    Agent a;
    a.bin.add("tailscale");
    ASSERT_TRUE(a.start({}, {"--tailscale=serve", "--tailscale=off"})) << a.output();
    EXPECT_TRUE(a.bin.calls("tailscale").empty());
  }
  {  // No tailscale: a warning and the direct address.
    Agent a;
    ASSERT_TRUE(a.start({}, {"--tailscale=funnel"})) << a.output();
    EXPECT_TRUE(contains(a.output(),
                         "  ● tailscale binary not found — install from https://tailscale.com/download\n"
                         "  i Falling back to direct binding\n"))
        << a.output();
  }
  {  // Funnel refused: a warning, and serving goes on.
    Agent a;
    a.bin.add("tailscale", FakeSpec{.stdoutText = "funnel is not enabled on your tailnet\n", .exitCode = 1});
    ASSERT_TRUE(a.start({}, {"--tailscale=funnel"})) << a.output();
    EXPECT_TRUE(contains(a.output(), "  ● Tailscale Funnel: tailscale funnel: funnel is not enabled on your tailnet — exit status 1\n"))
        << a.output();
    EXPECT_TRUE(a.healthy());
  }
}

// A stopped agent leaves no worktree: neither its folder nor git's entry of it, whose lock
// would keep it until the next agent starts.
TEST(AgentServer, InterruptDuringARunRemovesItsWorktree) {
  for (int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(strsignal(sig));
    Agent a;
    a.bin.add("go", FakeSpec{.script = "pwd >> " + a.goLog + "\nexec sleep 30", .readStdin = false});
    const std::string sha = a.repo.commit("first");
    ASSERT_TRUE(a.start()) << a.output();
    const std::string body = githubPush(sha);
    EXPECT_EQ(a.post("/webhook/github", body, githubHeaders("push", body)).status, 200);
    for (int i = 0; i < 3000 && a.goRuns() == 0; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_EQ(a.goRuns(), 1u);
    const std::string worktree(trimSpace(quiet(a.goLog)));
    EXPECT_TRUE(std::filesystem::exists(worktree));

    ::kill(a.proc->pid(), sig);
    auto ended = a.proc->wait(10s);
    ASSERT_TRUE(ended.ended);
    EXPECT_TRUE(WIFSIGNALED(ended.status) && WTERMSIG(ended.status) == sig) << ended.status;
    EXPECT_FALSE(std::filesystem::exists(worktree));
    const std::string entries = a.repo.git("worktree", "list", "--porcelain");
    EXPECT_EQ(entries.find("brisko-agent-"), std::string::npos) << entries;
    // The host is not left with a pending status.
    auto reqs = a.host.requests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_TRUE(contains(reqs[1].body, R"("description":"Run interrupted","state":"error")")) << reqs[1].body;
  }
}

TEST(AgentServer, WorktreesOfAKilledAgentGoAtTheNextStart) {
  Agent a;
  const std::string tmp = a.scratch.file("tmp");
  std::filesystem::create_directory(tmp);
  const std::string sleepPid = a.scratch.file("sleep.pid");
  a.bin.add("go", FakeSpec{.script = "pwd >> " + a.goLog + "\necho $$ > " + sleepPid + "\nexec sleep 60",
                           .readStdin = false});
  const std::string sha = a.repo.commit("first");
  ASSERT_TRUE(a.start({{"TMPDIR", tmp}})) << a.output();
  const std::string body = githubPush(sha);
  EXPECT_EQ(a.post("/webhook/github", body, githubHeaders("push", body)).status, 200);
  for (int i = 0; i < 1000 && a.goRuns() == 0; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(a.goRuns(), 1u);
  const std::string left(trimSpace(quiet(a.goLog)));
  ::kill(a.proc->pid(), SIGKILL);
  ASSERT_TRUE(a.proc->wait(10s).ended);
  // The check outlived its agent.
  for (int i = 0; i < 500 && trimSpace(quiet(sleepPid)).empty(); ++i) std::this_thread::sleep_for(10ms);
  const int orphan = std::atoi(quiet(sleepPid).c_str());
  ASSERT_GT(orphan, 0);
  ASSERT_TRUE(std::filesystem::exists("/proc/" + std::to_string(orphan)));
  ASSERT_TRUE(std::filesystem::exists(left));
  ASSERT_TRUE(contains(a.repo.git("worktree", "list", "--porcelain"), "worktree " + left + "\n"));

  // The user's own worktrees, two of them named like the agent's but not made by it.
  const std::vector<std::string> mine = {a.scratch.file("mine"), tmp + "/brisko-agent-mine",
                                         a.scratch.file("brisko-agent-123")};
  for (const std::string& w : mine) a.repo.git("worktree", "add", "--detach", w, sha);

  std::filesystem::remove(a.outFile);  // so that only the new agent's listening line counts
  ASSERT_TRUE(a.start({{"TMPDIR", tmp}})) << a.output();
  EXPECT_FALSE(std::filesystem::exists(left));
  const std::string listed = a.repo.git("worktree", "list", "--porcelain");
  EXPECT_FALSE(contains(listed, left)) << listed;
  for (const std::string& w : mine) {
    EXPECT_TRUE(std::filesystem::exists(w + "/go.mod")) << w;
    EXPECT_TRUE(contains(listed, "worktree " + w + "\n")) << listed;
  }
  std::string out = a.output();
  // What its run left running ended before its worktree went.
  EXPECT_TRUE(processGone(orphan));
  if (!processGone(orphan)) ::kill(orphan, SIGKILL);
  EXPECT_TRUE(contains(out, "[worktree] ended 1 process group(s) left running in " + left + "\n")) << out;
  EXPECT_TRUE(contains(out, "[worktree] removed " + left + ", left by an earlier run\n")) << out;
  EXPECT_EQ(countOf(out, "[worktree]"), 2u) << out;
  EXPECT_TRUE(a.healthy());
}

// Every credential the agent reads, each with a value found nowhere else.
const Env kAllCredentials = {{"BRISKO_GITHUB_WEBHOOK_SECRET", kSecret},
                             {"GITHUB_TOKEN", "ghtok-6b1f"},
                             {"BRISKO_BITBUCKET_WEBHOOK_SECRET", "bbhook-2c7e"},
                             {"BRISKO_BITBUCKET_USERNAME", "bbuser-9d04"},
                             {"BRISKO_BITBUCKET_APP_PASSWORD", "bbpass-51aa"},
                             {"BRISKO_CIRCLECI_WEBHOOK_SECRET", "cchook-7e32"},
                             {"BRISKO_AZURE_WEBHOOK_USER", "azuser-0f9b"},
                             {"BRISKO_AZURE_WEBHOOK_SECRET", "azhook-c481"},
                             {"BRISKO_AZURE_DEVOPS_ORG", "azorg-3e5d"},
                             {"BRISKO_AZURE_DEVOPS_PAT", "azpat-88f1"}};

// What a run saw of the agent's credentials: the names and values found in text.
std::vector<std::string> leakedCredentials(const std::string& text) {
  std::vector<std::string> found;
  for (const auto& [name, value] : kAllCredentials) {
    if (contains(text, name + "=") || contains(text, value)) found.push_back(name);
  }
  return found;
}

TEST(AgentServer, EventRunsNeverSeeTheAgentsCredentials) {
  Agent a;
  // The detected checks: `go` dumps the environment it was given.
  const std::string dump = a.scratch.file("check.env");
  a.bin.add("go", FakeSpec{.script = "pwd >> " + a.goLog + "\n" + toolPath("env") + " >> " + dump,
                           .readStdin = false});
  const std::string plain = a.repo.commit("checks");
  ASSERT_TRUE(a.start(kAllCredentials)) << a.output();
  const std::string body = githubPush(plain);
  EXPECT_EQ(a.post("/webhook/github", body, githubHeaders("push", body)).status, 200);
  ASSERT_TRUE(a.host.waitForRequests(2, 20s)) << a.output();
  // The agent still posts with its token.
  EXPECT_EQ(a.host.requests()[1].header("Authorization"), "Bearer ghtok-6b1f");
  const std::string seen = quiet(dump);
  EXPECT_EQ(a.goRuns(), 2u);
  EXPECT_TRUE(contains(seen, "BRISKO_AGENT_LISTEN=127.0.0.1:0")) << seen;  // the rest is passed on
  EXPECT_EQ(leakedCredentials(seen), std::vector<std::string>{}) << seen;

  // The workflows: act's environment and the secrets it is handed.
  a.host.clearRequests();
  a.repo.write(".github/workflows/ci.yml", "on: push\njobs:\n  build:\n    runs-on: ubuntu-latest\n");
  const std::string workflows = a.repo.commit("workflows");
  addFakeAct(a.bin, {.stdoutText = kActLog});
  const std::string again = githubPush(workflows);
  EXPECT_EQ(a.post("/webhook/github", again, githubHeaders("push", again)).status, 200);
  ASSERT_TRUE(a.host.waitForRequests(6, 20s)) << a.output();  // "brisko/ci" twice, two jobs twice
  auto calls = actCalls(a.bin);
  ASSERT_EQ(calls.size(), 1u);
  std::string actEnv;
  for (const auto& [k, v] : calls[0].call.env) actEnv += k + "=" + v + "\n";
  EXPECT_TRUE(contains(actEnv, "BRISKO_AGENT_LISTEN=127.0.0.1:0")) << actEnv;
  EXPECT_EQ(leakedCredentials(actEnv), std::vector<std::string>{}) << actEnv;
  EXPECT_EQ(leakedCredentials(calls[0].secretFile ? calls[0].secretFile->content : ""), std::vector<std::string>{});
  EXPECT_EQ(leakedCredentials(calls[0].envFile ? calls[0].envFile->content : ""), std::vector<std::string>{});
}

// ---- many connections from one address (as behind a proxy or a tunnel) ----

const std::string kPing = R"({"zen":"Keep it logically awesome."})";

// A signed ping as a client writes it: answered 200 {"accepted":false}.
std::string pingRequest(bool keepAlive) {
  return "POST /webhook/github HTTP/1.1\r\nHost: x\r\nX-GitHub-Event: ping\r\nX-Hub-Signature-256: sha256=" +
         crypto::hmacSha256Hex(kSecret, kPing) + "\r\nContent-Type: application/json\r\nContent-Length: " +
         std::to_string(kPing.size()) + "\r\n" + (keepAlive ? "" : "Connection: close\r\n") + "\r\n" + kPing;
}

// One keep-alive connection that sends requests one after another and reads each answer
// by its length. Like any HTTP client it sends a request once more, on a new connection,
// when a connection it had used before was closed without a byte of the answer (the
// server may close an idle connection just as the next request goes out).
class KeepAliveClient {
 public:
  explicit KeepAliveClient(int port) : port_(port), conn_(std::make_unique<Conn>(port)) {}

  void send(const std::string& request) {
    sent_ = request;
    if (!conn_->send(request)) lost_ = true;
  }
  // The status line of the answer to the last request sent; "" when none came.
  std::string answer() {
    std::string got = lost_ ? "" : read();
    if (got.empty() && used_) {
      conn_ = std::make_unique<Conn>(port_);
      conn_->send(sent_);
      got = read();
    }
    lost_ = false;
    if (got.empty()) return "";
    used_ = true;
    return statusLine(got);
  }

 private:
  // One whole answer; "" when the connection closed or stayed silent for long.
  std::string read() {
    std::string got;
    for (;;) {
      size_t end = got.find("\r\n\r\n");
      if (end != std::string::npos) {
        static const RE2 length("(?i)\r\nContent-Length: ([0-9]+)\r\n");
        size_t want = 0;
        RE2::PartialMatch(re2::StringPiece(got.data(), end + 2), length, &want);
        if (got.size() >= end + 4 + want) return got;
      }
      std::string more = conn_->readSome(60s);
      if (more.empty()) return "";
      got += more;
    }
  }

  int port_;
  std::unique_ptr<Conn> conn_;
  std::string sent_;
  bool used_ = false;
  bool lost_ = false;
};

TEST(AgentServer, ABurstFromOneAddressIsAnsweredWhole) {
  raiseFileLimit(1024);
  Agent a;
  a.repo.commit("first");
  // A client may take its time between connecting and sending; none takes a minute here.
  ASSERT_TRUE(a.start({{"BRISKO_AGENT_SEND_GRACE", "1m"}})) << a.output();
  {  // 128 deliveries, each on a connection of its own: all connected, then all sent, then
     // the answers read.
    std::vector<std::unique_ptr<Conn>> conns;
    for (int i = 0; i < 128; ++i) conns.push_back(std::make_unique<Conn>(a.port));
    for (auto& c : conns) EXPECT_TRUE(c->connected() && c->send(pingRequest(false)));
    int answered = 0;
    for (auto& c : conns) {
      auto got = c->readToClose(60s);
      if (got && statusLine(*got) == "HTTP/1.1 200 OK" && got->ends_with(R"({"accepted":false})")) ++answered;
    }
    EXPECT_EQ(answered, 128);
  }
  // Nothing was closed to make room: every request had arrived.
  EXPECT_FALSE(contains(a.output(), "[server]")) << a.output();

  {  // 64 keep-alive clients, three requests each, every round sent before it is read.
    std::vector<std::unique_ptr<KeepAliveClient>> clients;
    int answered = 0;
    for (int round = 0; round < 3; ++round) {
      for (int i = 0; i < 64; ++i) {
        if (round == 0) clients.push_back(std::make_unique<KeepAliveClient>(a.port));
        clients[static_cast<size_t>(i)]->send(pingRequest(true));
      }
      for (auto& c : clients) answered += c->answer() == "HTTP/1.1 200 OK";
    }
    EXPECT_EQ(answered, 64 * 3);
  }
  EXPECT_TRUE(a.healthy());
}

TEST(AgentServer, BodiesHoldOnlyTheBudgetOfWhatArrived) {
  raiseFileLimit(1024);
  {  // Announced lengths that fill the whole 128 MiB budget, with a few bytes sent of each.
    Agent a;
    a.repo.commit("first");
    // Time-outs far beyond the test: only what the held bodies hold can matter.
    ASSERT_TRUE(a.start({{"BRISKO_AGENT_HEADER_TIMEOUT", "5m"},
                         {"BRISKO_AGENT_BODY_TIMEOUT", "5m"},
                         {"BRISKO_AGENT_READ_TIMEOUT", "5m"}}))
        << a.output();
    constexpr size_t kMost = size_t{25} << 20;
    std::vector<size_t> lengths(5, kMost);
    lengths.push_back((size_t{128} << 20) - 5 * kMost);
    std::vector<std::unique_ptr<Conn>> held;
    for (size_t length : lengths) {
      held.push_back(std::make_unique<Conn>(a.port));
      ASSERT_TRUE(held.back()->send(fakeSignedHead(length) + "{\"ref\":\"refs/heads/main\",\"after\":\""));
    }
    ASSERT_TRUE(a.healthy());
    for (int i = 0; i < 5; ++i) {
      http::Response r = a.post("/webhook/github", kPing, githubHeaders("ping", kPing));
      EXPECT_EQ(r.status, 200) << r.body;
      EXPECT_EQ(r.body, R"({"accepted":false})");
    }
    // Room was not made by closing them.
    for (auto& h : held) EXPECT_FALSE(h->readToClose(100ms));
  }
  {  // One address holds at most half the budget: a body past it is refused, and a delivery
     // still fits beside it.
    Agent a;
    a.repo.commit("first");
    ASSERT_TRUE(a.start({{"BRISKO_AGENT_BODY_BUDGET", "1048576"}})) << a.output();
    constexpr size_t kBody = 600 * 1024;
    Conn big(a.port);
    ASSERT_TRUE(big.send(fakeSignedHead(kBody)));
    big.sendBody(kBody);
    auto got = big.readToClose(30s);
    ASSERT_TRUE(got);
    EXPECT_EQ(statusLine(*got), "HTTP/1.1 503 Service Unavailable") << got->substr(0, 200);
    EXPECT_TRUE(got->ends_with("server busy\n")) << *got;
    http::Response r = a.post("/webhook/github", kPing, githubHeaders("ping", kPing));
    EXPECT_EQ(r.status, 200) << r.body;
  }
}

TEST(AgentServer, SlowBodiesFromTheDeliveryAddressGiveWay) {
  raiseFileLimit(1024);
  Agent a;
  const std::string sha = a.repo.commit("first");
  // No time-out may free a place during the test.
  ASSERT_TRUE(a.start({{"BRISKO_AGENT_HEADER_TIMEOUT", "5m"},
                       {"BRISKO_AGENT_BODY_TIMEOUT", "5m"},
                       {"BRISKO_AGENT_READ_TIMEOUT", "5m"}}))
      << a.output();
  // As many bodies as one address may send at once, each a byte at a time.
  std::vector<std::unique_ptr<Conn>> slow;
  for (int i = 0; i < 32; ++i) {
    slow.push_back(std::make_unique<Conn>(a.port));
    ASSERT_TRUE(slow.back()->send(fakeSignedHead(1000) + "{"));
  }
  std::vector<std::unique_ptr<Conn>> slowMore;
  std::atomic<bool> done{false};
  std::thread trickle([&] {
    while (!done) {
      for (auto& c : slow) c->send(" ");
      std::this_thread::sleep_for(200ms);
    }
  });
  struct Stop {
    std::atomic<bool>& done;
    std::thread& t;
    ~Stop() {
      done = true;
      t.join();
    }
  } stop{done, trickle};
  std::vector<int> statuses;
  for (int i = 0; i < 8; ++i) {
    const std::string body = i % 2 ? kPing : githubPush(sha);
    statuses.push_back(a.post("/webhook/github", body, githubHeaders(i % 2 ? "ping" : "push", body)).status);
  }
  EXPECT_EQ(statuses, std::vector<int>(8, 200));
  ASSERT_TRUE(a.host.waitForRequests(2, 20s)) << a.output();

  // Four more: over the cap for longer than the send grace, the slowest give way until it
  // holds again (some may have while deliveries came in), each close logged once.
  for (int i = 0; i < 4; ++i) {
    slowMore.push_back(std::make_unique<Conn>(a.port));
    ASSERT_TRUE(slowMore.back()->send(fakeSignedHead(1000) + "{"));
  }
  const std::string gaveWay = "[server] closed a connection from 127.0.0.1 still sending its request (";
  for (int i = 0; i < 3000 && countOf(a.output(), gaveWay) < 4; ++i) std::this_thread::sleep_for(10ms);
  const std::string out = a.output();
  const size_t logged = countOf(out, gaveWay);
  EXPECT_GE(logged, 4u) << out;
  EXPECT_EQ(countOf(out, "): over 32 connections from that address are sending\n"), logged) << out;
  size_t closed = 0;
  for (auto* group : {&slow, &slowMore}) {
    for (auto& c : *group) closed += c->readToClose(50ms).has_value();
  }
  EXPECT_EQ(closed, logged);
  EXPECT_TRUE(a.healthy());
}

// ---- what an event's code can reach of the agent ----

// Makes a tree owned by an ordinary user, for an agent that runs as one.
TEST(AgentServer, EventCodeCannotReadTheAgentThroughProc) {
  Agent a;
  // The detected checks walk up from themselves through their parents and copy each one's
  // environment.
  const std::string seen = a.scratch.file("parents");
  std::filesystem::create_directory(seen);
  a.bin.add("go", FakeSpec{.script = "pwd >> " + a.goLog + "\np=$$\nwhile [ \"$p\" -gt 1 ]; do\n"
                                     "  echo \"$p\" >> " + seen + "/order\n"
                                     "  cat /proc/$p/environ > " + seen + "/$p.env 2>/dev/null\n"
                                     "  p=$(sed 's/.*) [A-Za-z] \\([0-9]*\\) .*/\\1/' /proc/$p/stat)\n"
                                     "done",
                           .readStdin = false});
  const std::string sha = a.repo.commit("checks");
  // Root reads every process's environment, so the agent runs as an ordinary user, as
  // the README asks; a test run by one keeps its own.
  std::optional<uid_t> user;
  if (::geteuid() == 0) {
    user = 65534;
    for (const std::string& dir : {a.repo.path(), a.scratch.path(), a.bin.dir()}) chownTree(dir, *user);
  }
  Env env = a.baseEnv();
  for (auto& kv : kAllCredentials) env.push_back(kv);
  ASSERT_TRUE(a.launch(env, {}, user)) << a.output();
  const std::string body = githubPush(sha);
  EXPECT_EQ(a.post("/webhook/github", body, githubHeaders("push", body)).status, 200);
  ASSERT_TRUE(a.host.waitForRequests(2, 20s)) << a.output();
  EXPECT_TRUE(contains(a.host.requests()[1].body, R"("state":"success")")) << a.host.requests()[1].body;

  // The walk went up through the agent; of the agent and what it started, only the check
  // itself could be read, without a credential.
  const auto order = fileLines(seen + "/order");
  const std::string agent = std::to_string(a.proc->pid());
  auto upTo = std::find(order.begin(), order.end(), agent);
  ASSERT_NE(upTo, order.end()) << readFile(seen + "/order");
  for (auto it = order.begin(); it != upTo + 1; ++it) {
    const std::string env = quiet(seen + "/" + *it + ".env");
    EXPECT_EQ(leakedCredentials(env), std::vector<std::string>{}) << "process " << *it;
    if (it == order.begin()) {
      EXPECT_TRUE(contains(env, "BRISKO_AGENT_LISTEN=127.0.0.1:0")) << env;
    }
  }
  EXPECT_EQ(quiet(seen + "/" + agent + ".env"), "");
}

// ---- two agents on one repository ----

TEST(AgentServer, ASecondAgentLeavesTheFirstOnesRunAlone) {
  Agent a;
  const std::string release = a.scratch.file("release");
  // `go test` waits for the test to let it go, then fails when the commit is broken.
  a.bin.add("go", FakeSpec{.script = "pwd >> " + a.goLog + "\nif [ \"$1\" = test ]; then\n"
                                     "  while [ ! -f " + release + " ]; do sleep 0.05; done\n"
                                     "  if [ -f broken ]; then echo 'FAIL broken'; exit 1; fi\nfi",
                           .readStdin = false});
  a.repo.write("broken", "x");
  const std::string sha = a.repo.commit("failing");
  ASSERT_TRUE(a.start()) << a.output();
  const std::string body = githubPush(sha);
  EXPECT_EQ(a.post("/webhook/github", body, githubHeaders("push", body)).status, 200);
  for (int i = 0; i < 3000 && a.goRuns() < 2; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(a.goRuns(), 2u) << a.output();  // build passed, test is waiting

  // The second agent is up once it has cleaned up after agents that are gone.
  const std::string secondOut = a.scratch.file("second.out");
  Launched second(a.spec(a.baseEnv(), {}, secondOut));
  for (int i = 0; i < 1000 && !contains(quiet(secondOut), "Webhook server listening"); ++i) {
    std::this_thread::sleep_for(10ms);
  }
  const std::string said = stripAnsi(quiet(secondOut));
  ASSERT_TRUE(contains(said, "Webhook server listening")) << said;
  EXPECT_FALSE(contains(said, "[worktree]")) << said;

  writeFile(a.scratch.path(), "release", "");
  ASSERT_TRUE(a.host.waitForRequests(2, 20s)) << a.output();
  auto reqs = a.host.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_TRUE(contains(reqs[1].body, R"("description":"Checks failed ()")) << reqs[1].body;
  EXPECT_TRUE(contains(reqs[1].body, R"("state":"failure")")) << reqs[1].body;
}

}  // namespace
}  // namespace brisko::testkit
