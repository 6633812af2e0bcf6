#pragma once

// A Jaeger query service on 127.0.0.1 for the provider's and the lookup's tests: a real HTTP
// server (cpp-httplib) that records every request it is sent and answers as the test scripts
// it, plus builders of the OTLP JSON that such a service answers with.
//
//   FakeJaeger jaeger;
//   jaeger.serve("/api/v3/traces/" + id, FakeAnswer{.body = otlp_body("checkout", otlp_chain(id, 3))});
//   ... fetch from jaeger.url() ...
//   EXPECT_EQ(jaeger.requests().size(), 1U);
//
// A path without an answer of its own gets the scripted answer (`respond`), else a 404.

#include <gtest/gtest.h>
#include <httplib.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "observability/domain.h"
#include "yorl/base/json_writer.h"

namespace yorl::observability::test {

using FakeJson = base::Json;

// One request as it arrived: the raw target split at its "?", the headers as the server
// parsed them (names as sent).
struct RecordedRequest {
  std::string method;
  std::string path;                  // exactly as sent, escapes kept
  std::optional<std::string> query;  // without the "?", none when the target had no "?"
  std::vector<std::pair<std::string, std::string>> headers;

  // Every value of a header name, compared ignoring ASCII case.
  std::vector<std::string> header_values(std::string_view name) const {
    std::vector<std::string> out;
    for (const auto& [key, value] : headers) {
      if (std::equal(key.begin(), key.end(), name.begin(), name.end(),
                     [](char a, char b) { return std::tolower(a) == std::tolower(b); })) {
        out.push_back(value);
      }
    }
    return out;
  }
  std::optional<std::string> header(std::string_view name) const {
    auto values = header_values(name);
    if (values.empty()) return std::nullopt;
    return values.front();
  }
};

struct FakeAnswer {
  int status = 200;
  std::string body{};
  // With a parameter: the server compresses a body of exactly "application/json" itself
  // when the client accepts gzip, and the answer would no longer be what the test wrote.
  std::string content_type = "application/json; charset=utf-8";
  // The body goes out gzip-compressed, with "Content-Encoding: gzip" and the compressed length.
  bool gzip = false;
  // The body goes out in chunks of 64 KiB without a Content-Length.
  bool chunked = false;
  // A Content-Length of this value is declared and no body byte is ever sent: a client that
  // waits for the body waits until its own time limit.
  std::optional<std::uint64_t> declared_length{};
  // How long the answer waits before its head goes out (cut short when the server stops).
  std::chrono::milliseconds delay{0};
  std::vector<std::pair<std::string, std::string>> headers{};
};

inline std::string gzip_compress(const std::string& text) {
  z_stream stream{};
  EXPECT_EQ(deflateInit2(&stream, Z_BEST_SPEED, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
  std::string out(deflateBound(&stream, static_cast<uLong>(text.size())) + 64, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  stream.avail_in = static_cast<uInt>(text.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

class FakeJaeger {
 public:
  FakeJaeger() {
    const auto handler = [this](const httplib::Request& request, httplib::Response& response) {
      handle(request, response);
    };
    server_.Get(".*", handler);
    server_.Post(".*", handler);
    server_.Put(".*", handler);
    server_.Delete(".*", handler);
    server_.Patch(".*", handler);
    // One request a connection: a kept-alive connection would hold the server's stop for
    // its whole keep-alive time.
    server_.set_keep_alive_max_count(1);
    port_ = server_.bind_to_any_port("127.0.0.1");
    EXPECT_GT(port_, 0);
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  FakeJaeger(const FakeJaeger&) = delete;
  FakeJaeger& operator=(const FakeJaeger&) = delete;
  ~FakeJaeger() { stop(); }

  void stop() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    woken_.notify_all();
    if (thread_.joinable()) {
      server_.stop();
      thread_.join();
    }
  }

  int port() const { return port_; }
  // "http://127.0.0.1:{port}" followed by `path`.
  std::string url(const std::string& path = "") const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

  // The answer to requests for exactly `path` (escapes as sent, without the query).
  void serve(const std::string& path, FakeAnswer answer) {
    std::lock_guard lock(mutex_);
    routes_[path] = std::move(answer);
  }
  // The answer to every request for a path without one of its own; it may look at the request.
  void respond(std::function<FakeAnswer(const RecordedRequest&)> script) {
    std::lock_guard lock(mutex_);
    script_ = std::move(script);
  }

  std::vector<RecordedRequest> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  std::size_t request_count() const {
    std::lock_guard lock(mutex_);
    return requests_.size();
  }

 private:
  void handle(const httplib::Request& request, httplib::Response& response) {
    RecordedRequest recorded;
    recorded.method = request.method;
    const auto mark = request.target.find('?');
    recorded.path = request.target.substr(0, mark);
    if (mark != std::string::npos) recorded.query = request.target.substr(mark + 1);
    for (const auto& [name, value] : request.headers) recorded.headers.emplace_back(name, value);

    FakeAnswer answer;
    answer.status = 404;
    answer.body = "{}";
    {
      std::unique_lock lock(mutex_);
      requests_.push_back(recorded);
      if (auto route = routes_.find(recorded.path); route != routes_.end()) {
        answer = route->second;
      } else if (script_) {
        auto script = script_;
        lock.unlock();
        answer = script(recorded);
      }
    }
    if (answer.delay.count() > 0) {
      std::unique_lock lock(mutex_);
      woken_.wait_for(lock, answer.delay, [this] { return stopping_; });
    }

    response.status = answer.status;
    for (const auto& [name, value] : answer.headers) response.set_header(name, value);
    if (answer.declared_length) {
      // The head goes out with the length; the body never comes, until the server stops.
      response.set_content_provider(static_cast<std::size_t>(*answer.declared_length), answer.content_type,
                                    [this](std::size_t, std::size_t, httplib::DataSink&) {
                                      std::unique_lock lock(mutex_);
                                      woken_.wait_for(lock, std::chrono::seconds(30), [this] { return stopping_; });
                                      return false;
                                    });
      return;
    }
    std::string body = answer.gzip ? gzip_compress(answer.body) : std::move(answer.body);
    if (answer.gzip) response.set_header("Content-Encoding", "gzip");
    if (answer.chunked) {
      auto shared = std::make_shared<std::string>(std::move(body));
      response.set_chunked_content_provider(answer.content_type, [shared](std::size_t offset, httplib::DataSink& sink) {
        if (offset >= shared->size()) {
          sink.done();
          return true;
        }
        const std::size_t piece = std::min<std::size_t>(64 * 1024, shared->size() - offset);
        return sink.write(shared->data() + offset, piece);
      });
      return;
    }
    response.set_content(std::move(body), answer.content_type);
  }

  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex mutex_;
  std::condition_variable woken_;
  bool stopping_ = false;
  std::map<std::string, FakeAnswer> routes_;
  std::function<FakeAnswer(const RecordedRequest&)> script_;
  std::vector<RecordedRequest> requests_;
};

// One OTLP span as a Jaeger query service writes it; ids as written in the answer (hex or
// base64), an empty parent for a root.
struct OtlpSpan {
  std::string trace_id;
  std::string span_id;
  std::string parent_span_id;
  std::string name = "operation";
  std::uint64_t start_ns = 1'000'000;
  std::uint64_t end_ns = 2'000'000;
  FakeJson attributes = FakeJson::array();
  FakeJson status = FakeJson::object();
};

inline FakeJson otlp_span(const OtlpSpan& span) {
  FakeJson out = FakeJson::object();
  out["traceId"] = span.trace_id;
  out["spanId"] = span.span_id;
  if (!span.parent_span_id.empty()) out["parentSpanId"] = span.parent_span_id;
  out["name"] = span.name;
  out["startTimeUnixNano"] = std::to_string(span.start_ns);
  out["endTimeUnixNano"] = std::to_string(span.end_ns);
  out["attributes"] = span.attributes;
  out["status"] = span.status;
  return out;
}

// {"key": key, "value": {"stringValue": value}}
inline FakeJson otlp_string_attribute(const std::string& key, const std::string& value) {
  return FakeJson{{"key", key}, {"value", FakeJson{{"stringValue", value}}}};
}

// One resource of `service` holding `spans` in one scope.
inline FakeJson otlp_resource(const std::string& service, const std::vector<OtlpSpan>& spans) {
  FakeJson list = FakeJson::array();
  for (const OtlpSpan& span : spans) list.push_back(otlp_span(span));
  return FakeJson{
      {"resource", FakeJson{{"attributes", FakeJson::array({otlp_string_attribute("service.name", service)})}}},
      {"scopeSpans", FakeJson::array({FakeJson{{"scope", FakeJson::object()}, {"spans", list}}})}};
}

// One stream value: {"result": {"resourceSpans": resources}}.
inline FakeJson otlp_value(FakeJson resources) {
  return FakeJson{{"result", FakeJson{{"resourceSpans", std::move(resources)}}}};
}

// The answer body of one resource of `service` with `spans`.
inline std::string otlp_body(const std::string& service, const std::vector<OtlpSpan>& spans) {
  return otlp_value(FakeJson::array({otlp_resource(service, spans)})).dump();
}

// The 16 lowercase hexadecimal digits of span number `index` (from 1, never all zeros).
inline std::string span_hex(std::uint64_t index) {
  char text[17];
  std::snprintf(text, sizeof(text), "%016llx", static_cast<unsigned long long>(index + 1));
  return text;
}

// `count` spans of one trace: the first a root, every other a child of the first, each
// starting one microsecond after the one before it and lasting 500 µs, named "op-{index}".
inline std::vector<OtlpSpan> otlp_chain(const std::string& trace_id, std::size_t count) {
  std::vector<OtlpSpan> spans;
  spans.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    OtlpSpan span;
    span.trace_id = trace_id;
    span.span_id = span_hex(i);
    if (i > 0) span.parent_span_id = span_hex(0);
    span.name = "op-" + std::to_string(i);
    span.start_ns = 1'000'000 + i * 1'000;
    span.end_ns = span.start_ns + 500'000;
    spans.push_back(std::move(span));
  }
  return spans;
}

// An answer whose trace has exactly `bytes` bytes of compact JSON, within every limit a lookup
// sets: root spans of one resource without a service name, status ok, at time zero, each with
// a list of one string and three strings of up to 4 KiB, the last spans' strings shortened to
// fit. Every span, attribute map and list has separators that a count of its parts alone
// would add one too many of, so a size reckoned that way refuses this trace.
inline std::string answer_of_trace_size(const std::string& trace_id, std::uint64_t bytes) {
  static constexpr std::size_t kChunk = 4096;
  const auto span_of = [](std::size_t index, std::size_t text_bytes) {
    Span span;
    span.id = span_hex(index);
    span.service = "unknown service";
    span.operation = "op";
    span.status = SpanStatus::Ok;
    span.attributes["a"] = std::vector<AttributeScalar>{std::string("x")};
    for (const char key : {'b', 'c', 'd'}) {
      const std::size_t part = std::min(text_bytes, kChunk);
      span.attributes[std::string(1, key)] = AttributeScalar(std::string(part, key));
      text_bytes -= part;
    }
    return span;
  };
  Trace trace{trace_id, {}};
  const std::size_t bare = span_json(span_of(0, 0)).value().size();
  std::uint64_t size = trace_json(trace).value().size();
  while (size < bytes) {
    const std::uint64_t left = bytes - size - (trace.spans.empty() ? 0 : 1) - bare;
    std::size_t text = 3 * kChunk;
    if (left <= 3 * kChunk) {
      text = left;  // the last span
    } else if (left - 3 * kChunk < bare + 1) {
      text = left - bare - 1;  // leaves room for one more span with empty strings
    }
    size += (trace.spans.empty() ? 0 : 1) + span_json(span_of(trace.spans.size(), text)).value().size();
    trace.spans.push_back(span_of(trace.spans.size(), text));
  }
  EXPECT_EQ(trace_json(trace).value().size(), bytes);

  FakeJson spans = FakeJson::array();
  for (const Span& span : trace.spans) {
    FakeJson attributes = FakeJson::array();
    attributes.push_back(FakeJson{
        {"key", "a"},
        {"value", FakeJson{{"arrayValue", FakeJson{{"values", FakeJson::array({FakeJson{{"stringValue", "x"}}})}}}}}});
    for (const char* key : {"b", "c", "d"}) {
      attributes.push_back(
          otlp_string_attribute(key, std::get<std::string>(std::get<AttributeScalar>(span.attributes.at(key)))));
    }
    spans.push_back(FakeJson{{"traceId", trace_id},
                             {"spanId", span.id},
                             {"name", span.operation},
                             {"startTimeUnixNano", "0"},
                             {"endTimeUnixNano", "0"},
                             {"attributes", std::move(attributes)},
                             {"status", FakeJson{{"code", 1}}}});
  }
  FakeJson resource{{"scopeSpans", FakeJson::array({FakeJson{{"spans", std::move(spans)}}})}};
  return otlp_value(FakeJson::array({std::move(resource)})).dump();
}

}  // namespace yorl::observability::test
