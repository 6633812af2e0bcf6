#pragma once

// The records of one HTTP exchange across the IPC boundary: the `request` argument of
// `start_http`, its answer and the events it sends while it runs.
//
// Reading: keys are camelCase; a record may also come as an array of its values in
// declaration order (trailing values then take their defaults); a key given twice is refused
// by the JSON parser. Unknown keys are ignored, except in `TransportSettings`, which refuses
// them; null is refused for every key but `bodyBase64` and `bodySource`.
//
// Writing: objects with their keys in declaration order; an unknown length or address is
// left out, never written as null.

#include "content/contracts.h"
#include "http/client.h"
#include "http/request_body.h"
#include "http/transfer.h"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace yorl::http {

inline constexpr std::uint64_t kDefaultTimeoutMs = 60000;
inline constexpr std::uint64_t kMaxTimeoutMs = 3600000;

struct TransportSettings {
  std::uint64_t timeout_ms = kDefaultTimeoutMs;
  bool validate_tls_certificates = true;
  HttpVersionPolicy http_version = HttpVersionPolicy::automatic;

  // The client for a request with these settings: a copy of the shared client for the
  // defaults, otherwise one of its own. Checks the time limit first.
  std::expected<HttpClient, std::string> client(const HttpClient& shared) const;
};

enum class ResponseContentProtection { encrypted, plaintext };

struct ResponseStoragePolicy {
  ResponseContentProtection protection = ResponseContentProtection::encrypted;
};

// "off", "w3c", "b3" or the id of a custom propagator.
using PropagationPolicy = std::string;
bool valid_propagation_policy(std::string_view policy);

struct HttpRequest {
  PropagationPolicy trace_propagation = "off";
  HeaderList trace_headers;
  std::string url;
  std::string method;
  HeaderList headers;
  std::optional<std::string> body_base64;
  std::optional<RequestBodySource> body_source;
  ResponseStoragePolicy response_storage;
  TransportSettings transport_settings;
  // Never read from JSON: the trace headers the native side adds.
  HeaderList injected_trace_headers;
};

struct HttpPipelineTimings {
  double setup_ms = 0;
  double network_ms = 0;
  double encryption_ms = 0;
  double sqlite_write_ms = 0;
  double storage_backpressure_ms = 0;
  double native_total_ms = 0;
};

struct HttpResponse {
  HeaderList injected_trace_headers;
  std::uint16_t status = 0;
  std::string status_text;
  HeaderList headers;
  content::ResponseContentRef content;
  // Whole milliseconds, truncated (64 bits hold more than 500 million years of them).
  std::uint64_t duration_ms = 0;
  std::uint64_t headers_duration_ms = 0;
  std::uint64_t download_duration_ms = 0;
  std::string http_version;
  std::optional<std::string> local_address;
  std::optional<std::string> remote_address;
  HttpPipelineTimings pipeline_timings;
};

struct HttpHeadersEvent {
  std::uint16_t status = 0;
  HeaderList headers;
  std::optional<std::uint64_t> total_bytes;
};

struct HttpProgressEvent {
  std::uint64_t received_bytes = 0;
  std::optional<std::uint64_t> total_bytes;
};

struct HttpCompleteEvent {
  HttpResponse response;
};

using HttpEvent = std::variant<HttpHeadersEvent, HttpProgressEvent, HttpCompleteEvent>;

Json to_json(const HttpPipelineTimings& timings);
Json to_json(const HttpResponse& response);
Json to_json(const HttpEvent& event);

}  // namespace yorl::http

template <>
struct yorl::base::JsonDecode<yorl::http::HttpVersionPolicy> {
  static constexpr std::string_view expected = "enum HttpVersionPolicy";
  static std::expected<yorl::http::HttpVersionPolicy, std::string> decode(const Json& value);
};

template <>
struct yorl::base::JsonDecode<yorl::http::ResponseContentProtection> {
  static constexpr std::string_view expected = "enum ResponseContentProtection";
  static std::expected<yorl::http::ResponseContentProtection, std::string> decode(const Json& value);
};

template <>
struct yorl::base::JsonDecode<yorl::http::TransportSettings> {
  static constexpr std::string_view expected = "struct TransportSettings";
  static std::expected<yorl::http::TransportSettings, std::string> decode(const Json& value);
};

template <>
struct yorl::base::JsonDecode<yorl::http::ResponseStoragePolicy> {
  static constexpr std::string_view expected = "struct ResponseStoragePolicy";
  static std::expected<yorl::http::ResponseStoragePolicy, std::string> decode(const Json& value);
};

template <>
struct yorl::base::JsonDecode<yorl::http::HttpRequest> {
  static constexpr std::string_view expected = "struct HttpRequest";
  static std::expected<yorl::http::HttpRequest, std::string> decode(const Json& value);
};
