#pragma once

#include "yorl/shell/app.h"

namespace yorl::window_controls {

// The "window-controls" plugin: the shell draws the close, minimise and zoom controls of a
// window whose configuration gives a traffic-light position; where they go is the geometry
// of this folder.
shell::Plugin init();

}  // namespace yorl::window_controls
