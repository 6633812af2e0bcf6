#pragma once

// Where the close, minimise and zoom controls go, as a pure function of the configured
// position and the content area's geometry.
//
// The position's x is the left edge of the close control in its container; y is the
// controls' vertical centre line measured down from the top of the content area. Each
// control is 12 x 12 and they are 20 apart (8 between neighbours), centred on that line.

#include <array>
#include <functional>

namespace yorl::window_controls {

struct Point {
  double x = 0;
  double y = 0;
};

struct Frame {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  bool operator==(const Frame&) const = default;
};

enum class Control { close, minimise, zoom };

struct ContentBounds {
  double origin_y = 0;
  double height = 0;
  // True when y grows downward (GTK); false when it grows upward from the bottom edge.
  bool flipped = true;
};

// Converts a point of the content area into the coordinates of a control's container.
using ToContainer = std::function<Point(Point)>;

inline constexpr double kControlSize = 12;
inline constexpr double kControlSpacing = 20;

// The three frames in the order close, minimise, zoom.
std::array<Frame, 3> control_frames(Point position, ContentBounds bounds, const ToContainer& to_container = {});

// Which window events place the controls again: a resize and a change of scale factor do;
// a move, focus change, theme change or anything else does not.
enum class WindowEvent {
  resized,
  scale_factor_changed,
  moved,
  focus_changed,
  theme_changed,
  close_requested,
  destroyed
};
bool places_controls_again(WindowEvent event);

}  // namespace yorl::window_controls
