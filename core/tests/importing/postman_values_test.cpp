#include "importing/postman/values.h"

#include <gtest/gtest.h>

namespace {

using namespace yorl::importing::postman;
using yorl::importing::Json;

TEST(PostmanValues, TextOfAnyMember) {
  const Json number = 12;
  const Json object = Json::parse(R"({"a": [1, true], "b": null})");
  const Json null_value = nullptr;
  const Json flag = true;
  EXPECT_EQ(text(nullptr), "");
  EXPECT_EQ(text(&null_value), "");
  EXPECT_EQ(text(&number), "12");
  EXPECT_EQ(text(&flag), "true");
  EXPECT_EQ(text(&object), R"({"a":[1,true],"b":null})");
  const Json content = Json::parse(R"({"content": "kept as JSON"})");
  EXPECT_EQ(text(&content), R"({"content":"kept as JSON"})");
}

TEST(PostmanValues, LoneTemplates) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"{{token}}", true},
      {"  {{token}}\t", true},
      {"\u00a0{{token}}\u3000", true},
      {"{{}}", true},
      {"{{ a b }}", true},
      {"{{a}}{{b}}", false},
      {"Bearer {{token}}", false},
      {"{{token", false},
      {"{{{a}}}", false},
      {"{{a}", false},
      {"}}", false},
      {"", false},
      {"{{a}} x", false},
  };
  for (const auto& [value, expected] : cases) EXPECT_EQ(template_only(value), expected) << value;
}

TEST(PostmanValues, SensitiveNames) {
  for (const std::string_view name :
       {"Authorization", "X-Api-Key", "api_key", "Set-Cookie", "X-Auth-Token", "client-secret", "client_secret",
        "accessToken", "PASSWORD", "x_API-key", "tok-en"})
    EXPECT_TRUE(sensitive_name(name)) << name;
  for (const std::string_view name : {"Accept", "X-Request-Id", "Key", "key", "auth", "pass", "tok.en"})
    EXPECT_FALSE(sensitive_name(name)) << name;
}

TEST(PostmanValues, TrimsUnicodeWhiteSpace) {
  EXPECT_EQ(trimmed("\u2003 Shop\u00a0API \u2028"), "Shop\u00a0API");
  EXPECT_EQ(trimmed(" \t\n"), "");
}

TEST(PostmanValues, RawQueryPieces) {
  const std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>> cases = {
      {"limit=10&q=a%20b", {{"limit", "10"}, {"q", "a b"}}},
      {"q=a+b&x=%41%zz&flag", {{"q", "a+b"}, {"x", "A%zz"}, {"flag", ""}}},
      {"a=1&&b=", {{"a", "1"}, {"", ""}, {"b", ""}}},
      {"a=1&", {{"a", "1"}, {"", ""}}},
      {"", {{"", ""}}},
      {"k=v=w", {{"k", "v=w"}}},
      {"%E2%82%AC=%", {{"\u20ac", "%"}}},
      {"bad=%FF%FE", {{"bad", "\ufffd\ufffd"}}},
      {"%2=%4", {{"%2", "%4"}}},
  };
  for (const auto& [query, expected] : cases) {
    const Json pieces = query_pairs(query);
    ASSERT_EQ(pieces.size(), expected.size()) << query;
    for (std::size_t i = 0; i < expected.size(); ++i) {
      EXPECT_EQ(pieces[i]["key"], expected[i].first) << query;
      EXPECT_EQ(pieces[i]["value"], expected[i].second) << query;
    }
  }
}

TEST(PostmanValues, EscapesPathSegments) { EXPECT_EQ(escape_segment("a/b~c"), "a~1b~0c"); }

}  // namespace
