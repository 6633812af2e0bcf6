#pragma once

// A bounded multi-producer, multi-consumer queue between threads. `try_send` never waits
// (a full queue refuses the item, so callers can drop what may be dropped); `send` waits
// for a free place. Closing wakes every waiter: senders then fail, receivers drain what
// is left and then get nothing.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>

namespace yorl::support {

enum class SendResult { sent, full, closed };

template <class T>
class BoundedQueue {
 public:
  explicit BoundedQueue(std::size_t capacity) : capacity_(capacity == 0 ? 1 : capacity) {}

  SendResult try_send(T item) {
    std::lock_guard lock(mutex_);
    if (closed_) return SendResult::closed;
    if (items_.size() >= capacity_) return SendResult::full;
    items_.push_back(std::move(item));
    readable_.notify_one();
    return SendResult::sent;
  }

  // Waits for a free place; false when the queue is closed.
  bool send(T item) {
    std::unique_lock lock(mutex_);
    writable_.wait(lock, [&] { return closed_ || items_.size() < capacity_; });
    if (closed_) return false;
    items_.push_back(std::move(item));
    readable_.notify_one();
    return true;
  }

  // Waits for a free place until `deadline`; the item is dropped when the time runs out.
  SendResult send_until(T item, std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    writable_.wait_until(lock, deadline, [&] { return closed_ || items_.size() < capacity_; });
    if (closed_) return SendResult::closed;
    if (items_.size() >= capacity_) return SendResult::full;
    items_.push_back(std::move(item));
    readable_.notify_one();
    return SendResult::sent;
  }

  // Waits for an item; nothing once the queue is closed and empty.
  std::optional<T> receive() {
    std::unique_lock lock(mutex_);
    readable_.wait(lock, [&] { return closed_ || !items_.empty(); });
    return take(lock);
  }

  // Waits at most `timeout`; nothing when it passes or the queue is closed and empty.
  template <class Rep, class Period>
  std::optional<T> receive_for(std::chrono::duration<Rep, Period> timeout) {
    std::unique_lock lock(mutex_);
    readable_.wait_for(lock, timeout, [&] { return closed_ || !items_.empty(); });
    return take(lock);
  }

  std::optional<T> try_receive() {
    std::unique_lock lock(mutex_);
    return take(lock);
  }

  void close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    readable_.notify_all();
    writable_.notify_all();
  }

  bool closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
  }

  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return items_.size();
  }

  std::size_t capacity() const { return capacity_; }

 private:
  std::optional<T> take(std::unique_lock<std::mutex>&) {
    if (items_.empty()) return std::nullopt;
    T item = std::move(items_.front());
    items_.pop_front();
    writable_.notify_one();
    return item;
  }

  const std::size_t capacity_;
  mutable std::mutex mutex_;
  std::condition_variable_any readable_;
  std::condition_variable_any writable_;
  std::deque<T> items_;
  bool closed_ = false;
};

}  // namespace yorl::support
