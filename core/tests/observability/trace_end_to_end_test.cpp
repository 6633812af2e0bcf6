// A request sent with trace propagation and its trace looked up afterwards, natively end to
// end: `start_http` to a target on 127.0.0.1 injects a traceparent that the target records,
// the exchange is stored in the request history as the interface stores it, a fake Jaeger
// on 127.0.0.1 knows spans for exactly that trace id, and `observability_trace` hands them
// back page by page.

#include <set>

#include "http/loopback.h"
#include "observability/fake_jaeger.h"
#include "observability/lookup_fixture.h"

namespace yorl::observability::test {
namespace {

class TraceEndToEndTest : public LookupFixture {};

TEST_F(TraceEndToEndTest, TheTraceOfASentRequestComesBackPageByPage) {
  http::test::LoopbackServer target;
  std::mutex mutex;
  std::vector<std::string> seen;
  target.routes().Get("/checkout", [&](const httplib::Request& request, httplib::Response& response) {
    std::lock_guard lock(mutex);
    seen.push_back(request.get_header_value("traceparent"));
    response.set_content("ok", "text/plain");
  });
  target.start();

  const Json request_headers = Json::array({Json::array({"accept", "text/plain"})});
  auto sent = call("start_http", Json{{"operationId", "send-1"},
                                      {"request", Json{{"url", target.url("/checkout")},
                                                       {"method", "GET"},
                                                       {"headers", request_headers},
                                                       {"tracePropagation", "w3c"}}},
                                      {"onEvent", Json{{std::string(shell::kChannelMarker), 1}}}});
  ASSERT_TRUE(sent.first) << sent.second.dump();
  const Json injected = sent.second["injectedTraceHeaders"];
  ASSERT_EQ(injected.size(), 1u);
  const std::string traceparent = injected[0][1];
  {
    std::lock_guard lock(mutex);
    ASSERT_EQ(seen, std::vector<std::string>{traceparent}) << "the target saw the injected header";
  }
  const std::string trace_id = traceparent.substr(3, 32);

  // The interface stores the request headers as sent, the injected ones appended.
  Json stored_request = request_headers;
  for (const Json& pair : injected) stored_request.push_back(pair);
  record_execution(42, stored_request, sent.second["headers"]);

  FakeJaeger jaeger;
  jaeger.serve("/api/v3/traces/" + trace_id, FakeAnswer{.body = otlp_body("checkout", otlp_chain(trace_id, 1200))});
  save_integration("traces", "config: {endpoint: '" + jaeger.url("/") + "', auth: none}\n", "jaeger");

  std::vector<Json> pages;
  Json q = query(42);
  for (int guard = 0; guard < 5; ++guard) {
    auto page = trace(q, "page-" + std::to_string(guard));
    ASSERT_TRUE(page.first) << page.second.dump();
    pages.push_back(page.second);
    if (page.second["nextCursor"].is_null()) break;
    q["cursor"] = page.second["nextCursor"];
  }
  ASSERT_EQ(pages.size(), 3u);
  std::set<std::string> ids;
  std::size_t rows = 0;
  for (const Json& page : pages) {
    EXPECT_EQ(page["traceId"], trace_id);
    EXPECT_EQ(page["total"], 1200);
    EXPECT_EQ(page["correlation"]["injectedTraceId"], trace_id);
    EXPECT_EQ(page["correlation"]["lookupReference"],
              (Json{{"id", trace_id}, {"source", "request"}, {"format", "traceparent"}}));
    ASSERT_EQ(page["rows"].size(), page["spans"].size());
    for (const Json& span : page["spans"]) {
      ids.insert(span["id"].get<std::string>());
      EXPECT_EQ(span["service"], "checkout");
    }
    rows += page["rows"].size();
  }
  EXPECT_EQ(pages[0]["rows"].size(), 500u);
  EXPECT_EQ(pages[2]["rows"].size(), 200u);
  EXPECT_EQ(rows, 1200u);
  EXPECT_EQ(ids.size(), 1200u);
  EXPECT_EQ(pages[0]["cached"], false);
  EXPECT_EQ(pages[2]["cached"], true);

  // One fetch, for exactly the injected trace id; the later pages came from the cache.
  const auto requests = jaeger.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, "/api/v3/traces/" + trace_id);
}

TEST_F(TraceEndToEndTest, ABackEndFailureReachesTheInterfaceWithItsCodeAndItsSentence) {
  record_execution(42, traceparent());
  FakeJaeger jaeger;
  save_integration("traces", "config: {endpoint: '" + jaeger.url("/") + "', auth: none}\n", "jaeger");
  const std::string path = std::string("/api/v3/traces/") + kTraceId;
  jaeger.serve(path, FakeAnswer{.status = 500, .body = R"({"error":{"httpCode":500,"message":"index not ready"}})"});
  EXPECT_EQ(trace(query(42)).second, "provider_failed: The trace provider answered HTTP 500: “index not ready”.");
  // A code without more to say than its own sentence stays bare.
  jaeger.serve(path, FakeAnswer{.declared_length = 33'554'433});
  EXPECT_EQ(trace(query(42)).second, "limit_exceeded");
}

TEST_F(TraceEndToEndTest, ASpanWhoseTimesAreOutOfRangeSaysSoRatherThanThatTheTraceIsTooLarge) {
  record_execution(42, traceparent());
  FakeJaeger jaeger;
  save_integration("traces", "config: {endpoint: '" + jaeger.url("/") + "', auth: none}\n", "jaeger");
  const std::string path = std::string("/api/v3/traces/") + kTraceId;
  // 2^53 microseconds, the first start or length a trace cannot carry exactly, in nanoseconds.
  constexpr std::uint64_t kOutOfRangeNs = 9'007'199'254'740'992'000ULL;
  struct Case {
    const char* name;
    std::uint64_t start_ns;
    std::uint64_t end_ns;
  };
  const Case cases[] = {
      {"a start out of range", kOutOfRangeNs, kOutOfRangeNs + 1'000},
      {"a length out of range", 1'000'000, 1'000'000 + kOutOfRangeNs},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto spans = otlp_chain(kTraceId, 3);
    spans[1].start_ns = c.start_ns;
    spans[1].end_ns = c.end_ns;
    jaeger.serve(path, FakeAnswer{.body = otlp_body("checkout", spans)});
    EXPECT_EQ(trace(query(42), "op-" + std::to_string(index++)).second,
              "limit_exceeded: A span of this trace starts or lasts past the times a trace can show, usually because "
              "the clock of the service that recorded it was wrong. Check that service's clock, or open the trace in "
              "your provider.");
  }
  // Times just inside the range are shown.
  auto spans = otlp_chain(kTraceId, 3);
  spans[1].start_ns = kOutOfRangeNs - 2'000;
  spans[1].end_ns = kOutOfRangeNs - 1'000;
  jaeger.serve(path, FakeAnswer{.body = otlp_body("checkout", spans)});
  auto shown = trace(query(42), "op-inside");
  ASSERT_TRUE(shown.first) << shown.second.dump();
  EXPECT_EQ(shown.second["total"], 3);
}

TEST_F(TraceEndToEndTest, ATraceOfExactly16MiBIsShown) {
#ifdef YORL_SANITIZED
  // A sanitizer build reads 16 MiB many times slower, so the whole road would be judged by the
  // lookup's 15-second limit on that machine's speed; the decode's exact bound is checked on
  // its own there, without the limit.
  GTEST_SKIP() << "the whole road of a 16 MiB trace is checked in ordinary builds";
#endif
  record_execution(42, traceparent());
  FakeJaeger jaeger;
  save_integration("traces", "config: {endpoint: '" + jaeger.url("/") + "', auth: none}\n", "jaeger");
  jaeger.serve(std::string("/api/v3/traces/") + kTraceId,
               FakeAnswer{.body = answer_of_trace_size(kTraceId, 16'777'216)});
  auto page = trace(query(42));
  ASSERT_TRUE(page.first) << page.second.dump().substr(0, 200);
  EXPECT_EQ(page.second["traceId"], kTraceId);
  EXPECT_GT(page.second["total"].get<int>(), 1'000);
}

}  // namespace
}  // namespace yorl::observability::test
