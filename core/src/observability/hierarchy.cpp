/*
 * Turns a flat list of spans into the display rows of a tree, in two stages. lay_out resolves
 * parent ids to indexes, sorts siblings and records a pre-order walk; rows then filters that order
 * for a search text, and span_row fills in one row's id. Spans are known by their position in the
 * list throughout, so the later calls need the same spans in the same order as the layout was made
 * from.
 */
#include "observability/hierarchy.h"

#include "support/utf8.h"

#include <algorithm>
#include <map>
#include <optional>
#include <string>

namespace yorl::observability::hierarchy {

namespace {

// Only the text is lower-cased here: q must already be, which rows does once for the whole search.
bool contains(std::string_view text, std::string_view q) {
  return support::unicode_lower(text).find(q) != std::string::npos;
}

std::string_view status_name(SpanStatus status) {
  switch (status) {
    case SpanStatus::Ok:
      return "Ok";
    case SpanStatus::Error:
      return "Error";
    case SpanStatus::Unset:
      break;
  }
  return "Unset";
}

// Tested in order, stopping at the first hit; a value is tested in its JSON text, so a
// quotation mark followed by the start of a string value finds it.
bool matches(const Span& span, std::string_view q) {
  if (q.empty()) return true;
  if (contains(span.id, q) || contains(span.service, q) || contains(span.operation, q) ||
      contains(status_name(span.status), q)) {
    return true;
  }
  for (const auto& [key, value] : span.attributes) {
    if (contains(key, q)) return true;
    // A value that cannot be written as JSON is passed over, leaving its key as the only thing
    // tested.
    auto text = base::write_json(to_json(value));
    if (text && contains(*text, q)) return true;
  }
  return false;
}

// The id breaks ties between equal start times. Since lay_out refuses duplicate ids before it
// sorts, the order of siblings never depends on their order in the input.
bool earlier(const Span& a, const Span& b) {
  if (a.started_at_us != b.started_at_us) return a.started_at_us < b.started_at_us;
  return a.id < b.id;
}

}  // namespace

Result<Layout> lay_out(std::span<const Span> spans) {
  const std::size_t n = spans.size();
  // The largest 32-bit value marks a top-level span, so it must never be a real index; the limit
  // also keeps the 32-bit loop counters from wrapping.
  if (n >= Layout::kTopLevel) return std::unexpected(ObservabilityError::LimitExceeded);
  std::map<std::string_view, std::uint32_t> index;
  // emplace keeps the first span of an id and drops later ones, so a duplicate shows as a map
  // smaller than n. The keys view the ids inside spans.
  for (std::uint32_t i = 0; i < n; ++i) index.emplace(spans[i].id, i);
  if (index.size() != n) return std::unexpected(ObservabilityError::ProviderFailed);

  Layout out;
  out.parent.assign(n, Layout::kTopLevel);
  out.depth.assign(n, 0);
  out.has_children.assign(n, false);
  std::vector<std::vector<std::uint32_t>> children(n);
  std::vector<std::uint32_t> top;
  for (std::uint32_t i = 0; i < n; ++i) {
    const auto& parent_id = spans[i].parent_span_id;
    const auto found = parent_id ? index.find(*parent_id) : index.end();
    if (found == index.end()) {
      top.push_back(i);  // a root, or an orphan whose parent is not in the trace
    } else {
      out.parent[i] = found->second;
      children[found->second].push_back(i);
      out.has_children[found->second] = true;
    }
  }
  const auto by_start = [&](std::uint32_t a, std::uint32_t b) { return earlier(spans[a], spans[b]); };
  std::sort(top.begin(), top.end(), by_start);
  for (auto& list : children) std::sort(list.begin(), list.end(), by_start);

  out.order.reserve(n);
  std::vector<std::pair<std::uint32_t, std::uint32_t>> stack;
  stack.reserve(n);
  // Pushed last to first, so the earliest is popped first. With siblings A and B the stack holds
  // B, A: A comes off, its children go on top of B, and A's whole subtree is listed before B.
  for (auto it = top.rbegin(); it != top.rend(); ++it) stack.emplace_back(*it, 0);
  while (!stack.empty()) {
    const auto [i, depth] = stack.back();
    stack.pop_back();
    out.order.push_back(i);
    out.depth[i] = depth;
    const auto& below = children[i];
    for (auto it = below.rbegin(); it != below.rend(); ++it) stack.emplace_back(*it, depth + 1);
  }
  // Spans on a cycle of parent links, and everything below one, are never reached.
  if (out.order.size() != n) return std::unexpected(ObservabilityError::ProviderFailed);
  return out;
}

std::vector<RowRef> rows(std::span<const Span> spans, const Layout& layout, std::string_view search) {
  std::vector<RowRef> out;
  const std::string q = support::unicode_lower(search);
  if (q.empty()) {
    out.reserve(layout.order.size());
    for (const std::uint32_t i : layout.order) out.push_back(RowRef{i, layout.depth[i], layout.has_children[i], true});
    return out;
  }
  const std::size_t n = spans.size();
  std::vector<bool> matching(n, false);
  std::vector<bool> visible(n, false);
  std::vector<bool> visible_children(n, false);
  for (std::uint32_t i = 0; i < n; ++i) {
    if (!matches(spans[i], q)) continue;
    // Marks the match and its ancestors visible. In a chain 0, 1, 2 where 1 and 2 match, span 1
    // marks itself and 0; span 2 then marks itself and stops at 1. The walk ends because lay_out
    // has refused cycles.
    matching[i] = true;
    // Each walk stops at the first ancestor already visible, so all walks together visit
    // every span at most once more.
    for (std::uint32_t current = i; current != Layout::kTopLevel && !visible[current];
         current = layout.parent[current]) {
      visible[current] = true;
      // Set only when a child is itself shown, so a matching span whose children are all filtered
      // out is a row without children, whatever the layout says.
      if (layout.parent[current] != Layout::kTopLevel) visible_children[layout.parent[current]] = true;
    }
  }
  for (const std::uint32_t i : layout.order) {
    // Following the layout's order keeps parents before children without sorting. An ancestor
    // shown only for its place in the tree has a false match flag.
    if (visible[i]) out.push_back(RowRef{i, layout.depth[i], visible_children[i], matching[i]});
  }
  return out;
}

SpanRow span_row(std::span<const Span> spans, const RowRef& row) {
  return SpanRow{spans[row.span].id, row.depth, row.has_children, row.matches_search};
}

}  // namespace yorl::observability::hierarchy
