#include "observability/cache.h"

#include <algorithm>

namespace yorl::observability {

TraceCache::TraceCache() : TraceCache([] { return Clock::now(); }) {}
TraceCache::TraceCache(Now now) : now_(std::move(now)) {}

std::optional<Trace> TraceCache::get(std::string_view key) {
  const auto now = now_();
  // Whole seconds elapsed: an entry 59.9 seconds old is still there.
  std::erase_if(entries_, [&](const Entry& entry) {
    return std::chrono::duration_cast<std::chrono::seconds>(now - entry.inserted_at) >= kLifetime;
  });
  for (const Entry& entry : entries_) {
    if (entry.key == key) return entry.trace;
  }
  return std::nullopt;
}

void TraceCache::insert(std::string key, Trace trace) {
  std::erase_if(entries_, [&](const Entry& entry) { return entry.key == key; });
  auto encoded = trace_json(trace);
  if (!encoded) return;
  const std::uint64_t size = encoded->size();
  encoded = {};  // only the length is kept
  if (size > kMaxTraceBytes) return;
  while (entries_.size() >= kMaxEntries || (!entries_.empty() && total_bytes() + size > kMaxTotalBytes))
    entries_.pop_front();
  entries_.push_back(Entry{std::move(key), now_(), std::move(trace), size});
}

std::uint64_t TraceCache::total_bytes() const {
  std::uint64_t total = 0;
  for (const Entry& entry : entries_) total += entry.size;
  return total;
}

}  // namespace yorl::observability
