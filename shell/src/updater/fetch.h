#pragma once

// One bounded GET for the updater: https only (plain http only when the caller's seam allows
// it, for loopback test servers), redirects followed only within the origin first asked (a
// manifest or a package sent to another host is not fetched from there), a total time-out
// when one is given, a limit on how long the transfer may stall, a size cap, and a 2xx answer
// required. The body goes to the caller's sink chunk by chunk as it arrives, so a download
// is never held whole in memory.

#include "yorl/shell/types.h"

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace yorl::shell::updater {

struct FetchOptions {
  // Zero for none: a download of a large update on a slow link may take as long as it needs,
  // as long as it keeps moving.
  std::chrono::milliseconds timeout{30'000};
  // The transfer fails once no byte has arrived for this long.
  std::chrono::seconds stall{30};
  // When not zero, the transfer fails once fewer than this many bytes a second arrived on
  // average over the last `rate_window`: a server that trickles a byte now and then never
  // stalls, but would otherwise hold the download for ever.
  std::uint64_t min_bytes_per_second = 0;
  std::chrono::milliseconds rate_window{30'000};
  // Asked about once a second and on every chunk; true ends the transfer.
  std::function<bool()> cancelled;
  std::uint64_t max_bytes = 0;
  bool allow_plain_http = false;
  // Called once before the first chunk with the announced length, if any.
  std::function<void(std::optional<std::uint64_t> content_length)> on_started;
  // Called for every chunk received, in order, after the sink took it.
  std::function<void(std::uint64_t chunk_length)> on_chunk;
};

struct FetchFailure {
  enum class Kind {
    transfer,              // no answer: no connection, or the time-out passed before one came
    silent,                // the server took the connection but sent nothing before a limit
    status,                // an answer with a status outside 2xx (`status`)
    cut_short,             // a 2xx answer whose body broke off or stalled (`received` of `length`)
    refused_url,           // a URL that is not one the fetch would use, or does not parse
    redirected_elsewhere,  // a redirect to another origin, which is not followed
    too_many_redirects,    // more same-origin redirects than `kMaxRedirects`
    too_large,             // more than `max_bytes`, announced or received
    sink,                  // the sink refused a chunk
    too_slow,              // below `min_bytes_per_second` for a whole `rate_window`
    cancelled,             // `cancelled` answered true
  };
  explicit FetchFailure(Kind kind = Kind::transfer, std::string detail = {}) : kind(kind), detail(std::move(detail)) {}

  Kind kind;
  // What went wrong, for logs and tests, not for the user; for `sink`, the sink's own text.
  std::string detail;
  // For `status`: the status the server answered.
  long status = 0;
  // For `cut_short`: the body bytes that arrived, and the length the answer announced, if any.
  std::uint64_t received = 0;
  std::optional<std::uint64_t> length;
};

// Same-origin hops followed at most; one more fails as `too_many_redirects`.
inline constexpr int kMaxRedirects = 5;

// Takes each chunk of the body in order; a refusal stops the transfer.
using ChunkSink = std::function<std::expected<void, std::string>(std::span<const std::uint8_t> chunk)>;

// Whether the URL's scheme is one the fetch would use.
bool scheme_allowed(std::string_view url, bool allow_plain_http);

// "scheme://host:port" with the scheme's default port filled in, or nothing when the URL does
// not parse.
std::optional<std::string> origin_of(std::string_view url);

std::expected<void, FetchFailure> fetch_to(const std::string& url, const FetchOptions& options, const ChunkSink& sink);

// The whole body, for small answers such as the manifest (`max_bytes` bounds it).
std::expected<Bytes, FetchFailure> fetch(const std::string& url, const FetchOptions& options);

}  // namespace yorl::shell::updater
