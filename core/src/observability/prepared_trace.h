#pragma once

// A fetched trace made ready for paging, once: checked against what a lookup accepts, its
// span tree laid out, its timing taken, and the size and digest of its compact JSON measured.
// The cache keeps it shared and immutable, so a page of a cached trace copies only its own
// rows and spans and never sorts, serialises or copies the whole trace again.

#include "observability/domain.h"
#include "observability/hierarchy.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace yorl::observability {

// What a lookup accepts of a trace. The Jaeger reader stops at the same limits while it reads,
// and the cache keeps no trace over the JSON limit.
inline constexpr std::size_t kMaxTraceSpans = 50000;
inline constexpr std::uint64_t kMaxTraceJsonBytes = 16777216;
inline constexpr std::size_t kMaxAttributeKeys = 256;  // of one span
inline constexpr std::size_t kMaxAttributeKeyBytes = 128;
inline constexpr std::size_t kMaxAttributeListValues = 128;
inline constexpr std::size_t kMaxAttributeStringBytes = 4096;  // a string value, alone or in a list

struct PreparedTrace {
  Trace trace;
  hierarchy::Layout layout;
  TraceTiming timing;
  std::string digest;  // hex SHA-256 of the trace's compact JSON
  std::uint64_t json_bytes = 0;
};

// `LimitExceeded` for an id that is no trace id, more than 50,000 spans, more than 16 MiB of
// JSON or a span past one of its limits; `ProviderFailed` (with its sentence) for spans that
// do not make a tree, or text that cannot be written as JSON.
LookupResult<std::shared_ptr<const PreparedTrace>> prepare_trace(Trace trace);

// The rows of one page: up to `size` rows from `offset`, and the number of rows in all.
struct PageRows {
  std::uint64_t total = 0;
  std::vector<hierarchy::RowRef> rows;
};

// Without a search text the page is read off the layout, in work of the page's size; with
// one, every span is matched again (the matches depend on the text) but nothing is sorted.
// `InvalidCursor` for an offset past the last row.
Result<PageRows> page_rows(const PreparedTrace& prepared, std::string_view search, std::uint64_t offset,
                           std::size_t size);

}  // namespace yorl::observability
