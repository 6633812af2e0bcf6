#include "observability/domain.h"

#include "observability/header_rules.h"
#include "support/hex.h"
#include "support/json_decode.h"
#include "support/json_escape.h"
#include "support/json_writer.h"
#include "support/url.h"
#include "support/utf8.h"

#include <array>

namespace yorl::observability {

namespace {

struct ErrorCodes {
  std::string_view code;
  std::string_view name;
};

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

constexpr std::size_t kMaxIdentifierBytes = 128;
constexpr std::size_t kMaxSearchBytes = 128;
constexpr std::size_t kMaxCursorBytes = 100;
constexpr std::size_t kMaxEndpointBytes = 8192;
constexpr std::size_t kMaxConnectionHeaders = 64;
constexpr std::size_t kMaxConnectionNameBytes = 256;
constexpr std::size_t kMaxConnectionValueBytes = 16384;

// Workspace, integration and document ids: 1 to 128 bytes of letters, digits, ".", "_", "-".
bool valid_identifier(std::string_view id) {
  if (id.empty() || id.size() > kMaxIdentifierBytes) return false;
  for (const char c : id) {
    const bool ok =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

Json optional_text(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

Json pairs_json(const HeaderPairs& pairs) {
  Json out = Json::array();
  for (const auto& [name, value] : pairs) out.push_back(Json::array({name, value}));
  return out;
}

Json timing_json(const TraceTiming& timing) {
  Json out = Json::object();
  out["startedAtUs"] = timing.started_at_us;
  out["durationUs"] = timing.duration_us;
  return out;
}

// [name, value] pairs of strings; an object, or a pair of another length, is refused.
std::expected<HeaderPairs, std::string> decode_pairs(const Json& value) {
  if (!value.is_array()) return std::unexpected(support::detail::invalid_type(value, "a sequence"));
  HeaderPairs out;
  out.reserve(value.size());
  for (const Json& pair : value) {
    if (!pair.is_array()) return std::unexpected(support::detail::invalid_type(pair, "a tuple of size 2"));
    if (pair.size() != 2)
      return std::unexpected("invalid length " + std::to_string(pair.size()) + ", expected a tuple of size 2");
    auto name = YORL_TRY(support::JsonDecode<std::string>::decode(pair[0]));
    auto text = YORL_TRY(support::JsonDecode<std::string>::decode(pair[1]));
    out.emplace_back(std::move(name), std::move(text));
  }
  return out;
}

// The array form of a strict record carries every field, never a prefix of them.
std::expected<void, std::string> exact_array_form(const Json& value, std::string_view record, std::size_t fields) {
  if (value.is_array() && value.size() != fields) {
    return std::unexpected("invalid length " + std::to_string(value.size()) + ", expected " + std::string(record) +
                           " with " + std::to_string(fields) + " elements");
  }
  return {};
}

}  // namespace

std::string_view code(ObservabilityError error) { return kErrors[static_cast<std::size_t>(error)].code; }
std::string_view name(ObservabilityError error) { return kErrors[static_cast<std::size_t>(error)].name; }
Json to_json(ObservabilityError error) { return Json(std::string(code(error))); }

std::string_view code(const LookupFailure& failure) { return code(failure.code); }

std::string rejection_text(const LookupFailure& failure) {
  std::string out(code(failure.code));
  if (!failure.sentence.empty()) out += ": " + failure.sentence;
  return out;
}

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
  if (connection.endpoint.size() > kMaxEndpointBytes) return std::unexpected(ObservabilityError::InvalidConfig);
  auto url = support::parse_url(connection.endpoint);
  if (!url || (url->scheme != "http" && url->scheme != "https") || !url->host || url->host->empty() ||
      !url->username.empty() || !url->password.empty() || url->fragment) {
    return std::unexpected(ObservabilityError::InvalidConfig);
  }
  if (connection.headers.size() > kMaxConnectionHeaders) return std::unexpected(ObservabilityError::InvalidConfig);
  for (const auto& [name, value] : connection.headers) {
    if (name.size() > kMaxConnectionNameBytes || !header_token(name) || value.size() > kMaxConnectionValueBytes ||
        !header_value_without_controls(value)) {
      return std::unexpected(ObservabilityError::InvalidConfig);
    }
  }
  return {};
}

Result<void> check_query(const TraceQuery& query) {
  if (!valid_identifier(query.workspace_id) || !valid_identifier(query.integration_id) ||
      !valid_identifier(query.document_id)) {
    return std::unexpected(ObservabilityError::InvalidQuery);
  }
  if (query.manual_trace_id && !valid_trace_id(*query.manual_trace_id))
    return std::unexpected(ObservabilityError::InvalidQuery);
  if (query.search.size() > kMaxSearchBytes) return std::unexpected(ObservabilityError::InvalidQuery);
  if (query.cursor && query.cursor->size() > kMaxCursorBytes) return std::unexpected(ObservabilityError::InvalidQuery);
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
  return "unset";
}

Json to_json(const AttributeScalar& scalar) {
  return std::visit([](const auto& value) { return Json(value); }, scalar);
}

Json to_json(const AttributeValue& value) {
  if (const auto* scalar = std::get_if<AttributeScalar>(&value)) return to_json(*scalar);
  Json out = Json::array();
  for (const AttributeScalar& item : std::get<std::vector<AttributeScalar>>(value)) out.push_back(to_json(item));
  return out;
}

Json to_json(const Span& span) {
  Json out = Json::object();
  out["id"] = span.id;
  out["parentSpanId"] = optional_text(span.parent_span_id);
  out["service"] = span.service;
  out["operation"] = span.operation;
  out["startedAtUs"] = span.started_at_us;
  out["durationUs"] = span.duration_us;
  out["status"] = std::string(code(span.status));
  Json attributes = Json::object();
  for (const auto& [key, value] : span.attributes) attributes[key] = to_json(value);
  out["attributes"] = std::move(attributes);
  return out;
}

Json to_json(const Trace& trace) {
  Json out = Json::object();
  out["id"] = trace.id;
  Json spans = Json::array();
  for (const Span& span : trace.spans) spans.push_back(to_json(span));
  out["spans"] = std::move(spans);
  return out;
}

Json to_json(const TraceReference& reference) {
  Json out = Json::object();
  out["id"] = reference.id;
  out["source"] = reference.source;
  out["format"] = reference.format;
  return out;
}

Json to_json(const SpanRow& row) {
  Json out = Json::object();
  out["spanId"] = row.span_id;
  out["depth"] = row.depth;
  out["hasChildren"] = row.has_children;
  out["matchesSearch"] = row.matches_search;
  return out;
}

Json to_json(const TracePage& page) {
  Json out = Json::object();
  if (page.timing) out["timing"] = timing_json(*page.timing);
  out["protocolVersion"] = page.protocol_version;
  out["traceId"] = optional_text(page.trace_id);
  Json spans = Json::array();
  for (const Span& span : page.spans) spans.push_back(to_json(span));
  out["spans"] = std::move(spans);
  out["total"] = page.total;
  out["nextCursor"] = optional_text(page.next_cursor);
  out["cached"] = page.cached;
  Json correlation = Json::object();
  correlation["injectedTraceId"] = optional_text(page.correlation.injected_trace_id);
  correlation["lookupReference"] =
      page.correlation.lookup_reference ? to_json(*page.correlation.lookup_reference) : Json(nullptr);
  correlation["resolvedTraceId"] = optional_text(page.correlation.resolved_trace_id);
  out["correlation"] = std::move(correlation);
  Json rows = Json::array();
  for (const SpanRow& row : page.rows) rows.push_back(to_json(row));
  out["rows"] = std::move(rows);
  return out;
}

Json to_json(const IntegrationSummary& summary) {
  Json out = Json::object();
  out["id"] = summary.id;
  out["name"] = summary.name;
  out["available"] = summary.available;
  out["enabled"] = summary.enabled;
  Json capabilities = Json::array();
  for (const std::string& capability : summary.capabilities) capabilities.push_back(capability);
  out["capabilities"] = std::move(capabilities);
  return out;
}

Json to_json(const std::optional<TraceConnection>& connection) {
  if (!connection) return Json(nullptr);
  Json out = Json::object();
  out["endpoint"] = connection->endpoint;
  out["headers"] = pairs_json(connection->headers);
  return out;
}

namespace {

// Appends `text` as a JSON string; false when it is not UTF-8, which `write_json` refuses too.
bool append_json_string(std::string& out, std::string_view text) {
  if (!support::is_valid_utf8(text)) return false;
  out.push_back('"');
  support::append_json_escaped(out, text);
  out.push_back('"');
  return true;
}

bool append_scalar(std::string& out, const AttributeScalar& scalar) {
  if (const auto* text = std::get_if<std::string>(&scalar)) return append_json_string(out, *text);
  if (const auto* flag = std::get_if<bool>(&scalar)) {
    out += *flag ? "true" : "false";
    return true;
  }
  out += support::format_json_number(std::get<double>(scalar));
  return true;
}

}  // namespace

// Written by hand rather than through `to_json`: every span of a trace passes here when a
// trace is read and again when it is prepared, and building the JSON tree first costs
// several times the writing. The text is the same as `write_json(to_json(span))`.
std::expected<std::string, std::string> span_json(const Span& span) {
  std::string out;
  out.reserve(128 + span.id.size() + span.service.size() + span.operation.size());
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
  out += std::to_string(span.started_at_us);
  out += ",\"durationUs\":";
  out += std::to_string(span.duration_us);
  out += ",\"status\":\"";
  out += code(span.status);
  out += "\",\"attributes\":{";
  bool first = true;
  for (const auto& [key, value] : span.attributes) {
    if (!first) out.push_back(',');
    first = false;
    ok = ok && append_json_string(out, key);
    out.push_back(':');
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
  if (!ok) return std::unexpected(std::string("JSON text must be valid UTF-8"));
  return out;
}

std::expected<void, std::string> write_trace_json(const Trace& trace,
                                                  const std::function<void(std::string_view)>& out) {
  // The members in the order of `to_json(const Trace&)`.
  auto id = YORL_TRY(support::write_json(Json(trace.id)));
  out("{\"id\":");
  out(id);
  out(",\"spans\":[");
  bool first = true;
  for (const Span& span : trace.spans) {
    auto text = YORL_TRY(span_json(span));
    if (!first) out(",");
    first = false;
    out(text);
  }
  out("]}");
  return {};
}

std::expected<std::string, std::string> trace_json(const Trace& trace) {
  std::string text;
  YORL_TRY(write_trace_json(trace, [&text](std::string_view chunk) { text.append(chunk); }));
  return text;
}

std::expected<std::string, std::string> connection_json(const std::optional<TraceConnection>& connection) {
  return support::write_json(to_json(connection));
}

}  // namespace yorl::observability

using yorl::support::RecordReader;
using yorl::support::Strictness;

std::expected<yorl::observability::TraceConnection, std::string>
yorl::support::JsonDecode<yorl::observability::TraceConnection>::decode(const Json& value) {
  YORL_TRY(yorl::observability::exact_array_form(value, expected, 2));
  auto record = YORL_TRY(RecordReader::open(value, expected, {"endpoint", "headers"}, Strictness::strict));
  yorl::observability::TraceConnection out;
  YORL_TRY(record.required("endpoint", out.endpoint));
  const Json* headers = record.find("headers");
  if (headers == nullptr) return std::unexpected(std::string("missing field `headers`"));
  out.headers = YORL_TRY(yorl::observability::decode_pairs(*headers));
  return out;
}

std::expected<yorl::observability::TraceQuery, std::string>
yorl::support::JsonDecode<yorl::observability::TraceQuery>::decode(const Json& value) {
  YORL_TRY(yorl::observability::exact_array_form(value, expected, 8));
  auto record = YORL_TRY(RecordReader::open(
      value, expected,
      {"connection", "workspaceId", "integrationId", "documentId", "startedAtMs", "manualTraceId", "search", "cursor"},
      Strictness::strict));
  yorl::observability::TraceQuery out;
  YORL_TRY(record.optional("connection", out.connection));
  YORL_TRY(record.required("workspaceId", out.workspace_id));
  YORL_TRY(record.required("integrationId", out.integration_id));
  YORL_TRY(record.required("documentId", out.document_id));
  YORL_TRY(record.required("startedAtMs", out.started_at_ms));
  YORL_TRY(record.optional("manualTraceId", out.manual_trace_id));
  YORL_TRY(record.required("search", out.search));
  YORL_TRY(record.optional("cursor", out.cursor));
  return out;
}
