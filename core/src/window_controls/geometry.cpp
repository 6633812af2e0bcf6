#include "window_controls/geometry.h"

namespace yorl::window_controls {

std::array<Frame, 3> control_frames(Point position, ContentBounds bounds, const ToContainer& to_container) {
  // The centre line in the content area's own coordinates, computed once for all three.
  const double down = bounds.flipped ? position.y : bounds.height - position.y;
  const double centre = bounds.origin_y + down;
  std::array<Frame, 3> frames;
  for (int i = 0; i < 3; ++i) {
    const Point line = to_container ? to_container(Point{0, centre}) : Point{0, centre};
    frames[static_cast<std::size_t>(i)] =
        Frame{position.x + kControlSpacing * i, line.y - kControlSize / 2, kControlSize, kControlSize};
  }
  return frames;
}

bool places_controls_again(WindowEvent event) {
  return event == WindowEvent::resized || event == WindowEvent::scale_factor_changed;
}

}  // namespace yorl::window_controls
