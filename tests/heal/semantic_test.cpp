// The semantic diagnosis: its report, the summary of a hit, and reading a piped failure.
#include "heal/semantic.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "base/gotext.h"

namespace brisko::heal {
namespace {

SimilarRun hit(std::string stderrText, std::string fix, double score) {
  SimilarRun h;
  h.Record.Stderr = std::move(stderrText);
  h.Record.AppliedFix = std::move(fix);
  h.Record.Outcome = "failed";
  // The negative offset pushes this moment past midnight UTC, so the report shows the next day:
  // dates are printed in UTC.
  h.Record.Timestamp = gotext::parseRFC3339("2024-03-04T23:59:59.5-02:00").value();  // 5 March in UTC
  h.Similarity = score;
  return h;
}

std::string report(const SemanticDiagnosis& d) {
  std::string out;
  // Gathers every piece the writer emits through its sink callback into one string.
  writeSemanticDiagnosis([&](std::string_view s) { out += s; }, d);
  return out;
}

TEST(SemanticReport, WithAndWithoutHistory) {
  SemanticDiagnosis d;
  d.Fix = Fix{.Check = "", .Pattern = "node-missing-dep", .Action = "npm install", .FilesChanged = {}};
  d.Similar = {hit("npm ERR! code E404", "npm install", 0.9149), hit(std::string(61, 'x'), "", 0.125)};
  // Similarity is printed to two places (0.9149 as 0.91, 0.125 as 0.12). Error text over 60
  // characters is cut to 60 and followed by "...", and an empty applied fix shows "(no fix
  // applied)".
  EXPECT_EQ(report(d),
            "Curated match: [node-missing-dep] -> npm install\n"
            "\n2 similar failures in your history:\n"
            "  1. [2024-03-05, similarity=0.91] npm ERR! code E404 -> fixed by npm install [failed]\n"
            "  2. [2024-03-05, similarity=0.12] " + std::string(60, 'x') + "... -> fixed by (no fix applied) [failed]\n"
            "\nAll queries ran locally. No data left this machine.\n");

  // With no curated match and no history, the report prints these three lines and no closing
  // local-only line.
  EXPECT_EQ(report(SemanticDiagnosis{}),
            "No curated pattern matched.\n"
            "No similar failures in local history.\n"
            "(Set BRISKO_VECTOR_INDEX=1 on future runs to build up history.)\n");
}

TEST(SemanticReport, OutsideTextStaysOnItsLine) {
  SemanticDiagnosis d;
  d.Similar = {hit("line one\nline two\x1b[2J", "", 0.5)};
  const std::string out = report(d);
  // The writer shows the newline and escape byte as escaped text, so each hit stays on one report
  // line; formatHit itself returns the raw text.
  EXPECT_NE(out.find("] line one\\nline two\\x1b[2J -> fixed by"), std::string::npos) << out;
  EXPECT_EQ(formatHit(d.Similar[0]), "line one\nline two\x1b[2J -> fixed by (no fix applied) [failed]");
}

struct FailingQuerier : vectorQuerier {
  // Every query fails, so the test can check how the error travels.
  Result<std::vector<SimilarRun>> Query(const ContextPtr&, std::string_view, int) const override {
    return fail("index broken");
  }
};

struct CountingQuerier : vectorQuerier {
  // k is mutable because Query is const; it records the limit the diagnosis asked for.
  mutable int k = 0;
  Result<std::vector<SimilarRun>> Query(const ContextPtr&, std::string_view, int limit) const override {
    k = limit;
    return std::vector<SimilarRun>{};
  }
};

TEST(SemanticReport, SearchErrorsPrintNothing) {
  std::string out;
  FailingQuerier broken;
  // The text matches a curated row, yet the search error is returned and nothing at all is
  // printed.
  auto d = runHealSemantic(nullptr, &broken, "npm ERR! Cannot find module 'x'", 3, [&](std::string_view s) { out += s; });
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error().message(), "index broken");
  EXPECT_EQ(out, "");

  CountingQuerier counting;
  // The limit of 3 reaches the querier unchanged. An empty result still prints the curated match,
  // followed by the no-history line.
  d = runHealSemantic(nullptr, &counting, "go: module not found", 3, [&](std::string_view s) { out += s; });
  ASSERT_TRUE(d);
  EXPECT_EQ(counting.k, 3);
  EXPECT_EQ(d->Fix->Pattern, "go-missing-dep");
  EXPECT_TRUE(out.starts_with("Curated match: [go-missing-dep] -> go mod tidy\nNo similar failures"));

  // Without an index the curated match is still reported.
  out.clear();
  // A null querier is not an error, and the curated match is still written.
  ASSERT_TRUE(runHealSemantic(nullptr, nullptr, "gofmt", 3, [&](std::string_view s) { out += s; }));
  EXPECT_TRUE(out.starts_with("Curated match: [go-fmt] -> go fmt ./...\n")) << out;
}

TEST(ReadStdin, PipesAreReadWholeDevicesNot) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // 5 MiB is more than a pipe buffers, so the writer runs on its own thread; reading and writing
  // on one thread would block forever.
  const std::string big(5 << 20, 'z');  // more than a pipe holds: read while it is written
  std::thread writer([&] {
    size_t off = 0;
    while (off < big.size()) {
      ssize_t n = ::write(fds[1], big.data() + off, big.size() - off);
      if (n <= 0) break;
      off += static_cast<size_t>(n);
    }
    ::close(fds[1]);
  });
  // readStdinAll reads until end of file, however many partial reads that takes.
  const std::string got = readStdinAll(fds[0]);
  writer.join();
  ::close(fds[0]);
  EXPECT_EQ(got.size(), big.size());

  int null = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(null, 0);
  // /dev/null is a device, not a pipe, so nothing is read from it; a descriptor of -1 likewise
  // gives "".
  EXPECT_EQ(readStdinAll(null), "");
  ::close(null);
  EXPECT_EQ(readStdinAll(-1), "");  // cannot be examined
}

}  // namespace
}  // namespace brisko::heal
