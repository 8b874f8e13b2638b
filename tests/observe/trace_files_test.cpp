// Reading trace files back: the listing order and filter, and the summary table.
#include <gtest/gtest.h>

#include "observe/trace_files.h"
#include "support/kit.h"

namespace brisko::observe {
namespace {

using namespace std::chrono_literals;
using testkit::TempDir;

TEST(TraceFiles, ListsJsonFilesNewestFirst) {
  TempDir dir;
  EXPECT_FALSE(ListTraceFiles(dir.path()).has_value());  // no trace folder yet

  // The files are written out of order, and the expected list runs by name from the highest down,
  // not by when each was written: the last file written, local-1699999999, is listed last.
  dir.write(".brisko/traces/local-1700000000.json", "[]\n");
  dir.write(".brisko/traces/local-1700000100.json", "[]\n");
  dir.write(".brisko/traces/local-1699999999.json", "[]\n");
  // Only names ending exactly in .json are listed, so notes.txt and archive.json.bak are left out.
  dir.write(".brisko/traces/notes.txt", "x");
  dir.write(".brisko/traces/archive.json.bak", "x");
  dir.write(".brisko/traces/folder.json/inner.json", "x");  // a folder, not a trace
  auto files = ListTraceFiles(dir.path());
  ASSERT_TRUE(files.has_value());
  EXPECT_EQ(*files, (std::vector<std::string>{"local-1700000100.json", "local-1700000000.json",
                                               "local-1699999999.json"}));
}

TEST(TraceFiles, SummaryListsCompleteEventsOnly) {
  Tracer t(Tracer::Clock::now() - 10s);
  t.Begin("go build", "go", 1);
  t.Complete("go build", "go", 1, 1500us);
  t.Complete("a-check-name-longer-than-thirty-chars", "node", 2, 2345678ns);
  t.Complete("tiny", "go", 3, 400ns);
  // Only the three Complete events appear, not the Begin. Durations print in milliseconds to one
  // decimal, so 2345678ns shows as 2.3ms and 400ns as 0.0ms. A name longer than the column is not
  // cut: it pushes its duration to the right.
  EXPECT_EQ(TraceSummaryText(t),
            "\n"
            "Event                            Duration\n"
            "-----                            --------\n"
            "go build                            1.5ms\n"
            "a-check-name-longer-than-thirty-chars      2.3ms\n"
            "tiny                                0.0ms\n");
}

}  // namespace
}  // namespace brisko::observe
