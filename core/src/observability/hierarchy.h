#pragma once

// The display rows of a trace's span tree: pre-order, children by start time then id,
// top-level rows (roots, and orphans whose parent is not in the trace) likewise. With a
// search text only the matching spans and their ancestors are rows.
//
// The tree is laid out once (`lay_out`, the only step that sorts) and the rows of any search
// text are read off that layout, so the pages of a cached trace never sort it again. Walks
// with an explicit stack, never recursion, so a chain of 50,000 spans needs no deep call stack.

#include "observability/domain.h"

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace yorl::observability::hierarchy {

// Every span in row order, with what its row needs, by span index.
struct Layout {
  static constexpr std::uint32_t kTopLevel = UINT32_MAX;
  std::vector<std::uint32_t> order;
  std::vector<std::uint32_t> depth;
  std::vector<std::uint32_t> parent;  // `kTopLevel` for a root or an orphan
  std::vector<bool> has_children;
};

// One row by the index of its span.
struct RowRef {
  std::uint32_t span = 0;
  std::uint32_t depth = 0;
  bool has_children = false;
  bool matches_search = false;
};

// `ProviderFailed` when two spans share an id or some span cannot be reached from a top-level
// row (a cycle of parent links, or below one).
Result<Layout> lay_out(std::span<const Span> spans);

// The rows of `layout`, which was laid out over `spans`. The search text is matched after full
// Unicode lower-casing against each span's id, service, operation, status name, then each
// attribute's key and the JSON text of its value; an empty text matches every span.
std::vector<RowRef> rows(std::span<const Span> spans, const Layout& layout, std::string_view search);

SpanRow span_row(std::span<const Span> spans, const RowRef& row);

}  // namespace yorl::observability::hierarchy
