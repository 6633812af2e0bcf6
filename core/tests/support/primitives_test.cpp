#include "support/bounded_queue.h"
#include "support/oneshot.h"
#include "support/semaphore.h"
#include "support/watch.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

using namespace std::chrono_literals;
using namespace yorl::support;

TEST(BoundedQueue, TrySendRefusesWhenFullAndSendWaitsForAPlace) {
  BoundedQueue<int> queue(2);
  EXPECT_EQ(queue.try_send(1), SendResult::sent);
  EXPECT_EQ(queue.try_send(2), SendResult::sent);
  EXPECT_EQ(queue.try_send(3), SendResult::full);
  std::thread consumer([&] {
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(queue.receive(), 1);
  });
  EXPECT_TRUE(queue.send(4));  // waits until the consumer took one
  consumer.join();
  EXPECT_EQ(queue.receive(), 2);
  EXPECT_EQ(queue.receive(), 4);
  queue.close();
  EXPECT_EQ(queue.try_send(5), SendResult::closed);
  EXPECT_FALSE(queue.send(5));
  EXPECT_EQ(queue.receive(), std::nullopt);
}

TEST(BoundedQueue, CloseDrainsWhatIsLeftAndWakesWaiters) {
  BoundedQueue<int> queue(1);
  queue.try_send(7);
  std::thread sender([&] { EXPECT_FALSE(queue.send(8)); });
  std::this_thread::sleep_for(20ms);
  queue.close();
  sender.join();
  EXPECT_EQ(queue.receive(), 7);
  EXPECT_EQ(queue.receive_for(10ms), std::nullopt);
}

TEST(OneShot, DeliversOnceAndReportsADroppedSender) {
  auto [sender, receiver] = oneshot<std::string>();
  std::thread worker([sender = std::move(sender)]() mutable { EXPECT_TRUE(sender.send("done")); });
  EXPECT_EQ(receiver.wait(), "done");
  worker.join();

  std::optional<OneShotReceiver<int>> dropped;
  {
    auto [lost, waiting] = oneshot<int>();
    dropped.emplace(std::move(waiting));
  }
  EXPECT_EQ(dropped->wait_for(1s).outcome, WaitOutcome::closed);
}

TEST(OneShot, RacesTheReplyAgainstCancellationAndADeadline) {
  auto [sender, receiver] = oneshot<int>();
  EXPECT_EQ(receiver.wait_for(20ms).outcome, WaitOutcome::timed_out);
  std::stop_source stop;
  std::thread canceller([&] {
    std::this_thread::sleep_for(20ms);
    stop.request_stop();
  });
  EXPECT_EQ(receiver.wait_until(stop.get_token(), std::nullopt).outcome, WaitOutcome::cancelled);
  canceller.join();
  sender.send(5);
  const auto ready = receiver.wait_for(1s);
  EXPECT_EQ(ready.outcome, WaitOutcome::ready);
  EXPECT_EQ(ready.value, 5);
}

TEST(OneShot, ThenRunsOnceWithTheValueOrNothing) {
  auto [sender, receiver] = oneshot<int>();
  std::optional<int> seen;
  int calls = 0;
  receiver.then([&](std::optional<int> value) {
    seen = value;
    ++calls;
  });
  sender.send(3);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(seen, 3);
}

TEST(Watch, WaitersWakeOnChange) {
  Watch<bool> cancelled(false);
  std::thread flip([&] {
    std::this_thread::sleep_for(20ms);
    cancelled.set(true);
  });
  EXPECT_TRUE(cancelled.wait_for([](bool v) { return v; }, 5s));
  flip.join();
  EXPECT_EQ(cancelled.version(), 1u);
  EXPECT_FALSE(Watch<int>(0).wait_for([](int v) { return v > 0; }, 10ms));
}

TEST(Semaphore, TryAcquireNeverWaitsAndPermitsComeBack) {
  auto permits = Semaphore::create(2);
  auto first = permits->try_acquire();
  auto second = permits->try_acquire();
  EXPECT_TRUE(first && second);
  EXPECT_FALSE(permits->try_acquire());
  first.reset();
  EXPECT_EQ(permits->available(), 1u);
  {
    auto third = permits->try_acquire();
    EXPECT_TRUE(third);
  }
  EXPECT_EQ(permits->available(), 1u);
}

}  // namespace
