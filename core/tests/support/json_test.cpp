#include "support/json_decode.h"
#include "support/json_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using yorl::support::Json;

TEST(JsonWriter, WritesNumbersInTheSharedLayout) {
  const std::vector<std::pair<double, std::string>> cases = {{1.0, "1.0"},
                                                             {0.25, "0.25"},
                                                             {-2.5, "-2.5"},
                                                             {1e15, "1000000000000000.0"},
                                                             {1e16, "1e16"},
                                                             {1.5e16, "1.5e16"},
                                                             {123456.789, "123456.789"},
                                                             {0.0001, "0.0001"},
                                                             {0.00001, "0.00001"},
                                                             {1e-6, "1e-6"},
                                                             {1.5e-7, "1.5e-7"},
                                                             {0.1 + 0.2, "0.30000000000000004"},
                                                             {0.0, "0.0"},
                                                             {-0.0, "-0.0"},
                                                             {1.7976931348623157e308, "1.7976931348623157e308"},
                                                             {5e-324, "5e-324"}};
  for (const auto& [value, text] : cases) EXPECT_EQ(yorl::support::format_json_number(value), text) << text;
  EXPECT_EQ(yorl::support::format_json_number(std::nan("")), "null");
  EXPECT_EQ(yorl::support::format_json_number(std::numeric_limits<double>::infinity()), "null");
}

TEST(JsonWriter, WritesCompactOrderedJson) {
  Json value = Json::object();
  value["z"] = 1;
  value["a"] = Json::array({true, nullptr, 18446744073709551615ULL, -9223372036854775807LL - 1, 2.0});
  value["text"] = "quote \" backslash \\ newline \n tab \t bell \x07 é /";
  EXPECT_EQ(*yorl::support::write_json(value),
            "{\"z\":1,\"a\":[true,null,18446744073709551615,-9223372036854775808,2.0],"
            "\"text\":\"quote \\\" backslash \\\\ newline \\n tab \\t bell \\u0007 é /\"}");
}

TEST(JsonWriter, RefusesTextThatIsNotUtf8) {
  for (const char* bad : {"\xff", "\xc3", "\xc0\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80"}) {
    EXPECT_FALSE(yorl::support::write_json(Json(std::string(bad)))) << bad;
  }
  EXPECT_TRUE(yorl::support::write_json(Json(std::string("\xf0\x9f\x98\x80"))));
}

TEST(JsonParse, RefusesDuplicateKeysAndDeepNesting) {
  EXPECT_EQ(yorl::support::parse_json(R"({"a":1,"a":2})").error(), "duplicate field `a`");
  EXPECT_EQ(yorl::support::parse_json(R"({"o":{"b":1,"b":1}})").error(), "duplicate field `b`");
  EXPECT_TRUE(yorl::support::parse_json(R"([{"a":1},{"a":2}])"));
  EXPECT_EQ(yorl::support::parse_json(std::string(200, '[') + std::string(200, ']')).error(),
            "recursion limit exceeded");
  EXPECT_TRUE(yorl::support::parse_json(std::string(100, '[') + std::string(100, ']')));
  EXPECT_EQ(yorl::support::parse_json("{").error(), "invalid JSON text");
}

struct Pair {
  std::string name;
  std::optional<std::uint16_t> port;
};

}  // namespace

template <>
struct yorl::support::JsonDecode<Pair> {
  static constexpr std::string_view expected = "struct Pair";
  static std::expected<Pair, std::string> decode(const Json& value, Strictness strictness) {
    auto record = RecordReader::open(value, expected, {"name", "port"}, strictness);
    if (!record) return std::unexpected(record.error());
    Pair out;
    if (auto e = record->required("name", out.name); !e) return std::unexpected(e.error());
    if (auto e = record->optional("port", out.port); !e) return std::unexpected(e.error());
    return out;
  }
  static std::expected<Pair, std::string> decode(const Json& value) { return decode(value, Strictness::strict); }
};

namespace {

using yorl::support::JsonDecode;
using yorl::support::Strictness;

TEST(RecordDecoder, ReadsObjectsAndTheArrayForm) {
  auto object = JsonDecode<Pair>::decode(Json{{"name", "a"}, {"port", 80}});
  ASSERT_TRUE(object);
  EXPECT_EQ(object->port, 80);
  auto array = JsonDecode<Pair>::decode(Json::array({"b", 443}));
  ASSERT_TRUE(array);
  EXPECT_EQ(array->name, "b");
  EXPECT_EQ(array->port, 443);
  auto short_array = JsonDecode<Pair>::decode(Json::array({"c"}));
  ASSERT_TRUE(short_array);
  EXPECT_FALSE(short_array->port);
  EXPECT_EQ(JsonDecode<Pair>::decode(Json::array({"c", 1, 2})).error(),
            "invalid length 3, expected struct Pair with 2 elements");
  EXPECT_EQ(JsonDecode<Pair>::decode(Json::array()).error(), "missing field `name`");
}

TEST(RecordDecoder, StrictRefusesUnknownMembersLenientIgnoresThem) {
  const Json value{{"name", "a"}, {"extra", 1}};
  EXPECT_EQ(JsonDecode<Pair>::decode(value, Strictness::strict).error(),
            "unknown field `extra`, expected one of `name`, `port`");
  EXPECT_TRUE(JsonDecode<Pair>::decode(value, Strictness::lenient));
}

TEST(RecordDecoder, ChecksIntegerWidthsAndNulls) {
  EXPECT_EQ(JsonDecode<Pair>::decode(Json{{"name", "a"}, {"port", 65536}}).error(),
            "invalid value: integer `65536`, expected u16");
  EXPECT_EQ(JsonDecode<Pair>::decode(Json{{"name", "a"}, {"port", -1}}).error(),
            "invalid value: integer `-1`, expected u16");
  EXPECT_TRUE(JsonDecode<Pair>::decode(Json{{"name", "a"}, {"port", nullptr}}));
  EXPECT_EQ(JsonDecode<Pair>::decode(Json{{"name", nullptr}}).error(), "invalid type: null, expected a string");
  EXPECT_EQ(JsonDecode<Pair>::decode(Json("x")).error(), "invalid type: string \"x\", expected struct Pair");
  EXPECT_EQ(yorl::support::decode_json<std::int8_t>(Json(-129)).error(), "invalid value: integer `-129`, expected i8");
  EXPECT_EQ(*yorl::support::decode_json<std::int8_t>(Json(-128)), -128);
  EXPECT_EQ(*yorl::support::decode_json<std::uint64_t>(Json(18446744073709551615ULL)), 18446744073709551615ULL);
  EXPECT_EQ(yorl::support::decode_json<std::int64_t>(Json(18446744073709551615ULL)).error(),
            "invalid value: integer `18446744073709551615`, expected i64");
  EXPECT_EQ(yorl::support::decode_json<std::uint32_t>(Json(2.0)).error(),
            "invalid type: floating point `2.0`, expected u32");
}

}  // namespace
