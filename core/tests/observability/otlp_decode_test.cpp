// Reading OTLP JSON answers into a trace: the stream of values, nesting, ids in both of their
// spellings, times, attributes with their limits, and the span limit.

#include <gtest/gtest.h>

#include "observability/fake_jaeger.h"
#include "observability/jaeger/otlp.h"

namespace yorl::observability::jaeger::test {
namespace {

using observability::test::answer_of_trace_size;
using observability::test::FakeJson;
using observability::test::otlp_body;
using observability::test::otlp_chain;
using observability::test::otlp_resource;
using observability::test::otlp_span;
using observability::test::otlp_string_attribute;
using observability::test::otlp_value;
using observability::test::OtlpSpan;

// Ids come out of the decoder in this lower-case hexadecimal form, however the answer spelled
// them, so the tests compare against it throughout.
constexpr char kTraceHex[] = "4bf92f3577b34da6a3ce929d0e0e4736";
// The same 16 bytes in base64.
constexpr char kTraceBase64[] = "S/kvNXezTaajzpKdDg5HNg==";

// A body of one value with one resource holding `spans` as JSON objects.
std::string body_of(const std::vector<FakeJson>& spans, FakeJson resource_attributes = FakeJson::array()) {
  // The resource's attributes and the spans sit side by side in one resource, with a single scope.
  // Resource attributes are empty unless a test gives them, so what a span ends up with is then
  // its own.
  FakeJson resource{{"resource", {{"attributes", std::move(resource_attributes)}}},
                    {"scopeSpans", FakeJson::array({FakeJson{{"spans", spans}}})}};
  return otlp_value(FakeJson::array({resource})).dump();
}

// A whole, valid span as JSON. Tests overwrite or erase one member of it, so that a failure can
// only come from that member.
FakeJson span_json(std::string span_id = "00f067aa0ba902b7") {
  OtlpSpan span;
  span.trace_id = kTraceHex;
  span.span_id = std::move(span_id);
  return otlp_span(span);
}

// Reduces a refused answer to its code. If the body is read after all, the expectation fails and a
// code is returned that no caller expects, so the caller's comparison fails as well and names its
// case.
ObservabilityError failure(const std::string& body) {
  const auto decoded = decode_otlp(body);
  EXPECT_FALSE(decoded) << body.substr(0, 200);
  return decoded ? ObservabilityError::Unavailable : decoded.error().code;
}

// There are two layers to look through: the decoding may fail, and it may succeed without a trace.
// Either one fails the test and gives an empty trace, on which a caller's at(0) throws instead of
// reading past the end.
Trace trace_of(const std::string& body) {
  auto decoded = decode_otlp(body);
  EXPECT_TRUE(decoded) << (decoded ? "" : std::string(code(decoded.error()))) << " " << body.substr(0, 200);
  EXPECT_TRUE(decoded && *decoded) << "no trace";
  return decoded && *decoded ? std::move(**decoded) : Trace{};
}

// The attributes of the one span of a body whose span carries `attributes`.
Result<std::map<std::string, AttributeValue>> span_attributes(FakeJson attributes) {
  // The resource has no attributes here, so the map returned holds only what the span itself
  // carried. A refusal is passed on and not reported as a test failure, because the tests of the
  // limits expect one.
  FakeJson span = span_json();
  span["attributes"] = std::move(attributes);
  auto decoded = decode_otlp(body_of({span}));
  if (!decoded) return std::unexpected(decoded.error().code);
  EXPECT_TRUE(*decoded);
  return (*decoded)->spans.at(0).attributes;
}

FakeJson attribute(const std::string& key, FakeJson value) {
  return FakeJson{{"key", key}, {"value", std::move(value)}};
}

TEST(OtlpDecode, BodiesWithoutSpansGiveNoTrace) {
  // An answer without spans is a success that holds no trace, which callers must keep apart from
  // an error. Empty input and mere white space count as such. Below the list of resources the
  // decoder is lenient: scopes that are an object, or spans that are a number, are passed over.
  for (const std::string body : {"", " \r\n\t ", R"({"result":{"resourceSpans":[]}})",
                                 R"({"result":{"resourceSpans":[]}} {"result":{"resourceSpans":[{}]}})",
                                 R"({"result":{"resourceSpans":[{"scopeSpans":{}},{"scopeSpans":[{"spans":7}]}]}})"}) {
    const auto decoded = decode_otlp(body);
    ASSERT_TRUE(decoded) << body;
    EXPECT_FALSE(*decoded) << body;
  }
}

TEST(OtlpDecode, RefusesWhatIsNoAnswer) {
  // The mere presence of an "error" member refuses the answer, even when it is null and stands
  // beside a good result. The list of resources must be there and be an array. The given length of
  // 32 takes in the zero byte after 31 characters of JSON; without it the string would end at that
  // byte and be a valid answer. Characters and numbers must be valid even in members that nothing
  // uses.
  const std::vector<std::string> refused{
      R"({"error":{"httpCode":500,"message":"boom"}})",
      R"({"result":{"resourceSpans":[]},"error":null})",
      R"({"result":{}})",
      R"({"result":{"resourceSpans":{}}})",
      R"({"result":[]})",
      R"({"results":{"resourceSpans":[]}})",
      R"([])",
      R"(7)",
      R"({"result":{"resourceSpans":[]}} [])",
      R"({"result":{"resourceSpans":[]})",
      R"({"result":{"resourceSpans":[]}}})",
      std::string("{\"result\":{\"resourceSpans\":[]}}\0", 32),
      "{\"result\":{\"resourceSpans\":[],\"x\":\"\xff\"}}",     // not UTF-8
      "{\"result\":{\"resourceSpans\":[],\"x\":\"\\ud800\"}}",  // a lone surrogate
      "{\"result\":{\"resourceSpans\":[],\"x\":\"\\udc00\"}}",  // a lone low surrogate
      "{\"error\":{\"message\":\"boom \\udffe\"}}",             // in the words a sentence quotes
      "{\"result\":{\"resourceSpans\":[],\"\\udfff\":1}}",      // in a key
      R"({"result":{"resourceSpans":[]},"x":1e400})",           // no double holds it
      // Multi-byte sequences cut short by the end of the answer, in a key and in a value.
      "{\"arra2yValuer\xef",
      "{\"result\":{\"resourceSpans\":[]},\"x\":\"\xf0\x9f\x98",
      "{\"result\":{\"resourceSpans\":[]},\"\xe2\x82",
      "{\"result\":{\"resourceSpans\":[]},\"x\":\"\xc3",
      "{\"result\":{\"resourceSpans\":[]}} \"\xf4",
  };
  for (const std::string& body : refused) EXPECT_EQ(failure(body), ObservabilityError::ProviderFailed) << body;
}

TEST(OtlpDecode, NumbersOfManyDigitsAreReadOrRefused) {
  const std::string zeros(400, '0');
  // Puts the number in a member the trace has no use for. It must still be readable, so the check
  // covers skipped values too.
  const auto with = [](const std::string& number) { return R"({"result":{"resourceSpans":[]},"x":)" + number + "}"; };
  // A number that is too small is not an error: a one after 401 places, 1e-401, is below the
  // smallest double and reads as zero. Only numbers too large for a double are refused.
  for (const std::string& number : {"0." + zeros, "0." + zeros + "1", "-0." + zeros + "e-300"}) {
    const auto decoded = decode_otlp(with(number));
    ASSERT_TRUE(decoded) << number.substr(0, 20);
    EXPECT_FALSE(*decoded);
  }
  // Digits before the point that no double holds are refused, as 1e400 is.
  EXPECT_EQ(failure(with("1" + zeros + ".5e-400")), ObservabilityError::ProviderFailed);

  // An attribute's double of many digits reads as the nearest double, here zero.
  FakeJson span = span_json();
  // The value is a marker that is easy to find in the text. The digits are put in afterwards,
  // because a JSON object would hold the number as a double and lose them.
  span["attributes"] = FakeJson::array({attribute("a", FakeJson{{"doubleValue", 12345.5}})});
  std::string body = body_of({span});
  // Replaces the seven characters of the marker. The new number is 25 at the 402nd place times
  // 100, or 2.5e-399, which is nearest to zero.
  body.replace(body.find("12345.5"), 7, "0." + zeros + "25e2");
  const Trace trace = trace_of(body);
  ASSERT_EQ(trace.spans.size(), 1U);
  EXPECT_EQ(trace.spans[0].attributes.at("a"), AttributeValue(AttributeScalar(0.0)));
}

TEST(OtlpDecode, NestingIsCappedAt127Levels) {
  // The value's object is level 1, so 126 arrays inside it make 127 levels.
  const auto nested = [](std::size_t arrays) {
    // The arrays hang from a member that the trace does not use, so the cap is shown to hold for
    // values that are skipped as well.
    return R"({"result":{"resourceSpans":[]},"deep":)" + std::string(arrays, '[') + std::string(arrays, ']') + "}";
  };
  const auto decoded = decode_otlp(nested(126));
  ASSERT_TRUE(decoded);
  EXPECT_FALSE(*decoded);
  EXPECT_EQ(failure(nested(127)), ObservabilityError::ProviderFailed);
  // Far deeper than any stack would hold when walked recursively.
  EXPECT_EQ(failure(nested(1'000'000)), ObservabilityError::ProviderFailed);
}

TEST(OtlpDecode, ValuesInARowMakeOneTrace) {
  // One complete value with one resource and one span, so that two of them can be set behind each
  // other in a single body.
  const auto value = [](const std::string& trace_id, const std::string& service, const std::string& span_id) {
    OtlpSpan span;
    span.trace_id = trace_id;
    span.span_id = span_id;
    return otlp_value(FakeJson::array({otlp_resource(service, {span})})).dump();
  };
  const std::string first = value(kTraceHex, "checkout", "00f067aa0ba902b7");
  // The same trace id in base64. The two values belong to one trace only if ids are brought to one
  // form before they are compared.
  const std::string second = value(kTraceBase64, "payments", "1111111111111111");
  // The empty separator sets one value's closing brace directly against the next one's opening
  // brace, which is allowed.
  for (const std::string& separator : {std::string(), std::string("\n"), std::string(" \r\n\t")}) {
    const Trace trace = trace_of(first + separator + second);
    EXPECT_EQ(trace.id, kTraceHex);
    ASSERT_EQ(trace.spans.size(), 2U);
    // Spans keep the order in which the values came, and each has the service of its own resource.
    EXPECT_EQ(trace.spans[0].id, "00f067aa0ba902b7");
    EXPECT_EQ(trace.spans[0].service, "checkout");
    EXPECT_EQ(trace.spans[1].id, "1111111111111111");
    EXPECT_EQ(trace.spans[1].service, "payments");
  }
  // The id differs from the first in its first digit only. An answer has to be about one trace, so
  // a second id refuses the whole of it.
  EXPECT_EQ(failure(first + value("5bf92f3577b34da6a3ce929d0e0e4736", "payments", "1111111111111111")),
            ObservabilityError::ProviderFailed);
}

TEST(OtlpDecode, IdsAreHexadecimalOrBase64) {
  struct Case {
    std::string trace_id;
    std::string span_id;
    std::optional<std::pair<std::string, std::string>> read;  // none: refused
  };
  // An id must give exactly 16 bytes for a trace and 8 for a span, and must not be zero in either
  // spelling. "00f067aa0ba9" has the 12 characters of an 8-byte base64 id, but without the closing
  // fill it would be 9 bytes. In "APBnqgupArc=" the last letter c stands for 011100, whose two
  // final bits are spare and zero; d is 011101, which leaves a bit set, so that spelling is
  // refused.
  const std::vector<Case> cases{
      {kTraceHex, "00f067aa0ba902b7", std::pair{kTraceHex, "00f067aa0ba902b7"}},
      {kTraceBase64, "APBnqgupArc=", std::pair{kTraceHex, "00f067aa0ba902b7"}},
      {"4BF92F3577B34DA6a3ce929d0e0e4736", "00F067AA0BA902B7", std::pair{kTraceHex, "00f067aa0ba902b7"}},
      {kTraceHex, "0000000000000000", std::nullopt},
      {kTraceHex, "00f067aa0ba9", std::nullopt},
      {kTraceHex, "AAAAAAAAAAA=", std::nullopt},
      {kTraceHex, "APBnqgupArc", std::nullopt},   // fill missing
      {kTraceHex, "APBnqgupArd=", std::nullopt},  // bits left over
      {kTraceHex, "00f067aa0ba902bg", std::nullopt},
      {"a3ce929d0e0e4736", "00f067aa0ba902b7", std::nullopt},  // a 64-bit trace id
      {std::string(32, '0'), "00f067aa0ba902b7", std::nullopt},
      {"AAAAAAAAAAAAAAAAAAAAAA==", "00f067aa0ba902b7", std::nullopt},
      {"", "00f067aa0ba902b7", std::nullopt},
  };
  for (const Case& each : cases) {
    OtlpSpan span;
    span.trace_id = each.trace_id;
    span.span_id = each.span_id;
    const std::string body = otlp_body("checkout", {span});
    // An empty option stands for a refusal, so this case ends here; there is no trace to compare.
    if (!each.read) {
      EXPECT_EQ(failure(body), ObservabilityError::ProviderFailed) << each.trace_id << " " << each.span_id;
      continue;
    }
    const Trace trace = trace_of(body);
    EXPECT_EQ(trace.id, each.read->first);
    ASSERT_EQ(trace.spans.size(), 1U);
    EXPECT_EQ(trace.spans[0].id, each.read->second);
  }
  FakeJson numeric = span_json();
  // A number is not taken for an id, however it might be written out as text.
  numeric["traceId"] = 7;
  EXPECT_EQ(failure(body_of({numeric})), ObservabilityError::ProviderFailed);
}

TEST(OtlpDecode, WhichParentsMakeARoot) {
  // An expected null means a root span. An empty string, an id of zeros in either spelling, and a
  // parent that is null or a number count as no parent; a real id comes out in hexadecimal,
  // whichever way it was spelled.
  const std::vector<std::pair<FakeJson, std::optional<std::string>>> parents{
      {FakeJson(""), std::nullopt},
      {FakeJson("0000000000000000"), std::nullopt},
      {FakeJson("AAAAAAAAAAA="), std::nullopt},
      {FakeJson(nullptr), std::nullopt},
      {FakeJson(12), std::nullopt},
      {FakeJson("1111111111111111"), std::string("1111111111111111")},
      {FakeJson("ERERERERERE="), std::string("1111111111111111")},
  };
  for (const auto& [parent, expected] : parents) {
    FakeJson span = span_json();
    span["parentSpanId"] = parent;
    EXPECT_EQ(trace_of(body_of({span})).spans.at(0).parent_span_id, expected) << parent.dump();
  }
  EXPECT_EQ(trace_of(body_of({span_json()})).spans.at(0).parent_span_id, std::nullopt) << "missing";
  // A parent that is a string but neither empty nor a proper id is an error, not a root: 17
  // digits, 4 digits, and base64 without its fill. Taking such a span for a root would hide a
  // broken answer.
  for (const std::string refused : {"00000000000000001", "1111", "ERERERERERE"}) {
    FakeJson span = span_json();
    span["parentSpanId"] = refused;
    EXPECT_EQ(failure(body_of({span})), ObservabilityError::ProviderFailed) << refused;
  }
}

TEST(OtlpDecode, TimesAreUnsignedNanoseconds) {
  // Takes both times as JSON values, so that a number and a string of digits can be tried in
  // either place.
  const auto timed = [](FakeJson start, FakeJson end) {
    FakeJson span = span_json();
    span["startTimeUnixNano"] = std::move(start);
    span["endTimeUnixNano"] = std::move(end);
    return body_of({span});
  };
  // Times come in nanoseconds and are kept in microseconds, rounded down. From 1999 to 3998 the
  // start is 1 and the duration 1999 ns, which is 1 as well. The difference has to be taken before
  // the division: 3 minus 1 would give 2. The largest unsigned 64-bit value is accepted and gives
  // 18446744073709551 microseconds.
  const std::vector<std::tuple<FakeJson, FakeJson, std::uint64_t, std::uint64_t>> accepted{
      {FakeJson(1999), FakeJson(3998), 1, 1},
      {FakeJson("1999"), FakeJson("3998"), 1, 1},
      {FakeJson("+0001999"), FakeJson(3998U), 1, 1},
      {FakeJson(5000), FakeJson("5000"), 5, 0},
      {FakeJson("0"), FakeJson("18446744073709551615"), 0, 18446744073709551ULL},
      {FakeJson(0), FakeJson(18446744073709551615ULL), 0, 18446744073709551ULL},
  };
  for (const auto& [start, end, started, duration] : accepted) {
    const Trace trace = trace_of(timed(start, end));
    ASSERT_EQ(trace.spans.size(), 1U);
    EXPECT_EQ(trace.spans[0].started_at_us, started) << start.dump();
    EXPECT_EQ(trace.spans[0].duration_us, duration) << end.dump();
  }
  // Only whole, unsigned numbers will do. A leading plus and leading zeros were accepted above,
  // but a space, an exponent or a fraction is not, and a JSON number written as a double is
  // refused even when its value is whole. The longest string is one more than 64 bits hold.
  const std::vector<FakeJson> refused{
      FakeJson("-1"),    FakeJson(-1),  FakeJson("1.5"), FakeJson(1.5),   FakeJson(1e3),
      FakeJson(""),      FakeJson("+"), FakeJson(" 1"),  FakeJson("1e3"), FakeJson("18446744073709551616"),
      FakeJson(nullptr), FakeJson(true)};
  for (const FakeJson& time : refused) {
    // Each bad time is tried in both places. The other time is chosen so that the order of start
    // and end cannot be the reason for the refusal.
    EXPECT_EQ(failure(timed(time, FakeJson(5000))), ObservabilityError::ProviderFailed) << time.dump();
    EXPECT_EQ(failure(timed(FakeJson(0), time)), ObservabilityError::ProviderFailed) << time.dump();
  }
  // Times that are equal were accepted above with a duration of 0; an end that is earlier by a
  // single nanosecond is refused, since the duration is unsigned.
  EXPECT_EQ(failure(timed(FakeJson(2000), FakeJson(1999))), ObservabilityError::ProviderFailed) << "end before start";
  // Out of the unsigned range as a number.
  EXPECT_EQ(
      failure(
          R"({"result":{"resourceSpans":[{"scopeSpans":[{"spans":[{"traceId":")" + std::string(kTraceHex) +
          R"(","spanId":"00f067aa0ba902b7","name":"x","startTimeUnixNano":18446744073709551616,"endTimeUnixNano":1}]}]}]}})"),
      ObservabilityError::ProviderFailed);
}

TEST(OtlpDecode, NameAndStatus) {
  FakeJson nameless = span_json();
  // The name is required and must be a string. An empty one is a string and is kept as it is.
  nameless.erase("name");
  EXPECT_EQ(failure(body_of({nameless})), ObservabilityError::ProviderFailed);
  FakeJson numbered = span_json();
  numbered["name"] = 3;
  EXPECT_EQ(failure(body_of({numbered})), ObservabilityError::ProviderFailed);
  FakeJson empty = span_json();
  empty["name"] = "";
  EXPECT_EQ(trace_of(body_of({empty})).spans.at(0).operation, "");

  // Unlike the name, the status never refuses a span. It is read from the exact names or from the
  // numbers 1 and 2; anything else, such as an unknown number, a fraction, another word or a
  // status that is no object, leaves it unset.
  const std::vector<std::pair<FakeJson, SpanStatus>> statuses{
      {FakeJson{{"code", "STATUS_CODE_ERROR"}}, SpanStatus::Error},
      {FakeJson{{"code", 2}}, SpanStatus::Error},
      {FakeJson{{"code", "STATUS_CODE_OK"}}, SpanStatus::Ok},
      {FakeJson{{"code", 1}}, SpanStatus::Ok},
      {FakeJson{{"code", 0}}, SpanStatus::Unset},
      {FakeJson{{"code", 3}}, SpanStatus::Unset},
      {FakeJson{{"code", 1.5}}, SpanStatus::Unset},
      {FakeJson{{"code", "error"}}, SpanStatus::Unset},
      {FakeJson{{"message", "x"}}, SpanStatus::Unset},
      {FakeJson(2), SpanStatus::Unset},
  };
  for (const auto& [status, expected] : statuses) {
    FakeJson span = span_json();
    span["status"] = status;
    EXPECT_EQ(trace_of(body_of({span})).spans.at(0).status, expected) << status.dump();
  }
}

TEST(OtlpDecode, TheServiceComesFromTheResource) {
  // Returns the span by value, because the trace it is taken from is gone once the expression
  // ends.
  const auto service_of = [](FakeJson resource_attributes, FakeJson span_attributes) {
    FakeJson span = span_json();
    span["attributes"] = std::move(span_attributes);
    return trace_of(body_of({span}, std::move(resource_attributes))).spans.at(0);
  };
  // Both lists name "service.name". The span's service is taken from the resource alone, while in
  // the merged attributes the span's own value wins. So the service is "checkout" and the
  // attribute of the same name is "other".
  const Span named = service_of(
      FakeJson::array({otlp_string_attribute("service.name", "checkout"), otlp_string_attribute("host", "a")}),
      FakeJson::array({otlp_string_attribute("service.name", "other"), otlp_string_attribute("http.method", "GET")}));
  EXPECT_EQ(named.service, "checkout");
  const std::map<std::string, AttributeValue> merged{{"host", AttributeScalar(std::string("a"))},
                                                     {"http.method", AttributeScalar(std::string("GET"))},
                                                     {"service.name", AttributeScalar(std::string("other"))}};
  EXPECT_EQ(named.attributes, merged);

  // Three ways to have no service name: no attributes, a name that is not a string, and attributes
  // that are no array. Each falls back to the same placeholder and none is an error.
  EXPECT_EQ(service_of(FakeJson::array(), FakeJson::array()).service, kUnknownService);
  EXPECT_EQ(
      service_of(FakeJson::array({attribute("service.name", FakeJson{{"intValue", 3}})}), FakeJson::array()).service,
      kUnknownService);
  EXPECT_EQ(service_of(FakeJson::object(), FakeJson::array()).service, kUnknownService);
}

TEST(OtlpDecode, AttributeValues) {
  // A null result means that the attribute was left out of the span, which is not a failure of the
  // answer. An actual failure is reported here, since no case in the table below should cause one.
  const auto one = [](FakeJson value) -> std::optional<AttributeValue> {
    auto read = span_attributes(FakeJson::array({attribute("a", std::move(value))}));
    EXPECT_TRUE(read) << (read ? "" : std::string(code(read.error())));
    if (!read || read->empty()) return std::nullopt;
    return read->at("a");
  };
  const auto number = [](double value) { return AttributeValue(AttributeScalar(value)); };
  // Whole numbers may be written as numbers or as strings and must fit a signed 64-bit integer,
  // but they are kept as doubles, so 9223372036854775807 is held as the nearest double. A
  // "doubleValue" has to be a number. A member of the wrong type is passed over in favour of the
  // next: the string 5 gives way to the boolean. One unsuitable element leaves out its whole list,
  // so that no shortened list is shown.
  const std::vector<std::pair<FakeJson, std::optional<AttributeValue>>> cases{
      {FakeJson{{"stringValue", "x"}}, AttributeValue(AttributeScalar(std::string("x")))},
      {FakeJson{{"boolValue", false}}, AttributeValue(AttributeScalar(false))},
      {FakeJson{{"doubleValue", 1.5}}, number(1.5)},
      {FakeJson{{"doubleValue", 7}}, number(7)},
      {FakeJson{{"intValue", 42}}, number(42)},
      {FakeJson{{"intValue", "42"}}, number(42)},
      {FakeJson{{"intValue", "+42"}}, number(42)},
      {FakeJson{{"intValue", "-9223372036854775808"}}, number(-9223372036854775808.0)},
      {FakeJson{{"intValue", "9223372036854775807"}}, number(9223372036854775807.0)},
      {FakeJson{{"stringValue", 5}, {"boolValue", true}}, AttributeValue(AttributeScalar(true))},
      {FakeJson{{"arrayValue",
                 {{"values", FakeJson::array({FakeJson{{"stringValue", "x"}}, FakeJson{{"intValue", "2"}}})}}}},
       AttributeValue(std::vector<AttributeScalar>{std::string("x"), 2.0})},
      {FakeJson{{"arrayValue", {{"values", FakeJson::array()}}}}, AttributeValue(std::vector<AttributeScalar>{})},
      // Left out: values of no kind a span holds.
      {FakeJson{{"intValue", "9223372036854775808"}}, std::nullopt},
      {FakeJson{{"intValue", "-9223372036854775809"}}, std::nullopt},
      {FakeJson{{"intValue", 9223372036854775808ULL}}, std::nullopt},
      {FakeJson{{"intValue", 1.5}}, std::nullopt},
      {FakeJson{{"intValue", ""}}, std::nullopt},
      {FakeJson{{"intValue", "-"}}, std::nullopt},
      {FakeJson{{"doubleValue", "1.5"}}, std::nullopt},
      {FakeJson{{"bytesValue", "AAEC"}}, std::nullopt},
      {FakeJson{{"kvlistValue", {{"values", FakeJson::array()}}}}, std::nullopt},
      {FakeJson{{"arrayValue",
                 {{"values",
                   FakeJson::array({FakeJson{{"stringValue", "x"}}, FakeJson{{"kvlistValue", FakeJson::object()}}})}}}},
       std::nullopt},
      {FakeJson{{"arrayValue", {{"values", FakeJson::array({FakeJson{{"arrayValue", FakeJson::object()}}})}}}},
       std::nullopt},
      {FakeJson{{"arrayValue", {{"values", FakeJson::object()}}}}, std::nullopt},
      {FakeJson(nullptr), std::nullopt},
  };
  for (const auto& [value, expected] : cases) EXPECT_EQ(one(value), expected) << value.dump();

  // A missing value is left out too; a key that is no string is a broken answer.
  auto without_value = span_attributes(FakeJson::array({FakeJson{{"key", "a"}}}));
  // The call succeeds with an empty map: the attribute is dropped and the span stays.
  ASSERT_TRUE(without_value);
  EXPECT_TRUE(without_value->empty());
  EXPECT_EQ(
      span_attributes(FakeJson::array({attribute("a", FakeJson{{"boolValue", true}}), FakeJson{{"key", 1}}})).error(),
      ObservabilityError::ProviderFailed);
  // An element that is no object refuses the answer, in contrast to an attribute whose value alone
  // is unusable.
  EXPECT_EQ(span_attributes(FakeJson::array({7})).error(), ObservabilityError::ProviderFailed);
  // A list that is not an array holds no attributes.
  EXPECT_TRUE(span_attributes(FakeJson::object()).value().empty());
}

TEST(OtlpDecode, AttributeLimits) {
  // Makes a string of exactly the given length, so that a case can stand on the limit or one byte
  // past it.
  const auto string_value = [](std::size_t bytes) { return FakeJson{{"stringValue", std::string(bytes, 's')}}; };
  const auto list_value = [](std::size_t count) {
    FakeJson values = FakeJson::array();
    for (std::size_t i = 0; i < count; ++i) values.push_back(FakeJson{{"boolValue", true}});
    return FakeJson{{"arrayValue", {{"values", values}}}};
  };
  // Makes the keys k0, k1 and so on, each with the value 1. When asked to, it adds k0 once more at
  // the end with the value 2, so a list of count keys then has count + 1 entries.
  const auto keys = [](std::size_t count, bool repeat_last) {
    FakeJson list = FakeJson::array();
    for (std::size_t i = 0; i < count; ++i)
      list.push_back(attribute("k" + std::to_string(i), FakeJson{{"intValue", 1}}));
    if (repeat_last) list.push_back(attribute("k0", FakeJson{{"intValue", 2}}));
    return list;
  };
  struct Case {
    std::string label;
    FakeJson attributes;
    bool accepted;
  };
  // The cases come at each limit and one past it. The limit on keys counts the entries as they are
  // written, before repeats are merged: 256 keys and a repeated one are 257 entries and too many,
  // while 255 and a repeated one are 256 and fit. The limit on strings also holds inside a list.
  const std::vector<Case> cases{
      {"key of 128 bytes", FakeJson::array({attribute(std::string(128, 'k'), string_value(1))}), true},
      {"key of 129 bytes", FakeJson::array({attribute(std::string(129, 'k'), string_value(1))}), false},
      {"string of 4096 bytes", FakeJson::array({attribute("a", string_value(4096))}), true},
      {"string of 4097 bytes", FakeJson::array({attribute("a", string_value(4097))}), false},
      {"string of 4097 bytes in a list",
       FakeJson::array({attribute("a", FakeJson{{"arrayValue", {{"values", FakeJson::array({string_value(4097)})}}}})}),
       false},
      {"list of 128 values", FakeJson::array({attribute("a", list_value(128))}), true},
      {"list of 129 values", FakeJson::array({attribute("a", list_value(129))}), false},
      {"256 keys", keys(256, false), true},
      {"257 keys", keys(257, false), false},
      {"256 keys and a repeated one", keys(256, true), false},
      {"255 keys and a repeated one", keys(255, true), true},
  };
  for (const Case& each : cases) {
    const auto read = span_attributes(each.attributes);
    if (each.accepted) {
      EXPECT_TRUE(read) << each.label;
    } else {
      ASSERT_FALSE(read) << each.label;
      // The code must be the one for a limit and not the one for a broken answer, as the answer
      // itself is well formed.
      EXPECT_EQ(read.error(), ObservabilityError::LimitExceeded) << each.label;
    }
  }
  // A repeated key keeps one entry, with the later value.
  const auto repeated = span_attributes(keys(2, true));
  ASSERT_TRUE(repeated);
  // The list was k0, k1, k0, so two entries remain.
  EXPECT_EQ(repeated->size(), 2U);
  EXPECT_EQ(repeated->at("k0"), AttributeValue(AttributeScalar(2.0)));
  // The resource's list has the same limits.
  EXPECT_EQ(failure(body_of({span_json()}, FakeJson::array({attribute(std::string(129, 'k'), string_value(1))}))),
            ObservabilityError::LimitExceeded);
}

TEST(OtlpDecode, AtMost50000Spans) {
  // Built as text: a DOM of 50,001 spans takes longer to build than to read.
  const auto spans = [](std::size_t count, const std::string& last) {
    // Each span in the loop is followed by a comma, so the caller must give a last one or the
    // array would not be valid JSON. The body then has count + 1 spans.
    std::string body = R"({"result":{"resourceSpans":[{"scopeSpans":[{"spans":[)";
    for (std::size_t i = 0; i < count; ++i) {
      body += R"({"traceId":")" + std::string(kTraceHex) + R"(","spanId":")" + observability::test::span_hex(i) +
              R"(","name":"","startTimeUnixNano":1,"endTimeUnixNano":1},)";
    }
    return body + last + "]}]}]}}";
  };
  // An id outside the run that the loop counts up, so that it does not repeat one of the others.
  const std::string valid_last =
      R"({"traceId":")" + std::string(kTraceHex) +
      R"(","spanId":"ffffffffffffffff","name":"","startTimeUnixNano":1,"endTimeUnixNano":1})";
  // 49,999 spans from the loop and the valid last one make 50,000, which is still accepted.
  const Trace full = trace_of(spans(49'999, valid_last));
  EXPECT_EQ(full.spans.size(), 50'000U);
  // The 50,001st span is refused by its count, whatever else it holds.
  EXPECT_EQ(failure(spans(50'000, R"({"traceId":")" + std::string(kTraceHex) + R"(","name":7})")),
            ObservabilityError::LimitExceeded);
  // The trace id is looked at even before the count, so a bad one makes the 51st thousand's first
  // span a broken answer. Above, the id was good and the count came before the wrong type of the
  // name.
  EXPECT_EQ(failure(spans(50'000, R"({"traceId":"nope"})")), ObservabilityError::ProviderFailed);
}

TEST(OtlpDecode, ASmallAnswerCannotGrowIntoAHugeTrace) {
  // Every span gets its resource's attributes: 256 of 4 KiB each (1 MiB of answer) copied into
  // 40 spans would be 40 MiB of trace, more than a lookup takes.
  FakeJson resource_attributes = FakeJson::array();
  // 256 keys and 4096 bytes are both exactly at their own limits, so neither of these can be what
  // refuses the answer; only the size of the whole trace can.
  for (int i = 0; i < 256; ++i) {
    resource_attributes.push_back(otlp_string_attribute("key" + std::to_string(i), std::string(4096, 'v')));
  }
  const auto body = [&](std::size_t count) {
    std::vector<FakeJson> spans;
    // Each span has an id of its own; apart from that they are alike.
    for (std::size_t i = 0; i < count; ++i) spans.push_back(span_json(observability::test::span_hex(i)));
    return body_of(spans, resource_attributes);
  };
  EXPECT_EQ(failure(body(40)), ObservabilityError::LimitExceeded);
  // 15 such spans stay under 16 MiB of JSON and are read whole.
  const Trace held = trace_of(body(15));
  ASSERT_EQ(held.spans.size(), 15U);
  const auto json = trace_json(held);
  ASSERT_TRUE(json);
  EXPECT_LT(json->size(), kMaxTraceJsonBytes);
  // 15 spans with 1 MiB of attributes each come to a little over 15 MiB. The lower bound of 12 MiB
  // shows that the attributes were really copied into the spans and not dropped to keep the trace
  // small.
  EXPECT_GT(json->size(), kMaxTraceJsonBytes * 3 / 4);
}

TEST(OtlpDecode, MembersCountInTheOrderOfTheChecksWhateverOrderTheyAreWrittenIn) {
  const std::string trace = kTraceHex;
  const std::string long_key(129, 'k');
  // A span's members in the usual order, and written backwards.
  const std::string forward = R"({"traceId":")" + trace +
                              R"(","spanId":"00f067aa0ba902b7","name":"op","startTimeUnixNano":"1000",)"
                              R"("endTimeUnixNano":"3000","attributes":[],"status":{"code":1}})";
  // The same members in reverse, with the trace id last, so the decoder has to hold on to the
  // others until it knows it.
  const std::string backward = R"({"status":{"code":1},"attributes":[],"endTimeUnixNano":"3000",)"
                               R"("startTimeUnixNano":"1000","name":"op","spanId":"00f067aa0ba902b7","traceId":")" +
                               trace + R"("})";
  // The small builders below work on text, because a JSON object could neither repeat a member nor
  // keep the order in which the members are written.
  const auto value = [](const std::string& resource) { return R"({"result":{"resourceSpans":[)" + resource + "]}}"; };
  const auto scope = [](const std::string& spans) { return R"("scopeSpans":[{"spans":[)" + spans + "]}]"; };
  const auto named = [](const std::string& service) {
    return R"("resource":{"attributes":[{"key":"service.name","value":{"stringValue":")" + service + R"("}}]})";
  };
  // A key of 129 bytes, one past the limit. It serves for a span as well as for a resource.
  const std::string too_long_attribute = R"("attributes":[{"key":")" + long_key + R"(","value":{"stringValue":"v"}}])";
  // A span that is whole but for an attribute over its limit.
  const std::string span_over_limit =
      R"({"traceId":")" + trace +
      R"(","spanId":"00f067aa0ba902b7","name":"op","startTimeUnixNano":1,"endTimeUnixNano":1,)" + too_long_attribute +
      "}";
  struct Case {
    std::string label;
    std::string body;
    std::string outcome;  // "service/operation" of the one span, or the failure code
  };
  // Where a member is repeated, the first one counts, for good or ill. In the case with two
  // results, substr(10) cuts the opening brace and the member name from a whole value, so that the
  // valid result follows an empty one. The order of judgement decides which code is given: a limit
  // passed in a span gives way to an error member or a stray comma in the same value, but a broken
  // value after it is never reached, so the limit stands.
  const std::vector<Case> cases{
      {"members in order", value("{" + named("checkout") + "," + scope(forward) + "}"), "checkout/op"},
      {"members backwards", value("{" + named("checkout") + "," + scope(backward) + "}"), "checkout/op"},
      {"the resource after its spans", value("{" + scope(backward) + "," + named("checkout") + "}"), "checkout/op"},
      {"the first of a repeated member counts",
       value(
           "{" + named("checkout") + "," + named("other") + "," +
           scope(
               R"({"name":"op","traceId":")" + trace +
               R"(","traceId":"nope","spanId":"00f067aa0ba902b7","startTimeUnixNano":1,"endTimeUnixNano":1,"name":7})") +
           "}"),
       "checkout/op"},
      {"a repeated member does not mend the first",
       value("{" +
             scope(R"({"traceId":"nope","traceId":")" + trace +
                   R"(","spanId":"00f067aa0ba902b7","name":"op","startTimeUnixNano":1,"endTimeUnixNano":1})") +
             "}"),
       "provider_failed"},
      {"a result without spans before a valid one",
       R"({"result":{},"result":)" + value("{" + scope(forward) + "}").substr(10), "provider_failed"},
      // Attributes are judged before the span id, however the span writes them.
      {"an attribute over its limit before a bad span id",
       value("{" +
             scope(R"({"spanId":"bad","traceId":")" + trace + R"(","startTimeUnixNano":1,"endTimeUnixNano":1,)" +
                   too_long_attribute + "}") +
             "}"),
       "limit_exceeded"},
      // The resource's attributes are judged before its spans, also when they come after them.
      {"resource attributes over a limit after a broken span",
       value(R"({"scopeSpans":[{"spans":[{"traceId":"nope"}]}],"resource":{)" + too_long_attribute + "}}"),
       "limit_exceeded"},
      {"a broken span after fine resource attributes",
       value(R"({"scopeSpans":[{"spans":[{"traceId":"nope"}]}],)" + named("checkout") + "}"), "provider_failed"},
      // Within a value, an "error" member or a syntax error anywhere outweighs a span's failure;
      // a later value is never read once one has failed.
      {"a span over a limit, then an error member",
       R"({"result":{"resourceSpans":[{)" + scope(span_over_limit) + R"(}]},"error":{"message":"late"}})",
       "provider_failed"},
      {"a span over a limit, then a syntax error", value("{" + scope(span_over_limit) + "},") + "}", "provider_failed"},
      {"a span over a limit, then a broken value", value("{" + scope(span_over_limit) + "}") + " [", "limit_exceeded"},
  };
  for (const Case& each : cases) {
    const auto decoded = decode_otlp(each.body);
    // Both outcomes become one string to compare with the table: service and operation of the only
    // span, or the code. A different number of spans gets a text that matches no case.
    std::string outcome;
    if (!decoded) {
      outcome = std::string(code(decoded.error()));
    } else if (!*decoded || (*decoded)->spans.size() != 1) {
      outcome = "not one span";
    } else {
      outcome = (*decoded)->spans[0].service + "/" + (*decoded)->spans[0].operation;
    }
    EXPECT_EQ(outcome, each.outcome) << each.label << ": " << each.body.substr(0, 300);
  }
}

TEST(OtlpDecode, EveryFailureSaysWhy) {
  struct Case {
    std::string body;
    std::string sentence;
  };
  // An answer that is no trace at all gets a fixed sentence, whether it is a web page or JSON of
  // another shape. A provider's own message is quoted on one line, with the line break turned into
  // a space, and cut after 64 characters: the words "line one line two " take 18, which leaves 46
  // of the 100 letters before the ellipsis. Without a message the sentence is a general one.
  const std::vector<Case> cases{
      {"<html><body>Bad gateway</body></html>", std::string(kNotATrace)},
      {R"({"data":[{"traceID":"4bf92f3577b34da6a3ce929d0e0e4736","spans":[]}]})", std::string(kNotATrace)},
      {R"({"error":{"httpCode":404,"message":"trace not found"}})",
       "The trace provider answered with an error: “trace not found”."},
      {R"({"error":{"message":"line one\nline two )" + std::string(100, 'x') + R"("}})",
       "The trace provider answered with an error: “line one line two " + std::string(46, 'x') + "…”."},
      {R"({"error":{"httpCode":500}})", "The trace provider answered with an error instead of a trace."},
  };
  for (const Case& each : cases) {
    const auto decoded = decode_otlp(each.body);
    ASSERT_FALSE(decoded) << each.body;
    EXPECT_EQ(decoded.error().code, ObservabilityError::ProviderFailed);
    // The sentence is compared as well as the code, since the code is the same for each of these
    // bodies.
    EXPECT_EQ(decoded.error().sentence, each.sentence) << each.body;
  }
  // A size limit is said by its code alone.
  FakeJson span = span_json();
  // A key one byte past its limit, in an answer that is otherwise whole.
  span["attributes"] = FakeJson::array({attribute(std::string(129, 'k'), FakeJson{{"boolValue", true}})});
  const auto limited = decode_otlp(body_of({span}));
  ASSERT_FALSE(limited);
  EXPECT_EQ(limited.error().code, ObservabilityError::LimitExceeded);
  EXPECT_EQ(limited.error().sentence, "");
}

TEST(OtlpDecode, ATraceOfExactly16MiBIsReadAndOneByteMoreIsNot) {
  // The size asked for is that of the trace once it is read and written out as JSON, not that of
  // the answer. The check below measures it, so the test stands exactly on the limit.
  const std::string exact = answer_of_trace_size(kTraceHex, kMaxTraceJsonBytes);
  const Trace trace = trace_of(exact);
  EXPECT_EQ(trace_json(trace).value().size(), kMaxTraceJsonBytes);
  // One byte more than the limit is refused as too large, not as broken.
  EXPECT_EQ(failure(answer_of_trace_size(kTraceHex, kMaxTraceJsonBytes + 1)), ObservabilityError::LimitExceeded);
}

TEST(OtlpDecode, AStopFlagEndsTheReadingOnTheWay) {
  // Looked at as the reading goes, every few thousand events: an answer of 2,000 spans has
  // some 60,000 of them.
  std::atomic<bool> stop{true};
  // Long enough that the flag is looked at before the end is reached; a very short answer might be
  // read whole between two looks.
  const std::string body = otlp_body("checkout", otlp_chain(kTraceHex, 2'000));
  // The flag is set before the reading starts, so the outcome does not depend on the timing of a
  // second thread. It ends as cancelled, and no part of a trace is handed out.
  const auto stopped = decode_otlp(body, &stop);
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().code, ObservabilityError::Cancelled);
  // The same body and the same flag, now cleared, are read in full, so the flag alone made the
  // difference.
  stop = false;
  const auto read = decode_otlp(body, &stop);
  ASSERT_TRUE(read && *read);
  EXPECT_EQ((*read)->spans.size(), 2'000U);
}

TEST(OtlpDecode, AResourceWithoutSpansOrScopesAddsNothing) {
  OtlpSpan span;
  span.trace_id = kTraceHex;
  span.span_id = "00f067aa0ba902b7";
  // A resource that is a number and has no scopes, an element that is no object, and a scope that
  // is a number stand around one good resource. They are passed over without an error, and the
  // good one keeps its span and its service.
  FakeJson resources = FakeJson::array({FakeJson{{"resource", 7}}, FakeJson(3), otlp_resource("checkout", {span}),
                                        FakeJson{{"scopeSpans", FakeJson::array({FakeJson(1)})}}});
  const Trace trace = trace_of(otlp_value(resources).dump());
  ASSERT_EQ(trace.spans.size(), 1U);
  EXPECT_EQ(trace.spans[0].service, "checkout");
}

}  // namespace
}  // namespace yorl::observability::jaeger::test
