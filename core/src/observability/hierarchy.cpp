#include "observability/hierarchy.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>

namespace yorl::observability::hierarchy {

namespace {

constexpr std::size_t kNoParent = static_cast<std::size_t>(-1);

// The full Unicode lower-case mapping (root locale); plain ASCII, the usual case, is mapped
// without going through ICU, which gives the same result for it.
std::string lower(std::string_view text) {
  if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    std::string out(text);
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
  }
  icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), text.size()));
  unicode.toLower(icu::Locale::getRoot());
  std::string out;
  unicode.toUTF8String(out);
  return out;
}

bool contains(std::string_view text, std::string_view q) { return lower(text).find(q) != std::string::npos; }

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
    auto text = support::write_json(to_json(value));
    if (text && contains(*text, q)) return true;
  }
  return false;
}

bool earlier(const Span& a, const Span& b) {
  if (a.started_at_us != b.started_at_us) return a.started_at_us < b.started_at_us;
  return a.id < b.id;
}

}  // namespace

Result<std::vector<SpanRow>> rows(std::span<const Span> spans, std::string_view search) {
  const std::size_t n = spans.size();
  std::map<std::string_view, std::size_t> index;
  for (std::size_t i = 0; i < n; ++i) index.emplace(spans[i].id, i);
  if (index.size() != n) return std::unexpected(ObservabilityError::ProviderFailed);

  std::vector<std::size_t> parent(n, kNoParent);
  std::vector<std::vector<std::size_t>> children(n);
  std::vector<std::size_t> top;
  for (std::size_t i = 0; i < n; ++i) {
    const auto& parent_id = spans[i].parent_span_id;
    const auto found = parent_id ? index.find(*parent_id) : index.end();
    if (found == index.end()) {
      top.push_back(i);  // a root, or an orphan whose parent is not in the trace
    } else {
      parent[i] = found->second;
      children[found->second].push_back(i);
    }
  }
  const auto by_start = [&](std::size_t a, std::size_t b) { return earlier(spans[a], spans[b]); };
  std::sort(top.begin(), top.end(), by_start);
  for (auto& list : children) std::sort(list.begin(), list.end(), by_start);

  const std::string q = lower(search);
  std::vector<bool> matching(n, false);
  std::vector<bool> visible(n, false);
  for (const auto& [id, i] : index) {
    if (!matches(spans[i], q)) continue;
    matching[i] = true;
    // Each walk stops at the first ancestor already visible, so all walks together visit
    // every span at most once more; a cycle stops it too.
    for (std::size_t current = i; current != kNoParent && !visible[current]; current = parent[current])
      visible[current] = true;
  }

  std::vector<SpanRow> out;
  std::vector<std::pair<std::size_t, std::uint64_t>> stack;
  stack.reserve(n);
  for (auto it = top.rbegin(); it != top.rend(); ++it) stack.emplace_back(*it, 0);
  std::size_t visited = 0;
  while (!stack.empty()) {
    const auto [i, depth] = stack.back();
    stack.pop_back();
    const auto& below = children[i];
    if (visible[i]) {
      const bool has_children = std::any_of(below.begin(), below.end(), [&](std::size_t c) { return visible[c]; });
      out.push_back(SpanRow{spans[i].id, depth, has_children, matching[i]});
    }
    ++visited;
    for (auto it = below.rbegin(); it != below.rend(); ++it) stack.emplace_back(*it, depth + 1);
  }
  // Spans on a cycle of parent links, and everything below one, are never reached.
  if (visited != n) return std::unexpected(ObservabilityError::ProviderFailed);
  return out;
}

}  // namespace yorl::observability::hierarchy
