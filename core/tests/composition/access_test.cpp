/*
 * Runs the embedded access data through the real pipeline and pins the outcome: manifests and the
 * main capability are parsed, resolved into grants and scopes, and turned into an authority that
 * answers for a window, plugin and command. The tests share one lazily built result and only read
 * it. Exact counts and refusal sentences are compared, so a change to the embedded data or to the
 * wording has to be repeated here.
 */
#include "composition/access.h"

#include <gtest/gtest.h>

namespace {

using namespace yorl::composition;

// Keeps each stage of the pipeline, so that a test can look at the manifests, the resolved grants
// or the final verdicts without building them again.
struct Shipped {
  ManifestTable manifests;
  ResolvedAccess access;
  std::shared_ptr<const yorl::shell::Authority> authority;
};

// Builds the data on the first call and returns the same object afterwards. The steps depend on
// each other: resolution needs both the manifests and the parsed capability, and the authority is
// made from the resolved access.
const Shipped& shipped() {
  static const Shipped data = [] {
    Shipped out;
    auto manifests = build_manifests(embedded_telemetry_manifest());
    EXPECT_TRUE(manifests) << manifests.error();
    out.manifests = *manifests;
    auto capability = parse_capability(embedded_main_capability());
    EXPECT_TRUE(capability) << capability.error();
    auto access = resolve_access(out.manifests, *capability);
    EXPECT_TRUE(access) << access.error();
    out.access = *access;
    out.authority = make_authority(out.access);
    return out;
  }();
  return data;
}

TEST(AccessData, ResolvesToTheMainWindowsCounts) {
  const auto& data = shipped();
  EXPECT_EQ(data.manifests.size(), 15u);
  std::size_t permissions = 0;
  // Permissions are summed over all manifests, granted or not, which is why this total is far
  // above the 106 allowed commands.
  for (const auto& [key, manifest] : data.manifests) permissions += manifest.permissions.size();
  EXPECT_EQ(permissions, 363u);
  EXPECT_EQ(data.access.allowed.size(), 106u);
  EXPECT_TRUE(data.access.denied.empty());
  EXPECT_TRUE(data.access.command_scopes.empty());
  EXPECT_FALSE(data.access.application_manifest);
  ASSERT_EQ(data.access.global_scopes.size(), 1u);
  const Scope& opener = data.access.global_scopes.at("opener");
  // Vector equality also fixes the order of the entries, so reordering the allowed patterns fails
  // here even if the same URLs stay admitted.
  EXPECT_EQ(
      opener.allow,
      (std::vector<Json>{{{"url", "mailto:*"}}, {{"url", "tel:*"}}, {{"url", "http://*"}}, {{"url", "https://*"}}}));
  EXPECT_TRUE(opener.deny.empty());
  for (const auto& [key, grants] : data.access.allowed) {
    // The assertion stops the test on an empty list, since the lines below read grants[0]. One
    // grant per command also means that no two permissions of the capability add separate grants
    // for the same command.
    ASSERT_EQ(grants.size(), 1u) << key;
    EXPECT_EQ(grants[0].windows, std::vector<std::string>{"main"});
    EXPECT_TRUE(grants[0].webviews.empty());
    EXPECT_TRUE(grants[0].local);
    EXPECT_FALSE(grants[0].scope_key);
  }
  std::map<std::string, int> per_plugin;
  for (const auto& [key, grants] : data.access.allowed) {
    // Keys have the form "plugin:name|command" and the prefix "plugin:" is 7 characters long. For
    // "plugin:dialog|open" the bar is at 13, so 13 - 7 = 6 characters from position 7 give
    // "dialog".
    per_plugin[key.substr(7, key.find('|') - 7)]++;
  }
  // These counts add up to the 106 allowed commands checked above; adding or removing a grant
  // changes both places.
  EXPECT_EQ(per_plugin, (std::map<std::string, int>{{"app", 8},
                                                    {"event", 4},
                                                    {"image", 5},
                                                    {"menu", 22},
                                                    {"path", 8},
                                                    {"resources", 1},
                                                    {"tray", 12},
                                                    {"webview", 4},
                                                    {"window", 31},
                                                    {"dialog", 1},
                                                    {"opener", 2},
                                                    {"process", 1},
                                                    {"updater", 3},
                                                    {"yorl-telemetry", 4}}));
}

TEST(AccessData, GrantsAndRefusesPluginCommandsOfTheMainWindow) {
  const auto& authority = *shipped().authority;
  const std::vector<std::pair<std::string, std::string>> allowed = {{"dialog", "open"},
                                                                    {"updater", "check"},
                                                                    {"updater", "download"},
                                                                    {"updater", "install"},
                                                                    {"process", "restart"},
                                                                    {"window", "close"},
                                                                    {"window", "destroy"},
                                                                    {"window", "start_dragging"},
                                                                    {"window", "internal_toggle_maximize"},
                                                                    {"window", "is_fullscreen"},
                                                                    {"opener", "open_url"},
                                                                    {"opener", "reveal_item_in_dir"},
                                                                    {"app", "version"},
                                                                    {"resources", "close"},
                                                                    {"event", "listen"},
                                                                    {"yorl-telemetry", "status"},
                                                                    {"yorl-telemetry", "set_consent"},
                                                                    {"yorl-telemetry", "activity"},
                                                                    {"yorl-telemetry", "finish_session"}};
  for (const auto& [plugin, command] : allowed) {
    EXPECT_EQ(authority.check("main", plugin, command), std::nullopt) << plugin << "|" << command;
  }
  // The last three entries are near misses: a capital letter, a trailing space and a plugin that
  // does not exist. The updater's combined command is refused although download and install are
  // each granted, so a grant covers just the command it names.
  const std::vector<std::pair<std::string, std::string>> refused = {{"dialog", "save"},
                                                                    {"dialog", "message"},
                                                                    {"updater", "download_and_install"},
                                                                    {"process", "exit"},
                                                                    {"window", "minimize"},
                                                                    {"window", "set_title"},
                                                                    {"webview", "create_webview_window"},
                                                                    {"opener", "open_path"},
                                                                    {"app", "app_hide"},
                                                                    {"Dialog", "open"},
                                                                    {"dialog", "open "},
                                                                    {"nothing", "here"}};
  for (const auto& [plugin, command] : refused) {
    // A refusal is returned as a sentence and a grant as nullopt, so the full text is part of what
    // is checked.
    EXPECT_EQ(authority.check("main", plugin, command),
              "Command plugin:" + plugin + "|" + command + " not allowed by ACL");
  }
}

// Takes every command granted to the main window and asks for it from other labels, so newly added
// grants are covered without editing this test.
TEST(AccessData, AWindowOtherThanMainHoldsNoPluginCommand) {
  const auto& data = shipped();
  for (const auto& [key, grants] : data.access.allowed) {
    const auto bar = key.find('|');
    const std::string plugin = key.substr(7, bar - 7);
    const std::string command = key.substr(bar + 1);
    // The key already starts with "plugin:", so it goes into the sentence unchanged, while check()
    // takes the plugin and command separately.
    EXPECT_EQ(data.authority->check("other", plugin, command), "Command " + key + " not allowed by ACL");
    // The label "main-2" shows that the window pattern "main" has to match the whole label and not
    // just its start.
    EXPECT_NE(data.authority->check("main-2", plugin, command), std::nullopt);
  }
}

// Exercises the four opener patterns through the authority, which takes the plugin, the field name
// and the value to test.
TEST(AccessData, TheOpenerScopeAdmitsOnlyWebMailAndPhoneUrls) {
  const auto& authority = *shipped().authority;
  for (const char* url : {"https://example.com/a?b#c", "http://127.0.0.1:8080/", "mailto:a@b.c", "tel:+123"}) {
    EXPECT_TRUE(authority.scope_allows("opener", "url", url)) << url;
  }
  for (const char* url : {"file:///etc/passwd", "javascript:alert(1)", "ftp://example.com/", "https:/x", "", "HTTPS//x",
                          "data:text/html,hi", " https://x"}) {
    EXPECT_FALSE(authority.scope_allows("opener", "url", url)) << url;
  }
  // The URL is one the opener admits, but no scope is resolved for the dialog plugin, and a
  // missing scope refuses.
  EXPECT_FALSE(authority.scope_allows("dialog", "url", "https://example.com/"));
}

// A pattern has to cover the whole text: "main" rejects both a shorter and a longer string. A star
// also runs across slashes and may match nothing, while a question mark here stands for one
// character.
TEST(AccessData, GlobPatterns) {
  EXPECT_TRUE(glob_match("main", "main"));
  EXPECT_FALSE(glob_match("main", "mai"));
  EXPECT_FALSE(glob_match("main", "mainx"));
  EXPECT_TRUE(glob_match("https://*", "https://a/b/c"));
  // The first star takes "XX" and the second "YY"; without the final "c", as in the next line, the
  // literal end of the pattern has nothing to match.
  EXPECT_TRUE(glob_match("a*b*c", "aXXbYYc"));
  EXPECT_FALSE(glob_match("a*b*c", "aXXbYY"));
  EXPECT_TRUE(glob_match("?x", "ax"));
  EXPECT_TRUE(glob_match("*", ""));
}

// Uses the real manifests with a permission they do not define, so the failure comes from the
// lookup, and the error has to name the full identifier.
TEST(AccessData, AnUnknownPermissionStopsResolution) {
  Capability capability;
  capability.windows = {"main"};
  capability.permissions = {"dialog:allow-teleport"};
  auto access = resolve_access(shipped().manifests, capability);
  ASSERT_FALSE(access);
  EXPECT_EQ(access.error(), "unknown permission dialog:allow-teleport");
}

}  // namespace
