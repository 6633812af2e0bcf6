#pragma once

// One bounded GET for the updater: https only (plain http only when the caller's seam allows
// it, for loopback test servers), redirects followed within the same schemes, a total
// time-out when one is given, a limit on how long the transfer may stall, a size cap, and a
// 2xx answer required.

#include "yorl/shell/types.h"

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>

namespace yorl::shell::updater {

struct FetchOptions {
  // Zero for none: a download of a large update on a slow link may take as long as it needs,
  // as long as it keeps moving.
  std::chrono::milliseconds timeout{30'000};
  // The transfer fails once no byte has arrived for this long.
  std::chrono::seconds stall{30};
  std::uint64_t max_bytes = 0;
  bool allow_plain_http = false;
  // Called once before the first chunk with the announced length, if any.
  std::function<void(std::optional<std::uint64_t> content_length)> on_started;
  // Called for every chunk received, in order.
  std::function<void(std::uint64_t chunk_length)> on_chunk;
};

// Whether the URL's scheme is one the fetch would use.
bool scheme_allowed(std::string_view url, bool allow_plain_http);

// The body, or a sentence saying what went wrong (for logs and tests, not for the user).
std::expected<Bytes, std::string> fetch(const std::string& url, const FetchOptions& options);

}  // namespace yorl::shell::updater
