// The integration list and the configuration check through the command layer, over a real
// project folder.

#include "observability/lookup_fixture.h"

namespace yorl::observability::test {
namespace {

// Drives two commands through the fixture's call, which gives back a success flag with the JSON
// answer, so a test can check both in one comparison. The listing tests fill the project folder
// first and then read it back. The configuration test sends a provider name, a version and a
// document, and shows which refusal wins when more than one applies.
class IntegrationCommandsTest : public LookupFixture {
 protected:
  std::pair<bool, Json> list(const std::string& workspace = kWorkspace) {
    return call("observability_integrations", Json{{"workspaceId", workspace}});
  }
  std::pair<bool, Json> validate(const std::string& provider, Json version, Json config) {
    return call("observability_validate_config",
                Json{{"provider", provider}, {"version", std::move(version)}, {"config", std::move(config)}});
  }
};

TEST_F(IntegrationCommandsTest, ListsEveryIntegrationWithWhatThisBuildCanDo) {
  auto empty = list();
  ASSERT_TRUE(empty.first) << empty.second.dump();
  EXPECT_EQ(empty.second, Json::array());
  // Saved as b before a, yet listed by id. A record whose provider is not known keeps its row,
  // marked unavailable and without capabilities; a disabled one still shows what its provider can
  // do.
  save_integration("b-off", "enabled: false\n");
  save_integration("a-unknown", "", "nobody");
  auto listed = list();
  ASSERT_TRUE(listed.first) << listed.second.dump();
  EXPECT_EQ(listed.second.dump(),
            R"([{"id":"a-unknown","name":"Traces a-unknown","available":false,"enabled":true,"capabilities":[]},)"
            R"({"id":"b-off","name":"Traces b-off","available":true,"enabled":false,"capabilities":["traces"]}])");
}

TEST_F(IntegrationCommandsTest, AnUnreadableFolderOrABadWorkspaceIdIsStorageUnavailable) {
  save_integration("good");
  // One file of another format version fails the whole listing, so the good record beside it is
  // not returned.
  write_file("integrations/bad.yaml", "yorl: 2\n");
  EXPECT_EQ(list(), (std::pair<bool, Json>{false, "storage_unavailable"}));
  for (const char* workspace : {"a.b", ""}) {
    EXPECT_EQ(list(workspace), (std::pair<bool, Json>{false, "storage_unavailable"})) << workspace;
  }
}

TEST_F(IntegrationCommandsTest, AConfigurationIsMeasuredBeforeItsProviderIsAsked) {
  auto valid = validate("stub", 1, Json{{"endpoint", "x"}});
  ASSERT_TRUE(valid.first) << valid.second.dump();
  EXPECT_EQ(valid.second, (Json{{"endpoint", "x"}}));
  EXPECT_EQ(validate("nobody", 1, Json::object()).second, "unavailable");
  EXPECT_EQ(validate("stub", 2, Json::object()).second, "invalid_config");
  // {"p":"…"} is 8 bytes around the text.
  const Json exact{{"p", std::string(65536 - 8, 'x')}};
  ASSERT_EQ(exact.dump().size(), 65536u);
  EXPECT_TRUE(validate("stub", 1, exact).first);
  // One character more than the exact case: 65,529 + 8 = 65,537 bytes.
  const Json over{{"p", std::string(65536 - 7, 'x')}};
  EXPECT_EQ(validate("stub", 1, over).second, "limit_exceeded");
  // The provider does not exist either, but the size is what gets reported, so it is measured
  // before the provider is looked up.
  EXPECT_EQ(validate("nobody", 1, over).second, "limit_exceeded");
  // Neither value is an unsigned whole number, so decoding the arguments refuses it with a message
  // naming the argument, not with one of the short error codes.
  for (const Json& version : {Json(-1), Json(1.5)}) {
    auto refused = validate("stub", version, Json::object());
    ASSERT_FALSE(refused.first);
    EXPECT_TRUE(refused.second.get<std::string>().starts_with("invalid args `version`")) << refused.second.dump();
  }
}

}  // namespace
}  // namespace yorl::observability::test
