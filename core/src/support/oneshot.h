#pragma once

// A one-shot reply: one value travels once from a sender to a receiver. A sender dropped
// without sending closes the reply, so a waiting receiver learns that no answer will come
// (for example "Response storage worker stopped") instead of waiting forever.
//
// The receiver's waits race the reply against a std::stop_token (cancellation) and an
// optional deadline; the outcome says which came first.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>

namespace yorl::support {

enum class WaitOutcome { ready, closed, cancelled, timed_out };

template <class T>
struct ReplyResult {
  WaitOutcome outcome;
  std::optional<T> value;  // present only when `outcome` is ready
};

namespace detail {
template <class T>
struct OneShotShared {
  std::mutex mutex;
  std::condition_variable_any ready;
  std::optional<T> value;
  bool closed = false;
  std::function<void(std::optional<T>)> continuation;
};
}  // namespace detail

template <class T>
class OneShotSender {
 public:
  explicit OneShotSender(std::shared_ptr<detail::OneShotShared<T>> shared) : shared_(std::move(shared)) {}
  OneShotSender(OneShotSender&&) noexcept = default;
  OneShotSender& operator=(OneShotSender&& other) noexcept {
    if (this != &other) {
      close();
      shared_ = std::move(other.shared_);
    }
    return *this;
  }
  OneShotSender(const OneShotSender&) = delete;
  OneShotSender& operator=(const OneShotSender&) = delete;
  ~OneShotSender() { close(); }

  // Delivers the value; false when it was sent already.
  bool send(T value) {
    if (!shared_) return false;
    std::function<void(std::optional<T>)> continuation;
    {
      std::lock_guard lock(shared_->mutex);
      if (shared_->closed) return false;
      shared_->closed = true;
      if (shared_->continuation) {
        continuation = std::move(shared_->continuation);
      } else {
        shared_->value = std::move(value);
      }
      shared_->ready.notify_all();
    }
    // `value` was moved above only when no continuation was waiting.
    if (continuation) continuation(std::move(value));  // NOLINT(bugprone-use-after-move)
    shared_.reset();
    return true;
  }

 private:
  void close() {
    if (!shared_) return;
    std::function<void(std::optional<T>)> continuation;
    {
      std::lock_guard lock(shared_->mutex);
      if (!shared_->closed) {
        shared_->closed = true;
        continuation = std::move(shared_->continuation);
        shared_->ready.notify_all();
      }
    }
    if (continuation) continuation(std::nullopt);
    shared_.reset();
  }

  std::shared_ptr<detail::OneShotShared<T>> shared_;
};

template <class T>
class OneShotReceiver {
 public:
  explicit OneShotReceiver(std::shared_ptr<detail::OneShotShared<T>> shared) : shared_(std::move(shared)) {}

  // Waits for the value; nothing when the sender went away without sending.
  std::optional<T> wait() { return wait_until({}, std::nullopt).value; }

  // Waits until the value arrives, the sender goes away, `stop` is requested or `deadline`
  // passes, whichever comes first.
  ReplyResult<T> wait_until(std::stop_token stop, std::optional<std::chrono::steady_clock::time_point> deadline) {
    std::unique_lock lock(shared_->mutex);
    const auto done = [&] { return shared_->closed; };
    bool finished;
    if (deadline) {
      finished = shared_->ready.wait_until(lock, stop, *deadline, done);
    } else {
      finished = shared_->ready.wait(lock, stop, done);
    }
    if (!finished) {
      return {stop.stop_requested() ? WaitOutcome::cancelled : WaitOutcome::timed_out, std::nullopt};
    }
    if (!shared_->value) return {WaitOutcome::closed, std::nullopt};
    std::optional<T> value = std::move(shared_->value);
    shared_->value.reset();
    return {WaitOutcome::ready, std::move(value)};
  }

  template <class Rep, class Period>
  ReplyResult<T> wait_for(std::chrono::duration<Rep, Period> timeout, std::stop_token stop = {}) {
    return wait_until(stop, std::chrono::steady_clock::now() + timeout);
  }

  // Calls `continuation` once with the value (or nothing when the sender went away), on the
  // sender's thread, or at once when the answer is already there. For callers that must not
  // block, such as tasks of the async runtime.
  void then(std::function<void(std::optional<T>)> continuation) {
    std::optional<T> value;
    {
      std::lock_guard lock(shared_->mutex);
      if (!shared_->closed) {
        shared_->continuation = std::move(continuation);
        return;
      }
      value = std::move(shared_->value);
      shared_->value.reset();
    }
    continuation(std::move(value));
  }

 private:
  std::shared_ptr<detail::OneShotShared<T>> shared_;
};

template <class T>
std::pair<OneShotSender<T>, OneShotReceiver<T>> oneshot() {
  auto shared = std::make_shared<detail::OneShotShared<T>>();
  return {OneShotSender<T>(shared), OneShotReceiver<T>(shared)};
}

}  // namespace yorl::support
