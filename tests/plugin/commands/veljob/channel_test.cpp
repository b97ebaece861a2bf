#include "plugin/commands/veljob/frame/channel.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "plugin/commands/veljob/frame/tasks.h"
#include "plugin/commands/veljob/wait_test_support.h"

namespace tessel::plugin::commands::veljob::utils {
namespace {

using namespace std::chrono_literals;

TEST(ChannelTest, CloseIsSeenByEveryReceiverNowAndLater) {
  Channel<int> ch(1);
  ASSERT_EQ(ch.send(7), ChannelStatus::kOk);
  std::vector<std::expected<int, ChannelStatus>> early(4);
  {
    TaskGroup waiting;
    // four receivers: one takes the value queued before the close, the rest see the close
    for (auto& r : early) waiting.Start([&ch, &r](const Task& t) { r = ch.receive(t.stop); });
    ch.close();
    waiting.join();
  }
  int values = 0, closed = 0;
  for (auto& r : early) (r ? values : closed) += 1;
  EXPECT_EQ(values, 1);
  EXPECT_EQ(closed, 3);
  // a receiver that comes after the close, and one that does not wait
  EXPECT_EQ(ch.receive().error(), ChannelStatus::kClosed);
  EXPECT_EQ(ch.try_receive().error(), ChannelStatus::kClosed);
  EXPECT_EQ(ch.send(8), ChannelStatus::kClosed);
}

TEST(ChannelTest, BoundedQueueWaitsForRoomUntilItsDeadline) {
  ManualClock clock;
  Channel<std::string> ch(2, clock);
  EXPECT_EQ(ch.send("a"), ChannelStatus::kOk);
  EXPECT_EQ(ch.send("b"), ChannelStatus::kOk);
  ChannelStatus third = ChannelStatus::kOk;
  std::jthread sender([&] { third = ch.send("c", {}, clock.After(1s)); });
  ASSERT_TRUE(clock.AwaitWaiters(1));
  clock.Advance(1s);
  sender.join();
  EXPECT_EQ(third, ChannelStatus::kTimedOut);
  EXPECT_EQ(ch.try_receive().value(), "a");
  EXPECT_EQ(ch.try_receive().value(), "b");
  EXPECT_EQ(ch.try_receive().error(), ChannelStatus::kTimedOut);  // empty and open
}

TEST(ChannelTest, CapacityZeroHandsOff) {
  ManualClock clock;
  Channel<int> ch(0, clock);
  // a send ends only once its value was taken
  testing::Watch sent;
  std::jthread sender([&] {
    EXPECT_EQ(ch.send(1), ChannelStatus::kOk);
    sent.Update([](int& v) { v = 1; });
  });
  EXPECT_EQ(ch.receive().value(), 1);
  ASSERT_TRUE(sent.Await([](int v) { return v == 1; }));
  sender.join();

  // a hand-off nobody takes is withdrawn at its deadline
  ChannelStatus late = ChannelStatus::kOk;
  std::jthread timed([&] { late = ch.send(2, {}, clock.After(5s)); });
  ASSERT_TRUE(clock.AwaitWaiters(1));
  clock.Advance(5s);
  timed.join();
  EXPECT_EQ(late, ChannelStatus::kTimedOut);
  EXPECT_EQ(ch.try_receive().error(), ChannelStatus::kTimedOut);

  // a waiting sender is found by a receiver that does not wait
  std::jthread waiting([&] { EXPECT_EQ(ch.send(3), ChannelStatus::kOk); });
  std::expected<int, ChannelStatus> got = std::unexpected(ChannelStatus::kTimedOut);
  // retried until the sender has queued its value
  auto limit = std::chrono::steady_clock::now() + testing::kEventLimit;
  while (!(got = ch.try_receive()) && std::chrono::steady_clock::now() < limit) std::this_thread::yield();
  if (!got) ch.close();  // ends the sender
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, 3);
  waiting.join();
}

TEST(ChannelTest, ReceiveEndsAtItsDeadline) {
  ManualClock clock;
  Channel<int> ch(1, clock);
  std::expected<int, ChannelStatus> r = 0;
  std::jthread receiver([&] { r = ch.receive({}, clock.After(3s)); });
  ASSERT_TRUE(clock.AwaitWaiters(1));
  clock.Advance(2s);
  EXPECT_EQ(clock.waiters(), 1u);  // not yet due
  clock.Advance(1s);
  receiver.join();
  EXPECT_EQ(r.error(), ChannelStatus::kTimedOut);
}

}  // namespace
}  // namespace tessel::plugin::commands::veljob::utils
