#include "http/records.h"
#include "support/expected.h"
#include "support/json_decode.h"

#include <algorithm>

namespace yorl::http {

namespace {

Json header_list_json(const HeaderList& headers) {
  Json out = Json::array();
  for (const auto& [name, value] : headers) out.push_back(Json::array({name, value}));
  return out;
}

}  // namespace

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
  if (validate_tls_certificates && http_version == HttpVersionPolicy::automatic) return shared;
  auto own = HttpClient::create(ClientOptions{validate_tls_certificates, http_version, std::nullopt});
  if (!own) return std::unexpected(std::string("Could not configure the HTTP client."));
  return own;
}

Json to_json(const HttpPipelineTimings& timings) {
  Json out = Json::object();
  out["setupMs"] = timings.setup_ms;
  out["networkMs"] = timings.network_ms;
  out["encryptionMs"] = timings.encryption_ms;
  out["sqliteWriteMs"] = timings.sqlite_write_ms;
  out["storageBackpressureMs"] = timings.storage_backpressure_ms;
  out["nativeTotalMs"] = timings.native_total_ms;
  return out;
}

Json to_json(const HttpResponse& response) {
  Json out = Json::object();
  out["injectedTraceHeaders"] = header_list_json(response.injected_trace_headers);
  out["status"] = response.status;
  out["statusText"] = response.status_text;
  out["headers"] = header_list_json(response.headers);
  out["content"] = content::to_json(response.content);
  out["durationMs"] = response.duration_ms;
  out["headersDurationMs"] = response.headers_duration_ms;
  out["downloadDurationMs"] = response.download_duration_ms;
  out["httpVersion"] = response.http_version;
  if (response.local_address) out["localAddress"] = *response.local_address;
  if (response.remote_address) out["remoteAddress"] = *response.remote_address;
  out["pipelineTimings"] = to_json(response.pipeline_timings);
  return out;
}

Json to_json(const HttpEvent& event) {
  Json out = Json::object();
  if (const auto* headers = std::get_if<HttpHeadersEvent>(&event)) {
    out["type"] = "headers";
    out["status"] = headers->status;
    out["headers"] = header_list_json(headers->headers);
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

using yorl::support::Json;
using yorl::support::RecordReader;
using yorl::support::Strictness;

namespace {

// A member with a default: absent keeps it, null is refused like any other wrong type.
template <class T>
std::expected<void, std::string> defaulted(const RecordReader& record, std::string_view key, T& out) {
  const Json* member = record.find(key);
  if (member == nullptr) return {};
  auto decoded = YORL_TRY(yorl::support::JsonDecode<T>::decode(*member));
  out = std::move(decoded);
  return {};
}

}  // namespace

std::expected<yorl::http::HeaderPair, std::string> yorl::support::JsonDecode<yorl::http::HeaderPair>::decode(
    const Json& value) {
  if (!value.is_array()) return std::unexpected(detail::invalid_type(value, expected));
  if (value.size() != 2)
    return std::unexpected("invalid length " + std::to_string(value.size()) + ", expected a tuple of size 2");
  auto name = YORL_TRY(JsonDecode<std::string>::decode(value[0]));
  auto text = YORL_TRY(JsonDecode<std::string>::decode(value[1]));
  return yorl::http::HeaderPair(std::move(name), std::move(text));
}

std::expected<yorl::http::HttpVersionPolicy, std::string>
yorl::support::JsonDecode<yorl::http::HttpVersionPolicy>::decode(const Json& value) {
  if (!value.is_string()) return std::unexpected(detail::invalid_type(value, expected));
  const auto& text = value.get_ref<const std::string&>();
  if (text == "auto") return yorl::http::HttpVersionPolicy::automatic;
  if (text == "http1") return yorl::http::HttpVersionPolicy::http1;
  if (text == "http2") return yorl::http::HttpVersionPolicy::http2;
  return std::unexpected("unknown variant `" + support::quoted_prefix(text) +
                         "`, expected one of `auto`, `http1`, `http2`");
}

std::expected<yorl::http::ResponseContentProtection, std::string>
yorl::support::JsonDecode<yorl::http::ResponseContentProtection>::decode(const Json& value) {
  if (!value.is_string()) return std::unexpected(detail::invalid_type(value, expected));
  const auto& text = value.get_ref<const std::string&>();
  if (text == "encrypted") return yorl::http::ResponseContentProtection::encrypted;
  if (text == "plaintext") return yorl::http::ResponseContentProtection::plaintext;
  return std::unexpected("unknown variant `" + support::quoted_prefix(text) + "`, expected `encrypted` or `plaintext`");
}

std::expected<yorl::http::TransportSettings, std::string>
yorl::support::JsonDecode<yorl::http::TransportSettings>::decode(const Json& value) {
  auto record = YORL_TRY(
      RecordReader::open(value, expected, {"timeoutMs", "validateTlsCertificates", "httpVersion"}, Strictness::strict));
  yorl::http::TransportSettings out;
  YORL_TRY(defaulted(record, "timeoutMs", out.timeout_ms));
  YORL_TRY(defaulted(record, "validateTlsCertificates", out.validate_tls_certificates));
  YORL_TRY(defaulted(record, "httpVersion", out.http_version));
  return out;
}

std::expected<yorl::http::ResponseStoragePolicy, std::string>
yorl::support::JsonDecode<yorl::http::ResponseStoragePolicy>::decode(const Json& value) {
  auto record = YORL_TRY(RecordReader::open(value, expected, {"protection"}, Strictness::lenient));
  yorl::http::ResponseStoragePolicy out;
  YORL_TRY(defaulted(record, "protection", out.protection));
  return out;
}

std::expected<yorl::http::HttpRequest, std::string> yorl::support::JsonDecode<yorl::http::HttpRequest>::decode(
    const Json& value) {
  auto record = YORL_TRY(RecordReader::open(value, expected,
                                            {"tracePropagation", "traceHeaders", "url", "method", "headers",
                                             "bodyBase64", "bodySource", "responseStorage", "transportSettings"},
                                            Strictness::lenient));
  yorl::http::HttpRequest out;
  YORL_TRY(defaulted(record, "tracePropagation", out.trace_propagation));
  if (!yorl::http::valid_propagation_policy(out.trace_propagation))
    return std::unexpected(std::string("Invalid propagation format"));
  YORL_TRY(defaulted(record, "traceHeaders", out.trace_headers));
  YORL_TRY(record.required("url", out.url));
  YORL_TRY(record.required("method", out.method));
  YORL_TRY(record.required("headers", out.headers));
  YORL_TRY(record.optional("bodyBase64", out.body_base64));
  YORL_TRY(record.optional("bodySource", out.body_source));
  YORL_TRY(defaulted(record, "responseStorage", out.response_storage));
  YORL_TRY(defaulted(record, "transportSettings", out.transport_settings));
  return out;
}
