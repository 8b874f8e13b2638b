// The run-metrics store: file form, summary, insights, rolling, damaged files and
// concurrent writers.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <atomic>
#include <csignal>
#include <functional>
#include <thread>

#include "base/file_lock.h"
#include "base/fs.h"
#include "base/gotext.h"
#include "base/json.h"
#include "base/walk.h"
#include "base/written_note.h"
#include "observe/metrics.h"
#include "support/mounts.h"
#include "support/kit.h"
#include "support/written_note_cases.h"

namespace brisko::observe {
namespace {

using namespace std::chrono_literals;
using testkit::TempDir;

RunRecord rec(bool passed, std::chrono::nanoseconds d, double cost = 0, std::string id = "local-1") {
  RunRecord r;
  r.ID = std::move(id);
  r.Passed = passed;
  r.Duration = d;
  r.Timestamp = std::chrono::system_clock::time_point(std::chrono::seconds(1704164645));
  r.CostSaved = cost;
  return r;
}

std::vector<std::string> dirEntries(const std::string& dir) {
  std::vector<std::string> out;
  (void)fs::walk(dir, {.maxDepth = 1}, [&](const std::string& rel, bool, int) {
    out.push_back(rel);
    return fs::WalkAction::Continue;
  });
  return out;
}

TEST(MetricsFile, EncodesCompactlyInKeyOrder) {
  RunRecord r = rec(true, 1500ms, 0.0002, "local-1704164645");
  r.Timestamp += 123456789ns;
  setenv("TZ", "UTC", 1);
  tzset();
  EXPECT_EQ(encodeRecords({r, rec(false, 0ns)}),
            "[{\"id\":\"local-1704164645\",\"passed\":true,\"duration_ns\":1500000000,"
            "\"timestamp\":\"2024-01-02T03:04:05.123456789Z\",\"cost_saved\":0.0002},"
            "{\"id\":\"local-1\",\"passed\":false,\"duration_ns\":0,\"timestamp\":\"2024-01-02T03:04:05Z\","
            "\"cost_saved\":0}]");
  EXPECT_EQ(encodeRecords({}), "[]");

  auto back = decodeRecords(encodeRecords({r}));
  ASSERT_TRUE(back.has_value());
  ASSERT_EQ(back->size(), 1u);
  EXPECT_EQ((*back)[0].ID, r.ID);
  EXPECT_EQ((*back)[0].Duration, r.Duration);
  EXPECT_EQ((*back)[0].Timestamp, r.Timestamp);
  EXPECT_EQ((*back)[0].CostSaved, r.CostSaved);
}

TEST(MetricsFile, RejectsWhatIsNotAHistory) {
  for (const char* text : {"{", "{}", "\"x\"", "[1]", "[{\"passed\":\"yes\"}]", "[{\"duration_ns\":1.5}]",
                           "[{\"timestamp\":\"yesterday\"}]", "[{\"id\":7}]"}) {
    EXPECT_FALSE(decodeRecords(text).has_value()) << text;
  }
  // Unknown keys and missing keys are fine.
  auto ok = decodeRecords("[{\"id\":\"a\",\"extra\":1},{}]");
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(ok->size(), 2u);
}

TEST(MetricsSummary, AveragesAndRates) {
  EXPECT_EQ(summarize({}).TotalRuns, 0);
  EXPECT_EQ(summarize({}).SuccessRate, 0);
  auto s = summarize({rec(true, 1ns, 0.5), rec(false, 2ns, 0.25), rec(true, 2ns)});
  EXPECT_EQ(s.TotalRuns, 3);
  EXPECT_NEAR(s.SuccessRate, 66.666, 0.001);
  EXPECT_EQ(s.AvgDuration, 1ns);  // 5 / 3, truncated
  EXPECT_DOUBLE_EQ(s.TotalCostSaved, 0.75);
}

TEST(MetricsInsights, Thresholds) {
  struct Case {
    const char* name;
    std::vector<RunRecord> records;
    std::vector<std::string> messages;
  };
  std::vector<RunRecord> fourFailed(4, rec(false, 1s));
  std::vector<RunRecord> oneOfFive(4, rec(true, 1s));
  oneOfFive.push_back(rec(false, 1s));
  std::vector<RunRecord> twoOfFive(3, rec(true, 1s));
  twoOfFive.push_back(rec(false, 1s));
  twoOfFive.push_back(rec(false, 1s));
  std::vector<RunRecord> slow{rec(true, 1s), rec(true, 1s), rec(true, 10s), rec(true, 1s), rec(true, 1s)};
  std::vector<RunRecord> costly(5, rec(true, 1s, 0.002));
  std::vector<RunRecord> all{rec(false, 1s, 1), rec(false, 1s, 1), rec(false, 1s, 1), rec(true, 1s, 1),
                             rec(true, 30s, 1.5)};
  const Case cases[] = {
      {"four records never", fourFailed, {}},
      {"exactly 20% is not above 20", oneOfFive, {}},
      {"two failures in five", twoOfFive, {"40% failure rate \xe2\x80\x94 investigate flaky tests"}},
      {"one slow run", slow, {"P95 build time (10s) is 2x average (3s)"}},
      {"cost", costly, {"$0.01 saved vs GitHub Actions"}},
      {"all three in order",
       all,
       {"P95 build time (30s) is 2x average (7s)", "60% failure rate \xe2\x80\x94 investigate flaky tests",
        "$5.50 saved vs GitHub Actions"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> got;
    for (const auto& in : generateInsights(c.records)) got.push_back(in.Message);
    EXPECT_EQ(got, c.messages) << c.name;
  }
  auto ins = generateInsights(all);
  ASSERT_EQ(ins.size(), 3u);
  EXPECT_EQ(ins[0].Type, "slow_build");
  EXPECT_EQ(ins[0].Impact, "high");
  EXPECT_EQ(ins[0].Category, "performance");
  EXPECT_EQ(ins[1].Type, "high_failure_rate");
  EXPECT_EQ(ins[1].Category, "reliability");
  EXPECT_EQ(ins[2].Type, "cost_savings");
  EXPECT_EQ(ins[2].Impact, "medium");
  EXPECT_EQ(ins[2].Category, "cost");
}

TEST(MetricsStore, RecordsAppendAndSurviveReload) {
  TempDir home;
  std::string path = home.file(".brisko/runs.json");
  Collector c(path);
  c.Record(rec(true, 1s, 0, "local-1"));
  c.Record(rec(false, 2s, 0, "local-2"));
  EXPECT_EQ(c.BuildMetricsSummary().TotalRuns, 2);

  auto back = loadRecords(path);
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back[0].ID, "local-1");
  EXPECT_EQ(back[1].ID, "local-2");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(st.st_mode & 0777, 0644u & ~mask);
  std::string text = home.read(".brisko/runs.json");
  EXPECT_EQ(text.front(), '[');
  EXPECT_EQ(text.back(), ']');  // no final line break

  // An empty path keeps records in memory and writes nothing.
  Collector mem("");
  mem.Record(rec(true, 1s));
  EXPECT_EQ(mem.Records().size(), 1u);
}

// A collector made to record reads nothing until it records, then holds the whole history.
TEST(MetricsStore, RecordingCollectorReadsTheStoreWhenItRecords) {
  TempDir home;
  std::string path = home.file("runs.json");
  ASSERT_TRUE(fs::writeFileAtomic(path, encodeRecords({rec(true, 1s, 0, "local-1"), rec(false, 3s, 0, "local-2")})));
  Collector c(path, 10s, Preload::no);
  EXPECT_TRUE(c.Records().empty());
  c.Record(rec(true, 2s, 0, "local-3"));
  EXPECT_EQ(c.BuildMetricsSummary().TotalRuns, 3);
  auto back = loadRecords(path);
  ASSERT_EQ(back.size(), 3u);
  EXPECT_EQ(back[2].ID, "local-3");
}

std::vector<std::string> ids(const std::vector<RunRecord>& records) {
  std::vector<std::string> out;
  for (const auto& r : records) out.push_back(r.ID);
  return out;
}

std::vector<RunRecord> numbered(size_t from, size_t to) {
  std::vector<RunRecord> out;
  for (size_t i = from; i < to; ++i) out.push_back(rec(true, 1s, 0, "local-" + std::to_string(i)));
  return out;
}

ino_t inode(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_ino;
}

// How many records the file holds (readers see at most the newest kMaxRecords).
size_t stored(const std::string& path) {
  auto entries = json::arrayEntries(testkit::readFile(path));
  EXPECT_TRUE(entries.has_value()) << path;
  return entries ? entries->size() : 0;
}

// A history is the newest ten thousand records, by either writer: a run's append and a
// collector's update. One in another form than runs write is decoded and written with
// exactly the newest ten thousand; past those the file grows in place, and readers see
// the newest ten thousand of it.
TEST(MetricsStore, KeepsTheNewestTenThousand) {
  TempDir home;
  std::string path = home.file("runs.json");
  const std::string full = encodeRecords(numbered(0, kMaxRecords));
  const std::function<void(const RunRecord&)> writers[] = {
      [&](const RunRecord& r) { Collector(path).Record(r); },
      [&](const RunRecord& r) { ASSERT_TRUE(appendRecord(path, r)); },
  };
  for (const auto& write : writers) {
    // In another writer's layout: decoded, and exactly the newest ten thousand written.
    home.write("runs.json", "[\n" + full.substr(1));
    write(rec(true, 1s, 0, "local-new"));
    auto back = loadRecords(path);
    ASSERT_EQ(back.size(), kMaxRecords);
    EXPECT_EQ(back.front().ID, "local-1");
    EXPECT_EQ(back.back().ID, "local-new");
    EXPECT_EQ(stored(path), kMaxRecords);

    // Past ten thousand: in place, the same file grown by one record; readers and a
    // collector's summary see the newest ten thousand.
    const ino_t before = inode(path);
    write(rec(true, 1s, 0, "local-next"));
    EXPECT_EQ(inode(path), before);
    EXPECT_EQ(stored(path), kMaxRecords + 1);
    back = loadRecords(path);
    ASSERT_EQ(back.size(), kMaxRecords);
    EXPECT_EQ(back.front().ID, "local-2");
    EXPECT_EQ(back.back().ID, "local-next");
    EXPECT_EQ(Collector(path).BuildMetricsSummary().TotalRuns, static_cast<int>(kMaxRecords));
  }
}

// The file grows to eleven thousand records and the run that would pass that leaves the
// newest ten thousand: after any number of runs past ten thousand, readers see exactly
// the newest ten thousand.
TEST(MetricsStore, TrimsToTheNewestTenThousandPastEleven) {
  TempDir home;
  const std::string path = home.file("runs.json");
  // Written through the store as runs write it: the last record of the file before the trim
  // is the 11,000th.
  ASSERT_TRUE(fs::writeFileAtomic(path, encodeRecords(numbered(0, kMaxStoredRecords - 2)), 0644, fs::Sync::none));
  size_t next = kMaxStoredRecords - 2;
  auto run = [&] { ASSERT_TRUE(appendRecord(path, rec(true, 1s, 0, "local-" + std::to_string(next++)))); };
  struct Step {
    size_t storedAfter;
    bool rewritten;
  };
  const Step steps[] = {
      {kMaxStoredRecords - 1, false},
      {kMaxStoredRecords, false},
      {kMaxRecords, true},  // the 11,001st
      {kMaxRecords + 1, false},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(next);
    const ino_t before = inode(path);
    run();
    EXPECT_EQ(stored(path), step.storedAfter);
    EXPECT_EQ(inode(path) != before, step.rewritten);
    const auto back = loadRecords(path);
    ASSERT_EQ(back.size(), kMaxRecords);
    EXPECT_EQ(back.front().ID, "local-" + std::to_string(next - kMaxRecords));
    EXPECT_EQ(back.back().ID, "local-" + std::to_string(next - 1));
  }
  // The rewritten file is what a full write of its records gives, and its note vouches
  // for it: the next run appended in place.
  std::vector<RunRecord> want = numbered(next - kMaxRecords - 1, next);
  EXPECT_EQ(home.read("runs.json"), encodeRecords(want));
}

// Ten thousand and two runs, the last two through the store: status and a run's summary
// count ten thousand.
TEST(MetricsStore, TenThousandAndTwoRunsCountTenThousand) {
  TempDir home;
  const std::string path = home.file(".brisko/runs.json");
  ASSERT_TRUE(fs::mkdirAll(home.file(".brisko")));
  ASSERT_TRUE(fs::writeFileAtomic(path, encodeRecords(numbered(0, kMaxRecords)), 0644, fs::Sync::none));
  ASSERT_TRUE(appendRecord(path, rec(false, 3s, 0, "local-10000")));
  Collector run(path, 10s, Preload::no);
  run.Record(rec(false, 3s, 0, "local-10001"));
  EXPECT_EQ(stored(path), kMaxRecords + 2);
  EXPECT_EQ(run.BuildMetricsSummary().TotalRuns, static_cast<int>(kMaxRecords));
  const auto s = Collector(path).BuildMetricsSummary();
  EXPECT_EQ(s.TotalRuns, static_cast<int>(kMaxRecords));
  EXPECT_NEAR(s.SuccessRate, 99.98, 1e-9);  // the two failed runs are among them
}

// A history in the form runs write is appended to in place, even without this program's
// note (an earlier version's file, a copy); one in another form is decoded and rewritten.
TEST(MetricsStore, CompactHistoryOfAnotherWriterIsAppendedInPlace) {
  TempDir home;
  const std::string path = home.file("runs.json");
  std::vector<RunRecord> records = numbered(0, 3);
  records[1].CostSaved = 1.25e-7;
  records[2].Duration = -5ns;
  ASSERT_TRUE(fs::writeFileAtomic(path, encodeRecords(records)));
  ino_t before = inode(path);
  appendRecord(path, rec(true, 1s, 0, "local-new"));
  EXPECT_EQ(inode(path), before);
  records.push_back(rec(true, 1s, 0, "local-new"));
  EXPECT_EQ(home.read("runs.json"), encodeRecords(records));

  home.write("runs.json", "[\n" + encodeRecords(records).substr(1));
  before = inode(path);
  appendRecord(path, rec(true, 1s, 0, "local-last"));
  EXPECT_NE(inode(path), before);
  records.push_back(rec(true, 1s, 0, "local-last"));
  EXPECT_EQ(home.read("runs.json"), encodeRecords(records));
}

// Whatever holds no history is moved aside, whether or not it grew out of this
// program's own file (whose note then no longer matches it), and the runs after it are
// all kept.
TEST(MetricsStore, DamagedHistoryIsMovedAsideAndLaterRunsKept) {
  const std::string r = encodeRecords({rec(true, 1s, 0, "local-1")});
  const std::string one = r.substr(1, r.size() - 2);  // {...}
  std::string nulInRecord = r;
  nulInRecord[one.find("local")] = '\0';
  const std::vector<std::pair<std::string, std::string>> forms = {
      {"missing comma", "[" + one + " " + one + "]"},
      {"cut literal", "[" + one + ",tru]"},
      {"bad escape", "[" + one + R"(,"\q"])"},
      {"NUL in a string", nulInRecord},
      {"NUL after the array", r + std::string(1, '\0')},
      {"numbers", "[1,2]"},
      {"wrong type", "[" + one + R"(,{"id":5}])"},
      {"cut short", "[" + one + "," + one.substr(0, 20)},
      // In the form runs write, but not a history.
      {"month 13", "[" + std::string(r).replace(r.find("2024-01"), 7, "2024-13").substr(1)},
      {"fractional duration", "[" + std::string(r).replace(r.find("1000000000"), 10, "1.5").substr(1)},
      {"cost out of range", "[" + one.substr(0, one.size() - 2) + "1e999}]"},
      {"quoted boolean", "[" + std::string(r).replace(r.find("true"), 4, "\"true\"").substr(1)},
  };
  for (const auto& [name, damaged] : forms) {
    SCOPED_TRACE(name);
    for (bool ownNote : {false, true}) {
      TempDir home;
      const std::string path = home.file("runs.json");
      // With a note: the store was this program's, then the damage came.
      if (ownNote) appendRecord(path, rec(true, 1s, 0, "local-1"));
      home.write("runs.json", damaged);
      testing::internal::CaptureStderr();
      appendRecord(path, rec(true, 2s, 0, "local-2"));
      appendRecord(path, rec(true, 3s, 0, "local-3"));
      const std::string err = testing::internal::GetCapturedStderr();
      EXPECT_NE(err.find("moved it to " + path + ".corrupt-"), std::string::npos) << err;
      EXPECT_EQ(ids(loadRecords(path)), (std::vector<std::string>{"local-2", "local-3"}));
      std::string aside;
      for (const auto& entry : dirEntries(home.path())) {
        if (entry.starts_with("runs.json.corrupt-")) aside = entry;
      }
      ASSERT_FALSE(aside.empty());
      EXPECT_EQ(home.read(aside), damaged);
    }
  }
}

// An append in place stopped part-way (a crash, a full disk) loses nothing: readers see
// the append finished, and the next run finishes it on disk before adding its own.
TEST(MetricsStore, AppendCutShortIsFinished) {
  TempDir scratch;
  const std::string path = scratch.file("runs.json");
  for (int i = 1; i <= 3; ++i) appendRecord(path, rec(true, 1s, 0, "local-" + std::to_string(i)));
  const std::string before = testkit::readFile(path);
  appendRecord(path, rec(true, 1s, 0, "local-4"));
  const std::string after = testkit::readFile(path);
  const std::string note = testkit::readFile(path + ".written");
  const size_t at = before.size() - 1;
  ASSERT_EQ(after.substr(0, at), before.substr(0, at));

  std::vector<std::pair<std::string, std::string>> states = {
      {"not yet written", before},
      {"first byte only", before.substr(0, at) + after[at]},
      {"zeros past the old end", before + std::string(after.size() - before.size() - 5, '\0')},
  };
  for (size_t cut : {at + 1, at + 2, at + 40, after.size() - 1}) {
    states.emplace_back("cut at " + std::to_string(cut), after.substr(0, cut));
    const size_t zeros = std::min<size_t>(3, after.size() - cut);
    states.emplace_back("zeros after " + std::to_string(cut), after.substr(0, cut) + std::string(zeros, '\0'));
  }
  const std::vector<std::string> four = {"local-1", "local-2", "local-3", "local-4"};
  auto written = fs::decodeWrittenNote(note);
  ASSERT_TRUE(written && written->pending) << note;
  for (const auto& [name, text] : states) {
    SCOPED_TRACE(name);
    TempDir home;
    const std::string file = home.file("runs.json");
    home.write("runs.json", text);
    // The note of that file, as the cut append left it.
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    fs::WrittenNote own = *written;
    own.device = st.st_dev;
    own.inode = st.st_ino;
    ASSERT_TRUE(fs::writeWrittenNote(file, own, 0644, fs::Sync::none));
    if (text != before) {
      EXPECT_EQ(ids(loadRecords(file)), four);
    }
    testing::internal::CaptureStderr();
    appendRecord(file, rec(true, 1s, 0, "local-5"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    std::vector<std::string> five = four;
    five.push_back("local-5");
    EXPECT_EQ(ids(loadRecords(file)), five);
    EXPECT_EQ(home.read("runs.json"), after.substr(0, after.size() - 1) + "," +
                                          encodeRecords({rec(true, 1s, 0, "local-5")}).substr(1));
  }

  // A note cut short, or one of another file, only costs the next run a full read.
  for (const std::string& badNote : {note.substr(0, note.size() / 2), std::string("garbage\n"), std::string()}) {
    TempDir home;
    const std::string file = home.file("runs.json");
    home.write("runs.json", after);
    home.write("runs.json.written", badNote);
    testing::internal::CaptureStderr();
    appendRecord(file, rec(true, 1s, 0, "local-5"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(loadRecords(file).size(), 5u);
  }
}

// Notes that do not describe the history beside them, and files that are not the history
// under a note that does: no record is lost, and nothing is appended to a foreign file.
TEST(MetricsStore, NotesThatDoNotDescribeTheHistory) {
  testkit::checkWrittenNoteCases([](const std::string& dir) {
    const std::string path = dir + "/runs.json";
    return testkit::NotedStore{path,
                               [path](const std::string& id) { EXPECT_TRUE(appendRecord(path, rec(true, 1s, 0, id))); },
                               [path] { return ids(loadRecords(path)); }};
  });
}

// An append cut short anywhere is read whole and finished by the next run, as in heal's
// index: the same cases.
TEST(MetricsStore, TornAppendsAreFinished) {
  testkit::checkTornAppendCases([](const std::string& dir) {
    const std::string path = dir + "/runs.json";
    return testkit::NotedStore{path,
                               [path](const std::string& id) { EXPECT_TRUE(appendRecord(path, rec(true, 1s, 0, id))); },
                               [path] { return ids(loadRecords(path)); }, path, "]"};
  });
}

// What a run that cannot record itself prints, colours removed.
std::string notRecorded(const std::string& path, const std::string& reason) {
  return "  \xe2\x97\x8f Could not record this run in " + path + ": " + reason + "\n";
}

// A store whose folder cannot be made: the error names the folder and the reason, a run
// that records itself says so on its output and keeps the record in memory, and the
// file in the way is left alone.
TEST(MetricsStore, FolderThatCannotBeMadeIsReported) {
  TempDir home;
  home.write(".brisko", "not a folder");
  const std::string path = home.file(".brisko/runs.json");
  const std::string reason = "mkdir " + home.file(".brisko") + ": not a directory";
  auto st = appendRecord(path, rec(true, 1s));
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), reason);

  Collector c(path, 10s, Preload::no);
  testing::internal::CaptureStdout();
  c.Record(rec(true, 1s, 0, "local-kept"));
  EXPECT_EQ(testkit::stripAnsi(testing::internal::GetCapturedStdout()), notRecorded(path, reason));
  EXPECT_EQ(ids(c.Records()), std::vector<std::string>{"local-kept"});

  testkit::ScopedEnv homeEnv("HOME", home.path());
  testing::internal::CaptureStdout();
  recordPipelineRun(true, 90s, std::chrono::system_clock::now());
  EXPECT_EQ(testkit::stripAnsi(testing::internal::GetCapturedStdout()), notRecorded(path, reason));
  EXPECT_EQ(home.read(".brisko"), "not a folder");
}

// A history the system refuses to change (root is not stopped by mode bits): the error
// says why, and the history, its note and its folder are as they were.
TEST(MetricsStore, HistoryThatCannotBeChangedIsLeftAsItWas) {
  TempDir home;
  const std::string path = home.file("runs.json");
  for (int i = 1; i <= 3; ++i) ASSERT_TRUE(appendRecord(path, rec(true, 1s, 0, "local-" + std::to_string(i))));
  const std::string before = home.read("runs.json"), note = home.read("runs.json.written");
  const auto entries = dirEntries(home.path());
  testkit::ImmutableFile locked(path);
  if (!locked.ok()) GTEST_SKIP() << "cannot make a file immutable here: " << locked.why();

  auto st = appendRecord(path, rec(true, 1s, 0, "local-4"));
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "rename " + path + ": operation not permitted");
  Collector c(path, 10s, Preload::no);
  testing::internal::CaptureStdout();
  c.Record(rec(true, 1s, 0, "local-4"));
  EXPECT_EQ(testkit::stripAnsi(testing::internal::GetCapturedStdout()),
            notRecorded(path, "rename " + path + ": operation not permitted"));
  EXPECT_EQ(ids(c.Records()), (std::vector<std::string>{"local-1", "local-2", "local-3", "local-4"}));

  EXPECT_EQ(home.read("runs.json"), before);
  EXPECT_EQ(home.read("runs.json.written"), note);
  EXPECT_EQ(dirEntries(home.path()), entries);  // no temporary file left behind
}

// A disk that fills up in the middle of an append (here: a cap on file sizes): the run
// hears of it, and readers and the next run see the history whole, the cut record
// finished from the note.
TEST(MetricsStore, AppendStoppedByAFullDiskIsReportedAndFinished) {
  TempDir home;
  const std::string path = home.file("runs.json");
  for (int i = 1; i <= 3; ++i) ASSERT_TRUE(appendRecord(path, rec(true, 1s, 0, "local-" + std::to_string(i))));
  const size_t size = home.read("runs.json").size();
  {
    // Room for the note (written first) and for 40 bytes of the record.
    struct rlimit old {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    const struct rlimit cap = {size + 40, old.rlim_max};
    auto* oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &cap), 0);
    auto st = appendRecord(path, rec(true, 1s, 0, "local-4"));
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message(), "write " + path + ": file too large");
  }
  ASSERT_EQ(home.read("runs.json").size(), size + 40);  // cut short
  const std::vector<std::string> four = {"local-1", "local-2", "local-3", "local-4"};
  EXPECT_EQ(ids(loadRecords(path)), four);
  ASSERT_TRUE(appendRecord(path, rec(true, 1s, 0, "local-5")));
  auto back = decodeRecords(home.read("runs.json"));
  ASSERT_TRUE(back);
  EXPECT_EQ(ids(*back), (std::vector<std::string>{"local-1", "local-2", "local-3", "local-4", "local-5"}));
}

TEST(MetricsStore, DamagedFileIsMovedAsideNotReplaced) {
  TempDir home;
  std::string path = home.file("runs.json");
  home.write("runs.json", "[{\"id\":\"local-1\", truncated");
  Collector c(path);  // loading treats it as empty
  EXPECT_EQ(c.Records().size(), 0u);
  testing::internal::CaptureStderr();
  c.Record(rec(true, 1s, 0, "local-2"));
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("moved it to " + path + ".corrupt-"), std::string::npos) << err;

  auto back = loadRecords(path);
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(back[0].ID, "local-2");
  std::string aside;
  for (const auto& name : dirEntries(home.path())) {
    if (name.rfind("runs.json.corrupt-", 0) == 0) aside = name;
  }
  ASSERT_FALSE(aside.empty());
  EXPECT_EQ(home.read(aside), "[{\"id\":\"local-1\", truncated");
}

TEST(MetricsStore, ConcurrentWritersKeepEveryRecord) {
  TempDir home;
  std::string path = home.file(".brisko/runs.json");
  // Every collector loads the same (empty) history first, as two processes started at
  // the same time would; each then records several runs.
  constexpr int kWriters = 6, kEach = 10;
  std::vector<std::unique_ptr<Collector>> collectors;
  for (int i = 0; i < kWriters; ++i) collectors.push_back(std::make_unique<Collector>(path));
  std::vector<std::thread> threads;
  for (int i = 0; i < kWriters; ++i) {
    threads.emplace_back([&, i] {
      for (int k = 0; k < kEach; ++k) collectors[static_cast<size_t>(i)]->Record(rec(true, 1s, 0, "w" + std::to_string(i)));
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(loadRecords(path).size(), static_cast<size_t>(kWriters * kEach));
  // A collector's view after recording includes what the others wrote.
  collectors[0]->Record(rec(true, 1s));
  EXPECT_EQ(collectors[0]->BuildMetricsSummary().TotalRuns, kWriters * kEach + 1);
}

TEST(MetricsStore, WaitsForAnotherHolderOfTheLock) {
  TempDir home;
  std::string path = home.file("runs.json");
  Collector c(path, 5s);
  auto lock = fs::FileLock::acquire(path + ".lock");
  ASSERT_TRUE(lock.has_value());
  std::atomic<bool> done{false};
  std::thread t([&] {
    c.Record(rec(true, 1s));
    done = true;
  });
  std::this_thread::sleep_for(150ms);
  EXPECT_FALSE(done.load());
  EXPECT_FALSE(fs::exists(path));
  lock->release();
  t.join();
  EXPECT_EQ(loadRecords(path).size(), 1u);
}

// A run appends to the store without decoding it: the text it leaves is what a full
// update would write, and what is not one array goes to the full update.
TEST(MetricsStore, AppendWithoutDecoding) {
  const std::string compact = encodeRecords({rec(true, 1s, 0, "a"), rec(false, 2s, 0, "b")});
  struct Case {
    const char* name;
    std::optional<std::string> before;  // nullopt: no file
    std::vector<std::string> ids;       // after the append
    bool movedAside = false;
  };
  const std::vector<Case> cases = {
      {"no file", std::nullopt, {"new"}},
      {"empty array", "[]", {"new"}},
      {"compact", compact, {"a", "b", "new"}},
      // Brackets, commas and escaped quotes inside strings, nulls, a hand-made layout.
      {"by hand", "[\n  {\"id\": \"x,]}\\\"[\", \"passed\": true},\n  null\n]\n", {"x,]}\"[", "", "new"}},
      {"null", "null", {"new"}},
      {"truncated", "[{\"id\":\"a\", trunc", {"new"}, true},
      {"trailing comma", "[{\"id\":\"a\"},]", {"new"}, true},
      {"mismatched", "[{\"id\":\"a\"]]", {"new"}, true},
      {"text after", "[] x", {"new"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir home;
    const std::string path = home.file("runs.json");
    if (c.before) home.write("runs.json", *c.before);
    testing::internal::CaptureStderr();
    appendRecord(path, rec(true, 3s, 0, "new"));
    const std::string err = testing::internal::GetCapturedStderr();
    std::vector<std::string> ids;
    for (const auto& r : loadRecords(path)) ids.push_back(r.ID);
    EXPECT_EQ(ids, c.ids);
    EXPECT_EQ(err.find("moved it to") != std::string::npos, c.movedAside) << err;
  }

  TempDir home;
  const std::string path = home.file("runs.json");
  ASSERT_TRUE(fs::writeFileAtomic(path, compact));
  appendRecord(path, rec(true, 3s, 0, "new"));
  EXPECT_EQ(home.read("runs.json"),
            encodeRecords({rec(true, 1s, 0, "a"), rec(false, 2s, 0, "b"), rec(true, 3s, 0, "new")}));
}

TEST(MetricsStore, ConcurrentAppendsKeepEveryRecord) {
  TempDir home;
  const std::string path = home.file(".brisko/runs.json");
  constexpr int kWriters = 6, kEach = 10;
  std::vector<std::thread> threads;
  for (int i = 0; i < kWriters; ++i) {
    threads.emplace_back([&, i] {
      for (int k = 0; k < kEach; ++k) appendRecord(path, rec(true, 1s, 0, "w" + std::to_string(i)));
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(loadRecords(path).size(), static_cast<size_t>(kWriters * kEach));
}

// What a finished pipeline run appends to the default store in the user folder.
TEST(MetricsStore, PipelineRunRecord) {
  TempDir home;
  testkit::ScopedEnv homeEnv("HOME", home.path());
  auto start = std::chrono::system_clock::now() - 90s;
  recordPipelineRun(true, 90s, start);
  std::string text = testkit::readFile(home.file(".brisko/runs.json"));
  EXPECT_NE(text.find(R"("id":"local-)"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("passed":true,"duration_ns":90000000000,)"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("cost_saved":0.012})"), std::string::npos) << text;
}

}  // namespace
}  // namespace brisko::observe
