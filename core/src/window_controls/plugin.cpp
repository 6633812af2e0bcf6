#include "window_controls/plugin.h"

#include "window_controls/geometry.h"
#include "yorl/shell/plugins.h"

namespace yorl::window_controls {

shell::Plugin init() {
  return shell::plugins::window_controls([](shell::TrafficLightPosition position, double content_height) {
    // The shell's content area grows downward from its top, and the controls' container is
    // the content area itself.
    const auto frames = control_frames(Point{position.x, position.y}, ContentBounds{0, content_height, true});
    std::array<shell::plugins::ControlFrame, 3> out;
    for (std::size_t i = 0; i < frames.size(); ++i) {
      out[i] = {frames[i].x, frames[i].y, frames[i].width, frames[i].height};
    }
    return out;
  });
}

}  // namespace yorl::window_controls
