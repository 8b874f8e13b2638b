// What `brisko run` does with what checks print and what brisko.yml names, end to end:
// a check's output streams to its log file in bounded memory, each run has a log
// folder of its own, and names reach the terminal with control characters escaped.
#include <gtest/gtest.h>

#include <re2/re2.h>

#include <sys/stat.h>

#include <chrono>
#include <ctime>
#include <string>
#include <thread>

#include "base/fs.h"
#include "base/glob.h"
#include "base/gotext.h"
#include "launch.h"
#include "run_fixture.h"
#include "support/kit.h"

namespace brisko::testkit {
namespace {

using namespace std::chrono_literals;

class RunOutput : public RunRepoTest {
 protected:
  void pipeline(std::string_view yml) { repo.write("brisko.yml", yml); }

  // The "Full log:" path of the output, "" when there is none.
  static std::string fullLog(const std::string& out) {
    std::string path;
    RE2::PartialMatch(stripAnsi(out), R"(Full log: (\S+)\n)", &path);
    return path;
  }
};

// A check printing 1 GiB used to cost brisko twice that in memory (`yes` without a
// limit ended in bad_alloc, with no summary). The output now streams to the log file.
TEST_F(RunOutput, HugeOutputKeepsMemoryBounded) {
  constexpr long kLimitKiB = 100 * 1024;
  // AddressSanitizer holds freed memory back (256 MiB by default) to catch uses after free,
  // which took the sanitizer build's brisko to 410 MiB here; with 4 MiB held back it peaks
  // at about 66 MiB (36 MiB of it the sanitizer's own at start).
  const Env env = kSanitized ? Env{{"ASAN_OPTIONS", "quarantine_size_mb=4"}} : Env{};
  struct Case {
    std::string name;
    std::string script;
    bool passes;
    size_t bytes;  // of output before the last line
  } cases[] = {
      {"1 GiB, passing", "yes | head -c 1073741824\n", true, 0},
      {"256 MiB, failing",
       "head -c 268435456 /dev/zero | tr '\\000' x\necho\necho \"Error: Cannot find module 'x'\"\nexit 1\n", false,
       268435456},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    repo.write("flood.sh", c.script);
    pipeline("stages:\n  - name: big\n    checks:\n      - name: flood\n        run: sh flood.sh\n");
    Launched b({.args = {"run"}, .dir = repo.path(), .env = env, .path = bin.pathWith(true), .home = home.path(),
                .outFile = repo.file("out.txt")});
    auto end = b.wait(120s);
    ASSERT_TRUE(end.ended);
    const std::string out = stripAnsi(readFile(repo.file("out.txt")));
    ASSERT_TRUE(WIFEXITED(end.status)) << out;
    EXPECT_EQ(WEXITSTATUS(end.status), c.passes ? 0 : 1) << out;
    EXPECT_LT(end.maxRssKiB, kLimitKiB) << "peak resident memory of brisko";
    EXPECT_NE(out.find("  i Total: "), std::string::npos) << out;
    if (c.passes) {
      EXPECT_NE(out.find("  ✓ Pipeline passed\n"), std::string::npos) << out;
      continue;
    }
    EXPECT_NE(out.find("      Error: Cannot find module 'x'\n      Fix: Run: npm install\n"), std::string::npos) << out;
    // The log holds the header and every byte of the output.
    const std::string log = repo.file(fullLog(out));
    struct stat st {};
    ASSERT_EQ(::stat(log.c_str(), &st), 0) << out;
    const std::string expectedEnd = "\nError: Cannot find module 'x'\n";
    std::string head(200, '\0');
    {
      std::ifstream in(log, std::ios::binary);
      in.read(head.data(), static_cast<std::streamsize>(head.size()));
      head.resize(static_cast<size_t>(in.gcount()));
    }
    size_t headerSize = head.find("\n\n") + 2;
    ASSERT_TRUE(head.starts_with("# stage:   big\n# check:   flood\n")) << head;
    EXPECT_EQ(static_cast<size_t>(st.st_size), headerSize + c.bytes + expectedEnd.size());
    fs::removeAll(repo.file(".brisko"));
  }
}

// Runs started in the same second used to share .brisko/logs/<second>/ and overwrite
// each other's logs.
TEST_F(RunOutput, EachRunHasItsOwnLogFolder) {
  pipeline("stages:\n  - name: test\n    checks:\n      - name: unit\n        run: echo \"run $RUN_ID\"; exit 1\n");

  // The folders of the coming seconds exist already, as another run would have made them.
  const auto now = std::chrono::system_clock::now();
  for (int s = -2; s <= 60; ++s) {
    std::string stamp = gotext::formatLocalTime(now + std::chrono::seconds(s), "%Y%m%d-%H%M%S");
    repo.write(".brisko/logs/" + stamp + "/test-unit.log", "earlier run\n");
  }
  RunResult r = run({}, {{"RUN_ID", "one"}});
  EXPECT_EQ(r.exitCode, 1);
  std::string path = fullLog(r.out);
  EXPECT_TRUE(RE2::FullMatch(path, R"(\.brisko/logs/[0-9]{8}-[0-9]{6}-2/test-unit\.log)")) << r.out;
  EXPECT_TRUE(repo.read(path).ends_with("\n\nrun one\n")) << path;
  auto earlier = fs::glob(repo.file(".brisko/logs/*/test-unit.log"));
  ASSERT_TRUE(earlier);
  for (const auto& f : *earlier) {
    if (!f.ends_with(path)) {
      EXPECT_EQ(readFile(f), "earlier run\n") << f;
    }
  }
  fs::removeAll(repo.file(".brisko"));

  // Two runs at once.
  RunResult results[2];
  {
    std::thread other([&] { results[1] = run({}, {{"RUN_ID", "two"}}); });
    results[0] = run({}, {{"RUN_ID", "one"}});
    other.join();
  }
  const std::string first = fullLog(results[0].out), second = fullLog(results[1].out);
  ASSERT_FALSE(first.empty()) << results[0].out;
  ASSERT_FALSE(second.empty()) << results[1].out;
  EXPECT_NE(first, second);
  EXPECT_TRUE(repo.read(first).ends_with("\n\nrun one\n"));
  EXPECT_TRUE(repo.read(second).ends_with("\n\nrun two\n"));
}

// Names from brisko.yml can hold escape sequences that would clear the screen, retitle
// the window or overwrite a line; they are shown escaped on every road.
TEST_F(RunOutput, ControlCharactersInNamesAreEscaped) {
  const std::string stages = R"(stages:
  - name: "lint\e[2J"
    checks:
      - name: "ok\rFAKE"
        run: "true"
      - name: "bad\e]0;pwned\a"
        run: "false"
)";
  struct Case {
    std::string name;
    std::string yml;
    std::vector<std::string> args;
  } cases[] = {
      {"simple runner", stages, {}},
      {"engine", stages + "    timeout: 1m\n", {}},
      {"dry run", stages + "deploy:\n  - name: \"prod\\e[8m\"\n    run: \"echo \\e[8mhidden\"\n", {"--dry-run"}},
      {"unknown stage", stages, {"--stage", "nope"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    pipeline(c.yml);
    RunResult r = run(c.args);
    EXPECT_EQ(r.exitCode, c.name == "dry run" ? 0 : 1) << r.out;
    // No control character of the file reaches the terminal.
    for (std::string_view raw : {"\x1b[2J", "\r", "\x1b]0;", "\a", "\x1b[8m"}) {
      EXPECT_EQ(r.out.find(raw), std::string::npos) << "raw " << gotext::quote(raw) << " in " << gotext::quote(r.out);
    }
    const std::string out = stripAnsi(r.out);
    EXPECT_NE(out.find("lint\\x1b[2J"), std::string::npos) << out;
    if (c.name == "simple runner" || c.name == "engine") {
      EXPECT_NE(out.find("    ✓ ok\\rFAKE "), std::string::npos) << out;
      EXPECT_NE(out.find("    ✗ bad\\x1b]0;pwned\\a "), std::string::npos) << out;
    }
    if (c.name == "dry run") {
      EXPECT_NE(out.find("Would deploy to: prod\\x1b[8m\n  $ echo \\x1b[8mhidden\n"), std::string::npos) << out;
    }
  }
  // The check's own output keeps its colours: only what the file names is escaped.
  pipeline("stages:\n  - name: s\n    checks:\n      - printf 'x\\033[31m\\n'; exit 1\n");
  EXPECT_NE(run().out.find("      \x1b[2mx\x1b[31m"), std::string::npos);
}

}  // namespace
}  // namespace brisko::testkit
