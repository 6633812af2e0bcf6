#pragma once

// Recently fetched traces in memory, so that the further pages of a trace do not call the
// trace provider again. The key is opaque here (the lookup key, compared byte for byte);
// nothing is written to disk. Entries are prepared traces, shared: a hit hands out the one
// entry, never a copy of it.
//
// An entry lives 60 seconds from its insertion: a hit neither refreshes nor moves it, so
// eviction stays in insertion order. At most 32 entries and 64 MiB of trace JSON in all; a
// trace over 16 MiB of JSON is not stored. The cache has no lock: its owner holds one
// around each call.

#include "observability/prepared_trace.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace yorl::observability {

class TraceCache {
 public:
  using Clock = std::chrono::steady_clock;
  using Now = std::function<Clock::time_point()>;
  using Entry = std::shared_ptr<const PreparedTrace>;

  static constexpr std::chrono::seconds kLifetime{60};
  static constexpr std::size_t kMaxEntries = 32;
  static constexpr std::uint64_t kMaxTotalBytes = 67108864;
  static constexpr std::uint64_t kMaxTraceBytes = kMaxTraceJsonBytes;

  TraceCache();
  // With a clock of the caller's, for tests that pass a minute without waiting one.
  explicit TraceCache(Now now);

  // The trace under `key`, or none. Drops every expired entry first.
  Entry get(std::string_view key);
  // Replaces an entry of the same key and makes room by dropping the oldest; a trace whose
  // JSON (as measured when it was prepared) is over 16 MiB is not stored.
  void insert(std::string key, Entry trace);

  std::size_t size() const { return entries_.size(); }
  std::uint64_t total_bytes() const;

 private:
  struct Stored {
    std::string key;
    Clock::time_point inserted_at;
    Entry trace;
  };
  Now now_;
  std::deque<Stored> entries_;
};

}  // namespace yorl::observability
