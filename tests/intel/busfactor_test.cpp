// Bus-factor analytics: log parsing, the risk rule, JSON.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "intel/busfactor.h"
#include "intel/git_history.h"

namespace brisko::intel {
namespace {

using namespace std::string_literals;

std::string header(const std::string& author, const std::string& when) {
  return "COMMIT\0"s + author + "\0"s + when + "\n";
}

// Only plain decimal digits parse; the empty string gives 0. A sign, a space or any other
// character gives kZeroTime. INT64_MAX still parses, and one more overflows to kZeroTime.
TEST(BusFactor, UnixFromDigits) {
  struct Case {
    std::string in;
    std::int64_t want;
  } cases[] = {
      {"1700000000", 1700000000},
      {"0", 0},
      {"", 0},
      {"17x", kZeroTime},
      {"-5", kZeroTime},
      {" 5", kZeroTime},
      {"9223372036854775807", INT64_MAX},
      {"9223372036854775808", kZeroTime},
  };
  for (const auto& c : cases) EXPECT_EQ(unixFromDigits(c.in), c.want) << c.in;
}

// Trace for a.go: Alice at 1700000000, Bob at 1700000500, a nameless author (skipped), then Alice
// at 1600000000. That gives Alice 2, Bob 1, Total 3, and BusFactor 2 (the distinct authors).
// LastTouched stays 1700000500, the maximum: neither the nameless commit's 1700000900 nor Alice's
// older time moves it. Blank and whitespace-only lines are not paths. c.go falls under the empty
// author and so is dropped, which leaves three files.
TEST(BusFactor, ParseGitLog) {
  std::string log = header("Alice", "1700000000") + "\n" + "a.go\n" + "dir/b.go\n" + "\n" +
                    header("Bob", "1700000500") + "\n" + "a.go\n" + "  \n" +
                    // An empty author name: the commit's files count for nobody.
                    header("", "1700000900") + "a.go\n" +
                    // A header with too few parts leaves the previous (empty) author.
                    "COMMIT\0Carol\n"s + "c.go\n" +
                    // An unreadable time counts as no time at all.
                    header("Dave", "soon") + "d.go\n" +
                    // Later touches with an older time do not move last_touched back.
                    header("Alice", "1600000000") + "a.go\n";
  BusFactorTable t = parseGitLog(log);
  ASSERT_EQ(t.size(), 3u);
  const auto& a = t.at("a.go");
  EXPECT_EQ(a.Path, "a.go");
  EXPECT_EQ(a.Authors, (std::map<std::string, long long>{{"Alice", 2}, {"Bob", 1}}));
  EXPECT_EQ(a.Total, 3);
  EXPECT_EQ(a.BusFactor, 2);
  EXPECT_EQ(a.LastTouched, 1700000500);
  EXPECT_EQ(t.at("dir/b.go").Total, 1);
  EXPECT_EQ(t.at("d.go").LastTouched, kZeroTime);
  EXPECT_EQ(t.count("c.go"), 0u);
}

// Fills a distribution by hand: Total is the sum of the counts, BusFactor the number of authors,
// and LastTouched a fixed time.
AuthorDistribution dist(const std::string& path, std::map<std::string, long long> authors) {
  AuthorDistribution d;
  d.Path = path;
  for (const auto& [name, n] : authors) d.Total += n;
  d.Authors = std::move(authors);
  d.BusFactor = static_cast<long long>(d.Authors.size());
  d.LastTouched = 1700000000;
  return d;
}

// From this table a hotspot has one author and at least six touches. five.go (5 touches) fails,
// and so does pair.go (6 touches, two authors). Order is by touches descending, then path
// ascending, so a-tie.go comes before b-tie.go. A limit of 2 truncates; zero or a negative limit
// returns them all.
TEST(BusFactor, HotspotRuleRankingAndLimit) {
  BusFactorTable t;
  for (auto d : {dist("six.go", {{"Alice", 6}}), dist("five.go", {{"Alice", 5}}),
                 dist("pair.go", {{"Alice", 5}, {"Bob", 1}}), dist("b-tie.go", {{"Carol", 7}}),
                 dist("a-tie.go", {{"Dave", 7}}), dist("many.go", {{"Erin", 12}})}) {
    t[d.Path] = d;
  }
  auto paths = [](const std::vector<AuthorDistribution>& l) {
    std::vector<std::string> out;
    for (const auto& d : l) out.push_back(d.Path);
    return out;
  };
  EXPECT_EQ(paths(Hotspots(t, 20)), (std::vector<std::string>{"many.go", "a-tie.go", "b-tie.go", "six.go"}));
  EXPECT_EQ(paths(Hotspots(t, 2)), (std::vector<std::string>{"many.go", "a-tie.go"}));
  EXPECT_EQ(Hotspots(t, 0).size(), 4u);
  EXPECT_EQ(Hotspots(t, -1).size(), 4u);
}

// The author with the most touches wins, and a tie goes to the name that sorts first. An empty
// distribution gives "".
TEST(BusFactor, TopAuthorPrefersMostTouchesThenName) {
  EXPECT_EQ(topAuthor(dist("x", {{"Bob", 2}, {"Alice", 2}, {"Carol", 1}})), "Alice");
  EXPECT_EQ(topAuthor(dist("x", {{"Bob", 3}, {"Alice", 2}})), "Bob");
  EXPECT_EQ(topAuthor(AuthorDistribution{}), "");
}

TEST(BusFactor, JsonEscapesAndFieldOrder) {
  BusFactorTable t;
  auto d = dist("src/<a>&b.go", {{"Ann <ann@x> & co", 6}});
  t[d.Path] = d;
  t["z.go"] = dist("z.go", {{"Bob", 1}});
  t["z.go"].LastTouched = kZeroTime;
  EXPECT_EQ(busFactorJSON(t),
            R"({"src/\u003ca\u003e\u0026b.go":{"path":"src/\u003ca\u003e\u0026b.go",)"
            R"("authors":{"Ann \u003cann@x\u003e \u0026 co":6},"total":6,"bus_factor":1,)"
            R"("last_touched":"2023-11-14T22:13:20Z"},)"
            R"("z.go":{"path":"z.go","authors":{"Bob":1},"total":1,"bus_factor":1,)"
            R"("last_touched":"0001-01-01T00:00:00Z"}})");
  EXPECT_EQ(busFactorJSON({}), "{}");
  EXPECT_EQ(hotspotsJSON({}), "null");
  // The first file has six touches by one author, so it is a hotspot and the array is not empty.
  EXPECT_EQ(hotspotsJSON(Hotspots(t, 20)).substr(0, 2), "[{");
}

// Covers the epoch, a leap day, one second before the epoch, and kZeroTime.
TEST(BusFactor, FormatTimeUTC) {
  EXPECT_EQ(formatTimeUTC(0), "1970-01-01T00:00:00Z");
  EXPECT_EQ(formatTimeUTC(951782400), "2000-02-29T00:00:00Z");
  EXPECT_EQ(formatTimeUTC(-1), "1969-12-31T23:59:59Z");
  EXPECT_EQ(formatTimeUTC(kZeroTime), "0001-01-01T00:00:00Z");
}

// A zero or negative look-back adds nothing to the three base arguments. A positive one appends a
// --since flag dated now minus the look-back.
TEST(BusFactor, GitArgsForTheLookBack) {
  using namespace std::chrono;
  // 2024-03-10T12:00:00Z; tests run with TZ unset or UTC-like zones may differ by a day,
  // so the expected date is computed the same way the local date is.
  const system_clock::time_point now{seconds(1710072000)};
  const std::vector<std::string> base = {"log", "--name-only", "--format=COMMIT%x00%an%x00%at"};
  EXPECT_EQ(busFactorGitArgs(nanoseconds(0), now), base);
  EXPECT_EQ(busFactorGitArgs(-hours(1), now), base);
  auto args = busFactorGitArgs(hours(24 * 10), now);
  ASSERT_EQ(args.size(), 4u);
  std::time_t t = system_clock::to_time_t(now - hours(24 * 10));
  std::tm tm{};
  ::localtime_r(&t, &tm);
  char want[32];
  std::strftime(want, sizeof want, "--since=%Y-%m-%d", &tm);
  EXPECT_EQ(args[3], want);
}

// git's own rename detection reads the log: a moved file's later touches count under the
// path it moved to, and the move itself touches only that path.
TEST(BusFactor, AMoveCountsUnderThePathItMade) {
  testkit::TempRepo repo;
  testkit::commitAs(repo, "Alice", 1700000000, {"main.go"});
  repo.git("mv", "main.go", "app.go");
  // An empty file list commits only the staged move, as Bob.
  testkit::commitAs(repo, "Bob", 1700000100, {});
  testkit::commitAs(repo, "Carol", 1700000200, {"app.go"});
  // A zero look-back reads the whole history.
  auto table = ComputeBusFactor(repo.path(), std::chrono::nanoseconds(0));
  ASSERT_TRUE(table.has_value()) << table.error().message();
  std::vector<std::string> got;
  for (const auto& [path, d] : *table) {
    got.push_back(path + " " + std::to_string(d.Total) + " " + std::to_string(d.BusFactor));
  }
  // app.go holds Bob's move and Carol's change, giving 2 touches by 2 authors. main.go holds only
  // Alice's first commit. The paths come out in sorted order.
  EXPECT_EQ(got, (std::vector<std::string>{"app.go 2 2", "main.go 1 1"}));
}

}  // namespace
}  // namespace brisko::intel
