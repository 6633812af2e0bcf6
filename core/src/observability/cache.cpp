/*
 * Holds traces in insertion order: lookups drop entries by age, inserts drop them from the front
 * by count and bytes, so an expired one still takes up room until a lookup.
 */
#include "observability/cache.h"

#include <algorithm>

namespace yorl::observability {

TraceCache::TraceCache() : TraceCache([] { return Clock::now(); }) {}
TraceCache::TraceCache(Now now) : now_(std::move(now)) {}

TraceCache::Entry TraceCache::get(std::string_view key) {
  const auto now = now_();
  // Whole seconds elapsed: an entry 59.9 seconds old is still there.
  std::erase_if(entries_, [&](const Stored& entry) {
    return std::chrono::duration_cast<std::chrono::seconds>(now - entry.inserted_at) >= kLifetime;
  });
  for (const Stored& entry : entries_) {
    if (entry.key == key) return entry.trace;
  }
  return nullptr;
}

void TraceCache::insert(std::string key, Entry trace) {
  // Comes before both checks, so a null or oversized trace still removes the key's old entry.
  std::erase_if(entries_, [&](const Stored& entry) { return entry.key == key; });
  if (!trace) return;
  const std::uint64_t size = trace->json_bytes;
  if (size > kMaxTraceBytes) return;
  // With 60 MiB held, a 5 MiB trace evicts until at most 59 MiB remain.
  while (entries_.size() >= kMaxEntries || (!entries_.empty() && total_bytes() + size > kMaxTotalBytes))
    entries_.pop_front();
  entries_.push_back(Stored{std::move(key), now_(), std::move(trace)});
}

std::uint64_t TraceCache::total_bytes() const {
  std::uint64_t total = 0;
  // The trace is never null here, because insert stores no null.
  for (const Stored& entry : entries_) total += entry.trace->json_bytes;
  return total;
}

}  // namespace yorl::observability
