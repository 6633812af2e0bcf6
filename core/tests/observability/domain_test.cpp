// The observability records as they cross the IPC boundary: the error codes, the trace id
// rule, the strict decoding of the lookup's query and the JSON the interface parses.

#include <gtest/gtest.h>

#include <functional>

#include "observability/domain.h"
#include "yorl/base/json_decode.h"

namespace yorl::observability::test {
namespace {

// A failed write is reported without stopping the test, and the empty string returned in its place
// makes the caller's comparison with the expected text fail too.
std::string written(const Json& value) {
  auto text = base::write_json(value);
  EXPECT_TRUE(text) << (text ? "" : text.error());
  return text.value_or("");
}

// Text that does not parse fails the test here and comes back as a null value, so the caller can
// still compare the result without reading an error as a value.
Json parsed(std::string_view text) {
  auto value = base::parse_json(text);
  EXPECT_TRUE(value) << text;
  return value.value_or(Json());
}

// Pins both spellings of a variant: code() gives the snake_case text that crosses the boundary,
// name() the CamelCase one. A new variant needs a row here, since the table is written by hand and
// nothing compares its length with the enum.
TEST(ObservabilityError, HasOneWireCodeAndOneTextFormPerVariant) {
  const std::vector<std::tuple<ObservabilityError, std::string_view, std::string_view>> cases{
      {ObservabilityError::Unavailable, "unavailable", "Unavailable"},
      {ObservabilityError::Disabled, "disabled", "Disabled"},
      {ObservabilityError::InvalidConfig, "invalid_config", "InvalidConfig"},
      {ObservabilityError::CredentialUnavailable, "credential_unavailable", "CredentialUnavailable"},
      {ObservabilityError::InvalidQuery, "invalid_query", "InvalidQuery"},
      {ObservabilityError::ResponsePending, "response_pending", "ResponsePending"},
      {ObservabilityError::Cancelled, "cancelled", "Cancelled"},
      {ObservabilityError::LimitExceeded, "limit_exceeded", "LimitExceeded"},
      {ObservabilityError::ProviderFailed, "provider_failed", "ProviderFailed"},
      {ObservabilityError::StorageUnavailable, "storage_unavailable", "StorageUnavailable"},
      {ObservabilityError::InvalidCursor, "invalid_cursor", "InvalidCursor"},
      {ObservabilityError::Busy, "busy", "Busy"},
  };
  for (const auto& [error, wire, text] : cases) {
    EXPECT_EQ(code(error), wire);
    EXPECT_EQ(name(error), text);
    // The rejection value is the bare code and nothing else.
    EXPECT_EQ(written(to_json(error)), "\"" + std::string(wire) + "\"");
  }
}

// The length has to be exactly 16 or 32, so 15 and 20 digits are both refused. The entries ending
// in "g" and in a blank have the right length of 16, which leaves the check of the characters to
// refuse them. Upper case counts as hexadecimal, and one digit other than zero is enough.
TEST(TraceId, IsSixteenOrThirtyTwoHexDigitsNotAllZero) {
  const std::vector<std::pair<std::string, bool>> cases{
      {"0123456789abcdef", true},
      {"0123456789ABCDEF", true},
      {"4BF92F3577B34DA6A3CE929D0E0E4736", true},
      {"0000000000000001", true},
      {"0000000000000000", false},
      {std::string(32, '0'), false},
      {"0123456789abcdef0123", false},  // 20 digits
      {"0123456789abcde", false},
      {"0123456789abcdeg", false},
      {"0123456789abcde ", false},
      {"", false},
  };
  for (const auto& [id, valid] : cases) EXPECT_EQ(valid_trace_id(id), valid) << id;
}

// The valid query the decoding and limit tests start from. They change one key or field at a time,
// so a refusal can be put down to that change; keep this object acceptable to both the decoder and
// check_query, or the refusal tests pass for the wrong reason.
Json query_object() {
  return Json{{"connection", nullptr},
              {"workspaceId", "ws-1"},
              {"integrationId", "jaeger.main"},
              {"documentId", "doc_1"},
              {"startedAtMs", 1700000000000ULL},
              {"manualTraceId", nullptr},
              {"search", ""},
              {"cursor", nullptr}};
}

// The same record is read from two shapes: an object with named keys and an array whose values are
// told apart by position alone.
TEST(TraceQueryDecoding, ReadsTheObjectAndTheFullArrayForm) {
  auto object = base::decode_json<TraceQuery>(query_object());
  ASSERT_TRUE(object) << object.error();
  EXPECT_EQ(object->workspace_id, "ws-1");
  EXPECT_EQ(object->integration_id, "jaeger.main");
  EXPECT_EQ(object->document_id, "doc_1");
  EXPECT_EQ(object->started_at_ms, 1700000000000ULL);
  EXPECT_FALSE(object->connection);
  EXPECT_FALSE(object->cursor);

  // The positions follow the key order of query_object(): connection, workspace, integration,
  // document, start, manual trace id, search, cursor. Swapping two text fields in the decoder
  // would still decode, so the values differ from one another to expose it.
  Json array = Json::array({Json{{"endpoint", "https://traces.example/api"},
                                 {"headers", Json::array({Json::array({"Authorization", "x"})})}},
                            "ws", "int", "doc", 5, "0123456789abcdef", "q", "c1"});
  auto from_array = base::decode_json<TraceQuery>(array);
  ASSERT_TRUE(from_array) << from_array.error();
  // Asserted before the dereferences below; an expectation that only recorded the failure would go
  // on to read an empty optional.
  ASSERT_TRUE(from_array->connection);
  EXPECT_EQ(from_array->connection->endpoint, "https://traces.example/api");
  EXPECT_EQ(from_array->connection->headers, (HeaderPairs{{"Authorization", "x"}}));
  EXPECT_EQ(from_array->manual_trace_id, "0123456789abcdef");
  EXPECT_EQ(from_array->search, "q");
  EXPECT_EQ(from_array->cursor, "c1");
}

// Covers the three keys that may be missing. The search is not among them: it may be empty text,
// but the next test shows that both leaving it out and sending null are refused.
TEST(TraceQueryDecoding, AbsentAndNullOptionalsAreTheSame) {
  Json without = query_object();
  without.erase("connection");
  without.erase("cursor");
  without.erase("manualTraceId");
  for (const Json& value : {query_object(), without}) {
    auto query = base::decode_json<TraceQuery>(value);
    ASSERT_TRUE(query) << query.error();
    EXPECT_FALSE(query->connection);
    EXPECT_FALSE(query->cursor);
    EXPECT_FALSE(query->manual_trace_id);
  }
}

// Decoding is strict in both directions: an unknown key is refused as firmly as a missing one,
// also inside the nested connection, and numbers are not converted. A start of -1 or 1.5 fails
// instead of being wrapped or rounded to an unsigned integer.
TEST(TraceQueryDecoding, RefusesWhatIsNotExactlyAQuery) {
  // Replaces the value of a key the base object has, or adds a key it lacks, as "limit" does.
  const auto with = [](std::string_view key, Json value) {
    Json query = query_object();
    query[std::string(key)] = std::move(value);
    return query;
  };
  const auto without = [](std::string_view key) {
    Json query = query_object();
    query.erase(std::string(key));
    return query;
  };
  // The array form needs exactly eight values. Seven leaves out only the cursor, which the object
  // form may omit, yet here it has to be written as null.
  Json seven = Json::array({nullptr, "ws", "int", "doc", 5, nullptr, ""});
  // Eight acceptable values followed by one too many, so the count is the only reason to refuse
  // it.
  Json nine = Json::array({nullptr, "ws", "int", "doc", 5, nullptr, "", nullptr, 1});
  const std::vector<std::pair<std::string, Json>> cases{
      {"extra key", with("limit", 10)},
      {"no search", without("search")},
      {"null search", with("search", nullptr)},
      {"no workspace", without("workspaceId")},
      {"number for workspace", with("workspaceId", 7)},
      {"negative start", with("startedAtMs", -1)},
      {"fractional start", with("startedAtMs", 1.5)},
      {"connection without headers", with("connection", Json{{"endpoint", "https://x"}})},
      {"connection with an extra key",
       with("connection", Json{{"endpoint", "https://x"}, {"headers", Json::array()}, {"timeout", 1}})},
      {"object instead of a pair",
       with("connection", Json{{"endpoint", "https://x"}, {"headers", Json::array({Json{{"name", "a"}}})}})},
      {"pair of three",
       with("connection", Json{{"endpoint", "https://x"}, {"headers", Json::array({Json::array({"a", "b", "c"})})}})},
      {"array form with seven values", seven},
      {"array form with nine values", nine},
      {"a string", Json("query")},
  };
  for (const auto& [label, value] : cases) EXPECT_FALSE(base::decode_json<TraceQuery>(value)) << label;
}

// Decoding settles the shape of a query and check_query the content: these values all have the
// right JSON type, and the limits apply only in this second step.
TEST(TraceQueryLimits, IdentifiersTraceIdsSearchAndCursor) {
  // Takes the edit as a generic callable, so the lambdas and the std::function entries of the
  // table below run through the same steps on a freshly decoded query.
  const auto check = [](auto edit) {
    auto query = base::decode_json<TraceQuery>(query_object());
    EXPECT_TRUE(query);
    edit(*query);
    return check_query(*query);
  };
  // The unedited query has to pass, otherwise the refusals below would prove nothing about their
  // edits.
  EXPECT_TRUE(check([](TraceQuery&) {}));
  // The accepted lengths sit exactly on the limits: 128 bytes for the workspace and the search,
  // 100 for the cursor. The table below goes one byte further in each case.
  EXPECT_TRUE(check([](TraceQuery& q) { q.workspace_id = std::string(128, 'w'); }));
  EXPECT_TRUE(check([](TraceQuery& q) { q.manual_trace_id = "0123456789ABCDEF"; }));
  EXPECT_TRUE(check([](TraceQuery& q) { q.search = std::string(128, 's'); }));
  EXPECT_TRUE(check([](TraceQuery& q) { q.cursor = std::string(100, 'c'); }));
  const std::vector<std::pair<std::string, std::function<void(TraceQuery&)>>> refused{
      {"workspace of 129 bytes", [](TraceQuery& q) { q.workspace_id = std::string(129, 'w'); }},
      {"workspace with a slash", [](TraceQuery& q) { q.workspace_id = "a/b"; }},
      {"workspace with a blank", [](TraceQuery& q) { q.workspace_id = "a b"; }},
      {"empty integration", [](TraceQuery& q) { q.integration_id = ""; }},
      {"document with a colon", [](TraceQuery& q) { q.document_id = "a:b"; }},
      {"sixteen zeros", [](TraceQuery& q) { q.manual_trace_id = "0000000000000000"; }},
      {"twenty digits", [](TraceQuery& q) { q.manual_trace_id = "0123456789abcdef0123"; }},
      {"search of 129 bytes", [](TraceQuery& q) { q.search = std::string(129, 's'); }},
      {"cursor of 101 bytes", [](TraceQuery& q) { q.cursor = std::string(101, 'c'); }},
  };
  // A refusal carries the same error whichever field caused it, so the label is what tells the
  // cases apart when one fails.
  for (const auto& [label, edit] : refused) EXPECT_EQ(check(edit).error(), ObservabilityError::InvalidQuery) << label;
}

// Bad connections are reported as InvalidConfig, where bad query fields give InvalidQuery. Only
// absolute http and https endpoints pass, without user information or a fragment.
TEST(TraceConnectionLimits, EndpointAndHeaders) {
  const auto check = [](std::string endpoint, HeaderPairs headers = {}) {
    return check_connection(TraceConnection{std::move(endpoint), std::move(headers)});
  };
  EXPECT_TRUE(check("https://traces.example:16686/api"));
  // A tab is the control character a header value may hold here; the line feed and the delete
  // character in the table below are refused.
  EXPECT_TRUE(check("http://127.0.0.1/", {{"Authorization", "Bearer\ta"}}));
  // Sixty-four copies of one pair: this is the largest accepted count, and it also shows that
  // repeated header names are allowed. One more pair is refused below.
  EXPECT_TRUE(check("http://x/", HeaderPairs(64, {"X-A", "1"})));
  const std::vector<std::pair<std::string, Result<void>>> refused{
      {"user name", check("https://user@traces.example/")},
      {"password", check("https://:secret@traces.example/")},
      {"fragment", check("https://traces.example/#top")},
      {"ftp", check("ftp://traces.example/")},
      {"relative", check("/api/traces")},
      {"too long", check("https://traces.example/" + std::string(8192, 'a'))},
      {"line feed in a value", check("http://x/", {{"X-A", "a\nb"}})},
      {"delete in a value", check("http://x/", {{"X-A", "a\x7f"}})},
      {"blank in a name", check("http://x/", {{"X A", "a"}})},
      {"name of 257 bytes", check("http://x/", {{std::string(257, 'n'), "a"}})},
      {"value of 16385 bytes", check("http://x/", {{"X-A", std::string(16385, 'v')}})},
      {"65 headers", check("http://x/", HeaderPairs(65, {"X-A", "1"}))},
  };
  // Asserting the refusal first matters because error() may only be read from a result that
  // failed.
  for (const auto& [label, result] : refused) {
    ASSERT_FALSE(result) << label;
    EXPECT_EQ(result.error(), ObservabilityError::InvalidConfig) << label;
  }
}

// Leaves the status and attributes at their defaults, which are written as "unset" and {}. The
// fixed service, operation and times appear literally in the expected JSON below, so changing them
// here means changing those strings.
Span span(std::string id, std::optional<std::string> parent) {
  Span out;
  out.id = std::move(id);
  out.parent_span_id = std::move(parent);
  out.service = "api";
  out.operation = "GET /";
  out.started_at_us = 10;
  out.duration_us = 5;
  return out;
}

// The expected text is compared byte for byte, so key order and number formatting are part of the
// contract. A root keeps its parentSpanId key with a null value instead of dropping it.
TEST(TraceJson, SpansWriteEveryKeyInOrderAndAttributesBare) {
  Span root = span("a1", std::nullopt);
  root.status = SpanStatus::Error;
  // Inserted out of order on purpose: the output is sorted by byte, so "B" (0x42) comes before "a"
  // (0x61) and "b". The boolean true and the string "true" must stay distinguishable.
  root.attributes["b"] = AttributeScalar(true);
  root.attributes["a"] = AttributeScalar(std::string("true"));
  // A whole number keeps its fraction: 3.0 is written as 3.0, not 3, and 200.0 in the list below
  // likewise, while 1e16 switches to an exponent.
  root.attributes["B"] = AttributeScalar(3.0);
  root.attributes["c"] = std::vector<AttributeScalar>{};
  root.attributes["d"] = std::vector<AttributeScalar>{200.0, 1e16, 1.5e-7, std::string("x")};
  EXPECT_EQ(written(to_json(root)),
            R"({"id":"a1","parentSpanId":null,"service":"api","operation":"GET /","startedAtUs":10,"durationUs":5,)"
            R"("status":"error","attributes":{"B":3.0,"a":"true","b":true,"c":[],"d":[200.0,1e16,1.5e-7,"x"]}})");
  EXPECT_EQ(written(to_json(span("c", "a1"))),
            R"({"id":"c","parentSpanId":"a1","service":"api","operation":"GET /","startedAtUs":10,"durationUs":5,)"
            R"("status":"unset","attributes":{}})");
  // The only span names a parent, "a1", that the trace does not hold; the writer passes it on
  // without checking the link.
  Trace trace{"0123456789abcdef", {span("c", "a1")}};
  auto text = trace_json(trace);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, R"({"id":"0123456789abcdef","spans":[)" + written(to_json(trace.spans[0])) + "]}");
}

// The size rule counts the text of `span_json`, and the interface reads the text of
// `to_json`: the two must never differ by a byte.
TEST(TraceJson, TheSpanWriterWritesWhatTheTreeWriterWrites) {
  std::vector<Span> spans;
  spans.push_back(span("a1", std::nullopt));
  // Mixes the characters JSON must escape (quote, backslash, control characters) with ones it may
  // leave alone, the slash and the delete character, where two writers could easily choose
  // differently.
  Span escapes = span("q\"\\\b\f\n\r\t\x01\x1f/", std::string("p\x7f"));
  // UTF-8 sequences of two, three and four bytes, to show that both writers treat text beyond
  // ASCII alike.
  escapes.service = "caf\xc3\xa9 \xe2\x80\x9c\xf0\x9f\x98\x80\xe2\x80\xa8";
  escapes.operation = "";
  // The explicit length of 1 is needed: built from the literal alone, the string would end at the
  // NUL and be empty.
  escapes.attributes["\n"] = AttributeScalar(std::string("\0", 1));
  spans.push_back(escapes);
  Span numbers = span("n", "a1");
  // The largest unsigned 64-bit value; passing it through a signed integer or a double would
  // change its digits.
  numbers.started_at_us = 18446744073709551615ULL;
  numbers.duration_us = 0;
  numbers.status = SpanStatus::Ok;
  numbers.attributes["big"] = AttributeScalar(1e300);
  // Negative zero equals zero in a comparison but has its own sign, which one writer could drop
  // while the other keeps it.
  numbers.attributes["neg"] = AttributeScalar(-0.0);
  numbers.attributes["small"] = AttributeScalar(-1.25e-5);
  numbers.attributes["whole"] = AttributeScalar(1e15);
  numbers.attributes["list"] = std::vector<AttributeScalar>{false, 0.1, std::string("\xc3\xa9"), 0.5};
  numbers.attributes["one"] = std::vector<AttributeScalar>{true};
  spans.push_back(numbers);
  for (const Span& each : spans) {
    auto text = span_json(each);
    ASSERT_TRUE(text) << each.id;
    EXPECT_EQ(*text, written(to_json(each))) << each.id;
  }

  // Text that is not UTF-8 anywhere in a span is refused by both.
  const std::vector<std::function<void(Span&)>> breakages{
      [](Span& s) { s.id = "\xff"; },
      [](Span& s) { s.parent_span_id = "\xc3"; },
      [](Span& s) { s.service = "\xed\xa0\x80"; },
      [](Span& s) { s.operation = "\xc0\xaf"; },
      [](Span& s) { s.attributes["\xf4\x90\x80\x80"] = AttributeScalar(true); },
      [](Span& s) { s.attributes["k"] = AttributeScalar(std::string("\x80")); },
      [](Span& s) {
        // The first item is valid, so the refusal depends on the check reaching later items of a
        // list.
        s.attributes["k"] = std::vector<AttributeScalar>{std::string("ok"), std::string("\xe2\x80")};
      },
  };
  // The breakages are a byte UTF-8 never uses, cut-off sequences, an encoded surrogate, an
  // overlong form, a code point above U+10FFFF and a lone continuation byte. They are spread over
  // the id, parent, service, operation, attribute key, attribute value and list item.
  for (std::size_t i = 0; i < breakages.size(); ++i) {
    // A new span each round keeps one breakage from hiding whether the next is noticed.
    Span broken = span("b", std::nullopt);
    breakages[i](broken);
    EXPECT_FALSE(span_json(broken)) << i;
    EXPECT_FALSE(base::write_json(to_json(broken))) << i;
    // One bad span makes the whole trace fail; it is not skipped.
    EXPECT_FALSE(trace_json(Trace{"t", {broken}})) << i;
  }
}

// Timing is the exception among the unset fields: its key disappears, while traceId, nextCursor
// and the correlation's members are written as null.
TEST(TraceJson, APageWithoutTimingHasNoTimingKey) {
  TracePage empty;
  EXPECT_EQ(written(to_json(empty)),
            R"({"protocolVersion":2,"traceId":null,"spans":[],"total":0,"nextCursor":null,"cached":false,)"
            R"("correlation":{"injectedTraceId":null,"lookupReference":null,"resolvedTraceId":null},"rows":[]})");

  TracePage page;
  page.timing = TraceTiming{100, 20};
  page.trace_id = "0123456789abcdef";
  page.spans = {span("s1", std::nullopt)};
  // The total is larger than the single span on the page, since it is a value of its own and not
  // the length of the list.
  page.total = 3;
  page.next_cursor = "next";
  page.cached = true;
  page.correlation = {"0123456789abcdef", TraceReference{"0123456789abcdef", "request", "traceparent"},
                      "0123456789abcdef"};
  page.rows = {SpanRow{"s1", 0, true, false}};
  const Json json = to_json(page);
  // Collects the keys by iteration to pin their order; when timing is present it comes first,
  // ahead of protocolVersion.
  std::vector<std::string> keys;
  for (auto it = json.begin(); it != json.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"timing", "protocolVersion", "traceId", "spans", "total", "nextCursor",
                                            "cached", "correlation", "rows"}));
  EXPECT_EQ(written(json["timing"]), R"({"startedAtUs":100,"durationUs":20})");
  EXPECT_EQ(written(json["correlation"]),
            R"({"injectedTraceId":"0123456789abcdef","lookupReference":{"id":"0123456789abcdef","source":"request",)"
            R"("format":"traceparent"},"resolvedTraceId":"0123456789abcdef"})");
  EXPECT_EQ(written(json["rows"]), R"([{"spanId":"s1","depth":0,"hasChildren":true,"matchesSearch":false}])");
}

TEST(TraceJson, IntegrationSummaryAndConnection) {
  EXPECT_EQ(written(to_json(IntegrationSummary{"main", "Main", true, false, {"traces"}})),
            R"({"id":"main","name":"Main","available":true,"enabled":false,"capabilities":["traces"]})");
  // No connection is written as the JSON value null, not as empty text.
  EXPECT_EQ(connection_json(std::nullopt).value(), "null");
  // Headers are written as pairs in arrays, the same shape the query decoder accepts, rather than
  // as an object.
  EXPECT_EQ(connection_json(TraceConnection{"https://t/", {{"A", "b"}}}).value(),
            R"({"endpoint":"https://t/","headers":[["A","b"]]})");
  EXPECT_EQ(parsed(connection_json(TraceConnection{"https://t/", {}}).value()),
            parsed(R"({"endpoint":"https://t/","headers":[]})"));
}

}  // namespace
}  // namespace yorl::observability::test
