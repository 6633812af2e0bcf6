/*
 * Checks how Postman collections and environments are converted into workspace data, resources,
 * secrets and warnings. Larger cases read an export from the fixture directory; the others build a
 * small JSON document and change the one part under test. Results are often compared by index,
 * because the order of secrets, profiles, variables and warnings is part of what is checked.
 * Refused documents are compared by their full message, including the JSON Pointer to the faulty
 * place. Identifiers are derived from the import id, so equal ids must give equal results and
 * different ids must share none.
 */
#include "postman_support.h"
#include "yorl/base/json_writer.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>

namespace {

using namespace yorl::importing;
using namespace yorl::importing::testing;

std::string fixture() {
  // The path is built from a macro that the build has to define. If the file can't be opened, the
  // returned text is empty and the failure shows up later, in the import.
  std::ifstream in(std::string(YORL_TEST_FIXTURES) + "/importing/postman_shop.json");
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

NormalizedImportResult import_fixture(std::string_view import_id) {
  auto result = postman::CollectionAdapter().normalize_project(loaded(fixture()), "ws-1", import_id);
  // ASSERT can't be used in a function that returns a value, so a failed import is recorded here
  // and an empty result goes back to the caller. error() may be read just when there is no value,
  // hence the choice in the message.
  EXPECT_TRUE(result) << (result ? "" : result.error());
  return result ? std::move(*result) : NormalizedImportResult{};
}

TEST(PostmanCollection, ReportsWarningsSecretsAndProfilesInConversionOrder) {
  const NormalizedImportResult result = import_fixture("import-1");
  EXPECT_EQ(result.adapter, "postman-collection");
  EXPECT_EQ(result.workspace["name"], "Shop API");
  EXPECT_EQ(result.workspace["description"], "Shop endpoints");
  // Pairs of warning code and path, compared in order. The last two go back to places before the
  // entries above them, to a variable and to the first request, so sorting by path would break the
  // match.
  const std::vector<std::pair<std::string, std::string>> expected_warnings = {
      {"unsupported-script", "#/event/0"},
      {"unsupported-feature", "#/item/0/variable"},
      {"unsupported-script", "#/item/0/item/0/event/0"},
      {"unsupported-feature", "#/item/0/item/0/response"},
      {"unsupported-auth", "#/item/0/item/1/request/auth"},
      {"unsupported-feature", "#/item/0/item/1/request/body"},
      {"unsupported-feature", "#/item/1/protocolProfileBehavior"},
      {"unsupported-feature", "#/item/1/request/auth"},
      {"unsupported-feature", "#/item/1/request/body/formdata/1"},
      {"unsupported-feature", "#/variable/2/value"},
      {"unsupported-feature", "#/item/0/item/0/request/header/1/value"},
  };
  EXPECT_EQ(warnings(result), expected_warnings);

  std::vector<std::string> secret_values;
  for (const SecretEntry& secret : result.secrets) secret_values.push_back(secret.value);
  // The indexes used below refer to this list. Entry 0 belongs to a collection variable, 1 and 6
  // to the bearer and oauth2 profiles, 3 and 7 to the first and last of the variables made for
  // credentials. A new secret in the fixture shifts those after it.
  EXPECT_EQ(secret_values,
            (std::vector<std::string>{"abc", "root-token", "pw", "Bearer xyz", "k1", "{{user}}:{{pass}}", "cs", "s3"}));

  const Json& profiles = result.workspace["auth"];
  ASSERT_EQ(profiles.size(), 3u);
  const std::vector<std::pair<std::string, std::string>> expected_profiles = {
      {"Postman auth 1", "bearer"}, {"Postman auth 2", "basic"}, {"Postman auth 3", "oauth2"}};
  for (std::size_t i = 0; i < profiles.size(); ++i) {
    EXPECT_EQ(profiles[i]["name"], expected_profiles[i].first);
    EXPECT_EQ(profiles[i]["config"]["type"], expected_profiles[i].second);
  }
  EXPECT_EQ(profiles[0]["config"]["token"]["ref"], result.secrets[1].ref);
  EXPECT_EQ(profiles[2]["config"]["clientSecret"]["ref"], result.secrets[6].ref);
  EXPECT_EQ(profiles[2]["config"]["tokenUrl"], "https://auth.test/token");

  // Collection variables first, then the variables that protect credentials, in the same order
  // as their secrets.
  const Json& variables = result.workspace["variables"];
  // Three variables come from the collection and four protect credentials, which is why the loop
  // starts at index 3.
  ASSERT_EQ(variables.size(), 7u);
  EXPECT_EQ(variables[1]["secretRef"], result.secrets[0].ref);
  for (std::size_t i = 3; i < variables.size(); ++i) {
    EXPECT_TRUE(variables[i]["sensitive"].get<bool>());
    EXPECT_TRUE(variables[i]["name"].get<std::string>().starts_with("postman_credential-"));
  }
  EXPECT_EQ(variables[3]["secretRef"], result.secrets[3].ref);
  EXPECT_EQ(variables[6]["secretRef"], result.secrets[7].ref);

  ASSERT_EQ(result.resources.size(), 4u);
  const Json& folder = result.resources[0];
  const Json& list = result.resources[1];
  EXPECT_EQ(folder["kind"], "folder");
  EXPECT_EQ(folder["description"], "User folder");
  EXPECT_EQ(list["folderId"], folder["id"]);
  EXPECT_EQ(list["method"], "GET");
  // This request names its profile and needs no overrides. The next one has auth of type none and
  // does carry overrides, so the two fields have to be read together.
  EXPECT_EQ(list["auth"], (Json{{"type", "inherit"}, {"profileId", profiles[1]["id"]}}));
  EXPECT_FALSE(list.contains("overrides"));
  EXPECT_EQ(list["documentation"], "\n\n### Header: X-Trace\n\nTrace id");
  EXPECT_EQ(result.resources[2]["auth"], (Json{{"type", "none"}}));
  EXPECT_TRUE(result.resources[2].contains("overrides"));
  EXPECT_EQ(result.resources[3]["url"], "{{baseUrl}}/token");
  EXPECT_EQ(result.resources[3]["auth"]["profileId"], profiles[2]["id"]);

  // The whole answer writes as the import's JSON, without a token from the export.
  auto written = yorl::base::write_json(to_json(result));
  ASSERT_TRUE(written);
  EXPECT_EQ(written->find("\"old\""), std::string::npos);
  // Equal first and last positions mean that the text occurs once. The secret list checked above
  // holds it, so a second copy in a header or variable would fail here.
  EXPECT_EQ(written->find("xyz"), written->rfind("xyz"));  // only in the secrets
}

// Gathers the strings stored under the five identifier keys at any depth. The set merges repeats:
// a folder's id and the folderId values that point to it count once. A new kind of identifier key
// must be added here, or the comparison below would not see it.
void collect_ids(const Json& value, std::set<std::string>& out) {
  if (value.is_object()) {
    for (const auto& [key, member] : value.items()) {
      if ((key == "id" || key == "ref" || key == "secretRef" || key == "profileId" || key == "folderId") &&
          member.is_string())
        out.insert(member.get<std::string>());
      collect_ids(member, out);
    }
  } else if (value.is_array()) {
    for (const Json& element : value) collect_ids(element, out);
  }
}

TEST(PostmanCollection, TwoImportsGiveDisjointIdentifiers) {
  const Json first = to_json(import_fixture("import-1"));
  const Json again = to_json(import_fixture("import-1"));
  const Json second = to_json(import_fixture("import-2"));
  EXPECT_EQ(first, again);
  std::set<std::string> a;
  std::set<std::string> b;
  collect_ids(first, a);
  collect_ids(second, b);
  // The workspace id is given by the caller and is the same in both imports, so it is taken out
  // before the sets are compared. The size check keeps the loop from passing on a nearly empty
  // set.
  a.erase("ws-1");
  b.erase("ws-1");
  EXPECT_GT(a.size(), 15u);
  for (const std::string& id : a) EXPECT_FALSE(b.contains(id)) << id;
}

// Wraps one request in the given number of folders, from the inside out: f0 holds the leaf, and
// the last one made is the outermost.
Json nested(int levels) {
  Json items = Json::array({Json{{"name", "leaf"}, {"request", "https://h/leaf"}}});
  for (int i = 0; i < levels; ++i) items = Json::array({Json{{"name", "f" + std::to_string(i)}, {"item", items}}});
  return collection(items);
}

TEST(PostmanCollection, AcceptsSixtyFourFolderLevelsAndRefusesSixtyFive) {
  auto accepted = import_collection(nested(64));
  ASSERT_TRUE(accepted) << accepted.error();
  // 64 folders and the leaf make 65 resources. Parents come before their children, so index 63 is
  // the innermost folder and index 64 the request inside it.
  EXPECT_EQ(accepted->resources.size(), 65u);
  EXPECT_EQ(accepted->resources[64]["folderId"], accepted->resources[63]["id"]);

  // The 65th level fails even when its own list is empty.
  Json empty_deepest = Json::array();
  for (int i = 0; i < 65; ++i) empty_deepest = Json::array({Json{{"name", "f"}, {"item", empty_deepest}}});
  empty_deepest = collection(empty_deepest);
  for (const Json& document : {nested(65), empty_deepest}) {
    auto refused = import_collection(document);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Postman folder nesting exceeds 64 levels.");
  }
}

TEST(PostmanCollection, RefusesDocumentsOfAnotherShape) {
  const auto with_item = [](Json item) { return collection(Json::array({std::move(item)})); };
  Json no_items = collection(Json::array());
  no_items.erase("item");
  Json item_object = collection(Json::object());
  Json bad_event = collection(Json::array());
  bad_event["event"] = Json::object();
  // Names are compared after trimming, so "host" and " host " clash, and the error points to the
  // second one. A name that contains a brace gets the same message.
  Json duplicate = collection(Json::array());
  duplicate["variable"] = Json::parse(R"([{"key": "host"}, {"key": " host "}])");
  Json brace = collection(Json::array());
  brace["variable"] = Json::parse(R"([{"key": "a{b"}])");
  // Settings must be a list here. The version 2.0 test below shows the object form being accepted
  // under that schema.
  Json bad_auth = collection(Json::array());
  bad_auth["auth"] = Json::parse(R"({"type": "bearer", "bearer": {"token": "x"}})");
  // The path in a message depends on the member. A wrong event, response or folder item is
  // reported at its owner, such as #/item/0, while a wrong header or auth is reported at itself.
  // An empty method is refused, although a missing one is allowed.
  const std::vector<std::pair<Json, std::string>> cases = {
      {no_items, "Postman collection is missing item."},
      {item_object, "Expected an array at #/item."},
      {bad_event, "Expected an array at #."},
      {duplicate, "Invalid or duplicate variable name at #/variable/1."},
      {brace, "Invalid or duplicate variable name at #/variable/0."},
      {bad_auth, "Expected an array at #/auth."},
      {with_item(3), "Invalid item at #/item/0."},
      {with_item(Json{{"name", "x"}}), "Item has neither a folder nor a request at #/item/0."},
      {with_item(Json{{"request", Json{{"method", "GET /"}, {"url", "h"}}}}),
       "Invalid HTTP method at #/item/0/request/method."},
      {with_item(Json{{"request", Json{{"method", ""}, {"url", "h"}}}}),
       "Invalid HTTP method at #/item/0/request/method."},
      {with_item(Json{{"request", Json{{"method", "GET"}}}}), "Missing URL at #/item/0/request."},
      {with_item(Json{{"request", Json{{"url", 7}}}}), "Invalid URL at #/item/0/request/url."},
      {with_item(Json{{"request", Json{{"url", "h"}, {"auth", Json{{"bearer", Json::array()}}}}}}),
       "Invalid auth at #/item/0/request/auth."},
      {with_item(Json{{"request", Json{{"url", "h"}, {"header", Json::object()}}}}),
       "Expected an array at #/item/0/request/header."},
      {with_item(Json{{"request", "h"}, {"response", Json::object()}}), "Expected an array at #/item/0."},
      {with_item(Json{{"item", "x"}}), "Expected an array at #/item/0."},
      {with_item(Json{{"request", "h"}, {"event", Json::object()}}), "Expected an array at #/item/0."},
  };
  for (const auto& [document, message] : cases) {
    auto result = import_collection(document);
    ASSERT_FALSE(result) << document.dump();
    EXPECT_EQ(result.error(), message);
  }
}

TEST(PostmanCollection, VersionTwoZeroReadsSettingsObjectsAsTheirMembersInOrder) {
  std::ifstream in(std::string(YORL_TEST_FIXTURES) + "/importing/postman_v2_0.json");
  std::stringstream text;
  text << in.rdbuf();
  auto result = postman::CollectionAdapter().normalize_project(loaded(text.str()), "ws-1", "import-1");
  ASSERT_TRUE(result) << result.error();
  EXPECT_TRUE(result->diagnostics.empty());

  const Json& profiles = result->workspace["auth"];
  ASSERT_EQ(profiles.size(), 4u);
  // A token that is just a template stays in the profile as plain text and makes no secret.
  // Literal values do, which is why four profiles come with two secrets.
  EXPECT_EQ(
      profiles[0]["config"],
      (Json{{"type", "bearer"}, {"token", {{"kind", "plain"}, {"value", "{{access_token}}"}}}, {"prefix", "Bearer"}}));
  EXPECT_EQ(profiles[1]["config"]["type"], "api-key");
  EXPECT_EQ(profiles[1]["config"]["name"], "X-Api-Key");
  EXPECT_EQ(profiles[1]["config"]["placement"], "header");
  EXPECT_EQ(profiles[2]["config"]["type"], "basic");
  EXPECT_EQ(profiles[2]["config"]["username"], "merchant");
  // A v2.0 collection may still write the list form.
  EXPECT_EQ(profiles[3]["config"]["token"], (Json{{"kind", "plain"}, {"value", "{{other_token}}"}}));

  ASSERT_EQ(result->secrets.size(), 2u);
  EXPECT_EQ(result->secrets[0].value, "sk_test_1");
  EXPECT_EQ(profiles[1]["config"]["value"]["ref"], result->secrets[0].ref);
  EXPECT_EQ(result->secrets[1].value, "hunter2");
  EXPECT_EQ(profiles[2]["config"]["password"]["ref"], result->secrets[1].ref);

  ASSERT_EQ(result->resources.size(), 4u);
  // Pairs of resource index and profile index: the requests at 1 to 3 each point to the profile of
  // the same number.
  for (const auto& [index, profile] : std::vector<std::pair<std::size_t, std::size_t>>{{1, 1}, {2, 2}, {3, 3}})
    EXPECT_EQ(result->resources[index]["auth"], (Json{{"type", "inherit"}, {"profileId", profiles[profile]["id"]}}));

  // The same document under the v2.1 schema keeps the list rule.
  Json v21 = Json::parse(text.str());
  v21["info"]["schema"] = "https://schema.getpostman.com/json/collection/v2.1.0/collection.json";
  EXPECT_EQ(import_collection(v21).error(), "Expected an array at #/auth.");
}

TEST(PostmanCollection, RequestsAndFoldersTakeTheirDefaults) {
  auto result = import_collection(collection(Json::parse(R"([
    {"item": [{"request": {"method": "post", "url": "h"}}], "request": {"url": "ignored"}},
    {"name": "plain", "request": "https://h/x"},
    {"name": "propfind", "request": {"method": "PROPFIND", "url": "h",
      "body": {"mode": "raw", "raw": "<p/>", "disabled": true, "options": {"raw": {"language": "html"}}},
      "header": [{"key": "content-type", "value": "x", "disabled": true}]}},
    {"name": "typed", "request": {"url": "h", "header": [{"key": "Content-Type", "value": "text/plain"}],
      "body": {"mode": "raw", "raw": "x", "options": {"raw": {"language": "javascript"}}}}},
    {"name": "gql", "request": {"method": "POST", "url": "h", "body": {"mode": "graphql", "graphql": {"query": "{a}"}}}}
  ])")));
  ASSERT_TRUE(result) << result.error();
  const auto& r = result->resources;
  ASSERT_EQ(r.size(), 6u);
  // An entry with an item list is a folder even if it also has a request, which is then ignored.
  // Missing names are filled in: Folder for a folder, and the method in capitals for a request, so
  // "post" gives "POST request".
  EXPECT_EQ(r[0]["name"], "Folder");
  EXPECT_EQ(r[1]["name"], "POST request");
  EXPECT_EQ(r[1]["folderId"], r[0]["id"]);
  EXPECT_EQ(r[2]["method"], "GET");
  EXPECT_EQ(r[2]["url"], "https://h/x");
  // Nothing in this collection sets auth. The request then carries overrides that switch auth off
  // but leave headers and cookies on.
  EXPECT_EQ(r[2]["overrides"],
            Json::parse(R"({"headers": true, "auth": false, "excludedHeaderIds": [], "cookies": true})"));
  EXPECT_EQ(r[3]["method"], "PROPFIND");
  // The disabled body becomes none, yet its language html still adds a Content-Type. The
  // content-type header in the export is disabled and does not count as present, so the new one
  // goes at the end.
  EXPECT_EQ(r[3]["body"], (Json{{"type", "none"}}));
  EXPECT_EQ(r[3]["headers"].back(), (Json{{"name", "Content-Type"}, {"value", "text/html"}, {"enabled", true}}));
  // Here an enabled Content-Type already exists, so the language javascript adds no second one.
  EXPECT_EQ(r[4]["headers"].size(), 1u);
  EXPECT_EQ(r[5]["kind"], "graphql");
  EXPECT_EQ(r[5]["graphql"], (Json{{"query", "{a}"}, {"variables", ""}}));
  std::vector<std::string> keys;
  for (const auto& [key, value] : r[5].items()) keys.push_back(key);
  // Checks the order of the members, not just their presence. graphql follows the members of an
  // ordinary request.
  EXPECT_EQ(keys, (std::vector<std::string>{"kind", "id", "name", "method", "url", "params", "pathParams", "headers",
                                            "body", "auth", "overrides", "graphql"}));
}

TEST(PostmanCollection, DynamicTemplatesAreWarnedPerStringWithEscapedPaths) {
  Json document = collection(Json::parse(R"([{"name": "a", "request": {"url": "h", "header": [
      {"key": "X", "value": "{{$guid}}"}, {"key": "Y", "value": "{{$guid}}-{{$timestamp}}"}]},
    "response": [{"body": "{{$guid}}"}], "event": [{"script": {"exec": ["{{$guid}}"]}}]}])"));
  document["info"]["a/b~c"] = "{{$randomInt}}";
  auto result = import_collection(document);
  ASSERT_TRUE(result) << result.error();
  // The message is used as a filter because other diagnostics may be present too. Header Y holds
  // two templates but gives one warning, and the templates in the saved response and the script
  // give none of this kind. In the key a/b~c the slash becomes ~1 and the tilde ~0.
  std::vector<std::string> paths;
  for (const ImportDiagnostic& d : result->diagnostics) {
    if (d.message == "Postman dynamic variable templates were preserved but are not generated by Yorl.")
      paths.push_back(*d.source_path);
  }
  EXPECT_EQ(paths, (std::vector<std::string>{"#/info/a~1b~0c", "#/item/0/request/header/0/value",
                                             "#/item/0/request/header/1/value"}));
  EXPECT_EQ(result->resources[0]["headers"][0]["value"], "{{$guid}}");
}

TEST(PostmanEnvironment, ConvertsAnExport) {
  auto result = import_environment(Json::parse(R"({"name": " Staging ", "values": [
    {"key": "host", "value": "https://s.test", "enabled": true},
    {"key": "password", "value": "pw"},
    {"key": "plain", "value": "{{$guid}}", "type": "secret", "enabled": false}]})"));
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->adapter, "postman-environment");
  ASSERT_EQ(result->resources.size(), 1u);
  const Json& environment = result->resources[0];
  EXPECT_EQ(environment["name"], "Staging");
  // The id comes from the kind, the workspace and the import id joined with #, the pointer to the
  // document root.
  EXPECT_EQ(environment["id"], stable_id("environment", "ws-1", "import-1:#"));
  const Json& variables = environment["variables"];
  EXPECT_EQ(variables[0]["value"], "https://s.test");
  // password has no type in the export but is treated as sensitive, so its value moves to the
  // secrets and the variable keeps a reference. The third entry is sensitive through its type.
  // Being disabled does not spare it: its template is stored as a secret and still reported.
  EXPECT_EQ(variables[1]["sensitive"], true);
  EXPECT_FALSE(variables[1].contains("value"));
  EXPECT_EQ(variables[2]["enabled"], false);
  ASSERT_EQ(result->secrets.size(), 2u);
  EXPECT_EQ(result->secrets[0].ref, variables[1]["secretRef"].get<std::string>());
  EXPECT_EQ(result->secrets[1].value, "{{$guid}}");
  EXPECT_EQ(warnings(*result),
            (std::vector<std::pair<std::string, std::string>>{{"unsupported-feature", "#/values/2/value"}}));
  EXPECT_FALSE(to_json(*result).contains("activeEnvironmentId"));
}

TEST(PostmanEnvironment, RefusesWhatIsNoEnvironment) {
  // A globals export is refused by its scope even though its name and values are well formed. A
  // name of blanks counts as missing. Absent values and values of the wrong type give different
  // messages.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"_postman_variable_scope": "globals", "name": "g", "values": []})", "Select a Postman environment export."},
      {R"({"name": "   ", "values": []})", "Postman environment requires a name and values array."},
      {R"({"name": "e"})", "Postman environment requires a name and values array."},
      {R"({"name": "e", "values": {}})", "Expected an array at #/values."},
      {R"({"name": "e", "values": [{"key": "Host"}, {"key": "Host "}]})",
       "Invalid or duplicate variable name at #/values/1."},
  };
  for (const auto& [text, message] : cases) {
    auto result = import_environment(Json::parse(text));
    ASSERT_FALSE(result) << text;
    EXPECT_EQ(result.error(), message);
  }
  // Upper and lower case are distinct, so Host and host may stand side by side, unlike "Host" and
  // "Host " above.
  EXPECT_TRUE(import_environment(Json::parse(R"({"name": "e", "values": [{"key": "Host"}, {"key": "host"}]})")));
}

}  // namespace
