/*
 * Checks the path of an import from raw source to result: loading text or files, parsing them as
 * JSON or YAML, choosing one format and handing the document to its adapter. The driver tests
 * build a source with text(), run the importer's coroutine to its end with run(), and turn the
 * outcome into one string with answer(). The format table uses stub adapters that keep the real
 * detection but skip conversion, so it tests the choice alone. The loader tests write real files
 * into temporary folders and probe the limits from both sides. Further tests cover the JSON
 * records, stable ids, reference lookup and the address rule.
 */
#include "common/temp_dir.h"
#include "importing/await.h"
#include "importing/document.h"
#include "importing/importer.h"
#include "importing/sources.h"
#include "runtime/runtime.h"

#include <gtest/gtest.h>

#include <fstream>

namespace yorl::importing {
namespace {

using test::run;

// Real detection, a stand-in conversion that names the adapter.
template <class Base, bool Environment>
class Stub final : public ImportAdapter {
 public:
  explicit Stub(std::string id) : id_(std::move(id)) {}
  // Asks a fresh instance of the real adapter, so the table of formats tests the detection that
  // real imports use.
  bool can_import(const LoadedSource& source) const override { return Base().can_import(source); }
  std::expected<NormalizedImportResult, std::string> normalize_project(const LoadedSource&, std::string_view,
                                                                       std::string_view) const override {
    NormalizedImportResult result;
    // Carries the id out in the result, which is how a test learns which adapter was chosen.
    result.adapter = id_;
    return result;
  }
  bool is_environment() const override { return Environment; }

 private:
  std::string id_;
};

// Handed to Importer as a function that builds the list, not as a list. The third stub is the only
// one marked as an environment, which decides the target it is accepted for.
AdapterList stubs() {
  AdapterList list;
  list.push_back(std::make_unique<Stub<OpenApi3Adapter, false>>("openapi-3"));
  list.push_back(std::make_unique<Stub<postman::CollectionAdapter, false>>("postman-collection"));
  list.push_back(std::make_unique<Stub<postman::EnvironmentAdapter, true>>("postman-environment"));
  return list;
}

ImportSource text(std::string content) {
  ImportSource source;
  source.kind = ImportSource::Kind::text;
  // The space in the name is used by the reference test, which expects it as %20 in the root key.
  // JSON content passes under this .yaml name as well.
  source.name = "My API.yaml";
  source.content = std::move(content);
  return source;
}

std::string answer(const std::expected<NormalizedImportResult, std::string>& result) {
  // Success and failure end up in one string, so the table below needs a single column for what it
  // expects.
  return result ? "adapter " + result->adapter : result.error();
}

constexpr const char* kUnsupported =
    "Unsupported format. Select OpenAPI 3.x, Postman Collection v2.0/v2.1, or a Postman environment export.";

TEST(ImportDriver, ChoosesOneFormatAndChecksIdentifiersAndTarget) {
  const std::string collection =
      R"({"info":{"schema":"https://schema.example/json/collection/v2.1.0/collection.json"},"item":[]})";
  // environment is the target that the user chose, not the kind of the content; several cases set
  // the two against each other on purpose.
  struct Case {
    std::string content, workspace, import_id;
    bool environment;
    std::string expected;
  };
  // The version must be a string like 3.0.3 or 3.x: the string 3 and the number 3.0 are both
  // refused. An info key rules out an environment even when it is null. Identifiers may have up to
  // 128 characters; the workspace of 128 gets past that check and fails only on the format, while
  // 129 is refused as an identifier.
  const std::vector<Case> cases = {
      {"openapi: 3.0.3\npaths: {}\n", "w1", "i1", false, "adapter openapi-3"},
      {R"({"openapi":"3.x"})", "w1", "i1", false, "adapter openapi-3"},
      {R"({"openapi":"3"})", "w1", "i1", false, kUnsupported},
      {R"({"openapi":3.0})", "w1", "i1", false, kUnsupported},
      {"swagger: '2.0'\ninfo: {title: x}\n", "w1", "i1", false, kUnsupported},
      {collection, "w1", "i1", false, "adapter postman-collection"},
      {R"({"info":{"schema":"https://x/v2.2.0/collection.json"}})", "w1", "i1", false, kUnsupported},
      {R"({"info":{"schema":"https://x/v2.1.0/collection.yaml"}})", "w1", "i1", false, kUnsupported},
      {R"({"_postman_variable_scope":"environment"})", "w1", "i1", true, "adapter postman-environment"},
      {R"({"name":"e","values":[]})", "w1", "i1", true, "adapter postman-environment"},
      {R"({"name":"e","values":[],"info":null})", "w1", "i1", true, kUnsupported},
      {R"({"name":"e","values":[]})", "w1", "i1", false,
       "Import this file from Variables \u2192 Environments \u2192 Import."},
      {collection, "w1", "i1", true, "Select a Postman environment export, not a collection or API schema."},
      {R"({"openapi":"3.0.0","name":"n","values":[]})", "w1", "i1", false,
       "The import source matches more than one format."},
      {"{}", "w1", "i1", false, kUnsupported},
      {"[1]", "w1", "i1", false, kUnsupported},
      {"{}", std::string(128, 'a'), "i1", false, kUnsupported},
      {"{}", std::string(129, 'a'), "i1", false, "Invalid destination workspace identifier."},
      {"{}", "", "i1", false, "Invalid destination workspace identifier."},
      {"{}", "a.b", "i1", false, "Invalid destination workspace identifier."},
      {"{}", "w\u00e9", "i1", false, "Invalid destination workspace identifier."},
      {"{}", "w1", "a b", false, "Invalid import identifier."},
      {"a: [", "w1", "i1", false, "The import source is not valid JSON or YAML."},
  };
  const Importer importer(stubs);
  for (const Case& c : cases) {
    EXPECT_EQ(answer(run(importer.import(text(c.content), c.workspace, c.environment, c.import_id))), c.expected)
        << c.content;
  }
}

TEST(ImportDriver, AnOpenApiDocumentReachesItsConverter) {
  // Without an argument the importer uses its real adapters. The error expected here is about
  // missing operations, so the document was recognised and got as far as conversion.
  const Importer importer;
  EXPECT_EQ(answer(run(importer.import(text(R"({"openapi":"3.1.0"})"), "w", false, "i"))),
            "The OpenAPI document does not contain importable HTTP operations.");
}

TEST(ImportRecords, DecodesSourcesAndTargets) {
  auto decode = [](const char* json) { return base::decode_json<ImportSource>(Json::parse(json)); };
  EXPECT_EQ(decode(R"({"kind":"url","url":"https://x/","extra":1})")->url, "https://x/");
  // A record may also be an array, with the kind first and the fields after it in order: here the
  // name, then the content.
  EXPECT_EQ(decode(R"(["text","a.yaml","{}"])")->content, "{}");
  EXPECT_FALSE(decode(R"({"path":"/x"})"));
  // The message for an unknown kind names the accepted ones, so the test looks for one of them
  // rather than for the full wording.
  EXPECT_NE(decode(R"({"kind":"folder","path":"/x"})").error().find("`directory`"), std::string::npos);
  EXPECT_FALSE(decode(R"({"kind":"text","name":"a"})"));
  EXPECT_EQ(*base::decode_json<ImportTarget>(Json::parse(R"({"environment":null})")), ImportTarget::environment);
  EXPECT_FALSE(base::decode_json<ImportTarget>(Json::parse(R"("folder")")));
}

TEST(ImportRecords, StableIdAndScalar) {
  EXPECT_EQ(stable_id("api-schema", "w", "openapi-root").size(), 35u);
  // Equal inputs must give equal ids, so that importing again finds the same resources. The next
  // line changes only the workspace, which must change the id.
  EXPECT_EQ(stable_id("api-schema", "w", "openapi-root"), stable_id("api-schema", "w", "openapi-root"));
  EXPECT_NE(stable_id("api-schema", "w", "openapi-root"), stable_id("api-schema", "v", "openapi-root"));
  const Json array = Json::parse(R"([1,"a"])");
  // Arrays come back as compact JSON text, and a null pointer gives an empty string rather than an
  // error.
  EXPECT_EQ(scalar(&array), R"([1,"a"])");
  const Json no = false;
  EXPECT_EQ(scalar(&no), "false");
  EXPECT_EQ(scalar(nullptr), "");
  NormalizedImportResult result;
  result.adapter = "openapi-3";
  // The fourth field is left unset and must be missing from the JSON below, not written as null.
  result.diagnostics.push_back({"warning", "unsupported-auth", "m", std::nullopt});
  EXPECT_EQ(
      *base::write_json(to_json(result)),
      R"({"adapter":"openapi-3","workspace":{},"resources":[],"diagnostics":[{"severity":"warning","code":"unsupported-auth","message":"m"}],"secrets":[]})");
}

TEST(ImportDocuments, ParsesYamlCoreSchemaAndRefusesHostileNesting) {
  // 0x1F is 31 and 0o17 is 8 + 7 = 15. The quoted 1 stays a string, ~ becomes null, and the number
  // 200 used as a key turns into text, as JSON requires.
  EXPECT_EQ(*parse_document("a: 0x1F\nb: 0o17\nd: '1'\ne: ~\nf: True\n200: x\n"),
            Json::parse(R"({"a":31,"b":15,"d":"1","e":null,"f":true,"200":"x"})"));
  EXPECT_EQ(*parse_document(""), Json(nullptr));
  // Nesting of 100,000 levels would exhaust the stack of a parser that recurses without a limit,
  // so it must end in an ordinary error, in JSON and in YAML alike.
  const std::string deep_json(100'000, '[');
  EXPECT_EQ(parse_document(deep_json).error(), "The import source is not valid JSON or YAML.");
  std::string deep_yaml;
  for (int i = 0; i < 100'000; ++i) deep_yaml += "- ";
  EXPECT_EQ(parse_document(deep_yaml + "x").error(), "The import source is not valid JSON or YAML.");
  std::string laughs = "a: &a [x, x, x, x, x, x, x, x, x, x]\n";
  // Each line is a list of ten aliases to the line before. a holds 10 values, b 100, and k would
  // hold 10^11, all from a text of a few hundred bytes.
  for (char c = 'b'; c <= 'k'; ++c)
    laughs += std::string(1, c) + ": &" + c + " [*" + char(c - 1) + ", *" + char(c - 1) + ", *" + char(c - 1) + ", *" +
              char(c - 1) + ", *" + char(c - 1) + ", *" + char(c - 1) + ", *" + char(c - 1) + ", *" + char(c - 1) +
              ", *" + char(c - 1) + ", *" + char(c - 1) + "]\n";
  EXPECT_EQ(parse_document(laughs).error(), "The import source is not valid JSON or YAML.");
  // A repeated key is an error; neither value silently wins.
  EXPECT_FALSE(parse_document("a: 1\na: 2\n"));
}

// The process's resident size in KiB, now or at its peak since the last reset_peak().
std::size_t resident_kib(std::string_view field) {
  std::ifstream status("/proc/self/status");
  // field includes the colon, as in "VmRSS:". stoul skips the blanks after it and stops at the
  // unit, so only the number is returned.
  for (std::string line; std::getline(status, line);)
    if (line.starts_with(field)) return std::stoul(line.substr(field.size()));
  return 0;
}
// On Linux, writing 5 to clear_refs sets the recorded peak back to the current resident size. The
// result is false where the file cannot be opened, and the caller then skips its memory check.
bool reset_peak() { return static_cast<bool>(std::ofstream("/proc/self/clear_refs") << "5"); }

TEST(ImportDocuments, AliasesAreChargedTheBytesTheyCopy) {
  // One anchored string of 256 KiB. An alias to it costs five bytes of text per list line but a
  // full copy in the parsed document.
  const std::string big = "s: &s " + std::string(256 * 1024, 'x') + "\n";
  const auto aliases = [&](int count) {
    std::string text = big + "l:\n";
    for (int i = 0; i < count; ++i) text += "- *s\n";
    return text;
  };
  const auto outcome = [](const std::expected<Json, std::string>& parsed) {
    return parsed ? std::string("parsed") : parsed.error();
  };

  // 278 KB of text that would copy the string 4,000 times: a GiB, refused before it exists.
  const std::string hostile = aliases(4'000);
  ASSERT_LT(hostile.size(), 300'000u);
  // The peak is reset and the current size read just before parsing, so the difference afterwards
  // belongs to this one call and not to earlier tests.
  const bool measured = reset_peak();
  const std::size_t before = resident_kib("VmRSS:");
  EXPECT_EQ(outcome(parse_document(hostile)), kTooLarge);
  if (measured) {
    EXPECT_LT(resident_kib("VmHWM:") - before, 256u * 1024) << "KiB above the resident size before";
  }

  // Copies that fit the budget, the text's own bytes included, are made.
  auto fits = parse_document(aliases(100));
  // 100 copies of 256 KiB come to 25 MiB.
  ASSERT_TRUE(fits) << fits.error();
  ASSERT_EQ((*fits)["l"].size(), 100u);
  EXPECT_EQ((*fits)["l"][99], (*fits)["s"]);
  // An anchored list of aliases keeps a copy of its own (16 MiB here), charged like the copies
  // its own aliases make: with one alias of it the document fits, with two it does not.
  std::string list = big + "a: &a [*s";
  // The list starts with one alias and this adds 63, so a holds 64 copies of 256 KiB, which is 16
  // MiB.
  for (int i = 1; i < 64; ++i) list += ", *s";
  list += "]\nb: [*a";
  // Those aliases cost 16 MiB, the copy kept for the anchor 16 more and the single *a another 16:
  // 48 MiB besides the text itself. A second *a raises that to 64 MiB and goes over the budget.
  EXPECT_EQ(outcome(parse_document(list + "]\n")), "parsed");
  EXPECT_EQ(outcome(parse_document(list + ", *a]\n")), kTooLarge);
}

TEST(ImportDocuments, ResolvesReferencesWithinTheTextSource) {
  auto loaded = load_text(text(R"({"openapi":"3.0.0","components":{"schemas":{"Pet":{"type":"object"}}}})"));
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->root_key, "text:///My%20API.yaml");
  // The pointer is accepted without its leading slash too, and both spellings must find the same
  // schema.
  for (const char* reference : {"#/components/schemas/Pet", "#components/schemas/Pet"}) {
    auto found = resolve_reference(*loaded, loaded->root_key, reference);
    ASSERT_TRUE(found) << reference;
    EXPECT_EQ(found->second, Json::parse(R"({"type":"object"})"));
  }
  EXPECT_EQ(resolve_reference(*loaded, loaded->root_key, "#")->second, loaded->root());
  EXPECT_FALSE(resolve_reference(*loaded, loaded->root_key, "#/missing"));
  std::vector<std::string> refs;
  collect_refs(Json::parse(R"({"a":{"$ref":"x","b":[{"$ref":"y"}]},"$ref":"z"})"), refs);
  // z comes first although it is written last: an object's own $ref is taken before those of its
  // children.
  EXPECT_EQ(refs, (std::vector<std::string>{"z", "x", "y"}));
}

// Bytes of another encoding inside a string would reach the import's JSON answer.
TEST(ImportLoaders, TextThatIsNotUtf8IsRefused) {
  // Three ways to break UTF-8: a lead byte followed by a plain letter, an overlong form of a
  // slash, and an encoded surrogate half. The last two look like proper sequences, so a check of
  // the bit patterns alone would let them through.
  for (const std::string& bad : {std::string("{\"key\":\"b\xe1se\"}"), std::string("{\"k\":\"\xc0\xaf\"}"),
                                 std::string("{\"k\":\"\xed\xa0\x80\"}")}) {
    EXPECT_EQ(load_text(text(bad)).error(), "The import text must be UTF-8.") << bad;
    testing::TempDir dir;
    { std::ofstream(dir / "bad.json") << bad; }
    ImportSource file;
    file.path = (dir / "bad.json").string();
    EXPECT_EQ(load_filesystem(file).error(), "Import source files must be UTF-8 text.") << bad;
  }
  EXPECT_TRUE(load_text(text(R"({"key":"bäse ✓"})")));
}

TEST(ImportLoaders, ByteBudgetAndFileCountAtTheirLimits) {
  // The two braces bring the text to exactly kByteBudget bytes, which is allowed. One more space,
  // on the next line, is refused.
  EXPECT_TRUE(load_text(text(std::string(kByteBudget - 2, ' ') + "{}")));
  EXPECT_EQ(load_text(text(std::string(kByteBudget - 1, ' ') + "{}")).error(), kTooLarge);

  testing::TempDir dir;
  { std::ofstream(dir / "exact.json") << std::string(kByteBudget - 2, ' ') << "{}"; }
  ImportSource file;
  file.path = (dir / "exact.json").string();
  EXPECT_TRUE(load_filesystem(file));
  { std::ofstream(dir / "exact.json", std::ios::app) << " "; }
  // The file was exactly at the budget and the appended space puts it one byte over.
  EXPECT_EQ(load_filesystem(file).error(), kTooLarge);

  testing::TempDir folder;
  std::ofstream(folder / "root.yaml") << "openapi: 3.0.0\n";
  // Adds s1 to s255 to the root file, 256 in total, which is the highest number accepted. The
  // s256.json written further down is the 257th.
  for (int i = 1; i < 256; ++i) std::ofstream(folder / ("s" + std::to_string(i) + ".json")) << "{}";
  ImportSource directory;
  directory.path = folder.path().string();
  auto loaded = load_filesystem(directory);
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(loaded->documents_by_key.size(), 256u);
  // The test gave only a path; the loader found out that it is a folder and recorded that.
  EXPECT_EQ(loaded->source.kind, ImportSource::Kind::directory);
  std::ofstream(folder / "s256.json") << "{}";
  EXPECT_EQ(load_filesystem(directory).error(), "The import source contains too many schema files.");
}

TEST(ImportAddresses, RestrictedAddressRule) {
  // Covers loopback, private, link-local, multicast and unspecified addresses in both families.
  // The last entry is an IPv4 loopback address wrapped in IPv6, which must not slip past as an
  // ordinary IPv6 one.
  for (const char* address : {"127.0.0.1", "10.1.2.3", "172.16.0.1", "192.168.1.1", "169.254.169.254", "224.0.0.1",
                              "0.0.0.0", "::1", "::", "fe80::1", "fd00::1", "ff02::1", "::ffff:127.0.0.1"})
    EXPECT_TRUE(is_restricted_address(std::string(address))) << address;
  for (const char* address : {"93.184.216.34", "8.8.8.8", "172.32.0.1", "2606:4700::1111", "::ffff:8.8.8.8"})
    EXPECT_FALSE(is_restricted_address(std::string(address))) << address;
}

}  // namespace
}  // namespace yorl::importing
