// What `brisko run` does with what checks print, end to end: a check's output streams
// to its log file in bounded memory.
#include <gtest/gtest.h>

#include <re2/re2.h>

#include <sys/stat.h>

#include <chrono>
#include <string>

#include "base/fs.h"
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
    Launched b({.args = {"run"}, .dir = repo.path(), .path = bin.pathWith(true), .home = home.path(),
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

}  // namespace
}  // namespace brisko::testkit
