#pragma once

// The process-wide async runtime: one Asio io_context run by a pool of worker threads
// (one a hardware thread) for tasks, I/O and timers, and a separate blocking pool for work
// that blocks (SQLite, file loading, parsing). Both are created on first use and live until
// the process ends; nothing tears them down.
//
// A task is an `asio::awaitable<void>` started with `spawn`. Blocking work inside a task
// goes through `co_await on_blocking_pool(fn)`, which runs `fn` on the blocking pool and
// resumes the task on the runtime with its result. `race_cancellation` races an awaitable
// against a cancel flag and a time limit.

#include "support/watch.h"

#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <variant>

namespace yorl::runtime {

asio::io_context& io_context();
asio::thread_pool& blocking_pool();

inline asio::io_context::executor_type executor() { return io_context().get_executor(); }

// Starts a detached task on the runtime. An exception that escapes the task is swallowed:
// tasks answer their callers themselves.
void spawn(std::function<asio::awaitable<void>()> task);

// Runs `work` on the blocking pool without a task around it.
void spawn_blocking(std::function<void()> work);

namespace detail {
template <class R>
asio::awaitable<R> unwrap_pool_result(asio::awaitable<std::optional<R>> pending) {
  std::optional<R> result = co_await std::move(pending);
  co_return std::move(*result);
}
}  // namespace detail

// Runs `work` on the blocking pool and resumes the awaiting task with its result; an
// exception thrown by `work` is rethrown in the task.
//
// `work` moves from the initiation into a plain handler on the pool (no coroutine lambda
// holds it), and the result comes back through the awaiting task's completion handler,
// posted to the task's own executor.
//
// Callers: name a capturing lambda before awaiting it (`auto job = [..] {..};
// co_await on_blocking_pool(std::move(job));`). GCC 12 can destroy a capturing lambda that is
// a temporary inside a `co_await` expression twice when the awaiting coroutine is itself a
// lambda with captures.
template <class G, class F = std::decay_t<G>>
auto on_blocking_pool(G&& given) -> asio::awaitable<std::invoke_result_t<F>> {
  using R = std::invoke_result_t<F>;
  F work(std::forward<G>(given));
  if constexpr (std::is_void_v<R>) {
    return asio::async_initiate<const asio::use_awaitable_t<>, void(std::exception_ptr)>(
        [](auto handler, F work) {
          asio::post(blocking_pool(), [handler = std::move(handler), work = std::move(work)]() mutable {
            std::exception_ptr error;
            try {
              work();
            } catch (...) {
              error = std::current_exception();
            }
            auto home = asio::get_associated_executor(handler, executor());
            asio::post(home, [handler = std::move(handler), error]() mutable { std::move(handler)(error); });
          });
        },
        asio::use_awaitable, std::move(work));
  } else {
    // The result travels in an optional so that R need not be default-constructible.
    return detail::unwrap_pool_result<R>(
        asio::async_initiate<const asio::use_awaitable_t<>, void(std::exception_ptr, std::optional<R>)>(
            [](auto handler, F work) {
              asio::post(blocking_pool(), [handler = std::move(handler), work = std::move(work)]() mutable {
                std::exception_ptr error;
                std::optional<R> result;
                try {
                  result.emplace(work());
                } catch (...) {
                  error = std::current_exception();
                }
                auto home = asio::get_associated_executor(handler, executor());
                asio::post(home, [handler = std::move(handler), error, result = std::move(result)]() mutable {
                  std::move(handler)(error, std::move(result));
                });
              });
            },
            asio::use_awaitable, std::move(work)));
  }
}

// Waits on the runtime without blocking a worker thread.
asio::awaitable<void> sleep_for(std::chrono::steady_clock::duration duration);

enum class RaceLoss { cancelled, timed_out };

// Completes with the awaitable's value, or with the reason it lost: the cancel flag turned
// true (checked every `poll` while waiting) or `limit` passed. The losing awaitable is
// cancelled through Asio's cancellation.
template <class T>
asio::awaitable<std::variant<T, RaceLoss>> race_cancellation(
    asio::awaitable<T> work, std::shared_ptr<support::Watch<bool>> cancel, std::chrono::steady_clock::duration limit,
    std::chrono::milliseconds poll = std::chrono::milliseconds(20)) {
  using namespace asio::experimental::awaitable_operators;
  if (cancel && cancel->get()) co_return RaceLoss::cancelled;
  auto watch_cancel = [cancel, poll]() -> asio::awaitable<void> {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    for (;;) {
      if (cancel && cancel->get()) co_return;
      timer.expires_after(poll);
      co_await timer.async_wait(asio::use_awaitable);
    }
  };
  auto deadline = [limit]() -> asio::awaitable<void> {
    asio::steady_timer timer(co_await asio::this_coro::executor, limit);
    co_await timer.async_wait(asio::use_awaitable);
  };
  // The three branches run on one strand: the runtime has several threads, and the
  // cancellation one branch's completion sends the others must not run beside their own
  // completions on another thread.
  auto race = [](asio::awaitable<T> work, auto watch,
                 auto until) -> asio::awaitable<std::variant<T, std::monostate, std::monostate>> {
    co_return co_await (std::move(work) || std::move(watch) || std::move(until));
  };
  auto outcome = co_await asio::co_spawn(asio::make_strand(co_await asio::this_coro::executor),
                                         race(std::move(work), watch_cancel(), deadline()), asio::use_awaitable);
  switch (outcome.index()) {
    case 0:
      co_return std::move(std::get<0>(outcome));
    case 1:
      co_return RaceLoss::cancelled;
    default:
      co_return RaceLoss::timed_out;
  }
}

}  // namespace yorl::runtime
