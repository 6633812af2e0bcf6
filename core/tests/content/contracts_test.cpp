/*
 * Checks the JSON form of the content records in both directions. Incoming text is parsed by
 * `json`, and `decode_json` turns the tree into a record or an error sentence; records and answers
 * go back out through `to_json` and `text`, so they are compared as exact strings, key order
 * included. Decoding takes an object or an array of positions, while encoding is expected to give
 * an object. A change to a key, its order or a default shows up here as a changed string.
 */
#include <gtest/gtest.h>

#include "content/contracts.h"
#include "yorl/base/json_decode.h"

namespace yorl::content {
namespace {

using base::decode_json;
using base::parse_json;

Json json(std::string_view text) { return parse_json(text).value(); }
std::string text(const Json& value) { return base::write_json(value).value(); }

constexpr std::string_view kId = "content-0123456789abcdef0123456789abcdef";

TEST(ContentContracts, ReferenceFromObjectOrArrayAndBackInTheSameShape) {
  const std::string object = "{\"id\":\"" + std::string(kId) + "\",\"byteLength\":10,\"complete\":true}";
  auto from_object = decode_json<ResponseContentRef>(json(object));
  ASSERT_TRUE(from_object) << from_object.error();
  // Keys that are absent decode to empty optionals, and these are left out again on writing, which
  // is why the text below comes back identical.
  EXPECT_FALSE(from_object->media_type || from_object->charset || from_object->line_count ||
               from_object->max_line_bytes);
  EXPECT_EQ(text(to_json(*from_object)), object);

  // In an array the position names the field: id, byte length, media type, charset, line count,
  // longest line, complete. An optional field without a value still needs its null, or the later
  // ones would shift.
  auto from_array = decode_json<ResponseContentRef>(json("[\"" + std::string(kId) + "\",10,null,null,null,null,true]"));
  ASSERT_TRUE(from_array) << from_array.error();
  EXPECT_EQ(*from_array, *from_object);

  // An unknown key is skipped, and an explicit null for an optional field counts the same as
  // leaving the key out.
  auto extra = decode_json<ResponseContentRef>(
      json("{\"id\":\"" + std::string(kId) + "\",\"byteLength\":10,\"complete\":true,\"other\":1,\"lineCount\":null}"));
  ASSERT_TRUE(extra);
  EXPECT_EQ(*extra, *from_object);

  ResponseContentRef full{std::string(kId), 5, "text/plain", "utf-8", 2, 3, false};
  EXPECT_EQ(text(to_json(full)), "{\"id\":\"" + std::string(kId) +
                                     "\",\"byteLength\":5,\"mediaType\":\"text/plain\",\"charset\":\"utf-8\","
                                     "\"lineCount\":2,\"maxLineBytes\":3,\"complete\":false}");
}

TEST(ContentContracts, RefusesRecordsOfTheWrongShape) {
  struct Case {
    const char* name;
    // A plain function pointer lets one table hold decoders of four record types; the lambdas
    // below convert to it because they capture nothing.
    std::expected<void, std::string> (*decode)(const Json&);
    const char* input;
    const char* reason;
  };
  const auto ref = [](const Json& v) -> std::expected<void, std::string> {
    auto r = decode_json<ResponseContentRef>(v);
    if (!r) return std::unexpected(r.error());
    return {};
  };
  const auto range = [](const Json& v) -> std::expected<void, std::string> {
    auto r = decode_json<ByteRange>(v);
    if (!r) return std::unexpected(r.error());
    return {};
  };
  const auto search = [](const Json& v) -> std::expected<void, std::string> {
    auto r = decode_json<SearchQuery>(v);
    if (!r) return std::unexpected(r.error());
    return {};
  };
  const auto format = [](const Json& v) -> std::expected<void, std::string> {
    auto r = decode_json<FormatRequest>(v);
    if (!r) return std::unexpected(r.error());
    return {};
  };
  // Each input is well-formed JSON, so it passes `json` and fails only in the decoder. A required
  // field refuses null, though an optional one accepts it, and -1 is a bad value while 1.5 is a
  // bad type. The reason is only searched for within the error, so the rest of the sentence may
  // change.
  const Case cases[] = {
      {"six elements", ref, "[\"content-x\",10,null,null,null,null]", "invalid length 6"},
      {"eight elements", ref, "[\"content-x\",10,null,null,null,null,true,1]", "invalid length 8"},
      {"null byteLength", ref, "{\"id\":\"content-x\",\"byteLength\":null,\"complete\":true}", "invalid type"},
      {"missing complete", ref, "{\"id\":\"content-x\",\"byteLength\":1}", "missing field `complete`"},
      {"a string", ref, "\"content-x\"", "struct ResponseContentRef"},
      {"negative offset", range, "{\"offset\":-1,\"length\":1}", "invalid value"},
      {"fractional length", range, "{\"offset\":0,\"length\":1.5}", "invalid type"},
      {"one-element range", range, "[0]", "invalid length 1"},
      {"four-element query", search, "[\"a\",false,false,true]", "invalid length 4"},
      {"null flag", search, "{\"text\":\"a\",\"caseSensitive\":null}", "invalid type"},
      {"format without indent", format, "{\"syntax\":\"json\"}", "missing field `indent`"},
      {"null", format, "null", "struct FormatRequest"},
  };
  for (const auto& c : cases) {
    auto result = c.decode(json(c.input));
    // Stops at the first accepted input, because there would be no error to read on the next line.
    ASSERT_FALSE(result) << c.name;
    EXPECT_NE(result.error().find(c.reason), std::string::npos) << c.name << ": " << result.error();
  }
}

TEST(ContentContracts, SearchFlagsDefaultToFalse) {
  // An array may end early when only the flags are missing: one element leaves both false, two set
  // `caseSensitive` alone.
  EXPECT_EQ(decode_json<SearchQuery>(json("[\"needle\"]")).value(), (SearchQuery{"needle", false, false}));
  EXPECT_EQ(decode_json<SearchQuery>(json("[\"needle\",true]")).value(), (SearchQuery{"needle", true, false}));
  EXPECT_EQ(decode_json<SearchQuery>(json("{\"text\":\"needle\"}")).value(), (SearchQuery{"needle", false, false}));
  EXPECT_EQ(decode_json<FormatRequest>(json("{\"syntax\":\"json\",\"indent\":0}")).value(), (FormatRequest{"json", 0}));
  EXPECT_EQ(decode_json<JsonQueryRequest>(json("[\"JSONPath\",\"$\"]")).value(), (JsonQueryRequest{"JSONPath", "$"}));
  // This offset is the largest unsigned 64-bit number; a detour through a signed integer or a
  // double would change it.
  EXPECT_EQ(decode_json<ByteRange>(json("{\"offset\":18446744073709551615,\"length\":0}")).value().offset,
            18446744073709551615ull);
}

TEST(ContentContracts, AnswersLeaveOutWhatHasNoValue) {
  LinePage page;
  page.offset = 0;
  page.bytes_read = 2;
  page.segments.push_back(LineSegment{0, 2, 0, std::nullopt, std::nullopt, "a", false, false});
  page.complete = true;
  EXPECT_EQ(text(to_json(page)),
            "{\"offset\":0,\"bytesRead\":2,\"segments\":[{\"byteOffset\":0,\"byteLength\":2,\"lineStartOffset\":0,"
            "\"text\":\"a\",\"continuesFromPrevious\":false,\"continuesToNext\":false}],\"complete\":true}");

  // A match of length 0 is still written with its length, since zero is a value and only an empty
  // optional is dropped.
  SearchPage search;
  search.matches.push_back(SearchMatch{4, 0, std::nullopt, "x"});
  EXPECT_EQ(text(to_json(search)), "{\"matches\":[{\"byteOffset\":4,\"byteLength\":0,\"snippet\":\"x\"}]}");

  // A null result is an answer of its own, so the `value` key stays. The alternative held by the
  // result decides `kind` and the key beside it.
  EXPECT_EQ(text(to_json(ContentOperationResult{Json(nullptr)})), "{\"kind\":\"value\",\"value\":null}");
  EXPECT_EQ(text(to_json(ContentOperationResult{ContentWindow{0, 2, "{}", true}})),
            "{\"kind\":\"window\",\"window\":{\"offset\":0,\"bytesRead\":2,\"content\":\"{}\",\"complete\":true}}");
  EXPECT_EQ(text(to_json(ContentInfo{0, std::nullopt, std::nullopt, 0, 0})),
            "{\"size\":0,\"lineCount\":0,\"maxLineBytes\":0}");
}

}  // namespace
}  // namespace yorl::content
