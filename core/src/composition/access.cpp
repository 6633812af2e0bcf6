/*
 * Turns permission manifests and a capability into the access rules that decide which shell
 * commands a window may call. Manifests come from a built-in table of command groups plus one JSON
 * text, and a capability names permissions in them as "manifest:identifier". Resolving expands
 * default sets into single permissions, then flattens these into maps from "plugin:name|command"
 * to the grants that allow or deny it. The authority built from the result answers from those maps
 * alone, and a command that no matching grant allows is refused. Building the rules stops at the
 * first failure and returns its text.
 */
#include "composition/access.h"

#include "yorl/base/expected.h"
#include "yorl/base/json_decode.h"

#include <set>

namespace yorl::composition {

namespace {

// One row of the built-in table, which manifest_of turns into a manifest stored under the key.
struct CommandGroup {
  const char* key;
  // Command names as callers send them, with underscores.
  std::vector<std::string> commands;
  // Permission identifiers, not command names: "allow-set-icon" rather than "set_icon".
  std::vector<std::string> default_set;
};

// "set_consent" -> "set-consent".
std::string kebab(std::string name) {
  for (char& c : name) {
    if (c == '_') c = '-';
  }
  return name;
}

// Gives each command a pair of permissions, one that allows it and one that denies it. The default
// set is stored unchecked; a misspelt entry surfaces only when expand looks it up and answers
// "unknown permission".
Manifest manifest_of(const std::vector<std::string>& commands, std::vector<std::string> default_set) {
  Manifest manifest;
  manifest.default_set = std::move(default_set);
  for (const std::string& command : commands) {
    // Only the identifier is rewritten. "remove_at" yields "allow-remove-at", whose allow list
    // still holds "remove_at", because check compares the command name as it was called.
    const std::string allow = "allow-" + kebab(command);
    const std::string deny = "deny-" + kebab(command);
    manifest.permissions[allow] = Permission{allow, {command}, {}, std::nullopt, std::nullopt};
    manifest.permissions[deny] = Permission{deny, {}, {command}, std::nullopt, std::nullopt};
  }
  return manifest;
}

// The shell's command groups and platform plugins. "shell_version" is the command of
// "core:app" that reports the shell's own version.
std::vector<CommandGroup> shell_groups() {
  // The menu and tray lists are paired with defaults that allow each of their commands, so a
  // command added here needs its "allow-" entry below as well to stay part of the default set.
  const std::vector<std::string> menu = {"append",
                                         "create_default",
                                         "get",
                                         "insert",
                                         "is_checked",
                                         "is_enabled",
                                         "items",
                                         "new",
                                         "popup",
                                         "prepend",
                                         "remove",
                                         "remove_at",
                                         "set_accelerator",
                                         "set_as_app_menu",
                                         "set_as_help_menu_for_nsapp",
                                         "set_as_window_menu",
                                         "set_as_windows_menu_for_nsapp",
                                         "set_checked",
                                         "set_enabled",
                                         "set_icon",
                                         "set_text",
                                         "text"};
  const std::vector<std::string> menu_default = {"allow-new",
                                                 "allow-append",
                                                 "allow-prepend",
                                                 "allow-insert",
                                                 "allow-remove",
                                                 "allow-remove-at",
                                                 "allow-items",
                                                 "allow-get",
                                                 "allow-popup",
                                                 "allow-create-default",
                                                 "allow-set-as-app-menu",
                                                 "allow-set-as-window-menu",
                                                 "allow-text",
                                                 "allow-set-text",
                                                 "allow-is-enabled",
                                                 "allow-set-enabled",
                                                 "allow-set-accelerator",
                                                 "allow-set-as-windows-menu-for-nsapp",
                                                 "allow-set-as-help-menu-for-nsapp",
                                                 "allow-is-checked",
                                                 "allow-set-checked",
                                                 "allow-set-icon"};
  const std::vector<std::string> tray = {"get_by_id",
                                         "new",
                                         "remove_by_id",
                                         "set_icon",
                                         "set_icon_as_template",
                                         "set_icon_with_as_template",
                                         "set_menu",
                                         "set_show_menu_on_left_click",
                                         "set_temp_dir_path",
                                         "set_title",
                                         "set_tooltip",
                                         "set_visible"};
  const std::vector<std::string> tray_default = {"allow-new",
                                                 "allow-get-by-id",
                                                 "allow-remove-by-id",
                                                 "allow-set-icon",
                                                 "allow-set-menu",
                                                 "allow-set-tooltip",
                                                 "allow-set-title",
                                                 "allow-set-visible",
                                                 "allow-set-temp-dir-path",
                                                 "allow-set-icon-as-template",
                                                 "allow-set-icon-with-as-template",
                                                 "allow-set-show-menu-on-left-click"};
  // Each row is key, commands, default set. Several defaults are narrower than their command list:
  // "core:window" leaves out close and set_title, for instance, so a capability has to name
  // "core:window:allow-close" itself. The opener's "allow-default-urls" matches no command in its
  // row; build_manifests adds that permission, and without it expanding "opener:default" would
  // fail.
  return {
      {"core:app",
       {"app_hide", "app_show", "bundle_type", "default_window_icon", "fetch_data_store_identifiers", "identifier",
        "name", "register_listener", "remove_data_store", "remove_listener", "set_app_theme", "set_dock_visibility",
        "supports_multiple_windows", "version", "shell_version"},
       {"allow-version", "allow-name", "allow-shell-version", "allow-identifier", "allow-bundle-type",
        "allow-register-listener", "allow-remove-listener", "allow-supports-multiple-windows"}},
      {"core:event",
       {"emit", "emit_to", "listen", "unlisten"},
       {"allow-listen", "allow-unlisten", "allow-emit", "allow-emit-to"}},
      {"core:image",
       {"from_bytes", "from_path", "new", "rgba", "size"},
       {"allow-new", "allow-from-bytes", "allow-from-path", "allow-rgba", "allow-size"}},
      {"core:menu", menu, menu_default},
      {"core:path",
       {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"},
       {"allow-resolve-directory", "allow-resolve", "allow-normalize", "allow-join", "allow-dirname", "allow-extname",
        "allow-basename", "allow-is-absolute"}},
      {"core:resources", {"close"}, {"allow-close"}},
      {"core:tray", tray, tray_default},
      {"core:webview",
       {"clear_all_browsing_data", "create_webview", "create_webview_window", "get_all_webviews",
        "internal_toggle_devtools", "print", "reparent", "set_webview_auto_resize", "set_webview_background_color",
        "set_webview_focus", "set_webview_position", "set_webview_size", "set_webview_zoom", "webview_close",
        "webview_hide", "webview_position", "webview_show", "webview_size"},
       {"allow-get-all-webviews", "allow-webview-position", "allow-webview-size", "allow-internal-toggle-devtools"}},
      {"core:window",
       {"activity_name",
        "available_monitors",
        "center",
        "close",
        "create",
        "current_monitor",
        "cursor_position",
        "destroy",
        "get_all_windows",
        "hide",
        "inner_position",
        "inner_size",
        "internal_toggle_maximize",
        "is_always_on_top",
        "is_closable",
        "is_decorated",
        "is_enabled",
        "is_focused",
        "is_fullscreen",
        "is_maximizable",
        "is_maximized",
        "is_minimizable",
        "is_minimized",
        "is_resizable",
        "is_visible",
        "maximize",
        "minimize",
        "monitor_from_point",
        "outer_position",
        "outer_size",
        "primary_monitor",
        "request_user_attention",
        "scale_factor",
        "scene_identifier",
        "set_always_on_bottom",
        "set_always_on_top",
        "set_background_color",
        "set_badge_count",
        "set_badge_label",
        "set_closable",
        "set_content_protected",
        "set_cursor_grab",
        "set_cursor_icon",
        "set_cursor_position",
        "set_cursor_visible",
        "set_decorations",
        "set_effects",
        "set_enabled",
        "set_focus",
        "set_focusable",
        "set_fullscreen",
        "set_icon",
        "set_ignore_cursor_events",
        "set_max_size",
        "set_maximizable",
        "set_min_size",
        "set_minimizable",
        "set_overlay_icon",
        "set_position",
        "set_progress_bar",
        "set_resizable",
        "set_shadow",
        "set_simple_fullscreen",
        "set_size",
        "set_size_constraints",
        "set_skip_taskbar",
        "set_theme",
        "set_title",
        "set_title_bar_style",
        "set_visible_on_all_workspaces",
        "show",
        "start_dragging",
        "start_resize_dragging",
        "theme",
        "title",
        "toggle_maximize",
        "unmaximize",
        "unminimize"},
       {"allow-get-all-windows",    "allow-scale-factor",
        "allow-inner-position",     "allow-outer-position",
        "allow-inner-size",         "allow-outer-size",
        "allow-is-fullscreen",      "allow-is-minimized",
        "allow-is-maximized",       "allow-is-focused",
        "allow-is-decorated",       "allow-is-resizable",
        "allow-is-maximizable",     "allow-is-minimizable",
        "allow-is-closable",        "allow-is-visible",
        "allow-is-enabled",         "allow-title",
        "allow-current-monitor",    "allow-primary-monitor",
        "allow-monitor-from-point", "allow-available-monitors",
        "allow-cursor-position",    "allow-theme",
        "allow-is-always-on-top",   "allow-activity-name",
        "allow-scene-identifier",   "allow-internal-toggle-maximize"}},
      {"dialog", {"message", "open", "save"}, {"allow-message", "allow-save", "allow-open"}},
      {"opener",
       {"open_path", "open_url", "reveal_item_in_dir"},
       {"allow-open-url", "allow-reveal-item-in-dir", "allow-default-urls"}},
      {"process", {"exit", "restart"}, {"allow-exit", "allow-restart"}},
      {"updater",
       {"check", "download", "download_and_install", "install"},
       {"allow-check", "allow-download", "allow-install", "allow-download-and-install"}},
  };
}

// Reads a manifest from JSON: "default.permissions" becomes the default set and "permissions" the
// table of single permissions. A missing section counts as empty. Only the identifier and the
// allowed and denied commands of a permission are read, so permissions from this path carry no
// scope values.
std::expected<Manifest, std::string> parse_manifest(std::string_view text) {
  auto root = base::parse_json(text);
  if (!root) return std::unexpected("permission manifest: " + root.error());
  if (!root->is_object()) return std::unexpected(std::string("permission manifest: not an object"));
  Manifest manifest;
  const Json defaults = root->value("default", Json::object());
  for (const Json& entry : defaults.value("permissions", Json::array())) {
    if (!entry.is_string()) return std::unexpected(std::string("permission manifest: default set entry is not text"));
    manifest.default_set.push_back(entry.get<std::string>());
  }
  for (const Json& entry : root->value("permissions", Json::array())) {
    if (!entry.is_object() || !entry.contains("identifier") || !entry["identifier"].is_string()) {
      return std::unexpected(std::string("permission manifest: a permission has no identifier"));
    }
    Permission permission;
    permission.identifier = entry["identifier"].get<std::string>();
    const Json commands = entry.value("commands", Json::object());
    for (const Json& name : commands.value("allow", Json::array())) permission.allow.push_back(name.get<std::string>());
    for (const Json& name : commands.value("deny", Json::array())) permission.deny.push_back(name.get<std::string>());
    // emplace keeps the first entry and reports false on a repeated identifier, so a duplicate is
    // an error rather than a silent replacement.
    if (!manifest.permissions.emplace(permission.identifier, permission).second) {
      return std::unexpected("permission manifest: " + permission.identifier + " is defined twice");
    }
  }
  return manifest;
}

// Maps a manifest key to the plugin name used in command keys: "core:window" becomes "window",
// while "dialog" stays as it is. The 5 is the length of "core:".
std::string plugin_of(const std::string& manifest_key) {
  return manifest_key.starts_with("core:") ? manifest_key.substr(5) : manifest_key;
}

// Expands one "{manifest}:{identifier}" (a default set stands for what it lists).
std::expected<void, std::string> expand(const ManifestTable& manifests, const std::string& manifest_key,
                                        const std::string& identifier,
                                        std::vector<std::pair<std::string, const Permission*>>& out, int depth) {
  // Bounds the recursion, since a default set may list another default set or even itself. The
  // built-in nesting is shallow: "core:default" is depth 0, "core:path:default" depth 1 and
  // "allow-join" depth 2.
  if (depth > 8) return std::unexpected("permission sets nest too deeply at " + manifest_key);
  const auto manifest = manifests.find(manifest_key);
  if (manifest == manifests.end()) return std::unexpected("unknown permission manifest " + manifest_key);
  // "default" is reserved for the set and is never looked up among the single permissions. An
  // empty default set succeeds and adds nothing.
  if (identifier == "default") {
    for (const std::string& entry : manifest->second.default_set) {
      // An entry without a colon belongs to the same manifest. Otherwise the last colon splits it,
      // because manifest keys can contain one: "core:path:default" means the set "default" of
      // manifest "core:path".
      const auto colon = entry.rfind(':');
      YORL_TRY(colon == std::string::npos
                   ? expand(manifests, manifest_key, entry, out, depth + 1)
                   : expand(manifests, entry.substr(0, colon), entry.substr(colon + 1), out, depth + 1));
    }
    return {};
  }
  const auto permission = manifest->second.permissions.find(identifier);
  if (permission == manifest->second.permissions.end()) {
    return std::unexpected("unknown permission " + manifest_key + ":" + identifier);
  }
  // A permission can be reached both by name and through a default set; it is kept once, at its
  // first position. Comparing addresses is enough because each pointer refers to the entry inside
  // the manifest table.
  for (const auto& [key, seen] : out) {
    if (key == manifest_key && seen == &permission->second) return {};
  }
  out.emplace_back(manifest_key, &permission->second);
  return {};
}

// True when at least one local grant has a window pattern that fits the label. A grant without
// window patterns matches nothing, and the same test serves allowing and denying grants.
bool grants_match(const std::vector<Grant>& grants, std::string_view window_label) {
  for (const Grant& grant : grants) {
    // Every page that reaches the shell's command bridge is one of the application's own,
    // so only local grants can match.
    if (!grant.local) continue;
    for (const std::string& pattern : grant.windows) {
      if (glob_match(pattern, window_label)) return true;
    }
  }
  return false;
}

// Holds the resolved rules and never changes them after construction; both queries are const
// lookups.
class AccessAuthority final : public shell::Authority {
 public:
  explicit AccessAuthority(ResolvedAccess access) : access_(std::move(access)) {}

  // Returns nothing when the command may run and the refusal sentence otherwise. The plugin is
  // expected without the "core:" prefix, as in "plugin:window|close", which is the form
  // resolve_access stores.
  std::optional<std::string> check(std::string_view window_label, std::string_view plugin,
                                   std::string_view command) const override {
    const std::string key = "plugin:" + std::string(plugin) + "|" + std::string(command);
    const std::string refusal = "Command " + key + " not allowed by ACL";
    // Denials are consulted first, so a matching deny wins over any allow for the same command. A
    // deny whose windows do not match has no effect, and the lookup goes on to the allowed
    // commands.
    if (const auto denied = access_.denied.find(key);
        denied != access_.denied.end() && grants_match(denied->second, window_label)) {
      return refusal;
    }
    const auto allowed = access_.allowed.find(key);
    if (allowed != access_.allowed.end() && grants_match(allowed->second, window_label)) return std::nullopt;
    return refusal;
  }

  // Tests a value against the plugin's scope entries, separately from whether a command is
  // allowed. A plugin without a scope gets false. With "opener:allow-default-urls" granted, plugin
  // "opener", key "url" and value "tel:123" fit the entry "tel:*" and give true.
  bool scope_allows(std::string_view plugin, std::string_view key, std::string_view value) const override {
    const auto scope = access_.global_scopes.find(std::string(plugin));
    if (scope == access_.global_scopes.end()) return false;
    // True when some entry is an object whose member named by key is a text pattern that fits the
    // value; entries of another shape are passed over.
    const auto matches = [&](const std::vector<Json>& values) {
      for (const Json& entry : values) {
        if (!entry.is_object()) continue;
        const auto pattern = entry.find(std::string(key));
        if (pattern != entry.end() && pattern->is_string() && glob_match(pattern->get<std::string>(), value)) {
          return true;
        }
      }
      return false;
    };
    // A matching deny entry overrides the allow entries, and a value that matches neither list is
    // refused.
    return !matches(scope->second.deny) && matches(scope->second.allow);
  }

 private:
  // Owns its strings, grants and scope values, so it does not depend on the manifest table it was
  // resolved from.
  ResolvedAccess access_;
};

}  // namespace

// The pattern has to cover the whole text, not just a part of it, and letters compare
// case-sensitively. An empty text fits only an empty pattern or one made of stars.
bool glob_match(std::string_view pattern, std::string_view text) {
  // Iterative matching with one backtrack point for the last "*": linear in practice.
  std::size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
      ++p;
      ++t;
    } else if (p < pattern.size() && pattern[p] == '*') {
      // The star first stands for no characters at all; its position and the current text position
      // are kept for a retry. A later star replaces the earlier one as the point to return to.
      star = p++;
      resume = t;
    } else if (star != std::string_view::npos) {
      // On a mismatch the last star takes one more character and matching restarts just behind it.
      // With "*ab" against "aab", the first try fails at the second "a"; resume moves from 0 to 1,
      // and "ab" then fits.
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // The text is used up here, so whatever remains of the pattern after trailing stars would need
  // characters that are not there.
  return p == pattern.size();
}

// Builds the table that resolve_access looks permissions up in: the shell groups first, then the
// additions to single manifests, the collecting "core" entry and the parsed telemetry manifest.
std::expected<ManifestTable, std::string> build_manifests(std::string_view telemetry_manifest_json) {
  ManifestTable table;
  std::vector<std::string> core_default;
  for (const CommandGroup& group : shell_groups()) {
    // Assigns the whole manifest, so the extra dialog and opener permissions below have to be
    // added after this loop or they would be overwritten.
    table[group.key] = manifest_of(group.commands, group.default_set);
    if (std::string_view(group.key).starts_with("core:")) core_default.push_back(std::string(group.key) + ":default");
  }
  // The dialog's ask and confirm are both message boxes.
  Manifest& dialog = table["dialog"];
  // Both names act on the command "message". Allowing "ask" therefore allows every message box,
  // and denying "ask" or "confirm" refuses "message" as well, even where "allow-message" is
  // granted.
  for (const char* name : {"ask", "confirm"}) {
    dialog.permissions[std::string("allow-") + name] =
        Permission{std::string("allow-") + name, {"message"}, {}, {}, {}};
    dialog.permissions[std::string("deny-") + name] = Permission{std::string("deny-") + name, {}, {"message"}, {}, {}};
  }
  // These patterns go into a permission without commands, so resolve_access files them under the
  // opener's global scope. They allow no command by themselves; "allow-open-url" is still needed
  // for that.
  std::vector<Json> urls;
  for (const char* pattern : {"mailto:*", "tel:*", "http://*", "https://*"}) urls.push_back(Json{{"url", pattern}});
  table["opener"].permissions["allow-default-urls"] = Permission{"allow-default-urls", {}, {}, urls, std::nullopt};
  // "core" gathers the default sets of the nine groups, in the order the shell lists them.
  Manifest core;
  // Entries carry their full manifest key because they lead out of "core". This manifest has no
  // permissions of its own, so "core:default" is the only identifier that resolves in it.
  core.default_set = {"core:path:default",      "core:event:default", "core:window:default",
                      "core:webview:default",   "core:app:default",   "core:image:default",
                      "core:resources:default", "core:menu:default",  "core:tray:default"};
  table["core"] = std::move(core);
  auto telemetry = YORL_TRY(parse_manifest(telemetry_manifest_json));
  // The key has no "core:" prefix, so it is also the plugin name in the command keys.
  table["yorl-telemetry"] = std::move(telemetry);
  return table;
}

// Reads the window and webview patterns and the permission names of a capability. The names are
// not checked here; resolve_access does that against the manifests.
std::expected<Capability, std::string> parse_capability(std::string_view json) {
  auto root = base::parse_json(json);
  if (!root) return std::unexpected("capability: " + root.error());
  if (!root->is_object()) return std::unexpected(std::string("capability: not an object"));
  Capability capability;
  capability.identifier = root->value("identifier", "");
  // A capability counts as local unless it says otherwise. One with "local" set to false yields
  // grants that grants_match skips, so it neither allows nor denies anything.
  capability.local = root->value("local", true);
  // Converting a JSON value that is not text to a string throws; the catch turns that into the
  // ordinary error result. A permission written as an object is refused this way too.
  try {
    for (const Json& pattern : root->value("windows", Json::array()))
      capability.windows.push_back(pattern.get<std::string>());
    for (const Json& pattern : root->value("webviews", Json::array()))
      capability.webviews.push_back(pattern.get<std::string>());
    for (const Json& entry : root->value("permissions", Json::array()))
      capability.permissions.push_back(entry.get<std::string>());
  } catch (const Json::exception&) {
    return std::unexpected(std::string("capability: patterns and permissions must be text"));
  }
  return capability;
}

// Works in two passes: it first expands the capability's entries into a list of distinct
// permissions, then files their commands and scope values. The list points into the manifests,
// which must stay unchanged during the call; the result holds copies only.
std::expected<ResolvedAccess, std::string> resolve_access(const ManifestTable& manifests,
                                                          const Capability& capability) {
  std::vector<std::pair<std::string, const Permission*>> permissions;
  for (const std::string& entry : capability.permissions) {
    // Splitting at the last colon keeps two-part manifest keys whole: "core:window:allow-close"
    // gives "core:window" and "allow-close".
    const auto colon = entry.rfind(':');
    if (colon == std::string::npos) return std::unexpected("capability: permission " + entry + " names no manifest");
    YORL_TRY(expand(manifests, entry.substr(0, colon), entry.substr(colon + 1), permissions, 0));
  }
  // One grant is shared by all commands of the capability, since its window patterns and local
  // flag apply to each of them alike.
  const Grant grant{capability.windows, capability.webviews, capability.local, std::nullopt};
  ResolvedAccess access;
  // Skips a grant already stored under the key. Different permissions can name the same command:
  // "dialog:allow-ask" and "dialog:allow-message" both lead to "plugin:dialog|message".
  const auto add = [&](std::map<std::string, std::vector<Grant>>& into, const std::string& key) {
    auto& grants = into[key];
    for (const Grant& existing : grants) {
      if (existing == grant) return;
    }
    grants.push_back(grant);
  };
  for (const auto& [manifest_key, permission] : permissions) {
    const std::string plugin = plugin_of(manifest_key);
    for (const std::string& command : permission->allow) add(access.allowed, "plugin:" + plugin + "|" + command);
    for (const std::string& command : permission->deny) add(access.denied, "plugin:" + plugin + "|" + command);
    if (!permission->scope_allow && !permission->scope_deny) continue;
    // Scope values of a permission without commands belong to the plugin as a whole.
    if (permission->allow.empty() && permission->deny.empty()) {
      // Scope values from several permissions of one plugin add up in a single entry, the one
      // scope_allows reads.
      Scope& scope = access.global_scopes[plugin];
      if (permission->scope_allow)
        scope.allow.insert(scope.allow.end(), permission->scope_allow->begin(), permission->scope_allow->end());
      if (permission->scope_deny)
        scope.deny.insert(scope.deny.end(), permission->scope_deny->begin(), permission->scope_deny->end());
    } else {
      // Scopes are kept per plugin, not per command, so values meant for particular commands could
      // not be represented; failing here avoids widening them to the whole plugin.
      return std::unexpected("permission " + manifest_key + ":" + permission->identifier +
                             " pairs commands with scope values, which this application does not use");
    }
  }
  access.application_manifest = false;
  return access;
}

// Takes over the rules and hands them out behind a pointer to const, so holders can share one
// authority but cannot alter it.
std::shared_ptr<const shell::Authority> make_authority(ResolvedAccess access) {
  return std::make_shared<AccessAuthority>(std::move(access));
}

// Runs the whole chain on the embedded texts. The manifests stay alive until resolve_access has
// returned, which its pointers require; afterwards the authority needs only the resolved access.
// An error in any step is returned instead of an authority with partial rules.
std::expected<std::shared_ptr<const shell::Authority>, std::string> main_window_authority() {
  auto manifests = YORL_TRY(build_manifests(embedded_telemetry_manifest()));
  auto capability = YORL_TRY(parse_capability(embedded_main_capability()));
  auto access = YORL_TRY(resolve_access(manifests, capability));
  return make_authority(std::move(access));
}

}  // namespace yorl::composition
