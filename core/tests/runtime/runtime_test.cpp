/*
 * Runs the coroutine runtime from plain gtest threads. A helper spawns each task on the runtime
 * and blocks the test thread until a one-shot channel delivers the result, so the checks run on
 * ordinary values. The tests cover work handed to the blocking pool, the three ways a cancellable
 * race can end, and captures, results and exceptions crossing the pool boundary.
 */
#include "runtime/runtime.h"
#include "support/oneshot.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

using namespace std::chrono_literals;

// The 10s wait is longer than the 5s sleeps and limits used below, so a task that works has time
// to report. The sender sits behind a shared pointer because the spawned lambda is const: it can
// call send through the pointer, and copies of the lambda share one sender.
template <class T>
T run_task(std::function<asio::awaitable<T>()> task) {
  auto [sender, receiver] = yorl::support::oneshot<T>();
  auto shared = std::make_shared<yorl::support::OneShotSender<T>>(std::move(sender));
  yorl::runtime::spawn([task, shared]() -> asio::awaitable<void> { shared->send(co_await task()); });
  return *receiver.wait_for(10s).value;
}

TEST(Runtime, BlockingWorkRunsOffTheRuntimeAndResumesTheTask) {
  const auto ids = run_task<std::pair<std::thread::id, std::thread::id>>(
      []() -> asio::awaitable<std::pair<std::thread::id, std::thread::id>> {
        const auto pool = co_await yorl::runtime::on_blocking_pool([] { return std::this_thread::get_id(); });
        co_return std::make_pair(pool, std::this_thread::get_id());
      });
  EXPECT_NE(ids.first, ids.second);
}

TEST(Runtime, RaceCancellationReportsWhichCameFirst) {
  using Outcome = std::variant<int, yorl::runtime::RaceLoss>;
  const auto slow = []() -> asio::awaitable<int> {
    co_await yorl::runtime::sleep_for(5s);
    co_return 1;
  };
  const auto fast = []() -> asio::awaitable<int> { co_return 7; };

  auto done = run_task<Outcome>([fast]() { return yorl::runtime::race_cancellation(fast(), nullptr, 5s); });
  EXPECT_EQ(std::get<int>(done), 7);

  auto timed_out = run_task<Outcome>([slow]() { return yorl::runtime::race_cancellation(slow(), nullptr, 30ms); });
  EXPECT_EQ(std::get<yorl::runtime::RaceLoss>(timed_out), yorl::runtime::RaceLoss::timed_out);

  auto flag = std::make_shared<yorl::support::Watch<bool>>(false);
  // The thread copies the shared pointer, so the watch lives as long as either side needs it.
  // Setting it after 30ms beats both the 5s sleep and the 5s limit, which leaves cancellation as
  // the only early end.
  std::thread canceller([flag] {
    std::this_thread::sleep_for(30ms);
    flag->set(true);
  });
  auto cancelled = run_task<Outcome>([slow, flag]() { return yorl::runtime::race_cancellation(slow(), flag, 5s); });
  // Joined before the check, because destroying a joinable std::thread terminates the process.
  canceller.join();
  EXPECT_EQ(std::get<yorl::runtime::RaceLoss>(cancelled), yorl::runtime::RaceLoss::cancelled);
}

}  // namespace

namespace {

// Not default-constructible, owns memory: a double destruction or a lost move shows at once.
struct Owned {
  explicit Owned(std::string text) : text(std::move(text)) {}
  std::string text;
};

}  // namespace

TEST(Runtime, BlockingWorkCarriesCapturesResultsAndExceptionsThroughTheTask) {
  const std::string prefix(64, 'x');  // longer than the small-string buffer
  const auto owned = run_task<std::string>([prefix]() -> asio::awaitable<std::string> {
    std::string total;
    for (int round = 0; round < 50; ++round) {
      auto make = [prefix, round] { return Owned(prefix + std::to_string(round)); };
      auto value = co_await yorl::runtime::on_blocking_pool(std::move(make));
      // Skips 60 of the 64 x's, so round 0 adds "xxxx0" and round 1 "xxxx1"; the first eight
      // characters are "xxxx0xxx".
      total += value.text.substr(60);
      std::string seen;
      // Capturing seen by reference works because the coroutine stays suspended, with its locals
      // alive, until the pool work is done.
      auto copy = [prefix, &seen] { seen = prefix; };
      co_await yorl::runtime::on_blocking_pool(std::move(copy));
      if (seen != prefix) co_return std::string("lost the capture");
    }
    co_return total.substr(0, 8);
  });
  EXPECT_EQ(owned, "xxxx0xxx");

  const auto thrown = run_task<std::string>([prefix]() -> asio::awaitable<std::string> {
    try {
      auto fail = [prefix]() -> int { throw std::runtime_error(prefix.substr(0, 3)); };
      co_await yorl::runtime::on_blocking_pool(std::move(fail));
    } catch (const std::runtime_error& error) {
      co_return std::string(error.what());
    }
    co_return std::string("no exception");
  });
  EXPECT_EQ(thrown, "xxx");
}
