#pragma once

#include "yorl/shell/context.h"

#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace yorl::composition {

// The application configuration as compiled into the executable, turned into the values
// the shell builds the application from.
std::expected<shell::AppConfig, std::string> parse_app_config(std::string_view text);

struct EmbeddedData {
  shell::AssetSet assets;
  std::string_view config_text;
  std::span<const unsigned char> window_icon_rgba;  // 32 x 32, 4 bytes a pixel
};

// Builds the application context: configuration, package information, window icon and the
// runtime authority. Fails with the fatal start-up message when a configured value does
// not parse.
std::expected<shell::Context, std::string> create_context(const EmbeddedData& embedded);

}  // namespace yorl::composition
