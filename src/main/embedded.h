#pragma once

#include "yorl/shell/assets.h"

#include <span>
#include <string>
#include <string_view>
#include <vector>

// The data the build step compiles into the executable.
namespace yorl::generated {

std::span<const yorl::shell::EmbeddedAsset> embedded_assets();
std::vector<std::string> embedded_script_hashes();
std::string_view embedded_config();
std::span<const unsigned char> embedded_window_icon();

}  // namespace yorl::generated
