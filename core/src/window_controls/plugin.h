#pragma once

#include "yorl/shell/app.h"

namespace yorl::window_controls {

// The "window-controls" plugin: no commands, no permissions, no set-up step. For a window
// whose configuration gives a traffic-light position it draws close, minimise and zoom
// controls in the window's own title-bar area, at that position, and places them again
// after every resize and change of scale factor.
shell::Plugin init();

// Places the window's controls from its configuration now (on the main thread) or queues
// the placement to the main thread. A window without a configured position is left alone.
void schedule_layout(shell::AppHandle app, shell::Window& window);

}  // namespace yorl::window_controls
