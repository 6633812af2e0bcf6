#pragma once

#include "yorl/shell/assets.h"
#include "yorl/shell/types.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace yorl::shell {

struct TrafficLightPosition {
  double x = 0;
  double y = 0;
};

struct WindowConfig {
  std::string label;
  std::string url;
  std::string title;
  int width = 800;
  int height = 600;
  std::string title_bar_style = "Visible";  // "Visible" or "Overlay"
  bool hidden_title = false;
  std::optional<TrafficLightPosition> traffic_light_position;
  bool drag_drop_enabled = true;
};

struct SemanticVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre_release;
  std::string build;
};

struct PackageInfo {
  std::string name;
  SemanticVersion version;
  std::string version_text;
  std::string authors;
  std::string description;
  std::string crate_name;
};

struct AppConfig {
  std::string product_name;
  std::string main_binary_name;
  std::string version;
  std::string identifier;
  std::string frontend_dist;
  std::string dev_url;
  std::vector<WindowConfig> windows;
  std::vector<std::string> bundle_icons;
  Json plugins = Json::object();  // per-plugin settings, keys in their configured order
};

struct Icon {
  int width = 0;
  int height = 0;
  Bytes rgba;  // rows from the top, 4 bytes a pixel
};

// Decides which plugin commands a window may call. Application commands are not asked.
class Authority {
 public:
  virtual ~Authority() = default;
  // Empty when allowed, else the sentence the call is refused with.
  virtual std::optional<std::string> check(std::string_view window_label, std::string_view plugin,
                                           std::string_view command) const = 0;
  // Whether the plugin's global scope admits `value` under `key` (for example the URL
  // opener's "url" patterns): no denied pattern matches and an allowed one does.
  virtual bool scope_allows(std::string_view plugin, std::string_view key, std::string_view value) const {
    (void)plugin;
    (void)key;
    (void)value;
    return false;
  }
};

// Everything the shell needs to build the application.
struct Context {
  AppConfig config;
  AssetSet assets;
  Icon default_window_icon;
  PackageInfo package;
  std::shared_ptr<const Authority> authority;
};

const WindowConfig* find_window(const AppConfig& config, std::string_view label);

std::optional<SemanticVersion> parse_semantic_version(std::string_view text);

}  // namespace yorl::shell
