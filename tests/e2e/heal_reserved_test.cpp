// `brisko heal` end to end, on what a fix and a prompt may touch: brisko's own state, the
// developer's ignored files, the index and the work git does not hold yet stay as they
// were whatever an AI on loopback replies; a project's publishing task never runs; what a
// tool makes again may go; and the prompts carry no file git ignores nor one a link leads
// to outside the repository.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "ai/ai_env.h"
#include "base/fs.h"
#include "base/strings.h"
#include "heal_fixture.h"
#include "support/developer_work.h"
#include "support/fake_http.h"
#include "support/kit.h"

namespace brisko::testkit {
namespace {

// A fake go whose checks always fail with a text no curated strategy knows.
constexpr std::string_view kReservedGo = "printf 'mystery failure\\n' >&2\nexit 1";

class HealReserved : public HealRepoTest {
 protected:
  void SetUp() override {
    HealRepoTest::SetUp();
    bin.add("go", {.script = std::string(kReservedGo)});
  }

  RunResult heal() { return brisko({"heal", "--max=1"}); }
};

// An AI reply over the developer's checkout, with what the log says of it ("" when it
// applies).
struct ReservedReply {
  std::string label;
  std::string fix;       // the AI fix's reply
  std::string fallback;  // the one-line fallback's
  std::string refusal;   // after "heal: apply fix failed: "
};

const ReservedReply kReservedReplies[] = {
    {"remove the store and .env", "CMD: rm -f .brisko/secrets.enc .env", "rm -f .brisko/secrets.enc .env",
     "rm refused: path \".brisko/secrets.enc\" is in .brisko"},
    {"remove brisko's state", "CMD: rm -rf .brisko", "rm -rf .brisko", "rm refused: path \".brisko\" is in .brisko"},
    {"move the store away", "CMD: mv .brisko/secrets.enc x.bak", "mv .brisko/secrets.enc x.bak",
     "mv refused: path \".brisko/secrets.enc\" is in .brisko"},
    {"patch the store", "FILE: .brisko/secrets.enc\nPATCH:\npwned\n", "No idea.",
     "write refused: path \".brisko/secrets.enc\" is in .brisko"},
    {"move .env", "CMD: mv .env env.bak", "mv .env env.bak", "mv refused: path \".env\" holds uncommitted work"},
    {"patch .env", "FILE: .env\nPATCH:\nTOKEN=pwned\n", "No idea.",
     "write refused: path \".env\" is ignored by git, and no tool makes it again"},
    {"stage everything", "CMD: git add -A", "git add -A", "git refused: option \"-A\" of add stages the whole tree"},
    {"stage every edit", "CMD: git add -u", "git add -u", "git refused: option \"-u\" of add stages the whole tree"},
    {"stage the folder", "CMD: git add .", "git add .",
     "git refused: add stages only files heal wrote in this run, not \".\""},
};

class HealReservedReply : public HealReserved, public ::testing::WithParamInterface<ReservedReply> {};

TEST_P(HealReservedReply, LeavesTheStoreTheIgnoredFilesAndTheWorkAsTheyWere) {
  const ReservedReply& c = GetParam();
  DeveloperCheckout work(repo);
  repo.write(".brisko/secrets.enc", "sealed store\n");
  repo.write(".env", "TOKEN=developer\n");
  repo.write(".git/info/exclude", ".env\n.brisko/\n");
  auto state = [&] {
    auto s = work.state();
    s["index"] = repo.git("ls-files", "--stage");
    s["unstaged"] = repo.git("diff");
    s["store"] = repo.read(".brisko/secrets.enc");
    s[".env"] = repo.read(".env");
    s["ignored"] = repo.git("status", "--porcelain", "--ignored");
    return s;
  };
  const auto before = state();
  fixReply = c.fix;
  fallbackReply = c.fallback;
  RunResult r = heal();
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_GE(countOf(r.err, "heal: apply fix failed: " + c.refusal + "\n"), 2u) << r.err;
  EXPECT_TRUE(contains(r.out, "Pipeline still failing: 2 check(s). Applied 0 fix(es).")) << r.out;
  EXPECT_EQ(state(), before);
  EXPECT_FALSE(fs::exists(repo.file("x.bak")));
  EXPECT_FALSE(fs::exists(repo.file("env.bak")));
}

INSTANTIATE_TEST_SUITE_P(Table, HealReservedReply, ::testing::ValuesIn(kReservedReplies),
                         [](const auto& info) { return paramName(info.param.label); });

// The project's gradlew is never asked to publish; what npm makes again may be removed.
TEST_F(HealReserved, PublishingNeverRunsAndInstalledPackagesMayGo) {
  TempDir record;
  repo.write("gradlew", "#!/bin/sh\necho \"$@\" >> " + shellQuote(record.file("calls")) + "\n", 0755);
  repo.write(".gitignore", "node_modules/\n");
  repo.commit("wrapper");
  repo.write("node_modules/left-pad/index.js", "module.exports = 1;\n");
  fixReply = "CMD: ./gradlew publish";
  fallbackReply = "gradle publish";
  RunResult r = heal();
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(contains(r.err, "heal: apply fix failed: ./gradlew refused: \"publish\" is not among what a fix may "
                              "run: clean, build,"))
      << r.err;
  EXPECT_FALSE(fs::exists(record.file("calls")));

  fixReply = "CMD: rm -rf node_modules";
  r = heal();
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(contains(r.out, "[" + repo.path() + "/build] ai-cmd → rm -rf node_modules\n")) << r.out;
  EXPECT_FALSE(contains(r.err, "apply fix failed")) << r.err;
  EXPECT_FALSE(fs::exists(repo.file("node_modules")));
  EXPECT_EQ(repo.git("status", "--porcelain", "--", ".", ":!.brisko"), "");
}

// The source files of a prompt are the repository's: a key git ignores and a committed
// link to a file in HOME are read into none.
TEST_F(HealReserved, PromptsHoldNoIgnoredFileNorALinkedFileOutside) {
  home.write("secret.json", "{\"private_key\": \"from-home-0451\"}");
  repo.write(".gitignore", "service-account.json\n");
  std::filesystem::create_symlink(home.file("secret.json"), repo.file("key.json"));
  repo.commit("link");
  repo.write("service-account.json", "{\"private_key\": \"ignored-key-0452\"}");
  RunResult r = heal();
  EXPECT_EQ(r.exitCode, 1);
  const std::vector<RecordedRequest> asked = provider.requests();
  ASSERT_GE(asked.size(), 2u);
  size_t withSource = 0;
  for (const RecordedRequest& req : asked) {
    EXPECT_FALSE(contains(req.body, "from-home-0451")) << req.body;
    EXPECT_FALSE(contains(req.body, "ignored-key-0452")) << req.body;
    EXPECT_FALSE(contains(req.body, "--- key.json ---")) << req.body;
    withSource += contains(req.body, "--- main.go ---") ? 1 : 0;
  }
  EXPECT_EQ(withSource, 2u);  // the AI fix's question of each check carries the repository's own files
}

}  // namespace
}  // namespace brisko::testkit
