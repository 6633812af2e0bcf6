#pragma once

// The display rows of a trace's span tree: pre-order, children by start time then id,
// top-level rows (roots, and orphans whose parent is not in the trace) likewise. With a
// search text only the matching spans and their ancestors are rows.
//
// Walks with an explicit stack, never recursion, so a chain of 50,000 spans needs no deep
// call stack.

#include "observability/domain.h"

#include <span>
#include <string_view>
#include <vector>

namespace yorl::observability::hierarchy {

// The rows, or `ProviderFailed` when two spans share an id or some span cannot be reached
// from a top-level row (a cycle of parent links, or below one). The search text is matched
// after full Unicode lower-casing against each span's id, service, operation, status name,
// then each attribute's key and the JSON text of its value.
Result<std::vector<SpanRow>> rows(std::span<const Span> spans, std::string_view search);

}  // namespace yorl::observability::hierarchy
