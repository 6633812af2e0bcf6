/*
 * Builds application contexts from configuration text and checks both outcomes. The configuration
 * in the source tree has to yield the expected product, window, updater and telemetry values,
 * while small broken configurations have to fail with an exact sentence. The version parser is
 * also tested directly, because its rules decide which package versions a context accepts.
 */
#include "composition/app_context.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <vector>

namespace {

using yorl::composition::create_context;
using yorl::composition::EmbeddedData;
using yorl::composition::parse_app_config;

// Reads the file from the source tree at run time. A file that cannot be opened gives an empty
// string, which the caller asserts against before parsing.
std::string shipped_config() {
  std::ifstream in(std::string(YORL_SOURCE_DIR) + "/config/yorl.conf.json");
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// 32 * 32 * 4 = 4096 identical bytes, used as the icon data in both context tests; no check
// depends on their content.
const std::vector<unsigned char> kIcon(32 * 32 * 4, 0x7f);

TEST(ApplicationContext, ShippedConfigurationHoldsTheProductWindowAndUpdaterValues) {
  const std::string text = shipped_config();
  ASSERT_FALSE(text.empty());
  auto context = create_context(EmbeddedData{{}, text, kIcon});
  ASSERT_TRUE(context) << context.error();
  EXPECT_EQ(context->config.product_name, "Yorl");
  EXPECT_EQ(context->package.version_text, "0.2.2");
  EXPECT_EQ(context->package.version.minor, 2u);
  EXPECT_EQ(context->package.crate_name, "yorl-commercial");
  ASSERT_EQ(context->config.windows.size(), 1u);
  const auto& window = context->config.windows[0];
  EXPECT_EQ(window.label, "main");
  EXPECT_EQ(window.url, "index.html");
  EXPECT_EQ(window.title, "Yorl");
  EXPECT_EQ(window.width, 1280);
  EXPECT_EQ(window.height, 800);
  EXPECT_TRUE(window.hidden_title);
  EXPECT_FALSE(window.drag_drop_enabled);
  ASSERT_TRUE(window.traffic_light_position);
  EXPECT_EQ(window.traffic_light_position->x, 12);
  EXPECT_EQ(window.traffic_light_position->y, 20);
  EXPECT_EQ(context->config.bundle_icons.size(), 5u);

  const auto& updater = context->config.plugins.at("updater");
  ASSERT_EQ(updater.size(), 2u);
  EXPECT_EQ(updater.begin().key(), "endpoints");  // configured order is kept
  ASSERT_EQ(updater.at("endpoints").size(), 1u);
  const std::string endpoint = updater.at("endpoints")[0];
  EXPECT_TRUE(endpoint.starts_with("https://"));
  EXPECT_TRUE(endpoint.ends_with("/latest.json"));
  const std::string pubkey = updater.at("pubkey");
  EXPECT_EQ(pubkey.size(), 152u);
  // Finding no character outside the Base64 alphabet, together with the fixed length, catches a
  // cut or line-wrapped key without repeating it here.
  EXPECT_EQ(pubkey.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
            std::string::npos);

  // The analytics service's address and project key are built in here, never in code.
  const auto& telemetry = context->config.plugins.at("yorl-telemetry");
  const std::string host = telemetry.at("host");
  EXPECT_EQ(host.size(), 24u);
  EXPECT_TRUE(host.starts_with("https://"));
  EXPECT_EQ(telemetry.at("projectKey").get<std::string>().size(), 48u);
}

TEST(ApplicationContext, UnparsableValuesStopContextCreationWithTheirMessage) {
  // A configuration and the complete error it must produce.
  struct Case {
    std::string config;
    std::string message;
  };
  // Each configuration breaks one thing. Port 99999 exceeds the largest port, 65535; "0.2" has no
  // patch number; "01.2.2" has a leading zero. The version cases carry a URL that parses, so the
  // version is what gets reported.
  const std::vector<Case> cases = {
      {"not json", "the application configuration is not JSON"},
      {R"({"identifier":"x","build":{"devUrl":"nope"},"package":{"version":"0.2.2"}})",
       "the development server URL \"nope\" does not parse"},
      {R"({"identifier":"x","build":{"devUrl":"http://127.0.0.1:99999/"},"package":{"version":"0.2.2"}})",
       "the development server URL \"http://127.0.0.1:99999/\" does not parse"},
      {R"({"identifier":"x","build":{"devUrl":"http://127.0.0.1:1421/"},"package":{"version":"0.2"}})",
       "the package version \"0.2\" is not a semantic version"},
      {R"({"identifier":"x","build":{"devUrl":"http://127.0.0.1:1421/"},"package":{"version":"01.2.2"}})",
       "the package version \"01.2.2\" is not a semantic version"},
  };
  for (const auto& c : cases) {
    auto context = create_context(EmbeddedData{{}, c.config, kIcon});
    // Asserted, because error() may only be read when no context was created.
    ASSERT_FALSE(context) << c.config;
    EXPECT_EQ(context.error(), c.message);
  }
}

TEST(ApplicationContext, SemanticVersionsParseWithPreReleaseAndBuild) {
  auto version = yorl::shell::parse_semantic_version("1.20.3-rc.1+build.5");
  ASSERT_TRUE(version);
  EXPECT_EQ(version->major, 1u);
  EXPECT_EQ(version->minor, 20u);
  EXPECT_EQ(version->patch, 3u);
  EXPECT_EQ(version->pre_release, "rc.1");
  EXPECT_EQ(version->build, "build.5");
  // The later entries fail on details of semantic versioning: an empty pre-release or build part
  // after its sign, and "01", a numeric pre-release identifier with a leading zero.
  for (const char* bad : {"", "1", "1.2", "1.2.3.4", "a.b.c", "1.2.3-", "1.2.3-01", "1.2.3+"}) {
    EXPECT_FALSE(yorl::shell::parse_semantic_version(bad)) << bad;
  }
}

}  // namespace
