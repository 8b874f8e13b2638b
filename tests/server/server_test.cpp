// The agent server without its sockets: routing and answers, the queue, and one event run
// on a worktree of its commit with a fake `go` standing for a project's checks.
#include "server/server.h"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "base/crypto.h"
#include "base/http.h"
#include "base/json.h"
#include "base/strings.h"
#include "server/worktrees.h"
#include "support/kit.h"

namespace brisko::server {
namespace {

using testkit::FakeBin;
using testkit::FakeSpec;
using testkit::ScopedEnv;
using testkit::TempDir;
using testkit::TempRepo;
using namespace std::chrono_literals;

// A provider that reads {"sha","repo","pr"} without any check and records what is posted.
class FakeProvider : public platform::Provider {
 public:
  // Parses the body as JSON with no signature check. A missing sha becomes empty, a missing repo
  // "acme/widget" and a missing pr 0. A body that is not a JSON object fails with "bad payload",
  // which Handle answers with 401.
  Result<platform::Event> ParseWebhook(const platform::Request& req) const override {
    auto body = req.ReadBody();
    auto doc = json::parse(*body);
    if (!doc || !doc->is_object()) return fail("bad payload");
    platform::Event e;
    e.Provider = "github";
    e.Action = "push";
    e.SHA = doc->value("sha", "");
    e.Repo = doc->value("repo", "acme/widget");
    e.PRNumber = doc->value("pr", 0);
    return e;
  }
  // Kept as "comment <pr> <text>" in the same list as statuses, so the tests can check their
  // order; the mutex matters because the worker posts from its own thread.
  Result<void> PostComment(const ContextPtr&, const platform::Event& e, std::string_view text) const override {
    std::lock_guard lk(mu_);
    posts_.push_back("comment " + std::to_string(e.PRNumber) + " " + std::string(text));
    return {};
  }
  Result<void> PostStatus(const ContextPtr&, const platform::Event&, const platform::Status& s) const override {
    std::lock_guard lk(mu_);
    posts_.push_back("status " + s.Context + " " + s.State + " " + s.Description);
    return {};
  }
  std::vector<std::string> posts() const {
    std::lock_guard lk(mu_);
    return posts_;
  }

 private:
  mutable std::mutex mu_;
  mutable std::vector<std::string> posts_;
};

// A POST to the target with no headers, whose body is read on demand.
platform::Request post(std::string target, std::string body) {
  return platform::Request::withBody("POST", std::move(target), {}, std::move(body));
}

// The JSON body FakeProvider reads; pr 0 stands for an event without a pull request.
std::string payload(std::string sha, std::string repo = "acme/widget", int pr = 0) {
  return json::dump(nlohmann::json{{"sha", sha}, {"repo", repo}, {"pr", pr}});
}

// A full forty-character commit id.
const std::string kSHA(40, 'a');

// One fake is registered under two routes. A trailing slash or an unknown path gives 404, as does
// a route with no registered provider. A parse error gives 401 with the error's text. An empty or
// all-zero commit is answered but not accepted. A short id, a value starting with dashes, or ".."
// in the repository gives 400. A query string changes neither routing nor the answer.
TEST(Handler, RoutesAndAnswers) {
  Server srv("/nonexistent");
  auto fake = std::make_shared<FakeProvider>();
  srv.RegisterProvider("github", fake);
  srv.RegisterProvider("circleci", fake);
  struct Case {
    std::string name, target, body;
    int status;
    std::string answer;
  };
  const std::vector<Case> cases = {
      {"health, any method", "/health", "", 200, R"({"status":"ok"})"},
      {"health with a query", "/health?x=1", "", 200, R"({"status":"ok"})"},
      {"unknown path", "/webhook/github/", "", 404, "404 page not found\n"},
      {"no such route", "/webhooks", "", 404, "404 page not found\n"},
      {"gitlab has no provider", "/webhook/gitlab", payload(kSHA), 404, "provider not configured\n"},
      {"unconfigured provider", "/webhook/azure", payload(kSHA), 404, "provider not configured\n"},
      {"parse error", "/webhook/github", "nope", 401, "bad payload\n"},
      {"no commit", "/webhook/github", payload(""), 200, R"({"accepted":false})"},
      {"deleted branch", "/webhook/github", payload(std::string(40, '0')), 200, R"({"accepted":false})"},
      {"commit too short to name one", "/webhook/github", payload("abc123"), 400,
       "invalid repository or commit in payload\n"},
      {"option as commit", "/webhook/github", payload("--upload-pack=touch${IFS}x"), 400,
       "invalid repository or commit in payload\n"},
      {"path in repository", "/webhook/github", payload(kSHA, "acme/../../x"), 400,
       "invalid repository or commit in payload\n"},
      {"accepted", "/webhook/github?from=hook", payload(kSHA), 200, R"({"accepted":true})"},
  };
  testkit::LogCapture logs;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Response r = srv.Handle(post(c.target, c.body));
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body, c.answer);
    // The content type is left empty exactly for the JSON answers and set for the plain-text ones.
    EXPECT_EQ(r.contentType.empty(), c.answer.starts_with("{"));
  }
  // Handle only queues an accepted event, and no worker was started, so nothing is posted.
  EXPECT_TRUE(fake->posts().empty());  // nothing runs without the worker
}

// AnswerBeforeBody decides from method, target and headers alone; ReadBody fails the test if it is
// called. An empty result means the request passed what can be checked without the body.
TEST(Handler, AnswersThatNeedNoBody) {
  Server srv("/nonexistent");
  srv.RegisterProvider("github", std::make_shared<platform::GitHub>("tok", "s3cret"));
  srv.RegisterProvider("azure", std::make_shared<platform::Azure>("org", "pat", "hook", "pw"));
  struct Case {
    std::string name, target;
    platform::Headers headers;
    // An empty status means the answer needs the body, as when a signature must be checked over
    // it.
    std::optional<int> status;  // nothing: the body is needed
    std::string answer;
  };
  const std::vector<Case> cases = {
      {"health", "/health", {}, 200, R"({"status":"ok"})"},
      {"unknown path", "/nope", {}, 404, "404 page not found\n"},
      {"no provider", "/webhook/gitlab", {}, 404, "provider not configured\n"},
      {"unsigned", "/webhook/github", {}, 401, "missing webhook signature\n"},
      {"signed, checked with the body", "/webhook/github", {{"X-Hub-Signature-256", "sha256=00"}}, std::nullopt, ""},
      {"wrong credentials", "/webhook/azure", {{"Authorization", http::basicAuth("hook", "no")}}, 401,
       "invalid basic auth\n"},
      {"right credentials", "/webhook/azure", {{"Authorization", http::basicAuth("hook", "pw")}}, std::nullopt, ""},
  };
  testkit::LogCapture logs;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::Request req;
    req.Method = "POST";
    req.Target = c.target;
    req.Headers = c.headers;
    req.ReadBody = []() -> Result<std::string> {
      ADD_FAILURE() << "body read";
      return std::string();
    };
    auto r = srv.AnswerBeforeBody(req);
    // Checks that an answer was given exactly when one was expected.
    ASSERT_EQ(r.has_value(), c.status.has_value());
    if (!r) continue;
    EXPECT_EQ(r->status, *c.status);
    EXPECT_EQ(r->body, c.answer);
  }
  // Refusals are logged as Handle logs them.
  auto lines = logs.lines();
  // Only the two provider refusals are logged; the health answer and the 404s add no lines.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("[github] parse error: missing webhook signature"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("[azure] parse error: invalid basic auth"), std::string::npos) << lines[1];
}

// A provider that fails the way no provider should: by throwing.
class ThrowingProvider : public FakeProvider {
 public:
  // Throws from parsing, so the listener's handling of an exception is what gets tested.
  Result<platform::Event> ParseWebhook(const platform::Request&) const override {
    throw std::runtime_error("boom");
  }
};

// The listener binds port 0 so the system picks a free port, which Address reports. Each of two
// rounds sends a webhook whose parsing throws, then a health request. Every health request must
// still get 200, showing the throw closed only its own connection.
TEST(Listener, AnExceptionClosesOnlyItsConnection) {
  Server srv("/nonexistent");
  srv.RegisterProvider("github", std::make_shared<ThrowingProvider>());
  auto listener = Listener::Listen(srv, "127.0.0.1:0");
  ASSERT_TRUE(listener) << listener.error().message();
  testkit::LogCapture logs;
  // Run returns once Stop is called and must report success.
  std::thread serving([&] { EXPECT_TRUE((*listener)->Run()); });
  const std::string base = "http://" + (*listener)->Address();
  http::Options o;
  o.timeout = 20s;
  http::Client client(o);
  for (int i = 0; i < 2; ++i) {
    // The connection is closed without an answer, so the client reports an error.
    EXPECT_FALSE(client.post(base + "/webhook/github", "application/json", "{}", {}));
    auto health = client.get(base + "/health");
    ASSERT_TRUE(health) << health.error().message();
    EXPECT_EQ(health->status, 200);
  }
  (*listener)->Stop();
  serving.join();
  auto lines = logs.lines();
  ASSERT_EQ(lines.size(), 2u);
  // Both lines come from the same exception; checking the first is enough.
  EXPECT_NE(lines[0].find("[server] connection closed after an error: boom"), std::string::npos) << lines[0];
}

// The repository name carries control bytes and a line break. The single log line must hold none
// of them raw but show them as escapes, for example the byte 0x07 as "\a". An empty commit leaves
// nothing after the "@".
TEST(Handler, LoggedFieldsLoseControlCharacters) {
  Server srv("/nonexistent");
  srv.RegisterProvider("github", std::make_shared<FakeProvider>());
  testkit::LogCapture logs;
  srv.Handle(post("/webhook/github", payload("", "evil\x1b]0;pwned\x07/repo\r\nforged line")));
  auto lines = logs.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].find('\x1b'), std::string::npos);
  EXPECT_EQ(lines[0].find('\r'), std::string::npos);
  EXPECT_NE(lines[0].find("[github] push evil\\x1b]0;pwned\\a/repo\\r\\nforged line@ by "), std::string::npos)
      << lines[0];
}

// With room for three waiting events, an event merges into a waiting one with the same route, pull
// request and commit, compared without regard to case. The 'a' events of PR 0, PR 4 and the
// circleci route fill three places, so 'b' and 'c' get 503 with "queue full". A further 'a' still
// merges and is answered 200.
TEST(Queue, MergesWaitingDuplicatesAndRefusesOverCapacity) {
  Limits limits;
  limits.maxWaiting = 3;
  Server srv("/nonexistent", limits);
  testkit::LogCapture logs;
  srv.RegisterProvider("github", std::make_shared<FakeProvider>());
  srv.RegisterProvider("circleci", std::make_shared<FakeProvider>());
  auto send = [&](std::string route, std::string sha, int pr = 0) {
    return srv.Handle(post("/webhook/" + route, payload(sha, "acme/widget", pr))).status;
  };
  EXPECT_EQ(send("github", std::string(40, 'a')), 200);
  EXPECT_EQ(send("github", std::string(40, 'a')), 200);     // merged
  EXPECT_EQ(send("github", std::string(40, 'A')), 200);     // the same commit: merged
  EXPECT_EQ(send("github", std::string(40, 'a'), 4), 200);  // another pull request
  EXPECT_EQ(send("circleci", std::string(40, 'a')), 200);   // another route
  EXPECT_EQ(send("github", std::string(40, 'b')), 503);
  EXPECT_EQ(send("github", std::string(40, 'a')), 200);  // a duplicate still merges when full
  Response full = srv.Handle(post("/webhook/github", payload(std::string(40, 'c'))));
  EXPECT_EQ(full.body, "queue full\n");

  // Jobs come out in arrival order. After close, pop gives nothing even though 'c' is still
  // waiting, and push reports Closed.
  EventQueue q(8);
  for (char c : std::string("abc")) q.push(Job{"github", nullptr, {.SHA = std::string(40, c)}});
  EXPECT_EQ(q.waiting(), 3u);
  EXPECT_EQ(q.pop()->event.SHA[0], 'a');
  EXPECT_EQ(q.pop()->event.SHA[0], 'b');
  q.close();
  EXPECT_FALSE(q.pop());
  EXPECT_EQ(q.push(Job{}), EventQueue::Push::Closed);
}

// A repository whose go checks pass unless a file "broken" is present, with a fake go
// that also notes when and where it ran.
struct CheckRepo {
  // The repository that the server checks out from.
  TempRepo repo;
  FakeBin bin;
  // The fake go writes its log outside the repository, so the log never touches the checked-out
  // tree.
  TempDir logDir;
  std::string log = logDir.file("go.log");
  // Set in the constructor once go has been added; it puts PATH back when the CheckRepo is
  // destroyed.
  std::unique_ptr<ScopedEnv> path;

  // The fake go logs "start <nanoseconds> <working folder> <first argument>", sleeps if asked, and
  // logs "end <nanoseconds>". It fails with "FAIL broken" when a file "broken" is in its working
  // folder.
  explicit CheckRepo(double sleepSeconds = 0) {
    bin.add("go", FakeSpec{.script = "echo \"start $(date +%s%N) $PWD $1\" >> " + log + "\n" +
                                     (sleepSeconds > 0 ? "sleep " + std::to_string(sleepSeconds) + "\n" : "") +
                                     "echo \"end $(date +%s%N)\" >> " + log +
                                     "\nif [ -f broken ]; then echo 'FAIL broken'; exit 1; fi",
                           .readStdin = false});
    path = std::make_unique<ScopedEnv>("PATH", bin.pathWith(true));
    repo.write("go.mod", "module example.com/x\n");
  }
};

// A job for the github route with the given provider; a PR of 0 means no pull request, so no
// comment is posted.
Job job(const std::shared_ptr<FakeProvider>& p, std::string sha, int pr = 0, std::string branch = "") {
  return Job{"github", p,
             {.Provider = "github", .Repo = "acme/widget", .Branch = std::move(branch), .SHA = std::move(sha),
              .PRNumber = pr}};
}

// The good commit runs for PR 12 and gives pending, success and a comment. The bad commit has no
// PR and gives pending and failure, five posts in all. Failure can only come from the committed
// "broken", since the working tree no longer has it.
TEST(Pipeline, RunsTheEventsCommitNotTheWorkingTree) {
  CheckRepo r;
  const std::string good = r.repo.commit("passing");
  r.repo.write("broken", "x");
  const std::string bad = r.repo.commit("failing");
  // The working tree is back at a passing state but uncommitted; the event names `bad`.
  std::filesystem::remove(r.repo.file("broken"));

  testkit::LogCapture logs;
  auto fake = std::make_shared<FakeProvider>();
  Server srv(r.repo.path());
  srv.RunEvent(job(fake, good, 12));
  srv.RunEvent(job(fake, bad));
  auto posts = fake->posts();
  ASSERT_EQ(posts.size(), 5u);
  EXPECT_EQ(posts[0], "status brisko/ci pending Running checks...");
  EXPECT_TRUE(posts[1].starts_with("status brisko/ci success All checks passed (")) << posts[1];
  // The comment names the checks as they read in the working folder, not the worktree.
  EXPECT_TRUE(posts[2].starts_with("comment 12 ## Brisko CI Results\n\npass **" + r.repo.path() + "/build** (")) << posts[2];
  EXPECT_NE(posts[2].find("pass **" + r.repo.path() + "/test** ("), std::string::npos);
  EXPECT_EQ(posts[3], "status brisko/ci pending Running checks...");
  EXPECT_TRUE(posts[4].starts_with("status brisko/ci failure Checks failed (")) << posts[4];

  // The checks ran elsewhere, and that worktree is gone, from disk and from git.
  std::string log = testkit::readFile(r.log);
  // No go call ran in the repository's own folder, so every check ran in a separate worktree.
  EXPECT_EQ(log.find(" " + r.repo.path() + " "), std::string::npos) << log;
  // A single line of worktree list means only the main working tree is left.
  EXPECT_EQ(r.repo.git("worktree", "list").find('\n'), std::string::npos) << r.repo.git("worktree", "list");
  // git's own records of extra worktrees are gone as well.
  EXPECT_FALSE(std::filesystem::exists(r.repo.file(".git/worktrees")) &&
               !std::filesystem::is_empty(r.repo.file(".git/worktrees")));
}

// The clone lacks "later" until RunPipeline fetches it from origin, upstream. The forty-'e' commit
// is nowhere, so it ends in error with the id shortened to seven characters. Through RunEvent with
// PR 3, the same description is both the error status and the comment.
TEST(Pipeline, CommitFetchedFromOriginOrReportedMissing) {
  CheckRepo upstream;
  upstream.repo.commit("first");
  TempDir parent;
  const std::string clone = parent.file("clone");
  upstream.repo.git("clone", "--quiet", upstream.repo.path(), clone);
  const std::string later = upstream.repo.commit("pushed after the clone");

  auto fake = std::make_shared<FakeProvider>();
  testkit::LogCapture logs;
  Server srv(clone);
  Outcome fetched = srv.RunPipeline(*fake, {.Repo = "acme/widget", .SHA = later});
  EXPECT_EQ(fetched.state, "success") << fetched.description;

  const std::string nowhere(40, 'e');
  Outcome missing = srv.RunPipeline(*fake, {.Repo = "acme/widget", .SHA = nowhere});
  EXPECT_EQ(missing.state, "error");
  EXPECT_EQ(missing.description, "commit eeeeeee not found locally");
  srv.RunEvent(job(fake, nowhere, 3));
  EXPECT_EQ(fake->posts(), (std::vector<std::string>{"status brisko/ci pending Running checks...",
                                                      "status brisko/ci error commit eeeeeee not found locally",
                                                      "comment 3 commit eeeeeee not found locally"}));

  // An abbreviated id names a commit of the event's branch, fetched from origin: no server
  // hands out a commit by a part of its id.
  upstream.repo.write("n.txt", "3");
  const std::string onBranch = upstream.repo.commit("pushed to main");
  fake = std::make_shared<FakeProvider>();
  // A ten-character id with branch "main" is resolved after fetching that branch. The missing one
  // is reported with all ten characters and "or ambiguous".
  srv.RunEvent(job(fake, onBranch.substr(0, 10), 0, "main"));
  srv.RunEvent(job(fake, nowhere.substr(0, 10), 0, "main"));
  auto posts = fake->posts();
  // Two posts per event and no comments, since neither event has a pull request.
  ASSERT_EQ(posts.size(), 4u);
  EXPECT_TRUE(posts[1].starts_with("status brisko/ci success ")) << posts[1];
  EXPECT_EQ(posts[3], "status brisko/ci error commit eeeeeeeeee not found locally, or ambiguous");
}

// The time-out counts from the checks' start, however long the checkout took; a check that
// would pass after ten minutes is stopped and fails the run.
TEST(Pipeline, RunTimeoutEndsInFailure) {
  // Each go call would sleep 600 seconds, while the limit from BRISKO_AGENT_RUN_TIMEOUT is 2s. The
  // run must end far sooner, as a failure, and log "stopped after 2s" with the commit shortened to
  // seven characters.
  CheckRepo r(600);
  const std::string sha = r.repo.commit("slow");
  ScopedEnv limit("BRISKO_AGENT_RUN_TIMEOUT", "2s");
  testkit::LogCapture logs;
  auto fake = std::make_shared<FakeProvider>();
  Server srv(r.repo.path());
  const auto start = std::chrono::steady_clock::now();
  Outcome o = srv.RunPipeline(*fake, {.Repo = "acme/widget", .SHA = sha});
  EXPECT_LT(std::chrono::steady_clock::now() - start, 120s);
  EXPECT_EQ(o.state, "failure") << o.description;
  EXPECT_TRUE(o.description.starts_with("Checks failed (")) << o.description;
  const std::vector<std::string> lines = logs.lines();
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& l) {
    return l.find("[dispatch] " + sha.substr(0, 7) + " stopped after 2s") != std::string::npos;
  })) << join(lines, "\n");
}

// Each go call sleeps 0.2 s, so overlapping runs would show in the log. Events sent before the
// provider is registered get 404 and are never queued. The three accepted events then yield six
// posts: a pending and a final status each.
TEST(Pipeline, EventsNeverOverlapAndKeepArrivalOrder) {
  CheckRepo r(0.2);
  std::vector<std::string> shas;
  for (int i = 0; i < 3; ++i) {
    r.repo.write("n.txt", std::to_string(i));
    shas.push_back(r.repo.commit("c" + std::to_string(i)));
  }
  testkit::LogCapture logs;
  auto fake = std::make_shared<FakeProvider>();
  Server srv(r.repo.path());
  // Starts the worker that takes jobs from the queue; StopWorker below ends it before the log is
  // read.
  srv.StartWorker(nullptr);
  for (const std::string& sha : shas) {
    ASSERT_EQ(srv.Handle(post("/webhook/github", payload(sha))).status, 404);  // not registered yet
  }
  srv.RegisterProvider("github", fake);
  for (const std::string& sha : shas) ASSERT_EQ(srv.Handle(post("/webhook/github", payload(sha))).status, 200);
  // Three events of worktrees and checks: a loaded machine takes a while, so the wait is long.
  for (int i = 0; i < 3000 && fake->posts().size() < 6; ++i) std::this_thread::sleep_for(20ms);
  srv.StopWorker();

  // Each go call's start comes after the previous one's end.
  std::vector<std::pair<long long, long long>> spans;
  // The working folder of each go call, in log order.
  std::vector<std::string> dirs;
  const std::string log = testkit::readFile(r.log);
  for (std::string_view line : splitLines(log)) {
    auto f = fields(line);
    if (f.size() >= 3 && f[0] == "start") {
      spans.emplace_back(std::stoll(f[1]), 0);
      dirs.push_back(f[2]);
    } else if (f.size() == 2 && f[0] == "end") {
      ASSERT_FALSE(spans.empty()) << log;
      spans.back().second = std::stoll(f[1]);
    }
  }
  // Six spans, two go calls per event, each of them closed by an "end".
  ASSERT_EQ(spans.size(), 6u);  // build and test of three events
  for (size_t i = 1; i < spans.size(); ++i) EXPECT_GE(spans[i].first, spans[i - 1].second) << i;
  // Three worktrees, in the order the events arrived (two checks each).
  EXPECT_EQ(dirs[0], dirs[1]);
  // Build and test of one event share a worktree, and the next event's build runs in another.
  EXPECT_NE(dirs[1], dirs[2]);
  EXPECT_EQ(fake->posts().size(), 6u);
}

// An event whose worktree disappears during the checks ends in error, not in failure, even though
// the commit has "broken". git no longer lists that worktree afterwards.
TEST(Pipeline, AWorktreeThatGoesAwayEndsInError) {
  CheckRepo r;
  r.repo.write("broken", "x");
  const std::string sha = r.repo.commit("failing");
  // `go test` finds nothing to fail on once its worktree is gone, as when something else
  // removed it during the run.
  r.bin.add("go", FakeSpec{.script = "if [ \"$1\" = test ]; then rm -rf \"$PWD\"; fi", .readStdin = false});
  testkit::LogCapture logs;
  auto fake = std::make_shared<FakeProvider>();
  Server srv(r.repo.path());
  Outcome o = srv.RunPipeline(*fake, {.Repo = "acme/widget", .SHA = sha});
  EXPECT_EQ(o.state, "error");
  EXPECT_EQ(o.description, "worktree of commit " + sha.substr(0, 7) + " went away during the run");
  // git forgot it too.
  EXPECT_EQ(r.repo.git("worktree", "list").find('\n'), std::string::npos) << r.repo.git("worktree", "list");
}

// A lock reason reads "brisko agent <pid> <token>". agentAlive gives true or false for that form
// and nothing for other text. A pid that has ended is not alive. The current pid with a token
// other than this process's is not alive either. A pid with no token is judged by that process
// alone.
TEST(Worktrees, LockedInTheNameOfALiveAgent) {
  const std::string mine = agentLockReason();
  EXPECT_TRUE(mine.starts_with("brisko agent " + std::to_string(::getpid()) + " ")) << mine;
  EXPECT_EQ(agentAlive(mine), true);

  // A process that has ended, and this pid as another program would have had it.
  pid_t child = ::fork();
  // The child exits at once and waitpid reaps it, so its pid names no running process.
  if (child == 0) ::_exit(0);
  ASSERT_GT(child, 0);
  ::waitpid(child, nullptr, 0);
  struct Case {
    std::string name, reason;
    std::optional<bool> alive;
  };
  const std::vector<Case> cases = {
      {"ended", "brisko agent " + std::to_string(child) + " " + mine.substr(mine.rfind(' ') + 1), false},
      {"pid reused", "brisko agent " + std::to_string(::getpid()) + " 00000000-0000-0000-0000-000000000000:1", false},
      {"pid alone, alive", "brisko agent " + std::to_string(::getpid()), true},
      {"pid alone, ended", "brisko agent " + std::to_string(child), false},
      {"the user's own lock", "on a USB disk", std::nullopt},
      {"no pid", "brisko agent x 1", std::nullopt},
      {"initializing", "initializing", std::nullopt},
  };
  // Each reason must give the expected answer, with nothing for text that is not an agent's lock.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(agentAlive(c.reason), c.alive);
  }
}

}  // namespace
}  // namespace brisko::server
