#pragma once
// Text and regular-expression search over a stored body, in windows of 4 MiB, answering at
// most 1,000 hits a page with a cursor for the next page.
#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "content/search/body_source.h"

namespace yorl::content::search {

inline constexpr std::size_t kQueryLimit = 4096;
inline constexpr std::uint64_t kMatchBoundLimit = 65536;
inline constexpr std::size_t kWindow = 4194304;
inline constexpr std::size_t kPageLimit = 1000;
inline constexpr std::size_t kSnippetBefore = 48;
inline constexpr std::size_t kSnippetAfter = 96;
inline constexpr const char* kTooComplex = "Regular expression is too complex to search a response";

struct Query {
  std::string text;
  bool case_sensitive = false;
  bool regular_expression = false;
};

struct Match {
  std::uint64_t byte_offset = 0;
  std::uint64_t byte_length = 0;
  std::string snippet;
};

struct Page {
  std::vector<Match> matches;
  std::optional<std::string> next_cursor;
  std::optional<std::uint64_t> total_known;
};

// Gives the body to search, or the store's sentence (unknown id, incomplete body, ...). It is
// called only once the query and the cursor have passed their checks.
using BodyOpener = std::function<std::expected<BodySource*, std::string>()>;

// One page of hits at or after `cursor` (absent: from the start).
std::expected<Page, std::string> search(const Query& query, std::optional<std::string_view> cursor,
                                        const BodyOpener& open_body, const std::atomic<bool>& cancelled);

// A decimal byte offset, optionally preceded by "+", within 64 bits.
std::optional<std::uint64_t> parse_cursor(std::string_view text);

// The snippet text of raw bytes: decoded as UTF-8 (invalid sequences become U+FFFD), white
// space runs collapsed to one space, the ends trimmed.
std::string make_snippet(std::string_view bytes);

}  // namespace yorl::content::search
