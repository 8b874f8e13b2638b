// The run report: the artifact scan and the report as the fake vendor API receives it.
#include "account/run_report.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "account/userconfig.h"
#include "base/json.h"
#include "support/fake_http.h"
#include "support/kit.h"

namespace brisko::account {
namespace {

using testkit::FakeHttpServer;
using testkit::TempDir;
using testkit::TempRepo;
using namespace std::chrono_literals;

using ::brisko::testkit::ScopedEnv;

using ::brisko::testkit::ScopedChdir;

// A passing run whose durations give the strings the body test expects. 1500ms is shown as "1.5s"
// and 250123456ns as "250.123456ms". The total of 1234567891ns is reported as 1234 duration_ms,
// cut down rather than rounded.
reportedRun passingRun() {
  reportedRun run;
  run.Passed = true;
  run.Elapsed = 1234567891ns;
  run.Results = {
      {"/w/app/build", true, 1500ms},
      {"/w/app/test", true, 250123456ns},
  };
  return run;
}

// The report's view of a run of detected projects keeps each check's name, verdict and time.
TEST(RunReportBody, ViewOfADetectedRun) {
  // reportedRunOf is called with run and result types declared here, so it reads their members by
  // these names. Output has no counterpart among the reported fields checked below.
  struct Result {
    std::string Check;
    bool Passed;
    std::string Output;
    std::chrono::nanoseconds Duration;
  };
  struct Run {
    std::vector<Result> Results;
    bool Passed;
    std::chrono::nanoseconds Elapsed;
  };
  const Run run{{{"a/build", true, "ok", 2ms}, {"a/test", false, "boom", 3s}}, false, 4s};
  const reportedRun got = reportedRunOf(run);
  EXPECT_FALSE(got.Passed);
  EXPECT_EQ(got.Elapsed, 4s);
  ASSERT_EQ(got.Results.size(), 2u);
  EXPECT_EQ(got.Results[1].Check, "a/test");
  EXPECT_FALSE(got.Results[1].Passed);
  EXPECT_EQ(got.Results[1].Duration, 3s);
}

TEST(RunReportArtifacts, Scan) {
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> files;  // path, content
    std::vector<std::string> emptyDirs;
    std::vector<artifactEntry> want;
  };
  const std::string ten = "0123456789";
  // Expected entries follow a fixed table order, not filesystem order: build, .next,
  // target/release, coverage. Sizes add up file bytes across nested folders, so .next is 5+1=6.
  // target/debug is not an artifact folder. Folders holding nothing or only empty files are left
  // out.
  const std::vector<Case> cases = {
      {"nothing built", {{"src/main.go", "package main"}}, {}, {}},
      {"ten bytes in dist", {{"dist/app.js", ten}}, {}, {{"dist", 10, "bundle"}}},
      {"empty folders and empty files count for nothing", {{"build/empty.txt", ""}}, {"out", "coverage/lcov"}, {}},
      {"nested files, table order",
       {{"coverage/lcov.info", "123"},
        {"target/release/app", std::string(2048, 'x')},
        {"target/debug/app", "not a release"},
        {".next/cache/a/b.json", "12345"},
        {".next/server.js", "1"},
        {"build/index.html", "<html>"}},
       {},
       {{"build", 6, "bundle"},
        {".next", 6, "bundle"},
        {"target/release", 2048, "binary"},
        {"coverage", 3, "coverage"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    for (const auto& [path, content] : c.files) dir.write(path, content);
    // Empty folders are made with mkdir -p because the cases otherwise only write files; the path
    // is single-quoted for the shell.
    for (const auto& d : c.emptyDirs) ASSERT_EQ(std::system(("mkdir -p '" + dir.file(d) + "'").c_str()), 0);
    EXPECT_EQ(scanArtifacts(dir.path()), c.want);
  }
}

TEST(RunReportArtifacts, SizesNeverFollowLinks) {
  TempDir outside;
  const std::string big = outside.write("big.bin", std::string(100000, 'x'));
  TempDir dir;
  dir.write("dist/a.js", "abc");
  ASSERT_EQ(::symlink(big.c_str(), dir.file("dist/link.bin").c_str()), 0);
  ASSERT_EQ(::symlink(outside.path().c_str(), dir.file("dist/linked-dir").c_str()), 0);
  // Each link counts with its own size: the length of the path it holds.
  const auto want = static_cast<std::int64_t>(3 + big.size() + outside.path().size());
  // This is 3 bytes for a.js plus each link's own path length, so the 100000-byte file behind
  // link.bin adds nothing.
  EXPECT_EQ(dirSize(dir.file("dist")), want);
  // A missing folder sizes to zero instead of failing.
  EXPECT_EQ(dirSize(dir.file("missing")), 0);
}

// Each test gets a committed temporary repository with a GitHub-style origin and a private home
// for the saved configuration. It also gets a fake vendor API that answers every request with 204
// and no body. BRISKO_NO_TELEMETRY is unset so that reports go out.
class RunReport : public ::testing::Test {
 protected:
  void SetUp() override {
    repo.write("README.md", "hello\n");
    repo.commit("Ship <fast> & safe");
    // The report's repo field is taken from this remote as owner/name, here acme/widgets.
    repo.git("remote", "add", "origin", "git@github.com:acme/widgets.git");
    vendor.setDefault({204, ""});
  }

  TempRepo repo;
  TempDir home{"brisko-home-"};
  FakeHttpServer vendor;
  ScopedEnv homeEnv{"HOME", home.path()};
  ScopedEnv apiEnv{"BRISKO_VENDOR_API_URL", vendor.url()};
  ScopedEnv optOut{"BRISKO_NO_TELEMETRY", std::nullopt};
};

TEST_F(RunReport, BodyHeadersAndArtifacts) {
  struct Case {
    std::string name;
    std::string token;  // saved login token; "" for none
    std::string distFile;
    std::string wantArtifacts;
  };
  const Case cases[] = {
      {"no artifact folders", "tok-123", "", "null"},
      {"ten bytes in dist", "", "0123456789", R"([{"name":"dist","size_bytes":10,"type":"bundle"}])"},
  };
  const std::string sha = repo.git("rev-parse", "HEAD");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    vendor.clearRequests();
    briskoConfig cfg;
    cfg.Token = c.token;
    // Each pass overwrites the previous pass's config, so the empty token of the second case
    // really leaves no Authorization header.
    ASSERT_TRUE(saveConfig(cfg));
    // The file stays in the repository for later passes, which is why the only case with artifacts
    // runs last.
    if (!c.distFile.empty()) repo.write("dist/bundle.js", c.distFile);

    {
      // reportRun reads the repository from the working folder, so the chdir is limited to this
      // call.
      ScopedChdir cd(repo.path());
      ASSERT_TRUE(reportRun(passingRun()));
    }
    // The test waits for the request to reach the server before reading the list, rather than
    // reading it at once.
    ASSERT_TRUE(vendor.waitForRequests(1));
    const auto req = vendor.requests().front();
    EXPECT_EQ(req.method, "POST");
    EXPECT_EQ(req.path, "/api/runs/report");
    EXPECT_EQ(req.header("Content-Type"), "application/json");
    if (c.token.empty()) {
      EXPECT_FALSE(req.hasHeader("Authorization"));
    } else {
      EXPECT_EQ(req.header("Authorization"), "Bearer " + c.token);
    }
    // No artifacts serialise as null, not as an empty list. Each check's duration is a formatted
    // string, while the total is whole milliseconds.
    EXPECT_EQ(req.body,
              R"({"artifacts":)" + c.wantArtifacts +
                  R"(,"branch":"main","checks":[{"check":"/w/app/build","duration":"1.5s","passed":true},)"
                  R"({"check":"/w/app/test","duration":"250.123456ms","passed":true}],)"
                  R"("commit_message":"Ship \u003cfast\u003e \u0026 safe","duration_ms":1234,"repo":"acme/widgets",)"
                  R"("sha":")" +
                  sha + R"(","status":"passed"})");
  }
}

// A run with no checks still gets a full body with default values; only repo and branch are given.
TEST(RunReportBody, EmptyRun) {
  reportedRun run;
  run.Passed = true;
  const std::string body = runReportBody(run, {.repo = "a/b", .branch = "main"});
  auto j = json::parse(body);
  ASSERT_TRUE(j) << body;
  EXPECT_EQ((*j)["checks"], nlohmann::json::array());
  EXPECT_TRUE((*j)["artifacts"].is_null());
  EXPECT_EQ((*j)["sha"], "");
  EXPECT_EQ((*j)["duration_ms"], 0);
}

// Each case gives one reason to send nothing: no origin remote to name the repo,
// BRISKO_NO_TELEMETRY set to 1, or no_telemetry saved in the configuration. reportRun returns
// false in each.
TEST_F(RunReport, SendsNothing) {
  struct Case {
    std::string name;
    std::function<void(TempRepo&)> setup;
    std::optional<std::string> noTelemetryEnv;
  };
  const Case cases[] = {
      {"no origin remote", [](TempRepo& r) { r.git("remote", "remove", "origin"); }, std::nullopt},
      {"opted out by environment", [](TempRepo&) {}, "1"},
      {"opted out in the user configuration",
       [](TempRepo&) {
         briskoConfig cfg;
         cfg.NoTelemetry = true;
         ASSERT_TRUE(saveConfig(cfg));
       },
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempRepo r;
    r.write("a.txt", "a");
    r.commit("one");
    r.git("remote", "add", "origin", "https://github.com/acme/widgets.git");
    // The saved config is removed on each pass so that only the case's own setup decides the
    // opt-out.
    std::filesystem::remove(home.file(".brisko/config.json"));
    c.setup(r);
    ScopedEnv env("BRISKO_NO_TELEMETRY", c.noTelemetryEnv);
    ScopedChdir cd(r.path());
    EXPECT_FALSE(reportRun(passingRun()));
  }
  // After all cases, 300ms with no request shows that none of them sent anything, even late.
  EXPECT_FALSE(vendor.waitForRequests(1, 300ms));
}

}  // namespace
}  // namespace brisko::account
