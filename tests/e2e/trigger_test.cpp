// brisko trigger against a loopback GitHub that records what it is sent.
#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "support/fake_http.h"
#include "support/kit.h"

namespace brisko::testkit {
namespace {

const char* kRepoPath = "/repos/acme/my.app";

// GitHub as the trigger command sees it. A dispatch creates a run that the run listing
// shows only from the second listing after the dispatch; the listing starts with an older
// dispatched run, and a push run newer than each dispatched one follows it: the lookup
// must pass over both.
class FakeGitHub {
 public:
  struct Step {
    std::string status;
    std::string conclusion;
  };

  FakeGitHub() {
    server.on("GET", std::string(kRepoPath) + "/actions/workflows", [this](const RecordedRequest&) {
      return FakeResponse{200, workflowsBody, {}, "application/json"};
    });
    server.on("*", std::string(kRepoPath) + "/actions/workflows/*", [this](const RecordedRequest& r) {
      std::lock_guard lk(mu);
      const std::string prefix = std::string(kRepoPath) + "/actions/workflows/";
      const std::string name = r.path.substr(prefix.size(), r.path.find('/', prefix.size()) - prefix.size());
      if (!known.contains(name)) return FakeResponse{404, R"({"message":"Not Found"})", {}, "application/json"};
      if (r.method == "POST" && r.path.ends_with("/dispatches")) {
        int k = static_cast<int>(created.size()) + 1;
        created.push_back({1000 + 10 * k, 40 + k, listings + 2});
        return FakeResponse{204, ""};
      }
      if (r.method == "GET" && r.path.ends_with("/runs")) {
        ++listings;
        std::string runs = run(10, 1, "completed", "workflow_dispatch");
        for (const auto& c : created) {
          // A push lands just after each dispatch: its run is the newest one listed.
          if (listings >= c.visibleFrom) {
            runs += "," + run(c.id, c.number, "queued", "workflow_dispatch") + "," + run(c.id + 1, 99, "queued", "push");
          }
        }
        if (emptyRuns) runs.clear();
        return FakeResponse{200, R"({"total_count":9,"workflow_runs":[)" + runs + "]}", {}, "application/json"};
      }
      return FakeResponse{404, R"({"message":"Not Found"})", {}, "application/json"};
    });
    server.on("GET", std::string(kRepoPath) + "/actions/runs/*", [this](const RecordedRequest& r) {
      std::lock_guard lk(mu);
      long long id = std::stoll(r.path.substr(r.path.rfind('/') + 1));
      auto it = steps.find(id);
      if (it == steps.end()) return FakeResponse{404, "{\"message\":\"Not Found\"}\n", {}, "application/json"};
      size_t& at = polls[id];
      const Step& s = it->second[std::min(at, it->second.size() - 1)];
      ++at;
      return FakeResponse{200, run(id, 7, s.status, "workflow_dispatch", s.conclusion), {}, "application/json"};
    });
  }

  static std::string run(long long id, int number, const std::string& status, const std::string& event,
                         const std::string& conclusion = "") {
    std::string c = conclusion.empty() ? "null" : "\"" + conclusion + "\"";
    return "{\"id\":" + std::to_string(id) + ",\"run_number\":" + std::to_string(number) +
           ",\"html_url\":\"https://github.com/acme/my.app/actions/runs/" + std::to_string(id) + "\",\"status\":\"" +
           status + "\",\"conclusion\":" + c + ",\"event\":\"" + event + "\"}";
  }

  // The bodies of the dispatches, in order.
  std::vector<std::string> dispatches() const {
    std::vector<std::string> out;
    for (const auto& r : server.requests()) {
      if (r.method == "POST") out.push_back(r.body);
    }
    return out;
  }

  const std::set<std::string> known = {"ci.yml", "deploy.yml", "161335", "my%20flow.yml"};
  std::mutex mu;
  struct Created {
    long long id;
    int number;
    int visibleFrom;
  };
  std::vector<Created> created;
  int listings = 0;
  bool emptyRuns = false;
  std::map<long long, std::vector<Step>> steps;
  std::map<long long, size_t> polls;
  std::string workflowsBody =
      R"({"total_count":2,"workflows":[{"id":161335,"name":"CI","path":".github/workflows/ci.yml","state":"active"},)"
      R"({"id":2,"name":"Deploy \u001b[31mprod","path":".github/workflows/deploy.yml","state":"disabled_manually"}]})";
  // Last, so it stops serving before the state its handlers read goes away.
  FakeHttpServer server;
};

class Trigger : public ::testing::Test {
 protected:
  void SetUp() override {
    repo.commit("first");
    repo.git("remote", "add", "origin", "git@github.com:acme/my.app.git");
  }

  RunResult trigger(std::vector<std::string> args, Env extra = {}) {
    args.insert(args.begin(), "trigger");
    Env env = {{"BRISKO_GITHUB_API_URL", github.server.url()},
                                                            {"GITHUB_TOKEN", "env-token"},
                                                            {"BRISKO_TRIGGER_LOOKUP_WAIT", "10ms"},
                                                            {"BRISKO_TRIGGER_POLL_INTERVAL", "10ms"}};
    env.insert(env.end(), extra.begin(), extra.end());
    return runBrisko({.args = args, .dir = repo.path(), .env = env, .path = bin.pathWith(), .home = home.path()});
  }

  TempRepo repo;
  TempDir home;
  FakeBin bin;
  FakeGitHub github;
};

TEST_F(Trigger, FansOutAndReportsTheRunEachDispatchStarted) {
  RunResult r = trigger({"ci.yml", "--input", "env=dev,staging,prod"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  const std::string base = "https://github.com/acme/my.app/actions/runs/";
  EXPECT_EQ(stripAnsi(r.out), headerText("Trigger: ci.yml → acme/my.app@main") +
                                  "  i Dispatch 1/3: map[env:dev]\n"
                                  "  ✓ Run #41: " + base + "1010\n"
                                  "  i Dispatch 2/3: map[env:staging]\n"
                                  "  ✓ Run #42: " + base + "1020\n"
                                  "  i Dispatch 3/3: map[env:prod]\n"
                                  "  ✓ Run #43: " + base + "1030\n");
  EXPECT_EQ(github.dispatches(),
            (std::vector<std::string>{R"({"inputs":{"env":"dev"},"ref":"main"})",
                                      R"({"inputs":{"env":"staging"},"ref":"main"})",
                                      R"({"inputs":{"env":"prod"},"ref":"main"})"}));
  for (const auto& req : github.server.requests()) {
    SCOPED_TRACE(req.method + " " + req.path);
    EXPECT_EQ(req.header("Authorization"), "Bearer env-token");
    EXPECT_EQ(req.header("Accept"), "application/vnd.github+json");
    EXPECT_EQ(req.header("X-GitHub-Api-Version"), "2022-11-28");
    if (req.method == "POST") {
      EXPECT_EQ(req.path, "/repos/acme/my.app/actions/workflows/ci.yml/dispatches");
      EXPECT_EQ(req.header("Content-Type"), "application/json");
    } else {
      EXPECT_EQ(req.path, "/repos/acme/my.app/actions/workflows/ci.yml/runs");
      EXPECT_EQ(req.query, "event=workflow_dispatch&per_page=20");
    }
  }
}

TEST_F(Trigger, InputsFromFlagsAndFile) {
  repo.write("inputs.json",
             R"({"count":3,"ratio":0.5,"n":123456,"big":1000000,"huge":123456789,"tiny":0.00001,"on":true,)"
             R"("none":null,"list":[1,"a"],"obj":{"b":2,"a":"x"},"env":"from-file","regions":"eu, us"})");
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::set<std::string> bodies;  // the dispatches, in any order
  };
  const Case cases[] = {
      {"no inputs", {"ci.yml"}, {R"({"ref":"main"})"}},
      {"empty value", {"ci.yml", "--input", "env="}, {R"({"inputs":{"env":""},"ref":"main"})"}},
      {"trimmed",
       {"ci.yml", "--input", "  env  =  dev , staging  "},
       {R"({"inputs":{"env":"dev"},"ref":"main"})", R"({"inputs":{"env":"staging"},"ref":"main"})"}},
      {"later replaces earlier", {"ci.yml", "--input", "a=1", "-input=a=2"}, {R"({"inputs":{"a":"2"},"ref":"main"})"}},
      {"two by three",
       {"ci.yml", "--ref", "dev", "--input", "os=linux,mac", "--input", "v=1,2,3"},
       {R"({"inputs":{"os":"linux","v":"1"},"ref":"dev"})", R"({"inputs":{"os":"linux","v":"2"},"ref":"dev"})",
        R"({"inputs":{"os":"linux","v":"3"},"ref":"dev"})", R"({"inputs":{"os":"mac","v":"1"},"ref":"dev"})",
        R"({"inputs":{"os":"mac","v":"2"},"ref":"dev"})", R"({"inputs":{"os":"mac","v":"3"},"ref":"dev"})"}},
      {"file, flags win, commas fan out",
       {"ci.yml", "--input-file", "inputs.json", "--input", "env=flag"},
       {R"({"inputs":{"big":"1e+06","count":"3","env":"flag","huge":"1.23456789e+08","list":"[1 a]","n":"123456",)"
        R"("none":"\u003cnil\u003e","obj":"map[a:x b:2]","on":"true","ratio":"0.5","regions":"eu","tiny":"1e-05"},)"
        R"("ref":"main"})",
        R"({"inputs":{"big":"1e+06","count":"3","env":"flag","huge":"1.23456789e+08","list":"[1 a]","n":"123456",)"
        R"("none":"\u003cnil\u003e","obj":"map[a:x b:2]","on":"true","ratio":"0.5","regions":"us","tiny":"1e-05"},)"
        R"("ref":"main"})"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    github.server.clearRequests();
    RunResult r = trigger(c.args);
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    auto got = github.dispatches();
    EXPECT_EQ(got.size(), c.bodies.size());
    EXPECT_EQ(std::set<std::string>(got.begin(), got.end()), c.bodies);
  }
}

TEST_F(Trigger, WhereTheWorkflowNameStands) {
  struct Case {
    std::vector<std::string> args;
    std::string path;  // of the dispatch
    std::string ref;
  };
  const Case cases[] = {
      {{"ci.yml", "--workflow", "deploy.yml"}, "/actions/workflows/deploy.yml/dispatches", "main"},
      {{"--ref", "dev", "ci.yml"}, "/actions/workflows/ci.yml/dispatches", "dev"},
      {{"--workflow=161335", "--ref=v2"}, "/actions/workflows/161335/dispatches", "v2"},
      {{"my flow.yml"}, "/actions/workflows/my%20flow.yml/dispatches", "main"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    github.server.clearRequests();
    RunResult r = trigger(c.args);
    EXPECT_EQ(r.exitCode, 0) << r.out;
    std::vector<RecordedRequest> posts;
    for (const auto& req : github.server.requests()) {
      if (req.method == "POST") posts.push_back(req);
    }
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].path, kRepoPath + c.path);
    EXPECT_EQ(posts[0].body, R"({"ref":")" + c.ref + R"("})");
  }
}

TEST_F(Trigger, ArgumentErrorsComeBeforeAnyRequest) {
  repo.write("list.json", "[1,2]");
  repo.write("deep.json", std::string(100000, '{'));
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  const Case cases[] = {
      {{"--ref", "dev"}, "workflow required (positional or --workflow)"},
      {{"ci.yml", "--input", "env"}, "invalid --input \"env\", expected KEY=VAL"},
      {{"ci.yml", "--bogus"}, "flag provided but not defined: -bogus"},
      {{"ci.yml", "--ref"}, "flag needs an argument: -ref"},
      {{"ci.yml", "-help"}, "flag: help requested"},
      {{".."}, "invalid workflow name \"..\""},
      {{"--workflow", "."}, "invalid workflow name \".\""},
      {{"ci.yml", "--input-file", "missing.json"}, "read input file: open missing.json: no such file or directory"},
      {{"ci.yml", "--input-file", "list.json"}, "parse input file: expected a JSON object, found an array"},
      {{"ci.yml", "--input-file", "deep.json"},
       "parse input file: invalid character '{' exceeded max depth at offset 10000"},
      {{"watch"}, "watch requires a run ID"},
      {{"watch", "abc"}, "run ID must be numeric: strconv.ParseInt: parsing \"abc\": invalid syntax"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    RunResult r = trigger(c.args);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(stripAnsi(r.out), "  ✗ " + c.error + "\n");
  }
  EXPECT_EQ(github.server.requestCount(), 0u);

  // The flag set's own messages go to standard error with its list.
  RunResult r = trigger({"ci.yml", "-help"});
  EXPECT_EQ(r.err,
            "Usage of trigger:\n"
            "  -input value\n"
            "    \tKEY=VAL workflow input (repeatable)\n"
            "  -input-file string\n"
            "    \tJSON file with inputs\n"
            "  -ref string\n"
            "    \tgit ref to dispatch against (default \"main\")\n"
            "  -watch\n"
            "    \tstream run status after dispatch\n"
            "  -workflow string\n"
            "    \tworkflow filename or numeric ID\n");
}

TEST_F(Trigger, HelpWordsAnywhereAndNoArguments) {
  const std::string help =
      "brisko trigger — Fire a GitHub workflow_dispatch event via the REST API.\n\n"
      "Usage:  brisko trigger <workflow.yml|list|watch> [flags]\n\n"
      "Flags:\n"
      "  --ref                  git ref to dispatch against (default: main)\n"
      "  --input K=V            workflow input (repeatable; K=a,b,c fans out)\n"
      "  --input-file           path to a JSON file with inputs\n"
      "  --watch                stream run status after dispatch\n"
      "  --workflow             workflow filename or ID (alt to positional)\n\n"
      "Examples:\n"
      "  brisko trigger ci.yml --ref main --input env=staging\n"
      "  brisko trigger deploy.yml --ref release/v2 --input-file inputs.json\n"
      "  brisko trigger ci.yml --input env=dev,staging,prod  # fan-out\n"
      "  brisko trigger list\n"
      "  brisko trigger watch 12345678\n\n";
  for (std::vector<std::string> args : {std::vector<std::string>{"ci.yml", "--ref", "help"}, {"list", "-H"}, {"--HELP"}}) {
    RunResult r = trigger(args);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(stripAnsi(r.out), help);
  }
  RunResult r = trigger({});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(stripAnsi(r.out), help + "  ✗ workflow file or subcommand required\n");
  EXPECT_EQ(github.server.requestCount(), 0u);
}

TEST_F(Trigger, ListsWorkflows) {
  for (const char* word : {"list", "ls"}) {
    RunResult r = trigger({word, "ignored"});
    ASSERT_EQ(r.exitCode, 0) << r.out;
    // A name from a repository file cannot colour the terminal.
    EXPECT_EQ(stripAnsi(r.out), headerText("Workflows: acme/my.app") +
                                    "  ID      NAME                 PATH                          STATE            \n"
                                    "  ──────  ───────────────────  ────────────────────────────  ─────────────────\n"
                                    "  161335  CI                   .github/workflows/ci.yml      active           \n"
                                    "  2       Deploy \\x1b[31mprod  .github/workflows/deploy.yml  disabled_manually\n");
  }
  github.workflowsBody = "<html><body>Unicorn!</body></html>";
  RunResult r = trigger({"list"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(errorTail(r), "  ✗ list workflows: invalid character '<' at offset 0\n");
}

TEST_F(Trigger, WatchPrintsEachStatusOnceAndEndsWithTheConclusion) {
  github.steps[555] = {{"queued", ""}, {"queued", ""}, {"in_progress", ""}, {"in_progress", ""}, {"completed", "success"}};
  github.steps[556] = {{"in_progress", ""}, {"completed", "failure"}};
  RunResult r = trigger({"watch", "555", "extra"});
  ASSERT_EQ(r.exitCode, 0) << r.out;
  EXPECT_EQ(stripAnsi(r.out), headerText("Watching run 555") +
                                  "  i status: queued\n"
                                  "  i status: in_progress\n"
                                  "  i status: completed\n"
                                  "  ✓ Run #7 succeeded: https://github.com/acme/my.app/actions/runs/555\n");
  EXPECT_EQ(github.polls[555], 5u);

  r = trigger({"watch", "556"});
  EXPECT_EQ(r.exitCode, 1);
  std::string plain = stripAnsi(r.out);
  EXPECT_EQ(plain.substr(plain.find("  i status")),
            "  i status: in_progress\n  i status: completed\n"
            "  ✗ run #7 failure: https://github.com/acme/my.app/actions/runs/556\n");

  r = trigger({"watch", "404"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(errorTail(r), "  ✗ github 404: {\"message\":\"Not Found\"}\n");
}

TEST_F(Trigger, DispatchThenWatchTheRunItStarted) {
  github.steps[1010] = {{"queued", ""}, {"completed", "success"}};
  github.steps[1020] = {{"completed", "cancelled"}};
  RunResult r = trigger({"ci.yml", "--watch", "--input", "env=a,b,c"});
  EXPECT_EQ(r.exitCode, 1);
  const std::string base = "https://github.com/acme/my.app/actions/runs/";
  EXPECT_EQ(stripAnsi(r.out), headerText("Trigger: ci.yml → acme/my.app@main") +
                                  "  i Dispatch 1/3: map[env:a]\n"
                                  "  ✓ Run #41: " + base + "1010\n"
                                  "  i status: queued\n"
                                  "  i status: completed\n"
                                  "  ✓ Run #7 succeeded: " + base + "1010\n"
                                  "  i Dispatch 2/3: map[env:b]\n"
                                  "  ✓ Run #42: " + base + "1020\n"
                                  "  i status: completed\n"
                                  "  ✗ run #7 cancelled: " + base + "1020\n");
  EXPECT_EQ(github.dispatches().size(), 2u);  // the third is never sent
}

TEST_F(Trigger, RunThatNeverShowsIsAWarningNotAFailure) {
  github.emptyRuns = true;
  RunResult r = trigger({"ci.yml"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(stripAnsi(r.out), headerText("Trigger: ci.yml → acme/my.app@main") +
                                  "  ● dispatched but run lookup failed: no runs found for workflow ci.yml\n");
  size_t listings = 0;
  for (const auto& req : github.server.requests()) listings += req.method == "GET";
  EXPECT_EQ(listings, 6u);  // one before the dispatch, five after
}

TEST_F(Trigger, FailedDispatchStopsTheFanOut) {
  RunResult r = trigger({"nope.yml", "--input", "env=a,b"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(stripAnsi(r.out), headerText("Trigger: nope.yml → acme/my.app@main") +
                                  "  i Dispatch 1/2: map[env:a]\n"
                                  "  ● could not list earlier runs: github 404: {\"message\":\"Not Found\"}\n"
                                  "  ✗ dispatch: github 404: {\"message\":\"Not Found\"}\n");
}

TEST_F(Trigger, TokenComesFromTheEnvironmentThenGhThenTheCredentialsFile) {
  struct Case {
    std::string name;
    std::string envToken;
    bool gh;  // a logged-in gh on PATH
    std::string credentials;  // "" = no file
    std::string want;         // the token GitHub receives, or the error
  };
  const std::string noToken =
      "no GitHub token found (set GITHUB_TOKEN, run `gh auth login`, or save ~/.config/brisko/credentials.json)";
  const Case cases[] = {
      {"environment, trimmed", "  env-token \n", true, R"({"github_token":"file-token"})", "Bearer env-token"},
      {"blank environment asks gh", "   ", true, R"({"github_token":"file-token"})", "Bearer gh-token"},
      {"then the file", "", false, R"({"github_token":"file-token","other":1})", "Bearer file-token"},
      {"empty member", "", false, R"({"github_token":""})", noToken},
      {"not JSON", "", false, "github_token=file-token", noToken},
      {"no source", "", false, "", noToken},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeBin tools;
    if (c.gh) tools.add("gh", {.stdoutText = "gh-token\n"});
    TempDir userHome;
    if (!c.credentials.empty()) userHome.write(".config/brisko/credentials.json", c.credentials);
    github.server.clearRequests();
    RunResult r = runBrisko({.args = {"trigger", "list"},
                             .dir = repo.path(),
                             .env = {{"BRISKO_GITHUB_API_URL", github.server.url()}, {"GITHUB_TOKEN", c.envToken}},
                             .path = tools.pathWith(),
                             .home = userHome.path()});
    if (c.want.starts_with("Bearer ")) {
      EXPECT_EQ(r.exitCode, 0) << r.out;
      ASSERT_EQ(github.server.requestCount(), 1u);
      EXPECT_EQ(github.server.requests()[0].header("Authorization"), c.want);
    } else {
      EXPECT_EQ(r.exitCode, 1);
      EXPECT_EQ(stripAnsi(r.out), "  ✗ " + c.want + "\n");
      EXPECT_EQ(github.server.requestCount(), 0u);
    }
  }
}

TEST_F(Trigger, RepositoryFromTheOriginRemote) {
  struct Case {
    std::string remote;  // "" = no origin
    std::string want;    // the repository path requested, or the error
  };
  const Case cases[] = {
      {"git@github.com:acme/my.app.git", kRepoPath},
      {"https://github.com/acme/my.app", kRepoPath},
      {"https://github.com/acme/my.app/", kRepoPath},
      {"ssh://git@github.com/acme/my.app.git", kRepoPath},
      {"https://gitlab.com/acme/my.app.git", "could not parse GitHub remote: https://gitlab.com/acme/my.app.git\n"},
      {"https://oauth2:glpat-SECRET@gitlab.com/acme/my.app.git",
       "could not parse GitHub remote: https://gitlab.com/acme/my.app.git\n"},
      // Another host whose path names GitHub gets neither a request nor the token.
      {"https://evil.example/github.com/o/r.git",
       "could not parse GitHub remote: https://evil.example/github.com/o/r.git\n"},
      {"git@evil.example:github.com/o/r.git", "could not parse GitHub remote: git@evil.example:github.com/o/r.git\n"},
      // A name that would climb out of the repository's API path.
      {"https://github.com/o/..", "could not parse GitHub remote: https://github.com/o/..\n"},
      {"https://github.com/../r.git", "could not parse GitHub remote: https://github.com/../r.git\n"},
      {"", "git remote get-url origin: exit status 2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.remote);
    repo.git("remote", "remove", "origin");
    if (!c.remote.empty()) repo.git("remote", "add", "origin", c.remote);
    github.server.clearRequests();
    RunResult r = trigger({"list"});
    if (c.want.starts_with("/")) {
      EXPECT_EQ(r.exitCode, 0) << r.out;
      ASSERT_EQ(github.server.requestCount(), 1u);
      EXPECT_EQ(github.server.requests()[0].path, c.want + "/actions/workflows");
    } else {
      EXPECT_EQ(r.exitCode, 1);
      EXPECT_EQ(stripAnsi(r.out), "  ✗ " + c.want + "\n");
    }
  }
  repo.git("remote", "add", "origin", "git@github.com:acme/my.app.git");
}

TEST_F(Trigger, TokenStaysWithTheApiOriginAndWaitsAreBounded) {
  FakeHttpServer elsewhere;
  github.server.redirect("GET", std::string(kRepoPath) + "/actions/workflows", 302, elsewhere.url() + "/steal");
  RunResult r = trigger({"list"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(errorTail(r), "  ✗ list workflows: redirect to another host refused\n");
  EXPECT_EQ(elsewhere.requestCount(), 0u);

  github.server.hang("POST", "*");
  r = trigger({"ci.yml"}, {{"BRISKO_TRIGGER_TIMEOUT", "300ms"}});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(errorTail(r), "  ✗ dispatch: request timed out after 300ms\n");
}

}  // namespace
}  // namespace brisko::testkit
