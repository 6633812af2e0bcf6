/*
 * Runs the OpenAPI 3 import on documents given as text and checks the JSON it yields. Several
 * tests build a source with loaded(), pass it through import() and look up entries with
 * resource(). The others call reference resolution, server conversion, example building or the
 * text helpers directly, where limits and fallback values are easier to pin down. Document keys
 * are file URLs, because relative references are resolved against them. Each test builds its own
 * source, so the tests share just constants and helpers and need no order.
 */
#include "importing/adapter.h"
#include "importing/document.h"
#include "importing/openapi/build_project.h"
#include "importing/openapi/references.h"
#include "importing/openapi/schema_example.h"
#include "importing/openapi/servers.h"
#include "importing/openapi/text.h"

#include <gtest/gtest.h>

#include <functional>

namespace yorl::importing {
namespace {

using openapi::References;

// A loaded source from (key, text) pairs; the first is the root.
LoadedSource loaded(std::vector<std::pair<std::string, std::string>> documents) {
  LoadedSource source;
  source.display_name = "api.yaml";
  source.root_key = documents.front().first;
  source.root_text = documents.front().second;
  source.source.kind = ImportSource::Kind::file;
  source.source.path = "/api/api.yaml";
  for (auto& [key, text] : documents) {
    // A text that fails to parse marks the test as failed but does not stop it. Null is then
    // stored under the key, so the later steps still find an entry.
    auto parsed = parse_document(text);
    EXPECT_TRUE(parsed) << key;
    source.documents_by_key.insert(key, parsed ? std::move(*parsed) : Json());
  }
  return source;
}

std::expected<Json, std::string> import(const LoadedSource& source, std::string_view workspace = "w1") {
  auto result = OpenApi3Adapter().normalize_project(source, workspace, "import-1");
  if (!result) return std::unexpected(result.error());
  return to_json(std::move(*result));
}

// Returns a pointer into result, so result must outlive it and must not be a temporary. If several
// resources share kind and name, the first one is returned; nullptr means that none matched.
const Json* resource(const Json& result, std::string_view kind, std::string_view name) {
  for (const Json& r : result["resources"])
    if (r["kind"] == kind && r["name"] == name) return &r;
  return nullptr;
}

constexpr const char* kRoot = "file:///api/api.yaml";

TEST(OpenApiReferences, FollowsRelativeReferencesIntoOtherFiles) {
  auto source = loaded({{kRoot, R"(openapi: 3.0.3
info: {title: Pets}
paths:
  /pets:
    post:
      requestBody: {$ref: 'bodies/pet.yaml#/PetBody'}
      responses: {'201': {$ref: 'bodies/pet.yaml#/Created'}}
)"},
                        {"file:///api/bodies/pet.yaml", R"(PetBody:
  content:
    application/json:
      schema: {$ref: '../schemas.yaml#/Pet'}
Created: {description: Stored}
)"},
                        {"file:///api/schemas.yaml", R"(Pet:
  type: object
  required: [name]
  properties:
    id: {type: integer}
    name: {type: string}
    tag: {$ref: '#/Tag'}
Tag: {type: string, example: dog}
)"}});
  auto result = import(source);
  ASSERT_TRUE(result) << result.error();
  const Json* request = resource(*result, "http", "POST /pets");
  ASSERT_NE(request, nullptr);
  // id and name get placeholders for their types, while tag takes the example of its schema. id
  // and tag appear although just name is required. The text is compared exactly, so indentation
  // and member order count.
  EXPECT_EQ((*request)["body"]["data"], "{\n  \"id\": 0,\n  \"name\": \"string\",\n  \"tag\": \"dog\"\n}");
  EXPECT_NE((*request)["documentation"].get<std::string>().find("- `201` — Stored"), std::string::npos);
}

TEST(OpenApiReferences, WalksDocumentsThatReferEachOtherOnce) {
  auto source = loaded({{kRoot, R"(openapi: 3.1.0
info: {title: Tree}
paths:
  /nodes:
    post:
      requestBody:
        content:
          application/json:
            schema: {$ref: 'node.yaml#/Node'}
components:
  schemas:
    Loop: {$ref: '#/components/schemas/Loop'}
)"},
                        {"file:///api/node.yaml", R"(Node:
  properties:
    children: {type: array, items: {$ref: '#/Node'}}
    root: {$ref: 'api.yaml#/components/schemas/Loop'}
)"}});
  auto result = import(source);
  ASSERT_TRUE(result) << result.error();
  const Json* request = resource(*result, "http", "POST /nodes");
  ASSERT_NE(request, nullptr);
  // The inner repetition of Node on the same path stops; the self-referring Loop gives null.
  auto body = parse_document((*request)["body"]["data"].get<std::string>());
  ASSERT_TRUE(body);
  // Node is written out twice, as the body and as the item of children; the third meeting, inside
  // that item, gives null. Both sides are compact text, so the layout of the body string does not
  // matter.
  EXPECT_EQ(body->dump(), R"({"children":[{"children":[null],"root":null}],"root":null})");
}

TEST(OpenApiReferences, RefusesAnUnresolvableReferenceEvenWhenUnused) {
  // The one operation does not use the schema Unused, yet its reference is enough to fail the
  // import. The message quotes the reference as written and the key of the document that holds it.
  const char* text = R"(openapi: 3.0.0
info: {title: Broken}
paths: {/a: {get: {responses: {}}}}
components:
  schemas:
    Unused: {$ref: 'missing.yaml#/Thing'}
)";
  auto result = import(loaded({{kRoot, text}}));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(),
            "OpenAPI reference 'missing.yaml#/Thing' from 'file:///api/api.yaml' could not be resolved.");

  auto pointer = import(loaded({{kRoot, R"(openapi: 3.0.0
paths: {/a: {get: {parameters: [{$ref: '#/components/parameters/nope'}]}}}
)"}}));
  ASSERT_FALSE(pointer);
  EXPECT_NE(pointer.error().find("'#/components/parameters/nope'"), std::string::npos);
}

TEST(OpenApiReferences, ChainsStopAtSixtyFourResolutions) {
  std::string text = "openapi: 3.0.0\nchain:\n";
  for (int i = 0; i < 70; ++i)
    text += "  c" + std::to_string(i) + ": {$ref: '#/chain/c" + std::to_string(i + 1) + "'}\n";
  text += "  c70: {end: true}\n";
  auto source = loaded({{kRoot, text}});
  References references(source);
  const Json& start = source.root()["chain"]["c0"];
  auto [key, value] = references.resolved(kRoot, start);
  EXPECT_EQ(key, kRoot);
  // Resolution n yields cn, which refers to c(n+1). After 64 resolutions from c0 the value is c64,
  // whose $ref names c65, so the end at c70 is not reached. A chain that is too long returns the
  // last reference object, not an error.
  EXPECT_EQ((*value)["$ref"], "#/chain/c65");

  // A reference object that points at itself is answered after one resolution.
  auto self = loaded({{kRoot, "openapi: 3.0.0\nme: {$ref: '#/me'}\n"}});
  References again(self);
  EXPECT_EQ((*again.resolved(kRoot, self.root()["me"]).second)["$ref"], "#/me");
}

TEST(OpenApiServers, ZeroOneAndThreeServers) {
  const auto servers = [](const char* yaml) { return openapi::server_variables(*parse_document(yaml)); };

  auto none = servers("null");
  ASSERT_EQ(none.variables.size(), 1u);
  EXPECT_EQ(none.variables[0].name, "baseUrl");
  EXPECT_EQ(none.variables[0].value, "");
  EXPECT_TRUE(none.environments.empty());

  // baseUrl comes first, then the server's variables in document order: env, port, bare. The
  // server variable that is itself called baseUrl is dropped, which leaves four entries instead of
  // five. The number 8080 becomes text, and a variable without a default gets an empty value.
  auto one = servers(
      R"([{url: 'https://{env}.example.com/v1', variables: {env: {default: staging}, baseUrl: {default: x}, port: {default: 8080}, bare: {}}}])");
  ASSERT_EQ(one.variables.size(), 4u);
  EXPECT_EQ(one.variables[0].value, "https://{{env}}.example.com/v1");
  EXPECT_EQ(one.variables[1].name, "env");
  EXPECT_EQ(one.variables[1].value, "staging");
  EXPECT_EQ(one.variables[2].value, "8080");
  EXPECT_EQ(one.variables[3].value, "");
  EXPECT_TRUE(one.environments.empty());

  // Several servers become environments, and the common list stays empty. The second Staging gets
  // a number to keep the names distinct. The third has a blank description, so its name comes from
  // the host eu-west, while the description itself is kept unchanged.
  auto three = servers(R"([{url: 'https://eu-west/api', description: Staging}, {url: /v2, description: Staging},
                           {url: 'https://eu-west/x', description: '  ', variables: {region: {default: eu}}}])");
  EXPECT_TRUE(three.variables.empty());
  ASSERT_EQ(three.environments.size(), 3u);
  EXPECT_EQ(three.environments[0].name, "Staging");
  EXPECT_EQ(three.environments[1].name, "Staging 2");
  EXPECT_EQ(three.environments[2].name, "Eu West");
  EXPECT_EQ(three.environments[2].description, "  ");
  ASSERT_EQ(three.environments[2].variables.size(), 2u);
  EXPECT_EQ(three.environments[2].variables[1].name, "region");

  // Without a usable host the name is Server and the position, counted from one. A bare path has
  // no host, and [::] holds no letter or digit to build a name from.
  auto relative = servers("[{url: /v1}, {url: /v2}, {url: 'http://[::]/'}]");
  EXPECT_EQ(relative.environments[0].name, "Server 1");
  EXPECT_EQ(relative.environments[1].name, "Server 2");
  EXPECT_EQ(relative.environments[2].name, "Server 3");

  // A generated name can clash with one given later. The second Production becomes Production 2,
  // so the third entry, which asks for that very name, gets Production 2 2. The fourth finds
  // Production 2 taken and ends at Production 3.
  auto same = servers(
      "[{description: Production}, {description: Production}, {description: Production 2}, {description: Production}]");
  EXPECT_EQ(same.environments[2].name, "Production 2 2");
  EXPECT_EQ(same.environments[3].name, "Production 3");
}

TEST(OpenApiServers, ThreeServersBecomeEnvironmentsWithTheFirstActive) {
  const char* text = R"(openapi: 3.0.0
info: {title: Shop}
servers: [{url: 'https://a.example'}, {url: 'https://b.example'}, {url: 'https://c.example'}]
paths: {/orders: {get: {responses: {'200': {description: ok}}}}}
)";
  auto result = import(loaded({{kRoot, text}}));
  ASSERT_TRUE(result) << result.error();
  EXPECT_TRUE((*result)["workspace"]["variables"].empty());
  const Json* first = resource(*result, "environment", "A Example");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ((*result)["activeEnvironmentId"], (*first)["id"]);
  EXPECT_EQ((*first)["variables"][0]["value"], "https://a.example");
  EXPECT_NE(resource(*result, "environment", "C Example"), nullptr);

  // One server gives no environment to activate. The field is then absent, and the URL is stored
  // as a workspace variable.
  auto single = import(loaded({{kRoot, R"(openapi: 3.0.0
servers: [{url: 'https://a.example'}]
paths: {/orders: {get: {}}})"}}));
  ASSERT_TRUE(single);
  EXPECT_FALSE(single->contains("activeEnvironmentId"));
  EXPECT_EQ((*single)["workspace"]["variables"][0]["value"], "https://a.example");
}

// Tests below read this document's results by index. Adding a scheme, path or tag here can shift
// the positions they expect in auth, resources and diagnostics.
constexpr const char* kFull = R"(openapi: 3.0.1
info: {title: Store, description: The store}
servers: [{url: 'https://one.example'}, {url: 'https://two.example'}]
security: [{token: []}]
components:
  securitySchemes:
    token: {type: http, scheme: Bearer}
    key: {type: apiKey, in: query, name: k}
    digest: {type: http, scheme: digest}
    oidc: {type: openIdConnect}
    oauth:
      type: oauth2
      flows:
        clientCredentials: {tokenUrl: 'https://{region}.auth/token', scopes: {read: r, write: w}}
paths:
  /v1/pets/{petId}:
    parameters: [{name: limit, in: query, example: 1}, {name: petId, in: path}]
    get:
      parameters: [{name: limit, in: query, required: true, example: 5}, {name: 'x`y', in: header}, {name: c, in: cookie}]
    delete:
      tags: [pets]
      operationId: 'remove`it'
      security: []
  /{tenant}:
    post:
      security: [{missing: []}, {key: [], oauth: []}]
      requestBody:
        content:
          multipart/form-data:
            schema: {required: [a], properties: {a: {type: integer}, b: {type: boolean}}}
)";

TEST(OpenApiProject, ReimportGivesIdenticalIdentifiers) {
  auto source = loaded({{kRoot, kFull}});
  auto first = import(source, "w1");
  auto second = import(source, "w1");
  auto other = import(source, "w2");
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(second);
  ASSERT_TRUE(other);
  EXPECT_EQ(*first, *second);
  std::vector<std::string> ids;
  for (const Json& r : (*first)["resources"]) ids.push_back(r["id"]);
  // Compares by position, which relies on the same source giving its resources in the same order
  // in both workspaces.
  for (std::size_t i = 0; i < ids.size(); ++i) EXPECT_NE((*other)["resources"][i]["id"], ids[i]);
  EXPECT_EQ((*first)["resources"].back()["id"], stable_id("api-schema", "w1", "openapi-root"));
}

TEST(OpenApiProject, BuildsFoldersRequestsAuthAndDiagnostics) {
  auto result = import(loaded({{kRoot, kFull}}));
  ASSERT_TRUE(result) << result.error();
  const Json& r = *result;
  // Pets (from the path) and pets (the tag) share one folder; General for /{tenant}.
  ASSERT_EQ(r["resources"][0]["name"], "General");
  ASSERT_EQ(r["resources"][1]["name"], "Pets");
  ASSERT_EQ(r["resources"][2]["kind"], "http");

  const Json& auth = r["workspace"]["auth"];
  ASSERT_EQ(auth.size(), 4u);  // key, oauth, oidc, token in byte order; digest omitted
  EXPECT_EQ(auth[0]["name"], "key");
  EXPECT_EQ(auth[1]["config"]["tokenUrl"], "https://{{region}}.auth/token");
  EXPECT_EQ(auth[1]["config"]["scopes"], "read write");
  EXPECT_EQ(auth[3]["config"]["token"]["ref"], "yorl/w1/auth/" + auth[3]["id"].get<std::string>() + "/bearer");
  EXPECT_EQ(r["secrets"].size(), 4u);

  const Json* get = resource(r, "http", "GET /v1/pets/{petId}");
  ASSERT_NE(get, nullptr);
  EXPECT_EQ((*get)["url"], "{{baseUrl}}/v1/pets/:petId");
  EXPECT_EQ((*get)["folderId"], r["resources"][1]["id"]);
  // limit is declared for the path with example 1 and again for the operation with example 5. The
  // operation's entry replaces the other, so one parameter with the value 5 remains. Header, path
  // and cookie parameters stay out of this list.
  EXPECT_EQ((*get)["params"], Json::parse(R"([{"name":"limit","value":"5","enabled":true}])"));
  EXPECT_EQ((*get)["pathParams"][0]["enabled"], true);
  EXPECT_EQ((*get)["headers"][0]["name"], "x`y");
  EXPECT_EQ((*get)["auth"]["profileId"], auth[3]["id"]);
  EXPECT_NE((*get)["documentation"].get<std::string>().find("- `x\\`y` — header"), std::string::npos);

  const Json* remove = resource(r, "http", "remove`it");
  ASSERT_NE(remove, nullptr);
  // An empty security list turns auth off for the operation. A missing one does not: the get above
  // has none and takes token from the document.
  EXPECT_EQ((*remove)["auth"]["type"], "none");
  EXPECT_EQ((*remove)["overrides"]["auth"], false);
  EXPECT_EQ((*remove)["origin"]["operationId"], "remove`it");
  EXPECT_NE((*remove)["documentation"].get<std::string>().find("**Operation ID:** `remove\\`it`"), std::string::npos);

  const Json* post = resource(r, "http", "POST /{tenant}");
  ASSERT_NE(post, nullptr);
  // The first alternative names an undefined scheme, so the second is used. It asks for two
  // schemes, of which key becomes the profile, and a diagnostic is recorded at the operation's
  // security.
  EXPECT_EQ((*post)["auth"]["profileId"], auth[0]["id"]);
  // A required field is enabled, an optional one is kept but disabled. The placeholder values are
  // stored as text.
  EXPECT_EQ((*post)["body"], Json::parse(R"({"type":"form-data","fields":[{"name":"a","value":"0","enabled":true},
                                                                            {"name":"b","value":"false","enabled":false}]})"));

  std::vector<std::string> paths;
  for (const Json& d : r["diagnostics"]) paths.push_back(d["sourcePath"]);
  // oidc is reported but still has a profile, whereas digest is reported and has none. In the last
  // path the slash of /{tenant} is written as ~1, as JSON Pointer requires.
  EXPECT_EQ(paths, (std::vector<std::string>{"#/components/securitySchemes/digest", "#/components/securitySchemes/oidc",
                                             "#/paths/~1{tenant}/post/security"}));
}

// Quoting matters in YAML: '2.0' is text and fails the version check, while a bare 3.0 is a number
// and does not count as metadata. The last case has a path with parameters but no method, so there
// is nothing to import.
TEST(OpenApiProject, RefusesWhatIsNotAnImportableDocument) {
  struct Case {
    const char* text;
    const char* message;
  } cases[] = {
      {"openapi: '2.0'\n", "OpenAPI version 2.0 is not supported. Select an OpenAPI 3.x document."},
      {"openapi: 3.0\n", "The source does not contain OpenAPI metadata."},
      {"openapi: '3.0'\npaths: {/a: {parameters: []}}\n",
       "The OpenAPI document does not contain importable HTTP operations."},
  };
  for (const auto& c : cases) {
    auto result = import(loaded({{kRoot, c.text}}));
    ASSERT_FALSE(result) << c.text;
    EXPECT_EQ(result.error(), c.message);
  }
}

TEST(OpenApiSchemaExample, SharedSchemaFanOutStopsAtTheBudget) {
  // Each level refers to the next one ten times: 10^11 values without a budget.
  std::string text = "openapi: 3.0.0\ns:\n";
  for (int level = 0; level < 11; ++level) {
    text += "  l" + std::to_string(level) + ":\n    properties:\n";
    for (int p = 0; p < 10; ++p)
      text += "      p" + std::to_string(p) + ": {$ref: '#/s/l" + std::to_string(level + 1) + "'}\n";
  }
  text += "  l11: {type: integer}\n";
  auto source = loaded({{kRoot, text}});
  References references(source);
  const Json example = openapi::schema_example(references, kRoot, source.root()["s"]["l0"]);
  std::size_t values = 0;
  // std::function lets the lambda call itself. Nulls are left out of the count, since the integer
  // leaves are not null and a null marks a place where expansion stopped. A container counts as
  // one value besides its children.
  std::function<void(const Json&)> count = [&](const Json& v) {
    if (!v.is_null()) ++values;
    if (v.is_structured())
      for (const Json& child : v) count(child);
  };
  count(example);
  // The lower bound shows that the budget still leaves a sizeable example, and p0 shows that the
  // first branch was expanded before it ran out.
  EXPECT_GT(values, 1000u);
  EXPECT_LE(values, openapi::kMaxExampleValues);
  EXPECT_TRUE(example["p0"].is_object());
}

// schema_example is called directly here, so an unresolvable reference gives null instead of
// failing an import, and an example beside it wins. default goes before enum, and enum gives its
// first value. oneOf is not followed and ends in the string placeholder, as does the type 'null'.
TEST(OpenApiSchemaExample, PlaceholdersAndDepth) {
  struct Case {
    const char* schema;
    const char* example;
  } cases[] = {
      {"{type: object, properties: {id: {type: integer}, name: {type: string}, tags: {type: array, items: {type: "
       "string}}}}",
       R"({"id":0,"name":"string","tags":["string"]})"},
      {"{type: number}", "0.0"},
      {"{type: array}", "[null]"},
      {"{type: 'null'}", "\"string\""},
      {"{default: 1, enum: [2]}", "1"},
      {"{enum: [available, sold]}", "\"available\""},
      {"{$ref: '#/nowhere'}", "null"},
      {"{$ref: '#/nowhere', example: 42}", "42"},
      {"{oneOf: [{type: integer}]}", "\"string\""},
      {"{properties: []}", "{}"},
  };
  for (const auto& c : cases) {
    auto source = loaded({{kRoot, std::string("openapi: 3.0.0\nx: ") + c.schema + "\n"}});
    References references(source);
    EXPECT_EQ(openapi::schema_example(references, kRoot, source.root()["x"]).dump(), c.example) << c.schema;
  }
  std::string deep = "{}";
  // Wraps the empty schema in 14 objects. After 13 steps through a, an unlimited walk would still
  // hold an object, so null there shows that the depth was cut.
  for (int i = 0; i < 14; ++i) deep = "{properties: {a: " + deep + "}}";
  auto source = loaded({{kRoot, "openapi: 3.0.0\nx: " + deep + "\n"}});
  References references(source);
  Json value = openapi::schema_example(references, kRoot, source.root()["x"]);
  for (int i = 0; i < 13; ++i) value = value["a"];
  EXPECT_TRUE(value.is_null());
}

TEST(OpenApiText, TitleCaseAndFolders) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{"user_accounts", "User Accounts"},
               {"user.accounts", "User Accounts"},
               {"getHTTPStatus", "GetHTTPStatus"},
               {"pet-store.v2", "Pet Store V2"},
               {"--__--", ""},
               {"straße", "Straße"},
               {"ßig élan", "SSig Élan"},
               {"١٢٣-abc", "١٢٣ Abc"}};
  // Underscore, dot and hyphen split words; a capital inside a word does not. Just the first
  // letter of a word changes: ß grows to SS at the start of a word but stays as it is inside
  // straße.
  for (const auto& c : cases) EXPECT_EQ(openapi::title_case(c.in), c.out) << c.in;
  // The api prefix, versions such as v1 and parameters are passed over. /api/v2 has nothing else,
  // so api is used after all. v1beta does not count as a version, and a path made of a parameter
  // alone gives General.
  EXPECT_EQ(openapi::meaningful_folder("/api/v1/user-accounts/{id}"), "user-accounts");
  EXPECT_EQ(openapi::meaningful_folder("/api/v2"), "api");
  EXPECT_EQ(openapi::meaningful_folder("/v1beta/x"), "v1beta");
  EXPECT_EQ(openapi::meaningful_folder("/{id}"), "General");
  EXPECT_EQ(openapi::colon_path("/a/{b}/{}/{c"), "/a/:b/{}/{c");
  // The tilde has to be escaped before the slash. The other way round, the ~1 made from a slash
  // would turn into ~01.
  EXPECT_EQ(openapi::escape_pointer_token("/a~b"), "~1a~0b");
}

}  // namespace
}  // namespace yorl::importing
