/*
 * Checks a trace against the limits, packs it with its timing, row layout and digest into a shared
 * read-only PreparedTrace, and cuts pages of rows from that. `prepare_trace` writes the trace as
 * JSON once to measure and digest it, then checks the spans, lays them out and moves the trace
 * into the result only when all of this has succeeded. `page_rows` works on the finished object
 * without changing it, so one prepared trace can serve many pages and searches.
 */
#include "observability/prepared_trace.h"

#include "observability/digest.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace yorl::observability {

namespace {

constexpr std::uint64_t kMaxSafeInteger = 9007199254740991;
constexpr std::size_t kMaxSpanIdBytes = 64;
constexpr std::size_t kMaxNameBytes = 256;

bool scalar_within_limits(const AttributeScalar& scalar) {
  // Lengths are counted in bytes, so a character outside ASCII uses up more than one. NaN and the
  // infinities are refused below, as JSON has no number for them.
  if (const auto* text = std::get_if<std::string>(&scalar)) return text->size() <= kMaxAttributeStringBytes;
  if (const auto* number = std::get_if<double>(&scalar)) return std::isfinite(*number);
  return true;
}

// Times the interface reads as exact numbers: the start and the length, in microseconds.
bool span_times_in_range(const Span& span) {
  // Start and length are tested separately. Two values within this limit add up to less than 2^54,
  // so the end of an accepted span cannot overflow.
  return span.started_at_us <= kMaxSafeInteger && span.duration_us <= kMaxSafeInteger;
}

// A span's times out of range are no matter of size: a clock of the service that recorded the
// span was wrong, which a smaller trace does not mend.
constexpr const char* kTimesOutOfRange =
    "A span of this trace starts or lasts past the times a trace can show, usually because the clock of the "
    "service that recorded it was wrong. Check that service's clock, or open the trace in your provider.";

bool span_within_limits(const Span& span) {
  // An empty id is refused as well as one over 64 bytes. A parent id that is present but empty
  // fails too; a root span must have none at all.
  const auto id_size = [](std::size_t size) { return size >= 1 && size <= kMaxSpanIdBytes; };
  if (!id_size(span.id.size())) return false;
  if (span.parent_span_id && !id_size(span.parent_span_id->size())) return false;
  if (span.service.size() > kMaxNameBytes || span.operation.size() > kMaxNameBytes) return false;
  if (span.attributes.size() > kMaxAttributeKeys) return false;
  for (const auto& [key, value] : span.attributes) {
    if (key.size() > kMaxAttributeKeyBytes) return false;
    if (const auto* list = std::get_if<std::vector<AttributeScalar>>(&value)) {
      if (list->size() > kMaxAttributeListValues) return false;
      if (!std::all_of(list->begin(), list->end(), scalar_within_limits)) return false;
    } else if (!scalar_within_limits(std::get<AttributeScalar>(value))) {
      return false;
    }
  }
  return true;
}

// The length runs from the earliest start to the latest finish, gaps included. Spans of 50 from
// 100 and of 80 from 120 give a start of 100 and a length of 100, not 130.
TraceTiming timing_of(const std::vector<Span>& spans) {
  if (spans.empty()) return {};
  std::uint64_t start = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t end = 0;
  for (const Span& span : spans) {
    start = std::min(start, span.started_at_us);
    // Compares against the room left instead of adding first, so a finish past the 64-bit range
    // stays at the maximum and does not wrap to a small number.
    const std::uint64_t finish = span.duration_us > std::numeric_limits<std::uint64_t>::max() - span.started_at_us
                                     ? std::numeric_limits<std::uint64_t>::max()
                                     : span.started_at_us + span.duration_us;
    end = std::max(end, finish);
  }
  return TraceTiming{start, end > start ? end - start : 0};
}

// The rows [offset, offset + size) of `total`, the last page cut short; `row_at` gives a row by
// its position.
template <typename RowAt>
Result<PageRows> page_of(std::size_t total, std::uint64_t offset, std::size_t size, RowAt row_at) {
  PageRows out;
  out.total = total;
  // An offset equal to the total is a valid, empty page; only one beyond it is an error. Testing
  // before the cast below also ensures that the offset fits std::size_t.
  if (offset > out.total) return std::unexpected(ObservabilityError::InvalidCursor);
  const std::size_t begin = static_cast<std::size_t>(offset);
  // Taking the minimum with the rows left keeps a huge `size` from overflowing the sum. With 25
  // rows, offset 20 and size 10, the page is rows 20 to 24.
  const std::size_t end = begin + std::min(size, total - begin);
  out.rows.reserve(end - begin);
  for (std::size_t i = begin; i < end; ++i) out.rows.push_back(row_at(i));
  return out;
}

}  // namespace

LookupResult<std::shared_ptr<const PreparedTrace>> prepare_trace(Trace trace) {
  // The span count is tested first, so a trace with too many spans is turned away before any JSON
  // is written.
  if (!valid_trace_id(trace.id) || trace.spans.size() > kMaxTraceSpans)
    return std::unexpected(ObservabilityError::LimitExceeded);
  // Measured and digested as it is written, one span's text at a time.
  Sha256 digest;
  std::uint64_t json_bytes = 0;
  auto written = write_trace_json(trace, [&](std::string_view chunk) {
    digest.update(chunk);
    json_bytes += chunk.size();
  });
  if (!written) return std::unexpected(ObservabilityError::ProviderFailed);
  if (json_bytes > kMaxTraceJsonBytes) return std::unexpected(ObservabilityError::LimitExceeded);
  // Times come before the other span limits, so a trace that breaks both gets the sentence about
  // the clock and not the bare size error.
  if (!std::all_of(trace.spans.begin(), trace.spans.end(), span_times_in_range))
    return std::unexpected(LookupFailure(ObservabilityError::LimitExceeded, kTimesOutOfRange));
  if (!std::all_of(trace.spans.begin(), trace.spans.end(), span_within_limits))
    return std::unexpected(ObservabilityError::LimitExceeded);
  auto layout = hierarchy::lay_out(trace.spans);
  if (!layout) {
    // Only ProviderFailed means a broken tree here; other codes from the layout pass through
    // unchanged.
    if (layout.error() != ObservabilityError::ProviderFailed) return std::unexpected(layout.error());
    return std::unexpected(LookupFailure(
        ObservabilityError::ProviderFailed,
        "The trace provider’s spans do not form a tree: two spans share an id, or parents form a cycle."));
  }
  auto finished = digest.finish();
  if (!finished) return std::unexpected(ObservabilityError::ProviderFailed);

  auto out = std::make_shared<PreparedTrace>();
  // Timing has to be taken before the next line moves the spans away. The layout refers to spans
  // by position, so it still fits them after the move.
  out->timing = timing_of(trace.spans);
  out->trace = std::move(trace);
  out->layout = std::move(*layout);
  out->digest = hex(*finished);
  out->json_bytes = json_bytes;
  return std::shared_ptr<const PreparedTrace>(std::move(out));
}

Result<PageRows> page_rows(const PreparedTrace& prepared, std::string_view search, std::uint64_t offset,
                           std::size_t size) {
  const auto& layout = prepared.layout;
  if (search.empty()) {
    return page_of(layout.order.size(), offset, size, [&](std::size_t i) {
      // `i` is a place in display order, while depth and has_children are indexed by span. With an
      // order of 2, 0, 1, the first row shows span 2 and reads depth[2].
      const std::uint32_t span = layout.order[i];
      return hierarchy::RowRef{span, layout.depth[span], layout.has_children[span], true};
    });
  }
  // A search builds its full list of rows on each call, because the total and the offset count
  // rows of that list. An offset kept from a wider search may therefore lie past the end and give
  // InvalidCursor.
  const std::vector<hierarchy::RowRef> all = hierarchy::rows(prepared.trace.spans, layout, search);
  return page_of(all.size(), offset, size, [&](std::size_t i) { return all[i]; });
}

}  // namespace yorl::observability
