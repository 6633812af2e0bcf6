#include "importing/postman/builder.h"
#include "importing/postman/values.h"
#include "postman_support.h"

#include <gtest/gtest.h>

#include <set>

namespace {

using namespace yorl::importing;
using namespace yorl::importing::testing;
using postman::Builder;

Builder builder() { return Builder("ws-1", "import-1", "postman-collection", "Demo"); }

struct UrlCase {
  const char* name;
  Json value;
  std::string url;
  Json params;
  Json path_params = Json::array();
};

Json pair(std::string name, std::string value, bool enabled = true) {
  return Json{{"name", std::move(name)}, {"value", std::move(value)}, {"enabled", enabled}};
}

TEST(PostmanUrl, ConvertsStringsAndObjects) {
  const std::vector<UrlCase> cases = {
      {"raw string with query and fragment", "https://{{host}}/api/users?limit=10&q=a%20b#top",
       "https://{{host}}/api/users#top", Json::array({pair("limit", "10"), pair("q", "a b")})},
      {"plus stays a plus", "https://h/x?q=a+b", "https://h/x", Json::array({pair("q", "a+b")})},
      {"empty query", "https://h/x?", "https://h/x", Json::array({pair("", "")})},
      {"no query", "https://h/x", "https://h/x", Json::array()},
      {"question mark inside the fragment", "https://h/x#a?b=1", "https://h/x#a?b=1", Json::array()},
      {"query array wins over the raw query",
       Json::parse(R"({"raw": "{{baseUrl}}/users?id=1", "query": [{"key": "id", "value": "1", "disabled": true}]})"),
       "{{baseUrl}}/users", Json::array({pair("id", "1", false)})},
      {"rebuilt from pieces",
       Json::parse(
           R"({"protocol": "https", "host": ["{{sub}}", "{{domain}}"], "port": "8443", "path": ["api", "users"]})"),
       "https://{{sub}}.{{domain}}:8443/api/users", Json::array()},
      {"rebuilt with an empty port",
       Json::parse(R"({"protocol": "https", "host": ["{{sub}}", "{{domain}}"], "port": "", "path": ["api", "users"]})"),
       "https://{{sub}}.{{domain}}:/api/users", Json::array()},
      {"rebuilt with path variables",
       Json::parse(R"({"host": "{{baseUrl}}", "path": ["users", ":id"], "variable": [{"key": "id", "value": "7"}]})"),
       "{{baseUrl}}/users/:id", Json::array(), Json::array({pair("id", "7")})},
      {"rebuilt path segment written as an object", Json::parse(R"({"host": ["h"], "path": ["a", {"type": "x"}]})"),
       "h/a/{\"type\":\"x\"}", Json::array()},
      {"at sign after a slash is no user information", "https://{{host}}/a@b", "https://{{host}}/a@b", Json::array()},
      {"lone template as user information stays", "https://{{auth}}@h/x", "https://{{auth}}@h/x", Json::array()},
  };
  for (const UrlCase& c : cases) {
    Builder b = builder();
    auto converted = b.url(c.value, "#/item/0/request/url");
    ASSERT_TRUE(converted) << c.name << ": " << converted.error();
    EXPECT_EQ(converted->url, c.url) << c.name;
    EXPECT_EQ(converted->params, c.params) << c.name;
    EXPECT_EQ(converted->path_params, c.path_params) << c.name;
    EXPECT_TRUE(std::move(b).finish().secrets.empty()) << c.name;
  }
}

TEST(PostmanUrl, RefusesWhatIsNoUrl) {
  const std::vector<std::pair<Json, std::string>> cases = {
      {7, "Invalid URL at #/u."},
      {nullptr, "Invalid URL at #/u."},
      {Json::array({"https://h"}), "Invalid URL at #/u."},
      {Json::parse(R"({"raw": "https://h", "query": {}})"), "Expected an array at #/u/query."},
      {Json::parse(R"({"raw": "https://h", "query": ["a"]})"), "Invalid parameter at #/u/query/0."},
      {Json::parse(R"({"raw": "https://h", "variable": "id"})"), "Expected an array at #/u/variable."},
      {Json::parse(R"({"raw": "https://h", "variable": [{}, 3]})"), "Invalid parameter at #/u/variable/1."},
  };
  for (const auto& [value, message] : cases) {
    Builder b = builder();
    auto converted = b.url(value, "#/u");
    ASSERT_FALSE(converted) << value.dump();
    EXPECT_EQ(converted.error(), message);
  }
}

TEST(PostmanCredentials, UserInformationAndSensitiveQueryBecomeProtectedVariables) {
  Builder b = builder();
  auto converted = b.url("https://{{user}}:{{pass}}@{{host}}/x?api_key=k1&page=2", "#/item/0/request/url");
  ASSERT_TRUE(converted);
  const NormalizedImportResult result = std::move(b).finish();
  ASSERT_EQ(result.secrets.size(), 2u);
  const Json& variables = result.workspace["variables"];
  ASSERT_EQ(variables.size(), 2u);

  // The query parameter comes first, then the user information.
  const std::string query_digits = digits(variables[0]["id"].get<std::string>());
  EXPECT_EQ(converted->params,
            Json::array({pair("api_key", "{{postman_credential-" + query_digits + "}}"), pair("page", "2")}));
  EXPECT_EQ(result.secrets[0].value, "k1");
  const std::string user_digits = digits(variables[1]["id"].get<std::string>());
  EXPECT_EQ(converted->url, "https://{{postman_credential-" + user_digits + "}}@{{host}}/x");
  EXPECT_EQ(result.secrets[1].value, "{{user}}:{{pass}}");
  EXPECT_EQ(result.secrets[1].ref, "yorl/ws-1/imports/postman/secret-" + user_digits);
  EXPECT_EQ(variables[1], Json::parse(R"({"id": "variable-)" + user_digits + R"(", "name": "postman_credential-)" +
                                      user_digits + R"(", "kind": "static", "enabled": true, "sensitive": true,
                                      "secretRef": "yorl/ws-1/imports/postman/secret-)" +
                                      user_digits + R"("})"));
  for (const ImportDiagnostic& d : result.diagnostics) ADD_FAILURE() << d.message;
}

TEST(PostmanCredentials, SensitiveHeadersAreProtectedOthersKept) {
  Builder b = builder();
  const Json headers = Json::parse(R"([
    {"key": "Authorization", "value": "Bearer abc"},
    {"key": "Accept", "value": "application/json"},
    {"key": "X-Api-Key", "value": " {{apiKey}} "},
    {"key": "Cookie", "value": "", "disabled": true},
    {"key": "X-Auth-Token", "value": "tok {{suffix}}", "disabled": true},
    {"key": "token", "value": 42}
  ])");
  auto converted = b.pairs(&headers, "#/item/0/request/header");
  ASSERT_TRUE(converted);
  const NormalizedImportResult result = std::move(b).finish();
  const Json& variables = result.workspace["variables"];
  ASSERT_EQ(variables.size(), 3u);
  ASSERT_EQ(result.secrets.size(), 3u);
  const std::vector<std::pair<std::size_t, std::string>> protected_rows = {
      {0, "Bearer abc"}, {4, "tok {{suffix}}"}, {5, "42"}};
  for (std::size_t n = 0; n < protected_rows.size(); ++n) {
    const auto& [row, secret] = protected_rows[n];
    const std::string h = digits(b.id("variable", "#/item/0/request/header/" + std::to_string(row)));
    EXPECT_EQ((*converted)[row]["value"], "{{postman_credential-" + h + "}}");
    EXPECT_EQ(variables[n]["id"], "variable-" + h);
    EXPECT_EQ(variables[n]["name"], "postman_credential-" + h);
    EXPECT_EQ(variables[n]["secretRef"], "yorl/ws-1/imports/postman/secret-" + h);
    EXPECT_FALSE(variables[n].contains("value"));
    EXPECT_EQ(result.secrets[n].ref, "yorl/ws-1/imports/postman/secret-" + h);
    EXPECT_EQ(result.secrets[n].value, secret);
  }
  EXPECT_EQ((*converted)[1], pair("Accept", "application/json"));
  EXPECT_EQ((*converted)[2], pair("X-Api-Key", " {{apiKey}} "));
  EXPECT_EQ((*converted)[3], pair("Cookie", "", false));
  EXPECT_EQ((*converted)[4]["enabled"], false);
}

TEST(PostmanCredentials, PrefixesShareTheirDigits) {
  const Builder b = builder();
  const std::string secret = b.id("secret", "#/x");
  EXPECT_EQ(secret.substr(0, 7), "secret-");
  EXPECT_EQ(secret.size(), 7u + 24u);
  EXPECT_EQ(b.id("variable", "#/x"), "variable-" + digits(secret));
  EXPECT_EQ(b.id("credential", "#/x"), "credential-" + digits(secret));
  EXPECT_NE(b.id("secret", "#/y"), secret);
  EXPECT_EQ(secret, "secret-" + digits(stable_id("secret", "ws-1", "import-1:#/x")));
}

struct BodyCase {
  const char* name;
  Json body;
  Json expected;
  std::optional<Json> graphql = std::nullopt;
  std::vector<std::pair<std::string, std::string>> warnings = {};
};

TEST(PostmanBody, ConvertsEveryMode) {
  const std::string p = "#/item/0/request/body";
  const std::string disabled = "Disabled request body was omitted.";
  const std::vector<BodyCase> cases = {
      {"absent", nullptr, Json{{"type", "none"}}},
      {"raw json is kept as written",
       Json::parse(R"({"mode": "raw", "raw": "{not json", "options": {"raw": {"language": "json"}}})"),
       Json{{"type", "json"}, {"data", "{not json"}}},
      {"raw xml", Json::parse(R"({"mode": "raw", "raw": "<a/>", "options": {"raw": {"language": "xml"}}})"),
       Json{{"type", "xml"}, {"data", "<a/>"}}},
      {"raw javascript is text",
       Json::parse(R"({"mode": "raw", "raw": "run", "options": {"raw": {"language": "javascript"}}})"),
       Json{{"type", "text"}, {"data", "run"}}},
      {"raw without text", Json::parse(R"({"mode": "raw", "options": {"raw": {"language": "json"}}})"),
       Json{{"type", "json"}, {"data", ""}}},
      {"raw with a non-string language",
       Json::parse(R"({"mode": "raw", "raw": 5, "options": {"raw": {"language": 1}}})"),
       Json{{"type", "text"}, {"data", "5"}}},
      {"no mode", Json::parse(R"({"raw": "x"})"), Json{{"type", "none"}}},
      {"unknown mode",
       Json::parse(R"({"mode": "unknown"})"),
       Json{{"type", "none"}},
       std::nullopt,
       {{"Unsupported request body was omitted.", p}}},
      {"file",
       Json::parse(R"({"mode": "file", "file": {"src": "/home/me/a.bin"}})"),
       Json{{"type", "binary"}, {"file", nullptr}},
       std::nullopt,
       {{"Binary body has no imported attachment; choose the file again in Yorl.", p}}},
      {"disabled unsupported mode warns once",
       Json::parse(R"({"mode": "unknown", "disabled": true})"),
       Json{{"type", "none"}},
       std::nullopt,
       {{disabled, p}}},
      {"disabled raw",
       Json::parse(R"({"mode": "raw", "raw": "x", "disabled": true})"),
       Json{{"type", "none"}},
       std::nullopt,
       {{disabled, p}}},
      {"url-encoded with a disabled field and a content type",
       Json::parse(R"({"mode": "urlencoded", "urlencoded": [{"key": "a", "value": "1", "disabled": true},
                      {"key": "meta", "value": "{}", "contentType": "application/json"}]})"),
       Json::parse(R"({"type": "url-encoded", "fields": [{"name": "a", "value": "1", "enabled": false},
                      {"name": "meta", "value": "{}", "enabled": true, "contentType": "application/json"}]})")},
      {"form-data drops file fields",
       Json::parse(
           R"({"mode": "formdata", "formdata": [{"key": "f", "type": "file", "src": "/x"}, {"key": "n", "value": "v", "type": "text"}]})"),
       Json::parse(R"({"type": "form-data", "fields": [{"name": "n", "value": "v", "enabled": true}]})"),
       std::nullopt,
       {{"Multipart file field was omitted; attach the file again in Yorl.", p + "/formdata/0"}}},
      {"form-data without entries", Json::parse(R"({"mode": "formdata"})"),
       Json::parse(R"({"type": "form-data", "fields": []})")},
      {"graphql with object variables",
       Json::parse(R"({"mode": "graphql", "graphql": {"query": "{ me { id } }", "variables": {"a": 1}}})"),
       Json{{"type", "none"}}, Json{{"query", "{ me { id } }"}, {"variables", R"({"a":1})"}}},
      {"graphql that is not an object", Json::parse(R"({"mode": "graphql", "graphql": "q"})"), Json{{"type", "none"}},
       Json{{"query", ""}, {"variables", ""}}},
  };
  for (const BodyCase& c : cases) {
    Builder b = builder();
    auto converted = b.body(c.body.is_null() ? nullptr : &c.body, p);
    ASSERT_TRUE(converted) << c.name << ": " << converted.error();
    EXPECT_EQ(converted->body, c.expected) << c.name;
    EXPECT_EQ(converted->graphql, c.graphql) << c.name;
    std::vector<std::pair<std::string, std::string>> got;
    for (const ImportDiagnostic& d : std::move(b).finish().diagnostics) {
      EXPECT_EQ(d.code, "unsupported-feature") << c.name;
      got.emplace_back(d.message, *d.source_path);
    }
    EXPECT_EQ(got, c.warnings) << c.name;
  }
}

TEST(PostmanBody, ProtectsSensitiveFormFields) {
  Builder b = builder();
  const Json body = Json::parse(
      R"({"mode": "formdata", "formdata": [{"key": "token", "value": "t0ken"}, {"key": "upload", "type": "file"}]})");
  auto converted = b.body(&body, "#/b");
  ASSERT_TRUE(converted);
  const NormalizedImportResult result = std::move(b).finish();
  const std::string h = digits(result.workspace["variables"][0]["id"].get<std::string>());
  EXPECT_EQ(converted->body["fields"], Json::array({pair("token", "{{postman_credential-" + h + "}}")}));
  ASSERT_EQ(result.secrets.size(), 1u);
  EXPECT_EQ(result.secrets[0].value, "t0ken");
  EXPECT_EQ(h, digits(b.id("secret", "#/b/formdata/0")));
  ASSERT_EQ(result.diagnostics.size(), 1u);
  EXPECT_EQ(result.diagnostics[0].source_path, "#/b/formdata/1");
}

TEST(PostmanBody, RefusesMalformedBodies) {
  const std::vector<std::pair<Json, std::string>> cases = {
      {Json::parse(R"({"mode": "urlencoded", "urlencoded": {}})"), "Expected an array at #/b."},
      {Json::parse(R"({"mode": "formdata", "formdata": [{}, "x"]})"), "Invalid body field at #/b/formdata/1."},
      {Json::parse(R"({"mode": "graphql"})"), "Missing GraphQL body at #/b."},
  };
  for (const auto& [body, message] : cases) {
    Builder b = builder();
    auto converted = b.body(&body, "#/b");
    ASSERT_FALSE(converted) << body.dump();
    EXPECT_EQ(converted.error(), message);
  }
}

}  // namespace
