// The JSON forms of the exchange's records: what the reader takes and refuses, and the key
// order and left-out keys of what is written.

#include <gtest/gtest.h>

#include "http/records.h"
#include "yorl/base/json_decode.h"

namespace yorl::http {
namespace {

// Parsing and decoding both report a plain string, so a caller sees malformed JSON and a wrong
// field through the same error channel.
std::expected<HttpRequest, std::string> read(std::string_view text) {
  auto parsed = base::parse_json(text);
  if (!parsed) return std::unexpected(parsed.error());
  return base::decode_json<HttpRequest>(*parsed);
}

// When a text is unexpectedly accepted, this records the failure and returns an empty string,
// because error() may not be read on an expected that holds a value. The caller's comparison with
// a non-empty message then fails as well.
std::string refusal(std::string_view text) {
  auto request = read(text);
  EXPECT_FALSE(request.has_value()) << text;
  return request ? std::string() : request.error();
}

// Only url, method and headers are given; the other members must come from the decoder's defaults.
// A changed default alters what is sent for requests that leave the key out, so each one is pinned
// here.
TEST(HttpRequestReader, MinimalRequestTakesEveryDefault) {
  auto request = read(R"({"url":"http://a.test/","method":"GET","headers":[]})");
  ASSERT_TRUE(request.has_value()) << request.error();
  EXPECT_EQ(request->trace_propagation, "off");
  EXPECT_TRUE(request->trace_headers.empty());
  EXPECT_FALSE(request->body_base64);
  EXPECT_FALSE(request->body_source);
  EXPECT_EQ(request->response_storage.protection, ResponseContentProtection::encrypted);
  EXPECT_EQ(request->transport_settings.timeout_ms, 60000u);
  EXPECT_TRUE(request->transport_settings.validate_tls_certificates);
  EXPECT_EQ(request->transport_settings.http_version, HttpVersionPolicy::automatic);
  EXPECT_TRUE(request->injected_trace_headers.empty());
}

// Each optional member gets a value that differs from its default, apart from the null bodyBase64,
// so a key the reader silently skipped would show up as the default. The unknown top-level key
// extra must not cause a refusal.
TEST(HttpRequestReader, ReadsEveryField) {
  auto request = read(R"({"tracePropagation":"b3","traceHeaders":[["x-trace","{{traceId}}"]],
    "url":"http://a.test/","method":"get","headers":[["A","1"],["A","2"]],"bodyBase64":null,
    "bodySource":{"kind":"multipart","parts":[{"kind":"text","name":"n","value":"v","mediaType":"text/plain"},
      {"kind":"file","name":"f","reference":{"id":"request-file-1","name":"a.png","size":3,"mediaType":"image/png"}}]},
    "responseStorage":{"protection":"plaintext"},
    "transportSettings":{"timeoutMs":5000,"validateTlsCertificates":false,"httpVersion":"http2"},"extra":1})");
  ASSERT_TRUE(request.has_value()) << request.error();
  EXPECT_EQ(request->trace_propagation, "b3");
  EXPECT_EQ(request->trace_headers, (HeaderList{{"x-trace", "{{traceId}}"}}));
  // The method keeps the spelling it came with; the reader does not change it to upper case.
  EXPECT_EQ(request->method, "get");
  // Two headers with the same name both survive, in their order. A map keyed by name would lose
  // one of them.
  EXPECT_EQ(request->headers, (HeaderList{{"A", "1"}, {"A", "2"}}));
  ASSERT_TRUE(request->body_source);
  // std::get throws if the variant holds the other kind of source, so a wrongly chosen alternative
  // fails the test here.
  const auto& form = std::get<RequestBodyMultipartSource>(*request->body_source);
  ASSERT_EQ(form.parts.size(), 2u);
  EXPECT_EQ(std::get<RequestBodyTextPart>(form.parts[0]).media_type, "text/plain");
  EXPECT_EQ(std::get<RequestBodyFilePart>(form.parts[1]).reference.name, "a.png");
  EXPECT_EQ(request->response_storage.protection, ResponseContentProtection::plaintext);
  EXPECT_EQ(request->transport_settings.timeout_ms, 5000u);
  EXPECT_FALSE(request->transport_settings.validate_tls_certificates);
  EXPECT_EQ(request->transport_settings.http_version, HttpVersionPolicy::http2);
}

TEST(HttpRequestReader, ArrayFormsTakeTrailingDefaults) {
  // Records may also be written as arrays, with fields found by position: propagation, trace
  // headers, url, method, headers, body text, body source, storage, transport settings. Reordering
  // the fields of the record would therefore change what such an array means. The inner
  // [1500,false] stops before the HTTP version, which falls back to automatic.
  auto request = read(R"(["w3c",[],"http://a.test/","POST",[],"YQ==",null,["encrypted"],[1500,false]])");
  ASSERT_TRUE(request.has_value()) << request.error();
  EXPECT_EQ(request->trace_propagation, "w3c");
  EXPECT_EQ(request->body_base64, "YQ==");
  EXPECT_EQ(request->transport_settings.timeout_ms, 1500u);
  EXPECT_FALSE(request->transport_settings.validate_tls_certificates);
  EXPECT_EQ(request->transport_settings.http_version, HttpVersionPolicy::automatic);

  // An empty object is enough for the settings record, as each of its fields has a default, unlike
  // the request itself, which insists on url, method and headers.
  auto settings = base::decode_json<TransportSettings>(base::Json::object());
  ASSERT_TRUE(settings.has_value());
  EXPECT_EQ(settings->timeout_ms, 60000u);
}

TEST(HttpRequestReader, TimeLimitRangeIsCheckedLaterNotByTheReader) {
  // Zero and 5000000 are both read without complaint, so code that uses a decoded request cannot
  // take the time limit to be within range yet.
  for (const char* timeout : {"0", "5000000"}) {
    auto request = read(std::string(R"({"url":"u","method":"GET","headers":[],"transportSettings":{"timeoutMs":)") +
                        timeout + "}}");
    EXPECT_TRUE(request.has_value()) << timeout;
  }
}

TEST(HttpRequestReader, RefusesWhatItCannotRead) {
  // The braces are left off so that a case can append further members: "{" + base + extra + "}"
  // gives one complete request with the three required keys already present.
  const std::string base = R"("url":"http://a.test/","method":"GET","headers":[])";
  struct Case {
    std::string text;
    std::string message;
  };
  // Each case pairs a text with its exact message, so the wording is part of what is kept. A
  // repeated key is reported before its value is looked at: a second method of null gives the
  // duplicate message, while a single method of null gives the type message. Null stands for
  // absence only where a field is optional, so null settings, storage or trace headers are
  // refused. Inside transportSettings a misspelt key is an error that lists the accepted ones.
  const std::vector<Case> cases = {
      {R"({"method":"GET","headers":[]})", "missing field `url`"},
      {R"({"url":"u","headers":[]})", "missing field `method`"},
      {R"({"url":"u","method":"GET"})", "missing field `headers`"},
      {R"({"url":"u","url":"v","method":"GET","headers":[]})", "duplicate field `url`"},
      {"{" + base + R"(,"method":null})", "duplicate field `method`"},
      {R"({"url":"u","method":null,"headers":[]})", "invalid type: null, expected a string"},
      {"{" + base + R"(,"transportSettings":null})", "invalid type: null, expected struct TransportSettings"},
      {"{" + base + R"(,"responseStorage":null})", "invalid type: null, expected struct ResponseStoragePolicy"},
      {"{" + base + R"(,"traceHeaders":null})", "invalid type: null, expected a sequence"},
      {"{" + base + R"(,"tracePropagation":null})", "invalid type: null, expected a string"},
      {"{" + base + R"(,"tracePropagation":"has space"})", "Invalid propagation format"},
      {"{" + base + R"(,"transportSettings":{"timeoutMS":1}})",
       "unknown field `timeoutMS`, expected one of `timeoutMs`, `validateTlsCertificates`, `httpVersion`"},
      {"{" + base + R"(,"transportSettings":{"timeoutMs":-1}})", "invalid value: integer `-1`, expected u64"},
      {"{" + base + R"(,"transportSettings":{"timeoutMs":1.5}})", "invalid type: floating point `1.5`, expected u64"},
      {"{" + base + R"(,"transportSettings":{"httpVersion":"http3"}})",
       "unknown variant `http3`, expected one of `auto`, `http1`, `http2`"},
      {"{" + base + R"(,"responseStorage":{"protection":"none"}})",
       "unknown variant `none`, expected `encrypted` or `plaintext`"},
      {R"({"url":"u","method":"GET","headers":[["only-name"]]})", "invalid length 1, expected a tuple of size 2"},
      {"{" + base + R"(,"bodySource":{"kind":"stream"}})", "unknown variant `stream`, expected `file` or `multipart`"},
      {"{" + base + R"(,"bodySource":{"kind":"file"}})", "missing field `reference`"},
      {"{" + base + R"(,"bodySource":{"kind":"multipart","parts":[{"kind":"text","name":"a","value":"b"}]}})",
       "missing field `mediaType`"},
      {"{" + base + R"(,"bodySource":{"kind":"file","reference":{"id":"x","name":"n","size":1}}})",
       "missing field `mediaType`"},
  };
  for (const Case& c : cases) EXPECT_EQ(refusal(c.text), c.message) << c.text;

  // The same misspelt key is ignored at the top level.
  EXPECT_TRUE(read("{" + base + R"(,"timeoutMS":1})").has_value());
  // Null and absent bodies are the same.
  EXPECT_TRUE(read("{" + base + R"(,"bodyBase64":null,"bodySource":null})").has_value());
}

// Zero counts, an empty status text and an empty list of injected headers are still written,
// whereas the two addresses, not set at first, have no key at all.
TEST(HttpRecordWriter, ResponseKeysInOrderAndUnknownsLeftOut) {
  HttpResponse response;
  response.status = 299;
  response.status_text = "";
  response.headers = {{"content-type", "text/plain"}};
  response.content.id = "content-1";
  response.content.line_count = 0;
  response.content.max_line_bytes = 0;
  response.http_version = "HTTP/1.1";
  response.pipeline_timings.network_ms = 1.5;
  const base::Json json = to_json(response);
  // The keys are gathered by iterating, which shows the order they are written in. Sorted keys
  // would put content first, so this also fails if the JSON type stops keeping insertion order.
  std::vector<std::string> keys;
  for (auto it = json.begin(); it != json.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"injectedTraceHeaders", "status", "statusText", "headers", "content",
                                            "durationMs", "headersDurationMs", "downloadDurationMs", "httpVersion",
                                            "pipelineTimings"}));
  // Timings that were never set are written as 0.0 rather than left out, and whole values keep
  // their decimal point.
  EXPECT_EQ(
      *base::write_json(json["pipelineTimings"]),
      R"({"setupMs":0.0,"networkMs":1.5,"encryptionMs":0.0,"sqliteWriteMs":0.0,"storageBackpressureMs":0.0,"nativeTotalMs":0.0})");
  // Headers are written as name and value pairs in an array, the same shape the request reader
  // takes, which leaves room for repeated names.
  EXPECT_EQ(*base::write_json(json["headers"]), R"([["content-type","text/plain"]])");

  // Once set, the addresses appear as plain text, with the brackets around the IPv6 address kept.
  response.local_address = "127.0.0.1:5000";
  response.remote_address = "[::1]:80";
  const base::Json with = to_json(response);
  EXPECT_EQ(with["localAddress"], "127.0.0.1:5000");
  EXPECT_EQ(with["remoteAddress"], "[::1]:80");
}

// A total that is not known has no totalBytes key, rather than null or 0, so a reader can tell an
// unknown length from an empty body. The type key comes first in the headers and progress events
// compared here as whole texts.
TEST(HttpRecordWriter, EventsLeaveUnknownTotalsOut) {
  EXPECT_EQ(*base::write_json(to_json(HttpEvent(HttpHeadersEvent{200, {{"a", "b"}}, std::nullopt}))),
            R"({"type":"headers","status":200,"headers":[["a","b"]]})");
  EXPECT_EQ(*base::write_json(to_json(HttpEvent(HttpHeadersEvent{200, {}, 12}))),
            R"({"type":"headers","status":200,"headers":[],"totalBytes":12})");
  EXPECT_EQ(*base::write_json(to_json(HttpEvent(HttpProgressEvent{5, std::nullopt}))),
            R"({"type":"progress","receivedBytes":5})");
  EXPECT_EQ(*base::write_json(to_json(HttpEvent(HttpProgressEvent{5, 10}))),
            R"({"type":"progress","receivedBytes":5,"totalBytes":10})");
  // A default response is enough here: the event must nest the whole record under response, not
  // spread its keys beside type.
  const base::Json complete = to_json(HttpEvent(HttpCompleteEvent{}));
  EXPECT_EQ(complete["type"], "complete");
  EXPECT_TRUE(complete["response"].is_object());
}

}  // namespace
}  // namespace yorl::http
