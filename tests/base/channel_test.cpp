// The bounded channel between threads: order, waiting for room and for values, and close.
#include "base/channel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace brisko {
namespace {

using namespace std::chrono_literals;

TEST(Channel, KeepsOrderAcrossThreadsAndWaitsForRoom) {
  Channel<int> ch(4);
  std::atomic<int> sent{0};
  std::thread producer([&] {
    for (int i = 0; i < 100; ++i) {
      if (!ch.send(i)) {
        ADD_FAILURE() << "send refused on an open channel";
        break;
      }
      sent = i + 1;
    }
    ch.close();
  });
  // Once the producer has filled the channel (however late it got going), it stays held.
  for (int i = 0; i < 3000 && sent.load() < 4; ++i) std::this_thread::sleep_for(10ms);
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(sent.load(), 4) << "a full channel must hold the sender back";
  std::vector<int> got;
  while (auto v = ch.receive()) got.push_back(*v);
  producer.join();
  ASSERT_EQ(got.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(got[static_cast<size_t>(i)], i);
}

TEST(Channel, CloseDrainsQueueAndReleasesWaiters) {
  Channel<std::string> ch(1);
  ASSERT_TRUE(ch.send("queued"));
  // A sender waiting for room and a late sender both learn that it closed.
  std::thread waiting([&] { EXPECT_FALSE(ch.send("never")); });
  std::this_thread::sleep_for(20ms);
  ch.close();
  waiting.join();
  EXPECT_FALSE(ch.send("late"));
  EXPECT_EQ(ch.receive(), "queued");
  EXPECT_EQ(ch.receive(), std::nullopt);
  ch.close();  // twice is harmless

  // A receiver waiting on an empty channel is released by close.
  Channel<int> empty(2);
  std::thread receiver([&] { EXPECT_EQ(empty.receive(), std::nullopt); });
  std::this_thread::sleep_for(20ms);
  empty.close();
  receiver.join();
}

TEST(Channel, SendForKeepsTheValueUntilSent) {
  Channel<std::string> ch(1);
  std::string a = "a", b = "b";
  EXPECT_EQ(ch.sendFor(a, 1ms), Channel<std::string>::SendResult::Sent);
  EXPECT_EQ(ch.sendFor(b, 10ms), Channel<std::string>::SendResult::TimedOut);
  EXPECT_EQ(b, "b") << "a value that was not sent stays with the caller";
  EXPECT_EQ(ch.receive(), "a");
  EXPECT_EQ(ch.sendFor(b, 1ms), Channel<std::string>::SendResult::Sent);
  ch.close();
  std::string c = "c";
  EXPECT_EQ(ch.sendFor(c, 1ms), Channel<std::string>::SendResult::Closed);
  EXPECT_EQ(ch.receive(), "b");
}

}  // namespace
}  // namespace brisko
