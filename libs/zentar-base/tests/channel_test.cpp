#include "zentar/base/channel.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace zentar::base {
namespace {

using namespace std::chrono_literals;

TEST(Channel, OrderTimeoutAndClosing) {
  auto [tx, rx] = Channel<int>::open();
  EXPECT_EQ(rx.recv_for(10ms).error(), RecvError::Timeout);
  Sender<int> second = tx;
  EXPECT_TRUE(tx.send(1));
  EXPECT_TRUE(second.send(2));
  tx.reset();
  EXPECT_EQ(rx.recv_for(10ms).value(), 1);
  second.reset();  // every sender gone: queued items first, then closed
  EXPECT_EQ(rx.try_recv().value(), 2);
  EXPECT_EQ(rx.recv_for(1s).error(), RecvError::Closed);
  EXPECT_EQ(recv_error_text(RecvError::Closed), "channel is empty and sending half is closed");
  EXPECT_EQ(recv_error_text(RecvError::Timeout), "timed out waiting on channel");
}

TEST(Channel, SendFailsOnceTheReceiverIsGoneOrClosed) {
  auto [tx, rx] = channel<std::string>();
  EXPECT_TRUE(tx.send("a"));
  rx.close();
  EXPECT_FALSE(tx.send("b"));
  EXPECT_EQ(rx.try_recv().value(), "a");  // what was queued before the close stays readable
  { auto gone = std::move(rx); }
  EXPECT_FALSE(tx.connected());
  EXPECT_FALSE(Sender<int>().send(1));
}

TEST(Channel, WakesAWaitingReceiverFromAnotherThread) {
  auto [tx, rx] = channel<int>();
  std::jthread producer([tx = std::move(tx)] {
    std::this_thread::sleep_for(20ms);
    for (int i = 0; i < 1000; ++i) tx.send(i);
  });
  int sum = 0;
  for (;;) {
    auto v = rx.recv_for(5s);
    if (!v) {
      EXPECT_EQ(v.error(), RecvError::Closed);
      break;
    }
    sum += *v;
  }
  EXPECT_EQ(sum, 999 * 1000 / 2);
}

}  // namespace
}  // namespace zentar::base
