#pragma once

// A single watched value: writers replace it, readers see the latest one and can wait for
// a change or for a value that satisfies a condition. An HTTP operation's cancel flag is a
// Watch<bool>; the transport checks it between chunks and waiters wake when it flips.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <stop_token>

namespace yorl::support {

template <class T>
class Watch {
 public:
  explicit Watch(T initial = T()) : value_(std::move(initial)) {}

  void set(T value) {
    std::lock_guard lock(mutex_);
    value_ = std::move(value);
    ++version_;
    changed_.notify_all();
  }

  T get() const {
    std::lock_guard lock(mutex_);
    return value_;
  }

  std::uint64_t version() const {
    std::lock_guard lock(mutex_);
    return version_;
  }

  // Waits until `predicate(value)` holds; false when `timeout` passes or `stop` is
  // requested first.
  template <class Predicate, class Rep, class Period>
  bool wait_for(Predicate predicate, std::chrono::duration<Rep, Period> timeout, std::stop_token stop = {}) {
    std::unique_lock lock(mutex_);
    return changed_.wait_until(lock, stop, std::chrono::steady_clock::now() + timeout,
                               [&] { return predicate(value_); });
  }

  // Waits for a version newer than `seen`; returns the version now current.
  std::uint64_t wait_changed(std::uint64_t seen, std::stop_token stop = {}) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, stop, [&] { return version_ != seen; });
    return version_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable_any changed_;
  T value_;
  std::uint64_t version_ = 0;
};

}  // namespace yorl::support
