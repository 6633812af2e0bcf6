#pragma once

// The registry of cancellable operations, one design for every feature that has them:
// content operations (search, query, format), trace lookups and HTTP operations. It maps an
// operation id to the flag that the running work polls, and remembers a cancellation that
// arrives before its operation as a tombstone that the registration then adopts.
//
//   - ids: 1 to 128 bytes of ASCII letters, digits, "-" and "_";
//   - a tombstone lives 60 s after its last change; pruning (at the start of `register`
//     and `cancel`) removes older ones and never an active entry;
//   - a cancellation of an unknown id is refused once 1,024 entries exist, while
//     registrations are never refused for the count;
//   - `finish` removes the entry and never fails.
//
// `Traits` supplies the flag and the sentences:
//
//   struct Traits {
//     using Flag = ...;                       // shared between registry and work
//     static Flag make_flag();                // a new, clear flag
//     static void set(const Flag&);           // once set, never cleared
//     static bool is_set(const Flag&);
//     static constexpr const char* invalid_id, *already_active, *too_many;
//   };
//
// One mutex guards the map and is held only for the map work. (C++ mutexes are not
// poisoned by a failing holder, so the "state is unavailable" answer has no cause here.)

#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace yorl::content {

inline constexpr std::size_t kOperationIdMaxBytes = 128;
inline constexpr std::size_t kOperationEntryLimit = 1024;
inline constexpr std::chrono::seconds kTombstoneLifetime{60};

inline bool valid_operation_id(std::string_view id) {
  if (id.empty() || id.size() > kOperationIdMaxBytes) return false;
  for (const char c : id) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

// The monotonic clock of a registry; tests move it by hand.
using MonotonicClock = std::function<std::chrono::steady_clock::time_point()>;

template <class Traits>
class OperationRegistry {
 public:
  using Flag = typename Traits::Flag;

  OperationRegistry() : clock_([] { return std::chrono::steady_clock::now(); }) {}
  explicit OperationRegistry(MonotonicClock clock) : clock_(std::move(clock)) {}
  OperationRegistry(const OperationRegistry&) = delete;
  OperationRegistry& operator=(const OperationRegistry&) = delete;

  // The operation's flag; already set when a cancellation came first (within its lifetime).
  std::expected<Flag, std::string> register_operation(std::string_view id) {
    if (!valid_operation_id(id)) return std::unexpected<std::string>(Traits::invalid_id);
    std::lock_guard lock(mutex_);
    const auto now = clock_();
    prune(now);
    if (auto it = entries_.find(std::string(id)); it != entries_.end()) {
      Entry& entry = it->second;
      if (entry.active || !Traits::is_set(entry.flag)) return std::unexpected<std::string>(Traits::already_active);
      entry.active = true;
      entry.time = now;
      return entry.flag;
    }
    Flag flag = Traits::make_flag();
    entries_.emplace(std::string(id), Entry{now, flag, true});
    return flag;
  }

  std::expected<void, std::string> cancel(std::string_view id) {
    if (!valid_operation_id(id)) return std::unexpected<std::string>(Traits::invalid_id);
    std::lock_guard lock(mutex_);
    const auto now = clock_();
    prune(now);
    if (auto it = entries_.find(std::string(id)); it != entries_.end()) {
      Traits::set(it->second.flag);
      it->second.time = now;
      return {};
    }
    if (entries_.size() >= kOperationEntryLimit) return std::unexpected<std::string>(Traits::too_many);
    Flag flag = Traits::make_flag();
    Traits::set(flag);
    entries_.emplace(std::string(id), Entry{now, std::move(flag), false});
    return {};
  }

  // Ends the operation under `id`, whatever the id looks like.
  void finish(std::string_view id) {
    std::lock_guard lock(mutex_);
    entries_.erase(std::string(id));
  }

  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
  }

 private:
  struct Entry {
    std::chrono::steady_clock::time_point time;
    Flag flag;
    bool active;
  };

  void prune(std::chrono::steady_clock::time_point now) {
    std::erase_if(entries_, [&](const auto& item) {
      const Entry& entry = item.second;
      return !entry.active && now - entry.time >= kTombstoneLifetime;
    });
  }

  MonotonicClock clock_;
  mutable std::mutex mutex_;
  std::unordered_map<std::string, Entry> entries_;
};

}  // namespace yorl::content
