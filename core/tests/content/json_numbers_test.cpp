// Hostile JSON numbers on every route that reads JSON: formatting keeps the digits as
// written; the query routes answer the nearest double (integers of 64 bits keep their
// digits), compared here with references written as exact hexadecimal doubles.
#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <charconv>
#include <optional>

#include "content/format/format_document.h"
#include "content/format/json_fast.h"
#include "content/query/query.h"

namespace yorl::content {
namespace {

using format::format_document;

const query::JqRunner& runner() {
  static const query::JqRunner jq;
  return jq;
}

struct Case {
  std::string text;
  std::optional<double> nearest;  // none: beyond the largest double
  std::string written;            // a query result's text: the writer's form, which reads back exactly
};

std::vector<Case> cases() {
  const std::string out;
  return {
      {"1.2345678901234567890123e-330", 0.0, "0.0"},
      {"-1.2345678901234567890123e-330", -0.0, "-0.0"},
      {"9.99999999999999999999999e-325", 0.0, "0.0"},
      {"3.0000000000000000000001e-324", 0x1p-1074, "5e-324"},
      {"4.9406564584124654e-324", 0x1p-1074, "5e-324"},
      {"2.4703282292062328e-324", 0x1p-1074, "5e-324"},
      {"2.4703282292062327e-324", 0.0, "0.0"},
      {"0." + std::string(330, '0') + std::string(70, '7'), 0.0, "0.0"},
      {"0e100", 0.0, "0.0"},
      {"0E-100", 0.0, "0.0"},
      {"0e309", 0.0, "0.0"},
      {"-0e99999999999999999999", -0.0, "-0.0"},
      {"-0", 0.0, "0"},
      {"-0.0", -0.0, "-0.0"},
      {"1e-400", 0.0, "0.0"},
      {"1e-99999999999999999999", 0.0, "0.0"},
      {"0.1000000000000000055511151231257827021181583404541015625", 0x1.999999999999ap-4, "0.1"},
      // Exactly halfway between 1 and the next double (ties to even), then just above it.
      {"1.00000000000000011102230246251565404236316680908203125", 1.0, "1.0"},
      {"1.00000000000000011102230246251565404236316680908203125000000000000001", 0x1.0000000000001p+0,
       "1.0000000000000003"},
      {"0." + std::string(400, '3'), 0x1.5555555555555p-2, "0.3333333333333333"},
      {"0." + std::string(399, '0') + "1e400", 1.0, "1.0"},
      {"1.7976931348623158e308", DBL_MAX, "1.7976931348623157e308"},
      {"123456789012345678901234567890", 0x1.8ee90ff6c373ep+96, "1.2345678901234568e29"},
      {"18446744073709551616", 0x1p+64, "18446744073709553000.0"},
      {"18446744073709551615", 0x1p+64, "18446744073709551615"},
      {"-9223372036854775808", -0x1p+63, "-9223372036854775808"},
      {"9007199254740993", 0x1p+53, "9007199254740993"},
      {"1.5e3", 1500.0, "1500.0"},
      {"1E+2", 100.0, "100.0"},
      {"1" + std::string(399, '0'), std::nullopt, out},
      {"-" + std::string(400, '9'), std::nullopt, out},
      {"1e400", std::nullopt, out},
      {"-1e400", std::nullopt, out},
      {"1.8e308", std::nullopt, out},
  };
}

template <typename T>
std::string failure(const std::expected<T, std::string>& result) {
  return result ? "(an answer)" : result.error();
}

double parsed(const std::string& text) {
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  EXPECT_TRUE(error == std::errc() && end == text.data() + text.size()) << text;
  return value;
}

std::expected<std::string, std::string> run_format(std::string_view body, std::string_view syntax) {
  MemoryBody source(body);
  return format_document(source, syntax, 2);
}

// The table itself: every written form reads back as its exact reference, sign of zero too.
TEST(JsonNumbersTest, TheReferencesAreExact) {
  for (const auto& c : cases()) {
    if (!c.nearest) continue;
    EXPECT_EQ(std::bit_cast<std::uint64_t>(parsed(c.written)), std::bit_cast<std::uint64_t>(*c.nearest)) << c.written;
  }
}

TEST(JsonNumbersTest, FormattingKeepsTheDigitsAsWritten) {
  for (const auto& c : cases()) {
    const std::string body = "{\"n\": " + c.text + ", \"a\": [" + c.text + "]}";
    const std::string pretty = "{\n  \"n\": " + c.text + ",\n  \"a\": [\n    " + c.text + "\n  ]\n}";
    auto formatted = run_format(body, "json");
    ASSERT_TRUE(formatted) << c.text << ": " << formatted.error();
    EXPECT_EQ(*formatted, pretty);
    // The careful reader, which runs when the fast pass bails, writes the same.
    MemoryBody source(body);
    format::LimitedWriter careful(0);
    ASSERT_TRUE(format::rewrite_json(source, careful, 2)) << c.text;
    EXPECT_EQ(careful.bytes(), pretty);
    auto lines = run_format("{\"n\":" + c.text + "}\n\n[" + c.text + "]\n", "ndjson");
    ASSERT_TRUE(lines) << c.text << ": " << lines.error();
    EXPECT_EQ(*lines, "{\"n\":" + c.text + "}\n[" + c.text + "]");
  }
}

TEST(JsonNumbersTest, QueriesAnswerTheNearestDouble) {
  const query::QueryContext context{runner()};
  for (const auto& c : cases()) {
    const std::string body = "{\"n\": " + c.text + ", \"m\": 1}";
    MemoryBody source(body);
    const std::string line = "{\"n\": " + c.text + "}\n";
    MemoryBody lines(line);
    auto tree = query::query_document(source, "jsonpath", "$.n", context);
    auto stream = query::query_large_document(source, "jsonpath", "$.n", false, context);
    auto jq_stream = query::query_large_document(source, "jq", ".n", false, context);
    auto ndjson = query::query_large_document(lines, "jsonpath", "$.n", true, context);
    auto jq = query::query_document(source, "jq", ".n", context);
    if (!c.nearest) {
      const std::string refused = "Invalid JSON response: number out of range at line 1 column 7";
      EXPECT_EQ(failure(tree), refused) << c.text;
      EXPECT_EQ(failure(stream), refused) << c.text;
      EXPECT_EQ(failure(jq_stream), refused) << c.text;
      EXPECT_EQ(failure(ndjson), "NDJSON line 1: " + refused) << c.text;
      EXPECT_EQ(failure(jq), refused) << c.text;
      // The streaming route needs only the values it selects.
      EXPECT_EQ(
          query::query_large_document(source, "jsonpath", "$.m", false, context).value_or(query::QueryValue{}).json,
          "1");
      continue;
    }
    for (const auto* result : {&tree, &stream, &jq_stream, &ndjson}) {
      ASSERT_TRUE(*result) << c.text << ": " << result->error();
      EXPECT_EQ((*result)->json, c.written) << c.text;
      EXPECT_EQ(std::bit_cast<std::uint64_t>(parsed((*result)->json)), std::bit_cast<std::uint64_t>(*c.nearest))
          << c.text;
    }
    // jq holds every number as a double and writes it its own way: the value is the reference.
    ASSERT_TRUE(jq) << c.text << ": " << jq.error();
    EXPECT_EQ(parsed(jq->json), *c.nearest) << c.text << " -> " << jq->json;
    auto pretty = query::pretty_json(*tree);
    ASSERT_TRUE(pretty) << c.text;
    EXPECT_EQ(*pretty, c.written);
  }
}

// Inside values a query captures whole, numbers take the same value form.
TEST(JsonNumbersTest, CapturedContainersCarryValues) {
  const query::QueryContext context{runner()};
  const std::string body = R"({"a":{"x":[0e309,-0,1.2345678901234567890123e-330,1.5e3,18446744073709551616]}})";
  const std::string expected = R"({"x":[0.0,0,0.0,1500.0,18446744073709553000.0]})";
  MemoryBody source(body);
  EXPECT_EQ(query::query_document(source, "jsonpath", "$.a", context).value_or(query::QueryValue{}).json, expected);
  EXPECT_EQ(query::query_large_document(source, "jsonpath", "$.a", false, context).value_or(query::QueryValue{}).json,
            expected);
  // A number out of range anywhere in a tree is refused where it stands.
  MemoryBody deep(R"({"a":[1,{"b":2e999}]})");
  EXPECT_EQ(failure(query::query_document(deep, "jsonpath", "$.a", context)),
            "Invalid JSON response: number out of range at line 1 column 14");
  EXPECT_EQ(failure(query::query_large_document(deep, "jsonpath", "$.a", false, context)),
            "Invalid JSON response: number out of range at line 1 column 14");
}

// Malformed numbers keep their messages and positions.
TEST(JsonNumbersTest, MalformedNumbersAreRefusedWhereTheyFail) {
  const struct {
    const char* body;
    const char* message;
  } bad[] = {
      {"[-]", "Invalid JSON response: expected value at line 1 column 3"},
      {"[1.]", "Invalid JSON response: invalid number at line 1 column 4"},
      {"[1e]", "Invalid JSON response: invalid number at line 1 column 4"},
      {"[1e+]", "Invalid JSON response: invalid number at line 1 column 5"},
      {"[01]", "Invalid JSON response: expected `,` or `]` at line 1 column 3"},
      {"[.5]", "Invalid JSON response: expected value at line 1 column 2"},
      {"[+1]", "Invalid JSON response: expected value at line 1 column 2"},
      {"-", "Invalid JSON response: expected value at line 1 column 2"},
      {"1 2", "Invalid JSON response: trailing characters at line 1 column 3"},
  };
  for (const auto& c : bad) EXPECT_EQ(failure(run_format(c.body, "json")), c.message) << c.body;
  // A number that ends the body ends well.
  EXPECT_EQ(run_format("0e309", "json").value_or(""), "0e309");
  EXPECT_EQ(run_format("-0", "json").value_or(""), "-0");
}

}  // namespace
}  // namespace yorl::content
