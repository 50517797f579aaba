/*
 * Runs the two ends of a channel against each other, within one thread and across two, and checks
 * the status that comes with an outcome: Ok, Empty, Full, TimedOut or Closed. Ends are moved into
 * threads or inner blocks so that their destruction, which is what disconnects the other side,
 * happens at a chosen moment.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "base/channel.h"

namespace quorl {
namespace {

using namespace std::chrono_literals;

TEST(Channel, DeliversInOrderAcrossThreadsAndReportsClosed) {
  auto [tx, rx] = make_channel<int>();
  // The closure owns the sender, so the sender goes when the thread is done. That is what lets the
  // unlimited receive after the join report Closed instead of waiting for good.
  std::thread producer([tx = std::move(tx)]() mutable {
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(tx.send(i), ChannelStatus::Ok);
  });
  for (int i = 0; i < 1000; ++i) {
    auto v = rx.receive(Deadline::after(10s));
    ASSERT_TRUE(v.has_value());
    ASSERT_EQ(*v, i);
  }
  producer.join();
  ChannelStatus status{};
  EXPECT_FALSE(rx.receive(Deadline::infinity(), &status).has_value());
  EXPECT_EQ(status, ChannelStatus::Closed);
}

TEST(Channel, NonBlockingPollsAndBoundedRoom) {
  auto [tx, rx] = make_channel<std::string>(1);
  ChannelStatus status{};
  EXPECT_FALSE(rx.try_receive(&status).has_value());
  EXPECT_EQ(status, ChannelStatus::Empty);
  EXPECT_EQ(tx.try_send("first"), ChannelStatus::Ok);
  EXPECT_EQ(tx.try_send("second"), ChannelStatus::Full);
  EXPECT_EQ(tx.send("second", Deadline::after(20ms)), ChannelStatus::Full);
  EXPECT_EQ(rx.try_receive(), std::optional<std::string>("first"));
  // "second" was refused twice and "first" has been taken, so nothing is left. With the sender
  // still alive the wait ends as TimedOut, not Closed.
  EXPECT_FALSE(rx.receive(Deadline::after(20ms), &status).has_value());
  EXPECT_EQ(status, ChannelStatus::TimedOut);
}

TEST(Channel, SendFailsOnceTheReceiverIsGoneAndWakesABlockedSender) {
  auto [tx, rx] = make_channel<int>(1);
  ASSERT_EQ(tx.send(1), ChannelStatus::Ok);
  std::thread dropper([r = std::move(rx)]() mutable {
    std::this_thread::sleep_for(20ms);
    Receiver<int> gone = std::move(r);
  });
  EXPECT_EQ(tx.send(2), ChannelStatus::Closed);  // blocked on a full channel until the drop
  dropper.join();
  EXPECT_FALSE(tx.connected());
}

// A receiver that waits elsewhere learns of every value and of the last
// sender going, from whichever thread it happens on, and of nothing else.
TEST(Channel, WakesItsReceiverOnEachValueAndOnTheLastSenderGoing) {
  auto [tx, rx] = make_channel<int>(2);
  std::atomic<int> wakes{0};
  rx.set_wake([&] { ++wakes; });
  Sender<int> copy = tx;
  std::thread other([copy = std::move(copy)]() mutable { ASSERT_EQ(copy.send(1), ChannelStatus::Ok); });
  other.join();
  EXPECT_EQ(wakes.load(), 1) << "a value, and a sender going while another remains";
  EXPECT_EQ(tx.try_send(2), ChannelStatus::Ok);
  EXPECT_EQ(tx.try_send(3), ChannelStatus::Full);
  EXPECT_EQ(wakes.load(), 2) << "a value refused for want of room wakes nobody";
  { Sender<int> last = std::move(tx); }
  // One wake for each of the two accepted values and one for the last sender. Values already
  // queued can still be received afterwards.
  EXPECT_EQ(wakes.load(), 3);
  EXPECT_EQ(rx.try_receive(), std::optional<int>(1));
  EXPECT_EQ(rx.try_receive(), std::optional<int>(2));
}

}  // namespace
}  // namespace quorl
