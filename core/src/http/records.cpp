/*
 * Converts the records of an HTTP exchange to and from JSON, and chooses the client that fits a
 * request's transport settings. For each plain record a field table pairs JSON keys with members,
 * and the generic reader and writer work from that table, so a new member stays out of the JSON
 * until it has a row. Enums and events are converted by hand instead. Decoding a request checks
 * the propagation format but not the time limit, so a request that decoded well can still be
 * refused when `client` is called.
 */
#include "http/records.h"
#include "support/json_record.h"
#include "yorl/base/expected.h"
#include "yorl/base/json_decode.h"

#include <algorithm>

namespace yorl::http {

// Accepts 1 to 64 bytes of ASCII letters, digits, `-`, `.` and `_`. Bytes of non-ASCII text fall
// outside the ranges whether `char` is signed or not. Only the form is checked: `my-format` passes
// even if no propagator has that id.
bool valid_propagation_policy(std::string_view policy) {
  if (policy.empty() || policy.size() > 64) return false;
  return std::all_of(policy.begin(), policy.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_';
  });
}

std::expected<HttpClient, std::string> TransportSettings::client(const HttpClient& shared) const {
  if (timeout_ms < 1 || timeout_ms > kMaxTimeoutMs)
    return std::unexpected(std::string("Request timeout must be between 1 and 3600000 ms."));
  // Both settings must be at their defaults to share the client; `http1` with validation on
  // already needs its own. The time limit plays no part in the choice and is not handed to the
  // client here, so a request with 5000 ms still shares.
  if (validate_tls_certificates && http_version == HttpVersionPolicy::automatic) return shared;
  auto own = HttpClient::create(ClientOptions{validate_tls_certificates, http_version, std::nullopt});
  // The caller gets this fixed text, not the error that `create` returned.
  if (!own) return std::unexpected(std::string("Could not configure the HTTP client."));
  return own;
}

namespace {

using support::field;
using support::Rule;

constexpr support::FieldTable kTimingsFields{
    field("setupMs", &HttpPipelineTimings::setup_ms),
    field("networkMs", &HttpPipelineTimings::network_ms),
    field("encryptionMs", &HttpPipelineTimings::encryption_ms),
    field("sqliteWriteMs", &HttpPipelineTimings::sqlite_write_ms),
    field("storageBackpressureMs", &HttpPipelineTimings::storage_backpressure_ms),
    field("nativeTotalMs", &HttpPipelineTimings::native_total_ms),
};

// Rows follow the member order of the struct, which is the promised key order of the output, so
// keep the two in step.
constexpr support::FieldTable kResponseFields{
    field("injectedTraceHeaders", &HttpResponse::injected_trace_headers),
    field("status", &HttpResponse::status),
    field("statusText", &HttpResponse::status_text),
    field("headers", &HttpResponse::headers),
    field("content", &HttpResponse::content),
    field("durationMs", &HttpResponse::duration_ms),
    field("headersDurationMs", &HttpResponse::headers_duration_ms),
    field("downloadDurationMs", &HttpResponse::download_duration_ms),
    field("httpVersion", &HttpResponse::http_version),
    field("localAddress", &HttpResponse::local_address, Rule::optional),
    field("remoteAddress", &HttpResponse::remote_address, Rule::optional),
    field("pipelineTimings", &HttpResponse::pipeline_timings),
};

// Row order is also the position in the array form: `[5000, false]` sets the time limit and turns
// validation off, while the HTTP version stays automatic.
constexpr support::FieldTable kTransportSettingsFields{
    field("timeoutMs", &TransportSettings::timeout_ms, Rule::defaulted),
    field("validateTlsCertificates", &TransportSettings::validate_tls_certificates, Rule::defaulted),
    field("httpVersion", &TransportSettings::http_version, Rule::defaulted),
};

constexpr support::FieldTable kStoragePolicyFields{
    field("protection", &ResponseStoragePolicy::protection, Rule::defaulted),
};

// Adapts the yes-or-no check to the result type the field table works with, so that a bad value
// fails the decoding with a message.
std::expected<void, std::string> propagation_format(const PropagationPolicy& policy) {
  if (!valid_propagation_policy(policy)) return std::unexpected(std::string("Invalid propagation format"));
  return {};
}

// `injected_trace_headers` is the native side's own and has no key.
constexpr support::FieldTable kRequestFields{
    field("tracePropagation", &HttpRequest::trace_propagation, Rule::defaulted).checked(propagation_format),
    field("traceHeaders", &HttpRequest::trace_headers, Rule::defaulted),
    field("url", &HttpRequest::url),
    field("method", &HttpRequest::method),
    field("headers", &HttpRequest::headers),
    field("bodyBase64", &HttpRequest::body_base64, Rule::optional),
    field("bodySource", &HttpRequest::body_source, Rule::optional),
    field("responseStorage", &HttpRequest::response_storage, Rule::defaulted),
    field("transportSettings", &HttpRequest::transport_settings, Rule::defaulted),
};

}  // namespace

Json to_json(const HttpPipelineTimings& timings) { return support::write_record(timings, kTimingsFields); }
Json to_json(const HttpResponse& response) { return support::write_record(response, kResponseFields); }

// The `type` key tells the reader which event it has. The last branch takes whatever the first two
// did not match, so a fourth event kind needs its own branch, or `std::get` would throw.
Json to_json(const HttpEvent& event) {
  Json out = Json::object();
  if (const auto* headers = std::get_if<HttpHeadersEvent>(&event)) {
    out["type"] = "headers";
    out["status"] = headers->status;
    out["headers"] = support::json_value(headers->headers);
    // Tests whether a length is known, not its value: a known length of 0 is still written.
    if (headers->total_bytes) out["totalBytes"] = *headers->total_bytes;
  } else if (const auto* progress = std::get_if<HttpProgressEvent>(&event)) {
    out["type"] = "progress";
    out["receivedBytes"] = progress->received_bytes;
    if (progress->total_bytes) out["totalBytes"] = *progress->total_bytes;
  } else {
    out["type"] = "complete";
    out["response"] = to_json(std::get<HttpCompleteEvent>(event).response);
  }
  return out;
}

}  // namespace yorl::http

using yorl::base::Json;

std::expected<yorl::http::HttpVersionPolicy, std::string> yorl::base::JsonDecode<yorl::http::HttpVersionPolicy>::decode(
    const Json& value) {
  // Must come before `get_ref`, which throws when the value is not a string.
  if (!value.is_string()) return std::unexpected(detail::invalid_type(value, expected));
  const auto& text = value.get_ref<const std::string&>();
  // Names match exactly, case included: `HTTP1` is refused.
  if (text == "auto") return yorl::http::HttpVersionPolicy::automatic;
  if (text == "http1") return yorl::http::HttpVersionPolicy::http1;
  if (text == "http2") return yorl::http::HttpVersionPolicy::http2;
  return std::unexpected("unknown variant `" + base::quoted_prefix(text) +
                         "`, expected one of `auto`, `http1`, `http2`");
}

std::expected<yorl::http::ResponseContentProtection, std::string>
yorl::base::JsonDecode<yorl::http::ResponseContentProtection>::decode(const Json& value) {
  if (!value.is_string()) return std::unexpected(detail::invalid_type(value, expected));
  const auto& text = value.get_ref<const std::string&>();
  // An unknown name is an error and never falls back to the default, so `Plaintext` is refused
  // rather than stored encrypted.
  if (text == "encrypted") return yorl::http::ResponseContentProtection::encrypted;
  if (text == "plaintext") return yorl::http::ResponseContentProtection::plaintext;
  return std::unexpected("unknown variant `" + base::quoted_prefix(text) + "`, expected `encrypted` or `plaintext`");
}

// A leading part of the array form is enough: the values after it take their defaults.
std::expected<yorl::http::TransportSettings, std::string> yorl::base::JsonDecode<yorl::http::TransportSettings>::decode(
    const Json& value) {
  return support::read_record(value, expected, yorl::http::kTransportSettingsFields, Strictness::strict,
                              support::ArrayForm::prefix);
}

std::expected<yorl::http::ResponseStoragePolicy, std::string>
yorl::base::JsonDecode<yorl::http::ResponseStoragePolicy>::decode(const Json& value) {
  // Being lenient, a misspelt key leaves the default in force: `{"protect": "plaintext"}` gives
  // encrypted storage.
  return support::read_record(value, expected, yorl::http::kStoragePolicyFields, Strictness::lenient,
                              support::ArrayForm::prefix);
}

std::expected<yorl::http::HttpRequest, std::string> yorl::base::JsonDecode<yorl::http::HttpRequest>::decode(
    const Json& value) {
  // `url`, `method` and `headers` have no default, so an array must reach at least its fifth
  // value, `headers`.
  return support::read_record(value, expected, yorl::http::kRequestFields, Strictness::lenient,
                              support::ArrayForm::prefix);
}
