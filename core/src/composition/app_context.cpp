/*
 * Turns the compiled-in configuration text into the context the shell starts from.
 * `create_context` drives the work: it has `parse_app_config` read the general settings, checks
 * the development URL, then reads the package section from the same text, falling back on the
 * settings already parsed. The icon and the access authority come last. A failed check returns an
 * error string at once, so the caller gets either a complete context or none.
 */
#include "composition/app_context.h"

#include "composition/access.h"
#include "yorl/base/expected.h"

#include <nlohmann/json.hpp>

namespace yorl::composition {

namespace {

using shell::Json;

// A missing key and a value of another type both yield the fallback: a numeric "version": 2 reads
// as "", not "2". `find` on a JSON value that is not an object gives `end()`, so that case falls
// back too.
std::string text_at(const Json& object, const char* key, std::string fallback = "") {
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : fallback;
}

// "http://127.0.0.1:1421/": scheme, host, optional port, path.
bool parses_as_url(const std::string& url) {
  const auto scheme_end = url.find("://");
  if (scheme_end == std::string::npos || scheme_end == 0) return false;
  for (std::size_t i = 0; i < scheme_end; ++i) {
    const char c = url[i];
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return false;
  }
  const std::string rest = url.substr(scheme_end + 3);
  const std::string authority = rest.substr(0, rest.find('/'));
  if (authority.empty()) return false;
  if (const auto colon = authority.rfind(':'); colon != std::string::npos) {
    const std::string port = authority.substr(colon + 1);
    // The limit of five digits also keeps `std::stoul` from throwing: it sees at most 99999, which
    // the range check then refuses.
    if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos) return false;
    if (std::stoul(port) > 65535) return false;
  }
  return true;
}

}  // namespace

// Absent text settings become empty or take a default; the identifier is the one setting that must
// not be empty.
std::expected<shell::AppConfig, std::string> parse_app_config(std::string_view text) {
  // With exceptions turned off, malformed text gives a discarded value, which the next line tests.
  const Json root = Json::parse(text, nullptr, false);
  if (root.is_discarded() || !root.is_object()) return std::unexpected("the application configuration is not JSON");
  shell::AppConfig config;
  config.product_name = text_at(root, "productName");
  config.main_binary_name = text_at(root, "mainBinaryName");
  config.version = text_at(root, "version");
  config.identifier = text_at(root, "identifier");
  if (config.identifier.empty()) return std::unexpected("the application configuration has no identifier");
  const Json build = root.value("build", Json::object());
  config.frontend_dist = text_at(build, "frontendDist");
  config.dev_url = text_at(build, "devUrl");
  const Json windows = root.value("app", Json::object()).value("windows", Json::array());
  // An entry of {} still makes a window: label "main", page "index.html", 800 by 600. Without a
  // "windows" list, the configuration has no windows.
  for (const Json& entry : windows) {
    if (!entry.is_object()) continue;
    shell::WindowConfig window;
    window.label = text_at(entry, "label", "main");
    window.url = text_at(entry, "url", "index.html");
    window.title = text_at(entry, "title");
    window.width = entry.value("width", 800);
    window.height = entry.value("height", 600);
    window.title_bar_style = text_at(entry, "titleBarStyle", "Visible");
    window.hidden_title = entry.value("hiddenTitle", false);
    window.drag_drop_enabled = entry.value("dragDropEnabled", true);
    if (const auto it = entry.find("trafficLightPosition"); it != entry.end() && it->is_object()) {
      // A coordinate left out counts as 0, so {"x": 12} gives (12, 0).
      window.traffic_light_position = shell::TrafficLightPosition{it->value("x", 0.0), it->value("y", 0.0)};
    }
    config.windows.push_back(std::move(window));
  }
  for (const Json& icon : root.value("bundle", Json::object()).value("icon", Json::array())) {
    if (icon.is_string()) config.bundle_icons.push_back(icon.get<std::string>());
  }
  config.plugins = root.value("plugins", Json::object());
  return config;
}

std::expected<shell::Context, std::string> create_context(const EmbeddedData& embedded) {
  auto config = YORL_TRY(parse_app_config(embedded.config_text));
  if (!parses_as_url(config.dev_url)) {
    return std::unexpected("the development server URL \"" + config.dev_url + "\" does not parse");
  }
  // `AppConfig` does not carry the package section, so the text is parsed again.
  // `parse_app_config` has already accepted it, so the root is known to be an object.
  const Json root = Json::parse(embedded.config_text, nullptr, false);
  const Json package = root.value("package", Json::object());
  shell::Context context;
  // These fallbacks read `config`, so they must come before it is moved into the context below.
  context.package.name = text_at(package, "name", config.product_name);
  context.package.version_text = text_at(package, "version", config.version);
  const auto version = shell::parse_semantic_version(context.package.version_text);
  if (!version) {
    return std::unexpected("the package version \"" + context.package.version_text + "\" is not a semantic version");
  }
  context.package.version = *version;
  context.package.authors = text_at(package, "authors");
  context.package.description = text_at(package, "description");
  context.package.crate_name = text_at(package, "packageName");
  context.config = std::move(config);
  context.assets = embedded.assets;
  context.default_window_icon.width = 32;
  context.default_window_icon.height = 32;
  context.default_window_icon.rgba.assign(embedded.window_icon_rgba.begin(), embedded.window_icon_rgba.end());
  // 32 x 32 pixels of 4 bytes make 4096 bytes; any other length is refused.
  if (context.default_window_icon.rgba.size() != 32u * 32u * 4u) {
    return std::unexpected("the window icon is not 32 x 32 RGBA pixels");
  }
  auto authority = main_window_authority();
  if (!authority) return std::unexpected("the access-control data does not resolve: " + authority.error());
  context.authority = std::move(*authority);
  return context;
}

}  // namespace yorl::composition
