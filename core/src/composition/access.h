#pragma once

#include "yorl/shell/context.h"

#include <memory>

namespace yorl::composition {

// The runtime authority for plugin commands: what the main window's capability grants.
std::shared_ptr<const shell::Authority> main_window_authority();

}  // namespace yorl::composition
