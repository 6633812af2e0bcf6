/*
 * Counts free permits under one mutex and hands each out as a movable value that shares ownership
 * of the semaphore. Acquiring lowers the count; destroying or overwriting a permit raises it again
 * and wakes one waiter.
 */
#pragma once

// A counting semaphore whose permits are RAII values: a permit goes back when it is
// destroyed, on every path. `try_acquire` never waits (trace lookups answer "busy" when no
// permit is free).

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>

namespace yorl::support {

class Semaphore : public std::enable_shared_from_this<Semaphore> {
 public:
  class Permit {
   public:
    Permit(Permit&& other) noexcept : owner_(std::move(other.owner_)) {}
    Permit& operator=(Permit&& other) noexcept {
      if (this != &other) {
        // The permit held so far goes back before the new one is taken over, or its count would be
        // lost.
        release();
        owner_ = std::move(other.owner_);
      }
      return *this;
    }
    Permit(const Permit&) = delete;
    Permit& operator=(const Permit&) = delete;
    ~Permit() { release(); }

   private:
    friend class Semaphore;
    explicit Permit(std::shared_ptr<Semaphore> owner) : owner_(std::move(owner)) {}
    void release() {
      // A moved-from permit has a null owner, so each count is given back just once.
      if (owner_) owner_->give_back();
      owner_.reset();
    }
    std::shared_ptr<Semaphore> owner_;
  };

  static std::shared_ptr<Semaphore> create(std::size_t permits) {
    // `shared_from_this` needs an instance already held by a shared_ptr, hence the private
    // constructor.
    return std::shared_ptr<Semaphore>(new Semaphore(permits));
  }

  std::optional<Permit> try_acquire() {
    std::lock_guard lock(mutex_);
    if (available_ == 0) return std::nullopt;
    --available_;
    return Permit(shared_from_this());
  }

  Permit acquire() {
    std::unique_lock lock(mutex_);
    // The predicate is tested again after each wakeup, since another thread may have taken the
    // permit first.
    freed_.wait(lock, [&] { return available_ > 0; });
    --available_;
    return Permit(shared_from_this());
  }

  std::size_t available() const {
    std::lock_guard lock(mutex_);
    return available_;
  }

 private:
  explicit Semaphore(std::size_t permits) : available_(permits) {}
  void give_back() {
    std::lock_guard lock(mutex_);
    ++available_;
    freed_.notify_one();
  }

  mutable std::mutex mutex_;
  std::condition_variable freed_;
  std::size_t available_;
};

}  // namespace yorl::support
