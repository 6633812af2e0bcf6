#pragma once

// The trace provider of Jaeger back ends: one GET of the query API v3 ("{base path}/api/v3/
// traces/{id}") through an HTTP client of its own that follows no redirects and gives every
// request 12 seconds, body included. The answer is OTLP JSON read by `decode_otlp`.
//
// The body is held in memory, so it is capped at 32 MiB: a declared Content-Length above the
// cap is refused before a byte is read, and the running total of what arrives is refused as
// soon as it would pass the cap. The client decodes gzip, deflate and br and then reports no
// length, so for a compressed answer only the running total, which counts decoded bytes,
// applies.
//
// An answer with an error status is read only for its first few KiB, whose message (JSON or
// plain text) the failure's sentence quotes; every other failure of the exchange has its own
// sentence too (no connection, no answer in time, a connection closed early).
//
// The provider keeps nothing between calls but its client, which pools connections and is
// safe to share: any number of lookups may fetch through one provider at once. Dropping an
// unfinished `get_trace` (a cancelled lookup, or one out of time) stops its exchange at once;
// a decode already running on the blocking pool stops at the request's stop flag.

#include "http/client.h"
#include "observability/registry.h"

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace yorl::observability::jaeger {

inline constexpr std::string_view kProviderId = "jaeger";
inline constexpr std::uint64_t kMaxBodyBytes = 32ULL * 1024 * 1024;
inline constexpr std::chrono::milliseconds kRequestTimeout{12'000};

class JaegerProvider final : public TraceProvider {
 public:
  // The provider of the application, with its own client; fails only when the client cannot
  // be set up.
  static std::expected<std::shared_ptr<const JaegerProvider>, std::string> create();
  // With a client and a time limit of the caller's: tests give a shorter limit.
  JaegerProvider(http::HttpClient client, std::chrono::milliseconds timeout);

  std::string_view provider_id() const override { return kProviderId; }
  // `invalid_query` for an id that is not 16 or 32 hexadecimal digits (or all zeros);
  // `invalid_config` for an endpoint that is no string or no URL; `credential_unavailable`
  // when the configured authentication has no secret to send; none for a 404;
  // `provider_failed`, with its sentence, for any other failure of the exchange or of the
  // answer; `limit_exceeded` for an answer over the size or span limits.
  asio::awaitable<LookupResult<std::optional<Trace>>> get_trace(const ProviderRequest& request,
                                                                std::string trace_id) const override;

 private:
  http::HttpClient client_;
  std::chrono::milliseconds timeout_;
};

}  // namespace yorl::observability::jaeger
