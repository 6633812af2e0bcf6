#include "window_controls/geometry.h"

#include <gtest/gtest.h>

namespace {

using namespace yorl::window_controls;

TEST(WindowControlsGeometry, PlacesTheControlsOnTheCentreLine) {
  // Upward-growing content area of height 600: the line is 20 below the top, at 580.
  const auto upward = control_frames({12, 20}, {0, 600, false});
  EXPECT_EQ(upward[0], (Frame{12, 574, 12, 12}));
  EXPECT_EQ(upward[1], (Frame{32, 574, 12, 12}));
  EXPECT_EQ(upward[2], (Frame{52, 574, 12, 12}));
  // Downward-growing (GTK): 20 from the top whatever the height.
  const auto downward = control_frames({12, 20}, {0, 600, true});
  EXPECT_EQ(downward[0], (Frame{12, 14, 12, 12}));
  EXPECT_EQ(downward[2].x + downward[2].width, 64);
  EXPECT_EQ(control_frames({12, 20}, {0, 300, true}), downward);
  // The line is converted into the container once per control; only its y is used.
  const auto shifted = control_frames({12, 20}, {5, 600, true}, [](Point p) { return Point{p.x + 100, p.y - 10}; });
  EXPECT_EQ(shifted[1], (Frame{32, 9, 12, 12}));
}

TEST(WindowControlsGeometry, OnlyResizeAndScaleChangesPlaceThemAgain) {
  EXPECT_TRUE(places_controls_again(WindowEvent::resized));
  EXPECT_TRUE(places_controls_again(WindowEvent::scale_factor_changed));
  for (auto event : {WindowEvent::moved, WindowEvent::focus_changed, WindowEvent::theme_changed,
                     WindowEvent::close_requested, WindowEvent::destroyed}) {
    EXPECT_FALSE(places_controls_again(event));
  }
}

}  // namespace
