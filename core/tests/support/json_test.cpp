#include "yorl/base/json_decode.h"
#include "yorl/base/json_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using yorl::base::Json;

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
  for (const auto& [value, text] : cases) EXPECT_EQ(yorl::base::format_json_number(value), text) << text;
  EXPECT_EQ(yorl::base::format_json_number(std::nan("")), "null");
  EXPECT_EQ(yorl::base::format_json_number(std::numeric_limits<double>::infinity()), "null");
}

TEST(JsonWriter, WritesCompactOrderedJson) {
  Json value = Json::object();
  value["z"] = 1;
  value["a"] = Json::array({true, nullptr, 18446744073709551615ULL, -9223372036854775807LL - 1, 2.0});
  value["text"] = "quote \" backslash \\ newline \n tab \t bell \x07 é /";
  EXPECT_EQ(*yorl::base::write_json(value),
            "{\"z\":1,\"a\":[true,null,18446744073709551615,-9223372036854775808,2.0],"
            "\"text\":\"quote \\\" backslash \\\\ newline \\n tab \\t bell \\u0007 é /\"}");
}

TEST(JsonWriter, RefusesTextThatIsNotUtf8) {
  for (const char* bad : {"\xff", "\xc3", "\xc0\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80"}) {
    EXPECT_FALSE(yorl::base::write_json(Json(std::string(bad)))) << bad;
  }
  EXPECT_TRUE(yorl::base::write_json(Json(std::string("\xf0\x9f\x98\x80"))));
}

TEST(JsonParse, RefusesDuplicateKeysAndDeepNesting) {
  EXPECT_EQ(yorl::base::parse_json(R"({"a":1,"a":2})").error(), "duplicate field `a`");
  EXPECT_EQ(yorl::base::parse_json(R"({"o":{"b":1,"b":1}})").error(), "duplicate field `b`");
  EXPECT_TRUE(yorl::base::parse_json(R"([{"a":1},{"a":2}])"));
  EXPECT_EQ(yorl::base::parse_json(std::string(200, '[') + std::string(200, ']')).error(), "recursion limit exceeded");
  EXPECT_TRUE(yorl::base::parse_json(std::string(100, '[') + std::string(100, ']')));
  EXPECT_EQ(yorl::base::parse_json("{").error(), "invalid JSON text");
  // JSON text, but a number no double holds.
  EXPECT_EQ(yorl::base::parse_json(R"({"a":[1e999]})").error(), "number out of range: `1e999`");
  EXPECT_EQ(yorl::base::parse_json("-1e400").error(), "number out of range: `-1e400`");
}

// `depth` levels of {"a":[{"a":[...]}]} around 1, built without recursion.
Json nested(std::size_t depth) {
  Json root = Json::object();
  Json* current = &root;
  for (std::size_t level = 1; level < depth; ++level) {
    if (current->is_object()) {
      (*current)["a"] = Json::array();
      current = &(*current)["a"];
    } else {
      current->push_back(Json::object());
      current = &current->back();
    }
  }
  *current = current->is_object() ? Json{{"a", 1}} : Json::array({1});
  return root;
}

std::string nested_text(std::size_t depth) {
  std::string open, close;
  for (std::size_t level = 0; level < depth; ++level) {
    open += level % 2 == 0 ? "{\"a\":" : "[";
    close += level % 2 == 0 ? "}" : "]";
  }
  return open + "1" + std::string(close.rbegin(), close.rend());
}

TEST(JsonWriter, WritesAnyNestingWithoutRecursion) {
  // 300,000 levels overflow a thread's 8 MiB stack in a recursive writer.
  for (const std::size_t depth : {std::size_t{1}, std::size_t{2}, std::size_t{7}, std::size_t{300'000}}) {
    const Json value = nested(depth);
    auto written = yorl::base::write_json(value);
    ASSERT_TRUE(written) << depth;
    EXPECT_TRUE(*written == nested_text(depth)) << depth << ": " << written->substr(0, 80);
  }
  EXPECT_EQ(yorl::base::write_json(Json::parse(R"({"a":[],"b":{},"c":[1,{"d":[null,true]}],"e":"x"})")).value(),
            R"({"a":[],"b":{},"c":[1,{"d":[null,true]}],"e":"x"})");
  // Text that is not UTF-8 is refused also deep inside, and in keys.
  Json bad = nested(1000);
  bad["b"] = Json::array({Json{{"\xff", 1}}});
  EXPECT_FALSE(yorl::base::write_json(bad));
}

TEST(JsonNesting, IsMeasuredWithoutRecursion) {
  const struct Case {
    Json value;
    std::size_t limit;
    bool deeper;
  } cases[] = {
      {Json(1), 0, false},
      {Json::array(), 0, true},
      {Json::array(), 1, false},
      {nested(3), 2, true},
      {nested(3), 3, false},
      {nested(512), 511, true},
      {nested(512), 512, false},
      {nested(1'000'000), 512, true},
      {Json::parse(R"([1,[2],{"a":[[3]]}])"), 3, true},
      {Json::parse(R"([1,[2],{"a":[[3]]}])"), 4, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(yorl::base::nested_deeper_than(c.value, c.limit), c.deeper)
        << yorl::base::write_json(c.value).value().substr(0, 60) << " / " << c.limit;
  }
}

TEST(JsonParse, SentencesQuoteAShortPrefixOfTheInput) {
  const std::string huge(50 * 1024 * 1024, 'k');
  const std::string long_key(1024 * 1024, 'k');
  const auto duplicate = yorl::base::parse_json("{\"" + long_key + "\":1,\"" + long_key + "\":2}");
  ASSERT_FALSE(duplicate);
  EXPECT_EQ(duplicate.error(), "duplicate field `" + std::string(64, 'k') + "\u2026`");
  EXPECT_EQ(yorl::base::describe_json(Json(huge)), "string \"" + std::string(64, 'k') + "\u2026\"");
  EXPECT_EQ(yorl::base::describe_json(Json("short")), "string \"short\"");
  // Cut before a character, never inside one: 63 bytes of "a" then "é" (two bytes).
  EXPECT_EQ(yorl::base::quoted_prefix(std::string(63, 'a') + "\xc3\xa9" + "tail"), std::string(63, 'a') + "\u2026");
  EXPECT_EQ(yorl::base::quoted_prefix(std::string(64, 'a')), std::string(64, 'a'));
}

struct Pair {
  std::string name;
  std::optional<std::uint16_t> port;
};

}  // namespace

template <>
struct yorl::base::JsonDecode<Pair> {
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

using yorl::base::JsonDecode;
using yorl::base::Strictness;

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
  EXPECT_EQ(yorl::base::decode_json<std::int8_t>(Json(-129)).error(), "invalid value: integer `-129`, expected i8");
  EXPECT_EQ(*yorl::base::decode_json<std::int8_t>(Json(-128)), -128);
  EXPECT_EQ(*yorl::base::decode_json<std::uint64_t>(Json(18446744073709551615ULL)), 18446744073709551615ULL);
  EXPECT_EQ(yorl::base::decode_json<std::int64_t>(Json(18446744073709551615ULL)).error(),
            "invalid value: integer `18446744073709551615`, expected i64");
  EXPECT_EQ(yorl::base::decode_json<std::uint32_t>(Json(2.0)).error(),
            "invalid type: floating point `2.0`, expected u32");
}

}  // namespace
