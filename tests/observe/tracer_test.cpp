/*
 * Checks that a Tracer records begin ("B") and complete ("X") events with microsecond timestamps
 * measured from the tracer's start, and that it exports them as an indented JSON array. Each
 * object's keys come in a fixed order, and a name's HTML characters are escaped. A complete event
 * is placed at its start, which is its end minus its duration, clamped at zero. Under a
 * microsecond it carries no "dur". WriteTraceFile writes the same bytes as ExportText to
 * .brisko/traces/<name>.json. It replaces an earlier file, and its two kinds of failure are
 * reported with fixed message prefixes.
 */
#include "observe/tracer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <sstream>
#include <thread>

#include "base/json.h"
#include "support/kit.h"

namespace brisko::observe {
namespace {

using namespace std::chrono_literals;
using testkit::TempDir;

TEST(Tracer, BeginAndCompleteTimes) {
  // Starting the tracer 5 s in the past makes every "now" event's Ts at least 5,000,000 µs.
  const auto start = Tracer::Clock::now() - 5s;
  Tracer t(start);
  t.Begin("build", "go", 1);
  // A 2 s complete event recorded now starts 2 s ago, about 3,000,000 µs after the start, so its
  // Ts comes before the Begin's.
  t.Complete("build", "go", 1, 2s);
  t.Complete("fast", "go", 2, 999ns);  // under a microsecond: no duration
  t.Complete("long", "go", 3, 60s);     // older than the tracer: starts at 0
  auto ev = t.Events();
  ASSERT_EQ(ev.size(), 4u);
  EXPECT_EQ(ev[0].Ph, "B");
  EXPECT_EQ(ev[0].Pid, 1);
  EXPECT_EQ(ev[0].Tid, 1);
  EXPECT_GE(ev[0].Ts, 5'000'000);
  // Ts and Dur are in microseconds; a Begin event has no duration.
  EXPECT_EQ(ev[0].Dur, 0);
  EXPECT_EQ(ev[1].Ph, "X");
  EXPECT_EQ(ev[1].Dur, 2'000'000);
  EXPECT_GE(ev[1].Ts, 3'000'000);
  EXPECT_LT(ev[1].Ts, ev[0].Ts);
  EXPECT_EQ(ev[2].Dur, 0);
  EXPECT_GE(ev[2].Ts, ev[1].Ts + 2'000'000);  // the tracer's age
  // Starting 60 s ago would fall 55 s before the tracer's start, so Ts is clamped to 0 while Dur
  // keeps the full 60,000,000.
  EXPECT_EQ(ev[3].Ts, 0);
  EXPECT_EQ(ev[3].Dur, 60'000'000);
}

TEST(Tracer, ExportFormat) {
  Tracer empty;
  // With no events, the export is still a JSON array followed by a newline.
  EXPECT_EQ(empty.ExportText(), "[]\n");

  Tracer t;
  t.Begin("a<b>&c", "node", 1);
  t.Complete("a<b>&c", "node", 1, 1500us);
  std::string text = t.ExportText();
  EXPECT_EQ(text.back(), '\n');
  EXPECT_NE(text.find(R"("name": "a\u003cb\u003e\u0026c")"), std::string::npos) << text;
  EXPECT_EQ(text.find("args"), std::string::npos);
  // The Begin event's zero duration leaves its "dur" key out entirely, so only one "dur" appears
  // in the text.
  EXPECT_EQ(text.find("dur"), text.rfind("dur"));  // only the complete event has one
  // 1500us becomes 1500, and since "dur" is the last key no comma follows it.
  EXPECT_NE(text.find("\"dur\": 1500\n"), std::string::npos) << text;

  auto doc = json::parseOrdered(text);
  ASSERT_TRUE(doc.has_value());
  std::vector<std::string> keys;
  // parseOrdered keeps the keys in file order, so this reads the order the export wrote for the
  // complete event.
  for (const auto& [k, v] : (*doc)[1].items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"name", "cat", "ph", "pid", "tid", "ts", "dur"}));
  // The array and each object open on their own line, and each nesting level is indented by two
  // spaces.
  EXPECT_NE(text.find("[\n  {\n    \"name\""), std::string::npos) << text;

  std::ostringstream os;
  ASSERT_TRUE(t.Export(os).has_value());
  // Export to a stream and ExportText give identical bytes.
  EXPECT_EQ(os.str(), text);
}

// The file bytes of the two edge events: a check shorter than a microsecond has no "dur"
// and starts at the tracer's age; a duration longer than the tracer's age starts at 0.
TEST(Tracer, SubMicrosecondAndClampedEventBytes) {
  Tracer t(Tracer::Clock::now() - 5s);
  t.Complete("fmt", "go", 2, 999ns);
  t.Complete("long", "rust", 3, 60s);
  auto ev = t.Events();
  ASSERT_EQ(ev.size(), 2u);
  EXPECT_GE(ev[0].Ts, 5'000'000);
  // A sub-microsecond event starts "now", so its Ts is the tracer's age: at least the 5 s
  // backdating and far below the 60 s event's span.
  EXPECT_LT(ev[0].Ts, 5'000'000 + 60'000'000);
  // The first event's Ts depends on when the test ran, so it is spliced in from the recorded value
  // rather than written as a constant.
  const std::string want = "[\n"
                           "  {\n"
                           "    \"name\": \"fmt\",\n"
                           "    \"cat\": \"go\",\n"
                           "    \"ph\": \"X\",\n"
                           "    \"pid\": 1,\n"
                           "    \"tid\": 2,\n"
                           "    \"ts\": " + std::to_string(ev[0].Ts) + "\n"
                           "  },\n"
                           "  {\n"
                           "    \"name\": \"long\",\n"
                           "    \"cat\": \"rust\",\n"
                           "    \"ph\": \"X\",\n"
                           "    \"pid\": 1,\n"
                           "    \"tid\": 3,\n"
                           "    \"ts\": 0,\n"
                           "    \"dur\": 60000000\n"
                           "  }\n"
                           "]\n";
  EXPECT_EQ(t.ExportText(), want);

  TempDir dir;
  auto path = WriteTraceFile(dir.path(), "local-1", t);
  ASSERT_TRUE(path.has_value()) << path.error().message();
  // The file holds exactly the exported bytes, with no extra header or trailer.
  EXPECT_EQ(testkit::readFile(*path), want);
}

TEST(Tracer, ConcurrentEventsAllKept) {
  Tracer t;
  std::vector<std::thread> threads;
  for (int w = 0; w < 4; ++w) {
    threads.emplace_back([&t, w] {
      // Four threads each add 250 events at once; all 1000 must survive with none lost.
      for (int i = 0; i < 250; ++i) t.Complete("c", "go", w, 1us);
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(t.Events().size(), 1000u);
}

TEST(TraceFile, WritesUnderBriskoTraces) {
  TempDir dir;
  Tracer t;
  t.Begin("test", "go", 1);
  auto path = WriteTraceFile(dir.path(), "local-1700000000", t);
  ASSERT_TRUE(path.has_value()) << path.error().message();
  // The file lands under .brisko/traces inside the given folder, named after the run plus ".json".
  EXPECT_EQ(*path, dir.path() + "/.brisko/traces/local-1700000000.json");
  EXPECT_EQ(testkit::readFile(*path), t.ExportText());

  // Writing again replaces the content.
  Tracer empty;
  ASSERT_TRUE(WriteTraceFile(empty, dir.path(), "local-1700000000").has_value());
  // A second write with the same name replaces the content rather than appending to it.
  EXPECT_EQ(testkit::readFile(*path), "[]\n");
}

TEST(TraceFile, Errors) {
  TempDir dir;
  Tracer t;
  // A plain file named .brisko blocks creating the trace folder.
  dir.write(".brisko", "a file where the folder should be");
  auto noDir = WriteTraceFile(dir.path(), "x", t);
  ASSERT_FALSE(noDir.has_value());
  // rfind(prefix, 0) == 0 is a starts-with test on the error message.
  EXPECT_EQ(noDir.error().message().rfind("create trace dir: ", 0), 0u) << noDir.error().message();

  TempDir other;
  // A folder sitting at the trace file's path makes the open fail, which gets a different prefix
  // from the folder error.
  other.write(".brisko/traces/x.json/inner", "");  // a folder in the file's place
  auto noFile = WriteTraceFile(other.path(), "x", t);
  ASSERT_FALSE(noFile.has_value());
  EXPECT_EQ(noFile.error().message().rfind("create trace file: open ", 0), 0u) << noFile.error().message();
}

}  // namespace
}  // namespace brisko::observe
