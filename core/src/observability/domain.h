#pragma once

// The vocabulary of trace observability: the lookup's argument and answer as they cross the
// IPC boundary, the fetched trace, and the one error enumeration whose snake_case codes are
// the only failure values of the observability commands.
//
// Writing: compact JSON through the shared writer, keys in the order of the fields below,
// an absent optional as null, except `TracePage.timing`, which is left out when absent (the
// page's schema refuses a null there). The interface checks every answer again against
// schemas of its own, so these keys must match them one for one.

#include "yorl/base/json_decode.h"
#include "yorl/base/json_writer.h"

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace yorl::observability {

using Json = base::Json;

// Declaration order is the order of the codes; nothing depends on the numbers.
enum class ObservabilityError {
  Unavailable,
  Disabled,
  InvalidConfig,
  CredentialUnavailable,
  InvalidQuery,
  ResponsePending,
  Cancelled,
  LimitExceeded,
  ProviderFailed,
  StorageUnavailable,
  InvalidCursor,
  Busy,
};

// "unavailable", "credential_unavailable", ...: what a command rejects with.
std::string_view code(ObservabilityError error);
// "Unavailable", "CredentialUnavailable", ...: the text form for diagnostics.
std::string_view name(ObservabilityError error);
// The rejection value of an observability command: the bare code as a JSON string.
Json to_json(ObservabilityError error);

template <class T>
using Result = std::expected<T, ObservabilityError>;

// A failed lookup as the interface is told it: the code it acts on and, where the code alone
// cannot say what went wrong (a trace back end that cannot be reached, does not answer in
// time, answers an error status, or answers something that is no trace), the sentence that
// does. Without a sentence the interface shows the code's own.
struct LookupFailure {
  // Every code is a failure without a sentence, so each step's code passes through as it is.
  LookupFailure(ObservabilityError failure) : code(failure) {}
  LookupFailure(ObservabilityError failure, std::string text) : code(failure), sentence(std::move(text)) {}
  ObservabilityError code;
  std::string sentence;
  friend bool operator==(const LookupFailure& failure, ObservabilityError other) { return failure.code == other; }
};

template <class T>
using LookupResult = std::expected<T, LookupFailure>;

std::string_view code(const LookupFailure& failure);
// What `observability_trace` rejects with: the bare code, or the code, ": " and the sentence.
// Codes hold no colon, so the interface finds the code before the first one.
std::string rejection_text(const LookupFailure& failure);

// Header pairs in order, names and values exactly as given.
using HeaderPairs = std::vector<std::pair<std::string, std::string>>;

// Exactly 16 or 32 ASCII hexadecimal digits (either case), not all of them "0".
bool valid_trace_id(std::string_view id);

// The provider connection the interface prepared from an integration's endpoint and
// authentication.
struct TraceConnection {
  std::string endpoint;
  HeaderPairs headers;
};

struct TraceQuery {
  std::optional<TraceConnection> connection;
  std::string workspace_id;
  std::string integration_id;
  std::string document_id;
  std::uint64_t started_at_ms = 0;
  std::optional<std::string> manual_trace_id;
  std::string search;
  std::optional<std::string> cursor;
};

// The limits of a decoded query: `InvalidQuery` for the identifiers, the manual trace id,
// the search text and the cursor, then `InvalidConfig` for the connection.
Result<void> check_query(const TraceQuery& query);
// An absolute http or https URL with a host and without user, password or fragment; at most
// 64 header pairs with token names and values free of control characters but tab.
Result<void> check_connection(const TraceConnection& connection);

enum class SpanStatus { Unset, Ok, Error };
std::string_view code(SpanStatus status);

// A string, a boolean or a finite number; written bare, without a tag.
using AttributeScalar = std::variant<std::string, bool, double>;
using AttributeValue = std::variant<AttributeScalar, std::vector<AttributeScalar>>;

struct Span {
  std::string id;
  std::optional<std::string> parent_span_id;  // none for a root span, written as null
  std::string service;
  std::string operation;
  std::uint64_t started_at_us = 0;
  std::uint64_t duration_us = 0;
  SpanStatus status = SpanStatus::Unset;
  // std::less<std::string> compares as unsigned bytes, which is the order keys are written in.
  std::map<std::string, AttributeValue> attributes;
};

// A fetched trace; never sent over IPC, but its compact JSON is what its size is counted in.
struct Trace {
  std::string id;
  std::vector<Span> spans;
};

struct TraceTiming {
  std::uint64_t started_at_us = 0;
  std::uint64_t duration_us = 0;
};

// One candidate trace id, the side it was found on and its header format.
struct TraceReference {
  std::string id;
  std::string source;
  std::string format;
  bool operator==(const TraceReference&) const = default;
};

struct CorrelationProvenance {
  std::optional<std::string> injected_trace_id;
  std::optional<TraceReference> lookup_reference;
  std::optional<std::string> resolved_trace_id;
};

struct SpanRow {
  std::string span_id;
  std::uint64_t depth = 0;
  bool has_children = false;
  bool matches_search = false;
  bool operator==(const SpanRow&) const = default;
};

inline constexpr std::uint32_t kTraceProtocolVersion = 2;

struct TracePage {
  std::optional<TraceTiming> timing;  // left out of the object when absent
  std::uint32_t protocol_version = kTraceProtocolVersion;
  std::optional<std::string> trace_id;
  std::vector<Span> spans;
  std::uint64_t total = 0;
  std::optional<std::string> next_cursor;
  bool cached = false;
  CorrelationProvenance correlation;
  std::vector<SpanRow> rows;
};

struct IntegrationSummary {
  std::string id;
  std::string name;
  bool available = false;
  bool enabled = false;
  std::vector<std::string> capabilities;
};

Json to_json(const AttributeScalar& scalar);
Json to_json(const AttributeValue& value);
Json to_json(const Span& span);
Json to_json(const Trace& trace);
Json to_json(const TraceReference& reference);
Json to_json(const SpanRow& row);
Json to_json(const TracePage& page);
Json to_json(const IntegrationSummary& summary);
// Null for none, else {"endpoint": ..., "headers": [[name, value], ...]}.
Json to_json(const std::optional<TraceConnection>& connection);

// The compact JSON text of a trace: the measure of its size and the input of its digest.
// Fails only for text that is not UTF-8.
std::expected<std::string, std::string> trace_json(const Trace& trace);
// The same text handed to `out` chunk by chunk (the opening with the id, each span with the
// comma before it, the end), so that measuring or digesting a trace of 16 MiB holds one span's
// text at a time instead of the whole text and a JSON tree of every span.
std::expected<void, std::string> write_trace_json(const Trace& trace, const std::function<void(std::string_view)>& out);
// The compact JSON text of one span, as it stands inside its trace's text.
std::expected<std::string, std::string> span_json(const Span& span);
// The compact JSON text of a query's connection, `null` when there is none.
std::expected<std::string, std::string> connection_json(const std::optional<TraceConnection>& connection);

}  // namespace yorl::observability

// The query is the argument of `observability_trace`: strict (no key is ignored), every
// required key present, and its array form only with exactly all of its fields.
template <>
struct yorl::base::JsonDecode<yorl::observability::TraceConnection> {
  static constexpr std::string_view expected = "struct TraceConnection";
  static std::expected<yorl::observability::TraceConnection, std::string> decode(const Json& value);
};

template <>
struct yorl::base::JsonDecode<yorl::observability::TraceQuery> {
  static constexpr std::string_view expected = "struct TraceQuery";
  static std::expected<yorl::observability::TraceQuery, std::string> decode(const Json& value);
};
