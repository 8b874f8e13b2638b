// `brisko skill` end to end: usage, catalog, add, list, remove and the statistics of a
// skill against a fake vendor API.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/fs.h"
#include "support/fake_http.h"
#include "support/kit.h"

namespace brisko::testkit {
namespace {

const char* kBold = "\x1b[1m";
const char* kReset = "\x1b[0m";

// The exact coloured skill usage page: command names are green and are not padded to a common
// width, so each description follows its name after a single space.
const std::string kSkillUsage = std::string(kBold) + "brisko skill" + kReset +
                           " — manage pipeline skills\n\n"
                           "Commands:\n"
                           "  \x1b[32madd\x1b[0m Install a skill (brisko skill add trivy-scan)\n"
                           "  \x1b[32mremove\x1b[0m Remove an installed skill\n"
                           "  \x1b[32mlist\x1b[0m Show installed skills\n"
                           "  \x1b[32mcatalog\x1b[0m Browse all available skills\n"
                           "  \x1b[32mstats\x1b[0m Show marketplace stats for a skill\n";


// One project and one home shared by the calls of a test.
class SkillCli : public ::testing::Test {
 protected:
  // Prepends "skill" so tests pass only the subcommand; args is taken by value so the insert
  // leaves the caller's vector alone. Every call uses project as the working directory and home as
  // the home directory, so what one call installs is seen by the next call in the same test.
  RunResult brisko(std::vector<std::string> args, Env env = {}) {
    args.insert(args.begin(), "skill");
    return runBrisko({.args = std::move(args), .dir = project.path(), .env = std::move(env), .home = home.path()});
  }
  // Writes a token file with owner-only mode 0600 into the fake home; the stats tests then expect
  // "Bearer tok-42" on the request.
  void logIn() { home.write(".brisko/config.json", R"({"token":"tok-42"})", 0600); }

  TempRepo project;
  TempDir home{"brisko-home-"};
};

// Unlike the top-level shell, unknown or wrong-case words such as "LIST" or "frobnicate", and
// "--HELP" even after "catalog", all print this usage page with exit 0.
TEST_F(SkillCli, UsageForNoWordHelpAndUnknownWords) {
  for (std::vector<std::string> args :
       {std::vector<std::string>{}, {"help"}, {"catalog", "--HELP"}, {"LIST"}, {"frobnicate", "x"}}) {
    auto r = brisko(args);
    // Streaming args.size() shows which case failed, because every case has a different length.
    EXPECT_EQ(r.exitCode, 0) << args.size();
    EXPECT_EQ(r.out, kSkillUsage);
  }
  // Printing the usage page must not create the project's .brisko folder.
  EXPECT_FALSE(fs::exists(project.file(".brisko")));
}

TEST_F(SkillCli, AddListCatalogRemove) {
  auto r = brisko({"catalog"});
  EXPECT_EQ(r.exitCode, 0);
  std::string out = stripAnsi(r.out);
  // Only the first two catalog entries are fixed here; the header comes from the shared headerText
  // helper.
  EXPECT_TRUE(out.starts_with(headerText("Skill Catalog") +
                              "  ai-changelog  Auto-generate changelogs from commits using AI.\n"
                              "  ai-fix        Automatically fix failing tests and lint errors using AI.\n"))
      << out;
  EXPECT_TRUE(out.ends_with("\n  24 skills available. Install: brisko skill add <id>\n")) << out;
  // 29 newlines: 3 for the header, one for each of the 24 skills, then the blank line and the
  // summary line.
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 3 + 24 + 2);
  // The width counts the colour codes: an id of 13 or more visible columns gets no fill.
  EXPECT_TRUE(contains(r.out, "  \x1b[34mvulnerability-scan\x1b[0m Scan dependencies")) << r.out;
  // Nothing is installed yet, so no entry carries the installed marker.
  EXPECT_FALSE(contains(out, "[installed]"));

  r = brisko({"list"});
  EXPECT_EQ(r.exitCode, 0);
  // An empty install list still exits 0 and points to the catalog.
  EXPECT_EQ(stripAnsi(r.out), headerText("Installed Skills") + "  i No skills installed. Browse: brisko skill catalog\n");

  // add prints each step it adds and each config key the skill needs; the key name is blue in the
  // raw output, as the next check shows.
  r = brisko({"add", "slack-notify"});
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_EQ(stripAnsi(r.out), headerText("Brisko Skill Install") +
                                  "  ✓ Installed Slack Notifications (slack-notify)\n"
                                  "  i   1 step(s) added to pipeline:\n"
                                  "    1. Notify Slack: brisko notify --slack $SLACK_WEBHOOK_URL\n"
                                  "\n"
                                  "  ● Config required:\n"
                                  "    SLACK_WEBHOOK_URL = (set this value)\n"
                                  "\n"
                                  "  i Skill steps run automatically on: brisko run\n");
  EXPECT_TRUE(contains(r.out, "\x1b[34mSLACK_WEBHOOK_URL\x1b[0m = (set this value)\n"));

  // "install" acts as a synonym for add. Blocking steps get a red "[blocks]" tag and their
  // commands are dimmed; this skill needs no config, so that section is absent.
  r = brisko({"install", "vulnerability-scan"});
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_TRUE(contains(r.out,
                       "    1. npm audit (prod): \x1b[2mnpm audit --omit=dev --audit-level=high\x1b[0m"
                       "\x1b[31m [blocks]\x1b[0m\n"
                       "    2. brisko scan: \x1b[2mbrisko scan --vulnerabilities\x1b[0m\x1b[31m [blocks]\x1b[0m\n"))
      << r.out;
  EXPECT_FALSE(contains(r.out, "Config required"));
  // An installed skill is stored as .brisko/skills/<id>.yml inside the project.
  EXPECT_TRUE(contains(project.read(".brisko/skills/vulnerability-scan.yml"), "id: vulnerability-scan\n"));

  // After the two installs, the catalog tags installed entries with a green marker, while
  // secret-scan, which is not installed, stays untagged.
  r = brisko({"catalog"});
  EXPECT_TRUE(contains(r.out, "Post build results to Slack channels with rich formatting.\x1b[32m [installed]\x1b[0m\n"));
  EXPECT_TRUE(contains(stripAnsi(r.out), "critical vulns. [installed]\n"));
  EXPECT_TRUE(contains(stripAnsi(r.out), "  secret-scan   Scan code for leaked API keys, tokens, passwords, and "
                                         "private keys.\n"));

  // A hand-written file whose id the catalog does not know; its file is not opened.
  project.write(".brisko/skills/house-rules.yml", "not: [valid");
  // "ls" acts as a synonym for list. Known skills show their catalog name, description and step
  // count; vulnerability-scan is listed as "Dependency Audit".
  r = brisko({"ls"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(stripAnsi(r.out),
            headerText("Installed Skills") +
                "  ● house-rules (unknown)\n"
                "  ● Slack Notifications — Post build results to Slack channels with rich formatting. (1 steps)\n"
                "  ● Dependency Audit — Scan dependencies for known CVEs. Block builds on critical vulns. (2 steps)\n");

  // remove deletes the file even for an id the catalog does not know, and "uninstall" acts as a
  // synonym for remove.
  r = brisko({"remove", "house-rules"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(stripAnsi(r.out), "  ✓ Removed skill house-rules\n");
  EXPECT_FALSE(fs::exists(project.file(".brisko/skills/house-rules.yml")));
  r = brisko({"uninstall", "slack-notify"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_FALSE(fs::exists(project.file(".brisko/skills/slack-notify.yml")));
}

// Every case must exit 1 with exactly this text. A missing id gives a usage line. add reports a
// hostile id as not found, under its header, while remove first rejects any id containing a slash,
// a space or a question mark.
TEST_F(SkillCli, Failures) {
  struct Case {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{"add"}, "  ✗ usage: brisko skill add <skill-id>\n"},
      {{"remove"}, "  ✗ usage: brisko skill remove <skill-id>\n"},
      {{"stats"}, "  ✗ usage: brisko skill stats <skill-id>\n"},
      {{"remove", "nothing"}, "  ✗ skill \"nothing\" is not installed\n"},
      {{"add", "trivy-scan"}, headerText("Brisko Skill Install") + "  ✗ skill \"trivy-scan\" not found. Run: brisko skill list\n"},
      {{"add", "../../brisko"},
       headerText("Brisko Skill Install") + "  ✗ skill \"../../brisko\" not found. Run: brisko skill list\n"},
      {{"remove", "../../brisko"}, "  ✗ invalid skill id \"../../brisko\"\n"},
      {{"remove", "a b"}, "  ✗ invalid skill id \"a b\"\n"},
      {{"remove", "x?y"}, "  ✗ invalid skill id \"x?y\"\n"},
  };
  // Files a path built from a hostile id would reach.
  project.write("brisko.yml", "stages: []\n");
  project.write(".brisko/brisko.yml", "keep\n");
  for (const auto& c : cases) {
    auto r = brisko(c.args);
    EXPECT_EQ(r.exitCode, 1) << c.out;
    EXPECT_EQ(stripAnsi(r.out), c.out);
  }
  // Neither file that a "../../brisko" path could reach has been changed or removed.
  EXPECT_EQ(project.read("brisko.yml"), "stages: []\n");
  EXPECT_EQ(project.read(".brisko/brisko.yml"), "keep\n");
}

// When .brisko is a regular file, add fails while creating the skills folder and leaves the file's
// content as it was. catalog still exits 0 with no installed markers, but list fails when it tries
// to open the folder.
TEST_F(SkillCli, ABriskoFileInPlaceOfTheFolder) {
  project.write(".brisko", "a file\n");
  auto r = brisko({"add", "secret-scan"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(contains(stripAnsi(r.out), "  ✗ create skills dir: ")) << r.out;
  EXPECT_EQ(project.read(".brisko"), "a file\n");

  r = brisko({"catalog"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_FALSE(contains(r.out, "[installed]"));
  r = brisko({"list"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(contains(stripAnsi(r.out), "  ✗ open ")) << r.out;
}

TEST_F(SkillCli, AnAddedSkillRunsWithThePipeline) {
  // The catalog step calls "brisko scan --secrets"; a fake brisko first on PATH records it.
  FakeBin bin;
  bin.add("brisko", {.stdoutText = "no secrets found\n"});
  project.write("brisko.yml", "stages:\n  - name: build\n    checks:\n      - name: unit\n        run: echo unit\n");
  ASSERT_EQ(brisko({"add", "secret-scan"}).exitCode, 0);

  // The run searches the fake bin's PATH, so the skill's step reaches the recorder instead of a
  // real brisko; the skill steps are reported after a count line.
  auto r = runBrisko({.args = {"run"}, .dir = project.path(), .path = bin.pathWith(), .home = home.path()});
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_TRUE(contains(stripAnsi(r.out), "  i Running 1 installed skill step(s)...\n  ✓ [Secret Scanner] Scan Secrets "))
      << r.out;
  // Exactly one call is recorded, with the arguments the catalog step passes.
  auto calls = bin.calls("brisko");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].args, (std::vector<std::string>{"scan", "--secrets"}));
}

// The catalog's secret scanner, run by the brisko of the run itself: started by its path,
// with no brisko on PATH, the step still reaches it.
TEST_F(SkillCli, TheSecretScannerPassesACleanTreeAndBlocksAPlantedKey) {
  FakeBin bin;  // no brisko on this PATH
  const std::string pipeline = "stages:\n  - name: build\n    checks:\n      - name: unit\n        run: echo unit\n";
  project.write("brisko.yml", pipeline);
  ASSERT_EQ(brisko({"add", "secret-scan"}).exitCode, 0);
  // Each call reruns the pipeline with the same project, home and PATH, so only brisko.yml differs
  // between the two runs.
  auto run = [&] {
    return runBrisko({.args = {"run"}, .dir = project.path(), .path = bin.pathWith(), .home = home.path()});
  };

  auto r = run();
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_TRUE(contains(stripAnsi(r.out), "  ✓ [Secret Scanner] Scan Secrets ")) << r.out;

  // AWS's documented example key, split so that this file holds no key of its own.
  const std::string key = std::string("AKIA") + "IOSFODNN7EXAMPLE";
  // The key is added as an env value of the unit check, so it sits inside brisko.yml, where the
  // scanner finds it.
  project.write("brisko.yml", pipeline + "    env:\n      AWS_ACCESS_KEY_ID: " + key + "\n");
  r = run();
  // The blocking skill step fails the whole run with exit 1.
  EXPECT_EQ(r.exitCode, 1) << r.out;
  const std::string out = stripAnsi(r.out);
  EXPECT_TRUE(contains(out, "  ✗ [Secret Scanner] Scan Secrets ")) << out;
  EXPECT_TRUE(contains(out, "    ✗ scan found secrets\n")) << out;
  // The part of the key after its four-letter prefix must appear in neither stdout nor stderr, so
  // the scanner reports a finding without echoing the secret.
  EXPECT_FALSE(contains(r.out + r.err, key.substr(4))) << out;
}

// ---- stats ----

class SkillStats : public SkillCli {
 protected:
  // Points the CLI at the fake server through BRISKO_VENDOR_API_URL; the id is passed through
  // unchanged, spaces included.
  RunResult stats(const std::string& id) { return brisko({"stats", id}, {{"BRISKO_VENDOR_API_URL", vendor.url()}}); }
  // A fresh fake vendor server for each test; it records every request so tests can count them and
  // inspect their headers.
  FakeHttpServer vendor;
};

TEST_F(SkillStats, RowsYourUsageAndTopUsers) {
  const std::string thirty = "abcdefghijklmnopqrstuvwxyz0123";           // 30 bytes
  std::string multi = "a";  // 31 bytes; byte 22 is the middle of an "é"
  for (int i = 0; i < 15; ++i) multi += "é";
  // The three top users are 30, 31 and 24 bytes long. Names longer than 24 bytes are cut: the
  // 30-byte name keeps 22 bytes plus an ellipsis. Cutting the 31-byte name at 22 bytes would split
  // an "é", so the cut moves back to 21 bytes, which is "a" and ten "é". The 24-byte name is shown
  // whole.
  vendor.respond("GET", "/api/skills/ai-fix/stats",
                 200,
                 R"({"skill_id":"ai-fix","upvotes_count":12,"comments_count":3,"usage_count_30d":340,)"
                 R"("usage_count_all_time":9100,"my_usage_count":7,"top_users_30d":[)"
                 R"({"user_sub":")" + thirty + R"(","uses":31},{"user_sub":")" + multi + R"(","uses":5},)"
                 R"({"user_sub":"exactly-twenty-four-byte","uses":1}]})");
  // Logged out: no usage row, no token sent.
  auto r = stats("ai-fix");
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_TRUE(contains(stripAnsi(r.out), "  Uses (all time) 9100\n  i Login to see your own usage count: brisko login\n"))
      << r.out;
  EXPECT_FALSE(contains(r.out, "Your usage"));
  ASSERT_EQ(vendor.requestCount(), 1u);
  EXPECT_FALSE(vendor.requests()[0].hasHeader("Authorization"));

  logIn();
  // Spaces around the id are trimmed: the header reads "ai-fix" and the request matches the same
  // path.
  r = stats(" ai-fix ");
  EXPECT_EQ(r.exitCode, 0) << r.out;
  // Labels are padded to 14 columns and then followed by one space: "Upvotes" (7) gets 8 spaces,
  // while "Uses (all time)" (15) is too long to pad and gets only the separating space.
  EXPECT_EQ(stripAnsi(r.out), headerText("Skill stats: ai-fix") +
                                  "  Upvotes        12\n"
                                  "  Comments       3\n"
                                  "  Uses (30d)     340\n"
                                  "  Uses (all time) 9100\n"
                                  "  Your usage     7\n"
                                  "\n"
                                  "  i Top users (30d):\n"
                                  "    abcdefghijklmnopqrstuv…  31 uses\n"
                                  "    aéééééééééé…  5 uses\n"
                                  "    exactly-twenty-four-byte  1 uses\n");
  // In the raw output the label is dimmed and the padding sits outside the colour codes; upvotes
  // are green and the user's own count is blue.
  EXPECT_TRUE(contains(r.out, "  \x1b[2mUpvotes\x1b[0m        \x1b[32m12\x1b[0m\n")) << r.out;
  EXPECT_TRUE(contains(r.out, "  \x1b[2mYour usage\x1b[0m     \x1b[34m7\x1b[0m\n")) << r.out;
  ASSERT_EQ(vendor.requestCount(), 2u);
  // Once logged in, the saved token is sent as a bearer token.
  EXPECT_EQ(vendor.requests()[1].header("Authorization"), "Bearer tok-42");
}

TEST_F(SkillStats, FailuresLoggedInAndOut) {
  // The 401 body has surrounding whitespace; the logged-in error line shows it trimmed to "token
  // expired".
  vendor.respond("GET", "/api/skills/ai-fix/stats", 401, "  token expired\n", "text/plain");
  vendor.respond("GET", "/api/skills/broken/stats", 200, "<html>oops</html>", "text/html");
  vendor.respond("GET", "/api/skills/typed/stats", 200, R"({"upvotes_count":"many"})");

  const std::string offline = "  ● Offline or not logged in. Login to see global stats:\n  i   brisko login\n";
  auto r = stats("ai-fix");
  EXPECT_EQ(r.exitCode, 0);
  // Logged out, a 401 is shown as an offline notice with exit 0 rather than as an error.
  EXPECT_EQ(stripAnsi(r.out), headerText("Skill stats: ai-fix") + offline);

  logIn();
  r = stats("ai-fix");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(stripAnsi(r.out), headerText("Skill stats: ai-fix") + "  ✗ stats 401: token expired\n");
  r = stats("broken");
  EXPECT_EQ(r.exitCode, 1);
  // An HTML body fails to decode, while a JSON body with a string where a count belongs fails with
  // a message that names the field.
  EXPECT_TRUE(contains(stripAnsi(r.out), "  ✗ decode stats: ")) << r.out;
  r = stats("typed");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(contains(stripAnsi(r.out), "  ✗ decode stats: upvotes_count is not a whole number\n")) << r.out;

  // Without any vendor API (the hermetic closed port), logged in.
  r = brisko({"stats", "ai-fix"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(contains(stripAnsi(r.out), "  ✗ connection refused\n")) << r.out;
}

// Ids with a slash, a query or a space are refused both logged out and logged in, and the server
// receives no request at all.
TEST_F(SkillStats, AnInvalidIdIsRefusedBeforeAnythingIsSent) {
  for (bool loggedIn : {false, true}) {
    if (loggedIn) logIn();
    for (const char* id : {"../admin", "a/b", "x?y=1", "two words"}) {
      auto r = stats(id);
      EXPECT_EQ(r.exitCode, 1) << id;
      EXPECT_TRUE(contains(stripAnsi(r.out), std::string("  ✗ invalid skill id \"") + id + "\"\n")) << r.out;
    }
  }
  EXPECT_EQ(vendor.requestCount(), 0u);
}

}  // namespace
}  // namespace brisko::testkit
