#pragma once

// Recently fetched traces in memory, so the further pages of a trace and a repeated lookup
// within a minute do not call the trace provider again. The key is opaque here (the lookup
// key, compared byte for byte); nothing is written to disk.
//
// An entry lives 60 seconds from its insertion: a hit neither refreshes nor moves it, so
// eviction stays in insertion order. At most 32 entries and 64 MiB of trace JSON in all; a
// trace over 16 MiB of JSON is not stored. The cache has no lock: its owner holds one
// around each call.

#include "observability/domain.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace yorl::observability {

class TraceCache {
 public:
  using Clock = std::chrono::steady_clock;
  using Now = std::function<Clock::time_point()>;

  static constexpr std::chrono::seconds kLifetime{60};
  static constexpr std::size_t kMaxEntries = 32;
  static constexpr std::uint64_t kMaxTotalBytes = 67108864;
  static constexpr std::uint64_t kMaxTraceBytes = 16777216;

  TraceCache();
  // With a clock of the caller's, for tests that pass a minute without waiting one.
  explicit TraceCache(Now now);

  // A copy of the trace under `key`, or none. Drops every expired entry first.
  std::optional<Trace> get(std::string_view key);
  // Replaces an entry of the same key and makes room by dropping the oldest; a trace that
  // cannot be encoded or is too large is not stored.
  void insert(std::string key, Trace trace);

  std::size_t size() const { return entries_.size(); }
  std::uint64_t total_bytes() const;

 private:
  struct Entry {
    std::string key;
    Clock::time_point inserted_at;
    Trace trace;
    std::uint64_t size = 0;
  };
  Now now_;
  std::deque<Entry> entries_;
};

}  // namespace yorl::observability
