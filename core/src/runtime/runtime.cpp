/*
 * Runs the process's async tasks and its blocking work on two separate sets of threads. A first
 * call to io_context() or blocking_pool() builds the matching static instance, which later calls
 * share. Tasks from spawn() run on the Scheduler's detached workers, while spawn_blocking() posts
 * to the other pool, so slow work there does not hold up timers or coroutines.
 */
#include "runtime/runtime.h"

#include <asio/executor_work_guard.hpp>
#include <asio/post.hpp>

#include <algorithm>
#include <thread>
#include <vector>

namespace yorl::runtime {

namespace {

// Created once, never destroyed: the process ends inside the event loop without tearing
// the runtime down, and worker threads must not outlive a destroyed context.
struct Scheduler {
  asio::io_context io;
  // Keeps io.run() from returning while no work is queued; without it the workers would end at
  // once. It is built from io, so io must stay declared first.
  asio::executor_work_guard<asio::io_context::executor_type> guard = asio::make_work_guard(io);
  std::vector<std::thread> workers;

  Scheduler() {
    const unsigned count = std::max(1u, std::thread::hardware_concurrency());
    for (unsigned i = 0; i < count; ++i) {
      workers.emplace_back([this] { io.run(); });
      workers.back().detach();
    }
  }
};

Scheduler& scheduler() {
  static Scheduler* instance = new Scheduler();
  return *instance;
}

}  // namespace

asio::io_context& io_context() { return scheduler().io; }

asio::thread_pool& blocking_pool() {
  // Twice the hardware threads but at least 4: 8 threads give 16, while 1 thread, or an unknown
  // count reported as 0, gives 4.
  static asio::thread_pool* pool = new asio::thread_pool(std::max(4u, std::thread::hardware_concurrency() * 2));
  return *pool;
}

void spawn(std::function<asio::awaitable<void>()> task) {
  asio::co_spawn(
      executor(),
      [task = std::move(task)]() -> asio::awaitable<void> {
        try {
          co_await task();
        } catch (...) {
        }
      },
      asio::detached);
}

void spawn_blocking(std::function<void()> work) {
  // An exception leaving a pool handler would terminate the process, so it stops here.
  asio::post(blocking_pool(), [work = std::move(work)] {
    try {
      work();
    } catch (...) {
    }
  });
}

asio::awaitable<void> sleep_for(std::chrono::steady_clock::duration duration) {
  asio::steady_timer timer(co_await asio::this_coro::executor, duration);
  co_await timer.async_wait(asio::use_awaitable);
}

}  // namespace yorl::runtime
