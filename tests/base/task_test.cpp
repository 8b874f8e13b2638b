#include "base/task.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>

namespace brisko::task {
namespace {

using namespace std::chrono_literals;

TEST(Task, DetachedWorkRuns) {
  std::promise<int> done;
  auto result = done.get_future();
  ASSERT_TRUE(detach([&done] { done.set_value(42); }));
  ASSERT_EQ(result.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(result.get(), 42);
}

TEST(Task, BackgroundWaitIsBoundedAndOneAtATime) {
  Background bg;
  EXPECT_FALSE(bg.started());
  EXPECT_TRUE(bg.waitFor(0ms));  // nothing started: nothing to wait for

  std::promise<void> release;
  std::shared_future<void> gate = release.get_future().share();
  std::atomic<int> runs{0};
  ASSERT_TRUE(bg.start([gate, &runs] {
    gate.wait();
    ++runs;
  }));
  EXPECT_TRUE(bg.started());
  EXPECT_FALSE(bg.start([&runs] { runs += 100; }));  // still running: refused
  EXPECT_FALSE(bg.waitFor(20ms));                     // the bound ends the wait

  release.set_value();
  ASSERT_TRUE(bg.waitFor(30s));
  EXPECT_EQ(runs.load(), 1);

  // Finished work can be followed by new work.
  ASSERT_TRUE(bg.start([&runs] { runs += 10; }));
  ASSERT_TRUE(bg.waitFor(30s));
  EXPECT_EQ(runs.load(), 11);
}

}  // namespace
}  // namespace brisko::task
