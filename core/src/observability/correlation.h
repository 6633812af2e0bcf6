#pragma once

// Finding the trace ids a recorded exchange carries: the id this application injected into
// the request and the ids the traced back end returned in its response.
//
// `StandardCorrelation` reads the W3C and B3 header formats. An integration may name
// headers of its own that carry those formats (`TracingHeaders`): `apply` copies such a
// header under its standard name at the front of its side, so the copies are seen first.

#include "observability/domain.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace yorl::observability {

// A recorded exchange as the extractors see it. Names and values are as stored: case,
// white space and duplicates are not normalised.
struct ExchangeInput {
  HeaderPairs request_headers;            // as sent, injected trace headers included
  HeaderPairs response_headers;           // as received
  std::vector<std::uint8_t> body_prefix;  // empty unless an extractor asked for it
  std::optional<std::string> content_id;
};

// Implementations are immutable and may be called from several threads at once.
class CorrelationExtractor {
 public:
  virtual ~CorrelationExtractor() = default;
  virtual std::string_view id() const = 0;
  // Whether the lookup must fill `ExchangeInput::body_prefix` for this extractor.
  virtual bool needs_body_prefix() const = 0;
  virtual Result<std::vector<std::string>> extract(const ExchangeInput& exchange) const = 0;
  virtual Result<std::vector<TraceReference>> references(const ExchangeInput& exchange) const = 0;
};

// At most this many ids or references come out of one exchange.
inline constexpr std::size_t kMaxTraceReferences = 8;

// "traceparent", "b3" and "x-b3-traceid" in any letter case, response headers before
// request headers; ids come out lower-cased, each once.
class StandardCorrelation final : public CorrelationExtractor {
 public:
  static constexpr std::string_view kId = "yorl.w3c-b3";
  std::string_view id() const override { return kId; }
  bool needs_body_prefix() const override { return false; }
  // Never fails: a malformed header yields no id.
  Result<std::vector<std::string>> extract(const ExchangeInput& exchange) const override;
  // Every id of every header, side by side ("response" first), with the lower-cased header
  // name as its format; an id repeated across headers stays repeated here.
  Result<std::vector<TraceReference>> references(const ExchangeInput& exchange) const override;
};

// One row of an integration's tracing headers: a header name of the exchange (matched
// ignoring ASCII case) and the trace format it carries.
struct HeaderMapping {
  std::string name;
  std::string value;
  bool enabled = false;
};

// The `tracing` object of an integration record.
struct TracingHeaders {
  std::vector<HeaderMapping> request_headers;
  std::vector<HeaderMapping> response_headers;

  // Puts standard-named copies of the mapped headers at the front of each side: at most the
  // first 32 enabled rows of a side map, each copying every header of its name in order.
  void apply(ExchangeInput& exchange) const;
};

// The standard header a mapping value stands for ("traceparent", "b3", "x-b3-traceid"),
// after trimming blanks; none for every other value.
std::optional<std::string_view> mapped_standard_name(std::string_view value);

}  // namespace yorl::observability

// Read from integration records: unknown keys are ignored, a key given twice is refused by
// the JSON parser, lists must be arrays (only a missing key means empty), and `enabled` has
// no default. Array forms: [requestHeaders, responseHeaders] and [name, value, enabled].
template <>
struct yorl::base::JsonDecode<yorl::observability::HeaderMapping> {
  static constexpr std::string_view expected = "struct HeaderMapping";
  static std::expected<yorl::observability::HeaderMapping, std::string> decode(const Json& value);
};

template <>
struct yorl::base::JsonDecode<yorl::observability::TracingHeaders> {
  static constexpr std::string_view expected = "struct TracingHeaders";
  static std::expected<yorl::observability::TracingHeaders, std::string> decode(const Json& value);
};
