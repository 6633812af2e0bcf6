/*
 * Checks trace queries, turns the trace types into JSON and reads queries back from it. The field
 * tables tie each record's JSON keys to its members and drive both the shared writer and the
 * decoders. Decoding settles only the shape of a query; its limits are tested separately by
 * `check_query`, which hands the connection to `check_connection`. Spans and traces also have a
 * direct text path, from `span_json` through `write_trace_json` to `trace_json`, which must give
 * the same text as the tables do.
 */
#include "observability/domain.h"

#include "observability/header_rules.h"
#include "support/hex.h"
#include "support/json_record.h"
#include "support/url.h"
#include "support/utf8.h"
#include "yorl/base/json_decode.h"
#include "yorl/base/json_escape.h"
#include "yorl/base/json_writer.h"

#include <array>

namespace yorl::observability {

namespace {

struct ErrorCodes {
  std::string_view code;
  std::string_view name;
};

// Indexed by the numeric value of `ObservabilityError`, so the rows must stay in the order of its
// declaration: `InvalidQuery` is 4 and finds the fifth row. A new enumerator needs its row at the
// same position and a larger array size.
constexpr std::array<ErrorCodes, 12> kErrors{{
    {"unavailable", "Unavailable"},
    {"disabled", "Disabled"},
    {"invalid_config", "InvalidConfig"},
    {"credential_unavailable", "CredentialUnavailable"},
    {"invalid_query", "InvalidQuery"},
    {"response_pending", "ResponsePending"},
    {"cancelled", "Cancelled"},
    {"limit_exceeded", "LimitExceeded"},
    {"provider_failed", "ProviderFailed"},
    {"storage_unavailable", "StorageUnavailable"},
    {"invalid_cursor", "InvalidCursor"},
    {"busy", "Busy"},
}};

// These limits count bytes, not characters, and are inclusive: a search text of 128 bytes passes
// and one of 129 is refused. Text outside ASCII reaches them with fewer characters.
constexpr std::size_t kMaxIdentifierBytes = 128;
constexpr std::size_t kMaxSearchBytes = 128;
constexpr std::size_t kMaxCursorBytes = 100;
constexpr std::size_t kMaxEndpointBytes = 8192;
constexpr std::size_t kMaxConnectionHeaders = 64;
constexpr std::size_t kMaxConnectionNameBytes = 256;
constexpr std::size_t kMaxConnectionValueBytes = 16384;

// Workspace, integration and document ids: 1 to 128 bytes of letters, digits, ".", "_", "-".
bool valid_identifier(std::string_view id) {
  // Empty ids are refused here, since the loop below would let them through.
  if (id.empty() || id.size() > kMaxIdentifierBytes) return false;
  for (const char c : id) {
    const bool ok =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

using support::field;
using support::Rule;

// The order of the rows in these tables is the order of the keys in the written JSON.
constexpr support::FieldTable kConnectionFields{
    field("endpoint", &TraceConnection::endpoint),
    field("headers", &TraceConnection::headers),
};

constexpr support::FieldTable kQueryFields{
    field("connection", &TraceQuery::connection, Rule::nullable),
    field("workspaceId", &TraceQuery::workspace_id),
    field("integrationId", &TraceQuery::integration_id),
    field("documentId", &TraceQuery::document_id),
    field("startedAtMs", &TraceQuery::started_at_ms),
    field("manualTraceId", &TraceQuery::manual_trace_id, Rule::nullable),
    field("search", &TraceQuery::search),
    field("cursor", &TraceQuery::cursor, Rule::nullable),
};

// `span_json` repeats these keys and their order by hand, so a change here has to be made there
// too, or the two texts of a span differ.
constexpr support::FieldTable kSpanFields{
    field("id", &Span::id),
    field("parentSpanId", &Span::parent_span_id, Rule::nullable),
    field("service", &Span::service),
    field("operation", &Span::operation),
    field("startedAtUs", &Span::started_at_us),
    field("durationUs", &Span::duration_us),
    field("status", &Span::status),
    field("attributes", &Span::attributes),
};

// `write_trace_json` spells out these two keys itself and must follow any change.
constexpr support::FieldTable kTraceFields{
    field("id", &Trace::id),
    field("spans", &Trace::spans),
};

constexpr support::FieldTable kTimingFields{
    field("startedAtUs", &TraceTiming::started_at_us),
    field("durationUs", &TraceTiming::duration_us),
};

constexpr support::FieldTable kReferenceFields{
    field("id", &TraceReference::id),
    field("source", &TraceReference::source),
    field("format", &TraceReference::format),
};

constexpr support::FieldTable kProvenanceFields{
    field("injectedTraceId", &CorrelationProvenance::injected_trace_id, Rule::nullable),
    field("lookupReference", &CorrelationProvenance::lookup_reference, Rule::nullable),
    field("resolvedTraceId", &CorrelationProvenance::resolved_trace_id, Rule::nullable),
};

constexpr support::FieldTable kRowFields{
    field("spanId", &SpanRow::span_id),
    field("depth", &SpanRow::depth),
    field("hasChildren", &SpanRow::has_children),
    field("matchesSearch", &SpanRow::matches_search),
};

// `timing` is the one field with `Rule::optional`, which leaves the key out; the nullable ones are
// written as null when absent.
constexpr support::FieldTable kPageFields{
    field("timing", &TracePage::timing, Rule::optional),
    field("protocolVersion", &TracePage::protocol_version),
    field("traceId", &TracePage::trace_id, Rule::nullable),
    field("spans", &TracePage::spans),
    field("total", &TracePage::total),
    field("nextCursor", &TracePage::next_cursor, Rule::nullable),
    field("cached", &TracePage::cached),
    field("correlation", &TracePage::correlation),
    field("rows", &TracePage::rows),
};

constexpr support::FieldTable kSummaryFields{
    field("id", &IntegrationSummary::id),
    field("name", &IntegrationSummary::name),
    field("available", &IntegrationSummary::available),
    field("enabled", &IntegrationSummary::enabled),
    field("capabilities", &IntegrationSummary::capabilities),
};

}  // namespace

// The writers of values that stand only inside the page's records, where the shared writer
// finds them beside their types.
Json to_json(SpanStatus status);
Json to_json(const TraceTiming& timing);
Json to_json(const CorrelationProvenance& correlation);

std::string_view code(ObservabilityError error) { return kErrors[static_cast<std::size_t>(error)].code; }
std::string_view name(ObservabilityError error) { return kErrors[static_cast<std::size_t>(error)].name; }
Json to_json(ObservabilityError error) { return Json(std::string(code(error))); }

std::string_view code(const LookupFailure& failure) { return code(failure.code); }

// With a sentence the result reads like "provider_failed: no answer"; without one it is just
// "provider_failed", with no trailing colon.
std::string rejection_text(const LookupFailure& failure) {
  std::string out(code(failure.code));
  if (!failure.sentence.empty()) out += ": " + failure.sentence;
  return out;
}

// `zero` stays true only while each digit so far is "0", so 16 zeros are refused but 15 zeros and
// a "1" pass. Letter case is accepted as it comes; callers that compare ids must lower-case them
// first, as `collect` does.
bool valid_trace_id(std::string_view id) {
  if (id.size() != 16 && id.size() != 32) return false;
  bool zero = true;
  for (const char c : id) {
    if (!support::is_hex_digit(c)) return false;
    zero = zero && c == '0';
  }
  return !zero;
}

Result<void> check_connection(const TraceConnection& connection) {
  // Tested before parsing, so the URL parser is not given more than 8192 bytes.
  if (connection.endpoint.size() > kMaxEndpointBytes) return std::unexpected(ObservabilityError::InvalidConfig);
  auto url = support::parse_url(connection.endpoint);
  // The host is optional in the parsed URL, so its presence is tested before its text. A user or
  // password in the URL is refused; credentials can travel as header pairs instead.
  if (!url || (url->scheme != "http" && url->scheme != "https") || !url->host || url->host->empty() ||
      !url->username.empty() || !url->password.empty() || url->fragment) {
    return std::unexpected(ObservabilityError::InvalidConfig);
  }
  // 64 pairs pass and 65 fail. Pairs are counted as given, so a repeated header name counts each
  // time.
  if (connection.headers.size() > kMaxConnectionHeaders) return std::unexpected(ObservabilityError::InvalidConfig);
  for (const auto& [name, value] : connection.headers) {
    // The lengths are compared in bytes before the character rules run. An empty value is within
    // the length limit, and one bad pair refuses the whole connection.
    if (name.size() > kMaxConnectionNameBytes || !header_token(name) || value.size() > kMaxConnectionValueBytes ||
        !header_value_without_controls(value)) {
      return std::unexpected(ObservabilityError::InvalidConfig);
    }
  }
  return {};
}

// The first failed test decides the code, so a query with both an overlong search text and a bad
// endpoint answers `InvalidQuery`. Absent optional fields are skipped, and an empty search text is
// accepted, unlike an empty identifier.
Result<void> check_query(const TraceQuery& query) {
  if (!valid_identifier(query.workspace_id) || !valid_identifier(query.integration_id) ||
      !valid_identifier(query.document_id)) {
    return std::unexpected(ObservabilityError::InvalidQuery);
  }
  if (query.manual_trace_id && !valid_trace_id(*query.manual_trace_id))
    return std::unexpected(ObservabilityError::InvalidQuery);
  if (query.search.size() > kMaxSearchBytes) return std::unexpected(ObservabilityError::InvalidQuery);
  // Only the length is tested here; the content of the cursor is not looked at.
  if (query.cursor && query.cursor->size() > kMaxCursorBytes) return std::unexpected(ObservabilityError::InvalidQuery);
  // Last, so that `InvalidConfig` is answered only when the rest of the query is in order.
  if (query.connection) return check_connection(*query.connection);
  return {};
}

std::string_view code(SpanStatus status) {
  switch (status) {
    case SpanStatus::Ok:
      return "ok";
    case SpanStatus::Error:
      return "error";
    case SpanStatus::Unset:
      break;
  }
  // Reached by `Unset` through its `break`, and also by a value outside the enumeration, so the
  // function has an answer for each input.
  return "unset";
}

Json to_json(SpanStatus status) { return Json(std::string(code(status))); }
Json to_json(const TraceTiming& timing) { return support::write_record(timing, kTimingFields); }
Json to_json(const CorrelationProvenance& correlation) { return support::write_record(correlation, kProvenanceFields); }
Json to_json(const AttributeScalar& scalar) { return support::json_value(scalar); }
Json to_json(const AttributeValue& value) { return support::json_value(value); }
Json to_json(const Span& span) { return support::write_record(span, kSpanFields); }
Json to_json(const Trace& trace) { return support::write_record(trace, kTraceFields); }
Json to_json(const TraceReference& reference) { return support::write_record(reference, kReferenceFields); }
Json to_json(const SpanRow& row) { return support::write_record(row, kRowFields); }
Json to_json(const TracePage& page) { return support::write_record(page, kPageFields); }
Json to_json(const IntegrationSummary& summary) { return support::write_record(summary, kSummaryFields); }

Json to_json(const std::optional<TraceConnection>& connection) {
  if (!connection) return Json(nullptr);
  return support::write_record(*connection, kConnectionFields);
}

namespace {

// Appends `text` as a JSON string; false when it is not UTF-8, which `write_json` refuses too.
bool append_json_string(std::string& out, std::string_view text) {
  // Tested before anything is appended, so a refused text leaves `out` as it was.
  if (!support::is_valid_utf8(text)) return false;
  out.push_back('"');
  base::append_json_escaped(out, text);
  out.push_back('"');
  return true;
}

bool append_scalar(std::string& out, const AttributeScalar& scalar) {
  if (const auto* text = std::get_if<std::string>(&scalar)) return append_json_string(out, *text);
  if (const auto* flag = std::get_if<bool>(&scalar)) {
    out += *flag ? "true" : "false";
    return true;
  }
  // Only the number is left of the three alternatives, so this `get` cannot throw unless the
  // variant lost its value to an exception.
  out += base::format_json_number(std::get<double>(scalar));
  return true;
}

}  // namespace

// Written by hand rather than through `to_json`: every span of a trace passes here when a
// trace is read and again when it is prepared, and building the JSON tree first costs
// several times the writing. The text is the same as `write_json(to_json(span))`.
std::expected<std::string, std::string> span_json(const Span& span) {
  std::string out;
  // A first guess: 128 bytes for keys and numbers plus the three main texts. Escapes and
  // attributes are not counted, so the string may still grow.
  out.reserve(128 + span.id.size() + span.service.size() + span.operation.size());
  // Once a text is refused, `ok` stays false and the `&&` skips the later text appends. The
  // punctuation is still written, so `out` is no longer valid JSON by then and must not be
  // returned.
  bool ok = true;
  out += "{\"id\":";
  ok = ok && append_json_string(out, span.id);
  out += ",\"parentSpanId\":";
  if (span.parent_span_id) {
    ok = ok && append_json_string(out, *span.parent_span_id);
  } else {
    out += "null";
  }
  out += ",\"service\":";
  ok = ok && append_json_string(out, span.service);
  out += ",\"operation\":";
  ok = ok && append_json_string(out, span.operation);
  out += ",\"startedAtUs\":";
  // Written as an integer, so large microsecond values keep all their digits instead of being
  // rounded through a double.
  out += std::to_string(span.started_at_us);
  out += ",\"durationUs\":";
  out += std::to_string(span.duration_us);
  out += ",\"status\":\"";
  // The status codes are plain lower-case words, so they go between the quotes without escaping or
  // a UTF-8 test.
  out += code(span.status);
  out += "\",\"attributes\":{";
  bool first = true;
  // The map yields its keys sorted, so equal spans give equal text whatever order the attributes
  // were added in. That matters because a digest is taken over this text.
  for (const auto& [key, value] : span.attributes) {
    if (!first) out.push_back(',');
    first = false;
    ok = ok && append_json_string(out, key);
    out.push_back(':');
    // A single value is written bare and a list in brackets: "a" stays "a", a list holding only
    // "a" becomes ["a"], and an empty list becomes [].
    if (const auto* scalar = std::get_if<AttributeScalar>(&value)) {
      ok = ok && append_scalar(out, *scalar);
      continue;
    }
    out.push_back('[');
    bool first_item = true;
    for (const AttributeScalar& item : std::get<std::vector<AttributeScalar>>(value)) {
      if (!first_item) out.push_back(',');
      first_item = false;
      ok = ok && append_scalar(out, item);
    }
    out.push_back(']');
  }
  out += "}}";
  // The single exit for each refused text above; the partial `out` is dropped.
  if (!ok) return std::unexpected(std::string("JSON text must be valid UTF-8"));
  return out;
}

std::expected<void, std::string> write_trace_json(const Trace& trace,
                                                  const std::function<void(std::string_view)>& out) {
  // The members in the order of `to_json(const Trace&)`.
  auto id = YORL_TRY(base::write_json(Json(trace.id)));
  // The id has been converted by now, so an id that is not UTF-8 fails before `out` receives
  // anything.
  out("{\"id\":");
  out(id);
  out(",\"spans\":[");
  bool first = true;
  for (const Span& span : trace.spans) {
    // A failure here comes after earlier chunks have gone out, so a caller must discard what it
    // has gathered when the result is an error. The text lives for one round of the loop; `out`
    // must copy or use it before returning.
    auto text = YORL_TRY(span_json(span));
    // Two spans come out as S1 , S2 between the brackets, and a trace without spans as "spans":[].
    if (!first) out(",");
    first = false;
    out(text);
  }
  out("]}");
  return {};
}

// Gathers the chunks into one string; on failure the macro returns the error and the partial text
// is dropped.
std::expected<std::string, std::string> trace_json(const Trace& trace) {
  std::string text;
  YORL_TRY(write_trace_json(trace, [&text](std::string_view chunk) { text.append(chunk); }));
  return text;
}

// Goes through the JSON tree, unlike spans, and fails when the endpoint or a header is not UTF-8.
std::expected<std::string, std::string> connection_json(const std::optional<TraceConnection>& connection) {
  return base::write_json(to_json(connection));
}

}  // namespace yorl::observability

// Strict, and the array form only with exactly all of the fields (none has a default).
std::expected<yorl::observability::TraceConnection, std::string>
yorl::base::JsonDecode<yorl::observability::TraceConnection>::decode(const Json& value) {
  // Success means the shape is right, not that the endpoint or headers are acceptable;
  // `check_connection` decides that.
  return support::read_record(value, expected, yorl::observability::kConnectionFields, Strictness::strict,
                              support::ArrayForm::whole);
}

std::expected<yorl::observability::TraceQuery, std::string>
yorl::base::JsonDecode<yorl::observability::TraceQuery>::decode(const Json& value) {
  // Run `check_query` on the result before using it: empty identifiers and overlong texts are not
  // refused by the field table.
  return support::read_record(value, expected, yorl::observability::kQueryFields, Strictness::strict,
                              support::ArrayForm::whole);
}
