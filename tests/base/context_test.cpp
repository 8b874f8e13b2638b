/*
 * Checks how contexts end and how that spreads. Cancelling a context ends it and everything made
 * from it. A deadline is the earliest one along the chain. The first reason a context ends with is
 * the one err keeps. Each chain starts from the shared background context, which never ends.
 */
#include "base/context.h"

#include <gtest/gtest.h>

#include <thread>

namespace brisko {
namespace {

using namespace std::chrono_literals;

TEST(Context, CancelReachesDescendantsOnly) {
  auto parent = Context::background()->withCancel();
  auto child = parent->withCancel();
  auto grandchild = child->withTimeout(1h);
  auto sibling = Context::background()->withCancel();

  parent->cancel();
  // Cancelling the parent reaches the timeout child two levels down well before its hour runs out,
  // and gives it the canceled reason, not the deadline one.
  for (const auto& c : {parent, child, grandchild}) {
    EXPECT_TRUE(c->done());
    ASSERT_TRUE(c->err().has_value());
    EXPECT_EQ(c->err()->message(), "context canceled");
    EXPECT_TRUE(c->err()->is(kErrCanceled));
  }
  // sibling shares only the background root with parent, so the cancel does not reach it.
  EXPECT_FALSE(sibling->done());
  EXPECT_FALSE(sibling->err().has_value());
  // A child made from a finished parent starts finished.
  EXPECT_TRUE(parent->withCancel()->done());
}

TEST(Context, DeadlineIsTheEarliestOfTheChain) {
  auto outer = Context::background()->withTimeout(50ms);
  auto inner = outer->withTimeout(1h);
  ASSERT_TRUE(inner->deadline().has_value());
  // The inner 1h timeout cannot stretch the outer 50ms one, so both report the same instant.
  EXPECT_EQ(*inner->deadline(), *outer->deadline());
  EXPECT_LE(*inner->remaining(), 50ms);
  EXPECT_FALSE(Context::background()->remaining().has_value());

  // sleepFor returns true when the context ends before the sleep is over; here the 10s sleep stops
  // at the outer 50ms deadline.
  EXPECT_TRUE(inner->sleepFor(10s));  // ends at the outer deadline
  EXPECT_TRUE(inner->done());
  EXPECT_TRUE(inner->deadlineExceeded());
  EXPECT_EQ(inner->err()->message(), "context deadline exceeded");
  EXPECT_TRUE(inner->err()->is(kErrDeadline));
  EXPECT_EQ(*inner->remaining(), Context::Duration::zero());
}

TEST(Context, FirstReasonWins) {
  auto ctx = Context::background()->withTimeout(1ms);
  std::this_thread::sleep_for(5ms);
  // The 1ms deadline has already passed, so this later cancel leaves the deadline reason in place.
  ctx->cancel();  // after the deadline passed
  EXPECT_EQ(ctx->err()->message(), "context deadline exceeded");

  auto parent = Context::background()->withCancel();
  auto child = parent->withTimeout(1ms);
  std::this_thread::sleep_for(5ms);
  parent->cancel();
  // The child ended by its own deadline first, so the parent's later cancel changes only the
  // parent's reason.
  EXPECT_EQ(child->err()->message(), "context deadline exceeded");
  EXPECT_EQ(parent->err()->message(), "context canceled");
}

TEST(Context, BackgroundCannotBeCancelled) {
  Context::background()->cancel();
  EXPECT_FALSE(Context::background()->done());
  EXPECT_FALSE(Context::background()->withCancel()->done());
}

TEST(Context, SleepWakesOnCancelFromAnotherThread) {
  auto parent = Context::background()->withCancel();
  auto child = parent->withCancel();
  EXPECT_FALSE(child->sleepFor(10ms));  // a plain sleep that ran its course

  std::thread t([&] {
    std::this_thread::sleep_for(50ms);
    parent->cancel();
  });
  auto start = std::chrono::steady_clock::now();
  // Returns true because the other thread's cancel of the parent wakes the child; the 20s bound
  // only shows that it did not sleep the full 30s.
  EXPECT_TRUE(child->sleepFor(30s));
  child->wait();  // returns at once now
  t.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
}

}  // namespace
}  // namespace brisko
