// Trace ids found in a recorded exchange: the W3C and B3 header formats, the order of sides
// and headers, and an integration's own header names mapped onto the standard ones.

#include <gtest/gtest.h>

#include "observability/correlation.h"
#include "yorl/base/json_decode.h"

namespace yorl::observability::test {
namespace {

// 32 lower-case hex digits, whose last 16 (a3ce929d0e0e4736) serve as the short B3 id in the tests
// below. Extraction returns ids in lower case, so expected values compare directly against this
// constant.
const std::string kTrace = "4bf92f3577b34da6a3ce929d0e0e4736";
const std::string kParent = "00f067aa0ba902b7";

std::string traceparent(const std::string& trace) { return "00-" + trace + "-" + kParent + "-01"; }

// The response comes first here although ExchangeInput takes the request first, so a call with one
// argument puts its headers on the response side.
std::vector<std::string> ids_of(const HeaderPairs& response, const HeaderPairs& request = {}) {
  return StandardCorrelation().extract(ExchangeInput{request, response, {}, std::nullopt}).value();
}

TEST(StandardCorrelation, WhatEachHeaderYields) {
  std::string upper = kTrace;
  // The cast to unsigned char is needed because std::toupper is undefined for negative values
  // other than EOF. Digits and dashes pass through unchanged.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Each row is label, header name, header value and expected ids. An empty list means the header
  // is skipped while the extraction as a whole still succeeds. Most traceparent rows change just
  // one field of a valid value, so a failing label points to the check concerned.
  const std::vector<std::tuple<std::string, std::string, std::string, std::vector<std::string>>> cases{
      {"upper-case traceparent", "traceparent", "00-" + upper + "-" + kParent + "-01", {kTrace}},
      {"name in any case", "TraceParent", traceparent(kTrace), {kTrace}},
      {"version 01", "traceparent", "01-" + kTrace + "-" + kParent + "-01", {}},
      {"five fields", "traceparent", traceparent(kTrace) + "-00", {}},
      {"parent of zeros", "traceparent", "00-" + kTrace + "-0000000000000000-01", {}},
      {"parent not hex", "traceparent", "00-" + kTrace + "-00f067aa0ba902bz-01", {}},
      {"trace of zeros", "traceparent", traceparent(std::string(32, '0')), {}},
      {"flags not hex", "traceparent", "00-" + kTrace + "-" + kParent + "-0g", {}},
      {"short flags", "traceparent", "00-" + kTrace + "-" + kParent + "-1", {}},
      {"16-digit trace in traceparent", "traceparent", "00-" + kTrace.substr(0, 16) + "-" + kParent + "-01", {}},
      {"surrounding blank", "traceparent", " " + traceparent(kTrace), {}},
      {"b3 sampling only", "b3", "1", {}},
      {"b3 full", "b3", kTrace + "-" + kParent + "-1", {kTrace}},
      {"b3 id alone", "B3", "A3CE929D0E0E4736", {"a3ce929d0e0e4736"}},
      {"x-b3-traceid", "X-B3-TraceId", "a3ce929d0e0e4736", {"a3ce929d0e0e4736"}},
      {"x-b3-spanid", "x-b3-spanid", "a3ce929d0e0e4736", {}},
      {"tracestate", "tracestate", traceparent(kTrace), {}},
  };
  for (const auto& [label, name, value, expected] : cases) EXPECT_EQ(ids_of({{name, value}}), expected) << label;
}

TEST(StandardCorrelation, ResponseBeforeRequestEachIdOnce) {
  const std::string other = "a3ce929d0e0e4736";
  // The id in the response's x-b3-traceid comes back in the request's b3. It keeps its first
  // position and is not listed again, which leaves two ids from three headers.
  EXPECT_EQ(ids_of({{"x-b3-traceid", other}}, {{"traceparent", traceparent(kTrace)}, {"b3", other}}),
            (std::vector<std::string>{other, kTrace}));

  // Unlike extract, references keeps the same id once for the request and once for the response,
  // because side and header name are part of the entry.
  const ExchangeInput same{{{"traceparent", traceparent(kTrace)}}, {{"traceparent", traceparent(kTrace)}}, {}, {}};
  EXPECT_EQ(StandardCorrelation().references(same).value(),
            (std::vector<TraceReference>{{kTrace, "response", "traceparent"}, {kTrace, "request", "traceparent"}}));
}

TEST(StandardCorrelation, NineIdsGiveTheFirstEight) {
  ExchangeInput exchange;
  // Fifteen zeros and one digit make a valid 16-digit id that is not all zeros. Ids 1 to 5 sit in
  // the response and 6 to 9 in the request, so the limit of eight falls inside the request headers
  // and drops id 9.
  for (int i = 1; i <= 5; ++i)
    exchange.response_headers.push_back({"X-B3-TraceId", std::string(15, '0') + char('0' + i)});
  for (int i = 6; i <= 9; ++i) exchange.request_headers.push_back({"b3", std::string(15, '0') + char('0' + i)});
  const auto references = StandardCorrelation().references(exchange).value();
  ASSERT_EQ(references.size(), 8u);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(references[i].id, std::string(15, '0') + char('1' + i));
  // The header name is reported in lower case, although it was sent as X-B3-TraceId.
  EXPECT_EQ(references[0], (TraceReference{"0000000000000001", "response", "x-b3-traceid"}));
  EXPECT_EQ(references[7], (TraceReference{"0000000000000008", "request", "b3"}));
  EXPECT_EQ(StandardCorrelation().extract(exchange).value().size(), 8u);
}

// EXPECT_TRUE records a failure without leaving the function, so the value_or fallbacks let the
// caller carry on with a usable object after bad JSON.
TracingHeaders tracing(std::string_view json) {
  auto value = base::parse_json(json);
  EXPECT_TRUE(value) << json;
  auto decoded = base::decode_json<TracingHeaders>(value.value_or(Json::object()));
  EXPECT_TRUE(decoded) << (decoded ? "" : decoded.error());
  return decoded.value_or(TracingHeaders{});
}

TEST(TracingHeaders, MappedCopiesGoFirstUnderTheStandardName) {
  ExchangeInput exchange;
  exchange.response_headers = {{"traceparent", traceparent("a3ce929d0e0e4736a3ce929d0e0e4736")},
                               {"x-request-trace", traceparent(kTrace)},
                               {"X-Request-Trace", traceparent("0123456789abcdef0123456789abcdef")}};
  // Inside the raw string \t is a JSON escape, which the parser turns into a real tab. The row
  // still maps, so blanks around its value are ignored, and its name matches both spellings of the
  // header.
  tracing(R"({"responseHeaders": [{"name": "X-Request-Trace", "value": "  traceparent\t", "enabled": true}]})")
      .apply(exchange);
  // Three headers plus two copies: the copies stand in front in the order of their sources, and
  // the originals follow untouched from index 2.
  ASSERT_EQ(exchange.response_headers.size(), 5u);
  EXPECT_EQ(exchange.response_headers[0], (std::pair<std::string, std::string>{"traceparent", traceparent(kTrace)}));
  EXPECT_EQ(exchange.response_headers[1].second, traceparent("0123456789abcdef0123456789abcdef"));
  EXPECT_EQ(exchange.response_headers[2].first, "traceparent");
  const auto references = StandardCorrelation().references(exchange).value();
  // The mapped id wins over the traceparent that was really received, because its copy now comes
  // first.
  EXPECT_EQ(references[0], (TraceReference{kTrace, "response", "traceparent"}));
}

TEST(TracingHeaders, RowsThatMapNothing) {
  // In order: a disabled row, a placeholder with no standard header, a value in the wrong case,
  // and a name with a trailing blank. Names are therefore not trimmed, and values, unlike names,
  // are case-sensitive.
  for (const char* row : {R"({"name": "X-T", "value": "traceparent", "enabled": false})",
                          R"({"name": "X-T", "value": "{{$spanId}}", "enabled": true})",
                          R"({"name": "X-T", "value": "TraceParent", "enabled": true})",
                          R"({"name": "X-T ", "value": "traceparent", "enabled": true})"}) {
    // Both sides carry X-T and the row is given for both, so a wrong mapping on either side shows
    // up.
    ExchangeInput exchange{{{"X-T", traceparent(kTrace)}}, {{"X-T", traceparent(kTrace)}}, {}, {}};
    const ExchangeInput before = exchange;
    tracing(std::string(R"({"requestHeaders": [)") + row + R"(], "responseHeaders": [)" + row + "]}").apply(exchange);
    EXPECT_EQ(exchange.request_headers, before.request_headers) << row;
    EXPECT_EQ(exchange.response_headers, before.response_headers) << row;
  }
  // Each value form and the standard name it maps to, on the request side.
  ExchangeInput exchange{{{"X-A", "1"}}, {}, {}, {}};
  // These rows use the array form: name, value, enabled. All five match the single X-A header, so
  // it is copied five times in row order, ahead of the original.
  tracing(R"({"requestHeaders": [["X-A", "{{$traceparent}}", true], ["X-A", "b3", true], ["x-a", "{{$b3}}", true],
                                   ["X-A", "traceId", true], ["X-A", "{{$traceId}}", true]]})")
      .apply(exchange);
  EXPECT_EQ(
      exchange.request_headers,
      (HeaderPairs{
          {"traceparent", "1"}, {"b3", "1"}, {"b3", "1"}, {"x-b3-traceid", "1"}, {"x-b3-traceid", "1"}, {"X-A", "1"}}));
}

TEST(TracingHeaders, AtMostThirtyTwoEnabledRowsMap) {
  std::string rows;
  // A disabled row first does not take one of the 32 places.
  rows += R"({"name": "X-Off", "value": "traceId", "enabled": false})";
  // Each piece starts with a comma because the disabled row already opens the list.
  for (int i = 0; i < 40; ++i)
    rows += R"(, {"name": "X-)" + std::to_string(i) + R"(", "value": "traceId", "enabled": true})";
  ExchangeInput exchange;
  for (int i = 0; i < 40; ++i) exchange.response_headers.push_back({"X-" + std::to_string(i), "v"});
  exchange.response_headers.push_back({"X-Off", "v"});
  tracing(R"({"responseHeaders": [)" + rows + "]}").apply(exchange);
  // 41 headers are present and rows X-0 to X-31 add one copy each, giving 73. Index 31 is the last
  // copy and index 32 the first original; rows X-32 to X-39 add nothing.
  EXPECT_EQ(exchange.response_headers.size(), 41u + 32u);
  EXPECT_EQ(exchange.response_headers[31], (std::pair<std::string, std::string>{"x-b3-traceid", "v"}));
  EXPECT_EQ(exchange.response_headers[32].first, "X-0");
}

TEST(TracingHeaders, Decoding) {
  const auto decode = [](std::string_view json) {
    return base::decode_json<TracingHeaders>(base::parse_json(json).value());
  };
  // Unknown keys are ignored both in a row and at the top level, and an absent side decodes as an
  // empty list.
  auto only_response = decode(R"({"responseHeaders": [{"name": "a", "value": "b3", "enabled": true, "note": 1}],
                                  "propagation": "w3c"})");
  ASSERT_TRUE(only_response) << only_response.error();
  EXPECT_TRUE(only_response->request_headers.empty());
  ASSERT_EQ(only_response->response_headers.size(), 1u);
  EXPECT_EQ(only_response->response_headers[0].value, "b3");
  // In the array form the outer list holds the request rows, then the response rows. The second
  // may be left out, so this is one request row.
  auto short_array = decode(R"([[["a", "b3", false]]])");
  ASSERT_TRUE(short_array) << short_array.error();
  EXPECT_EQ(short_array->request_headers.size(), 1u);
  EXPECT_FALSE(short_array->request_headers[0].enabled);

  // The enabled flag is required and must be a boolean, a side may not be null, and an array with
  // too few or too many elements is refused. These texts are all valid JSON, so the refusal comes
  // from decoding.
  for (const char* refused : {R"({"requestHeaders": [{"name": "a", "value": "b3"}]})", R"({"requestHeaders": null})",
                              R"({"requestHeaders": [{"name": "a", "value": "b3", "enabled": "yes"}]})",
                              R"({"requestHeaders": [["a", "b3"]]})", R"({"requestHeaders": [["a", "b3", true, 1]]})",
                              R"([[], [], []])", R"("tracing")"}) {
    EXPECT_FALSE(decode(refused)) << refused;
  }
  // A repeated key is already refused by the parser, before any decoding, so neither list silently
  // wins.
  EXPECT_FALSE(base::parse_json(R"({"requestHeaders": [], "requestHeaders": []})"));
}

}  // namespace
}  // namespace yorl::observability::test
