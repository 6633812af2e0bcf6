#pragma once

// Wakes one waiting task from any thread: the transfer thread when body bytes or the end
// arrive, the content worker when a queued job answers. A notification given while nobody
// waits is kept for the next wait, so none is lost between a check and the wait after it.
//
// A wait also ends after its time limit: the cancel flag of an exchange is a watched value
// without callbacks, and the waiting task looks at it each time it wakes.

#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace yorl::http {

class Wakeup : public std::enable_shared_from_this<Wakeup> {
 public:
  static std::shared_ptr<Wakeup> create() { return std::shared_ptr<Wakeup>(new Wakeup()); }

  // Thread-safe; the waiting task resumes on its own executor.
  void notify() {
    std::function<void()> resume;
    {
      std::lock_guard lock(mutex_);
      if (waiting_) {
        resume = std::move(waiting_);
        waiting_ = nullptr;
      } else {
        notified_ = true;
      }
    }
    if (resume) resume();
  }

  // Returns once notified (at once when a notification is pending) or after `limit`.
  // One task waits at a time.
  asio::awaitable<void> wait(std::chrono::steady_clock::duration limit) {
    auto executor = co_await asio::this_coro::executor;
    auto self = shared_from_this();
    // Named before the co_await: GCC 12 destroys a capturing lambda that is a temporary
    // inside a co_await expression twice, and this one holds a reference count.
    auto initiation = [self, executor, limit](auto handler) {
      // Once the wait is published below, a notification from another thread can resume the
      // task, which frees the frame holding this lambda: from there on only what lives on
      // this stack is used.
      auto owner = self;
      auto timer = std::make_shared<asio::steady_timer>(executor, limit);
      auto shared = std::make_shared<decltype(handler)>(std::move(handler));
      std::function<void()> resume = [shared, executor] {
        asio::post(executor, [shared]() mutable { std::move (*shared)(); });
      };
      std::uint64_t generation = 0;
      {
        std::unique_lock lock(owner->mutex_);
        if (owner->notified_) {
          owner->notified_ = false;
          lock.unlock();
          resume();
          return;
        }
        generation = ++owner->generation_;
        owner->waiting_ = std::move(resume);
      }
      // The timer is never cancelled: once it fires after a notification it finds the
      // wait taken (or a newer one) and does nothing.
      timer->async_wait([self = std::move(owner), timer, generation](const std::error_code&) {
        std::function<void()> expired;
        {
          std::lock_guard lock(self->mutex_);
          if (self->generation_ != generation || !self->waiting_) return;
          expired = std::move(self->waiting_);
          self->waiting_ = nullptr;
        }
        expired();
      });
    };
    co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(std::move(initiation), asio::use_awaitable);
  }

 private:
  Wakeup() = default;

  std::mutex mutex_;
  std::function<void()> waiting_;
  bool notified_ = false;
  std::uint64_t generation_ = 0;
};

}  // namespace yorl::http
