// Watches a band of the X screen and prints, in milliseconds of the wall clock, the first moment
// that band shows the workbench: enough pixels of the green of its Send button and GET label. The
// start benchmark runs it beside each start, so that what the page calls painted can be set beside
// what the screen shows.
//
//   yorl_screen_watch <top> <height> <seconds>
//
// It prints "shown <ms>" once, or nothing when the band stays without green for the given time.

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>

namespace {

double wall_ms() {
  using namespace std::chrono;
  return duration<double, std::milli>(system_clock::now().time_since_epoch()).count();
}

// The action green of the theme, with room for the anti-aliased edges of the label.
bool greenish(unsigned long pixel) {
  const int red = static_cast<int>((pixel >> 16) & 0xffU);
  const int green = static_cast<int>((pixel >> 8) & 0xffU);
  const int blue = static_cast<int>(pixel & 0xffU);
  return green > 100 && green > red + 60 && green > blue + 20;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fputs("usage: yorl_screen_watch <top> <height> <seconds>\n", stderr);
    return 2;
  }
  const int top = std::atoi(argv[1]);
  const int height = std::atoi(argv[2]);
  const double deadline = wall_ms() + std::atof(argv[3]) * 1000;
  // Enough for the button's face, far more than a stray pixel of anything else.
  constexpr int kShownPixels = 200;

  std::unique_ptr<Display, int (*)(Display*)> display(nullptr, XCloseDisplay);
  while (!display && wall_ms() < deadline) {
    display.reset(XOpenDisplay(nullptr));
    if (!display) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (!display) return 1;
  const Window root = DefaultRootWindow(display.get());
  const int width = DisplayWidth(display.get(), DefaultScreen(display.get()));

  while (wall_ms() < deadline) {
    XImage* image = XGetImage(display.get(), root, 0, top, static_cast<unsigned>(width), static_cast<unsigned>(height),
                              AllPlanes, ZPixmap);
    if (image != nullptr) {
      int count = 0;
      for (int y = 0; y < height && count < kShownPixels; ++y) {
        for (int x = 0; x < width; ++x) {
          if (greenish(XGetPixel(image, x, y))) ++count;
        }
      }
      XDestroyImage(image);
      if (count >= kShownPixels) {
        std::printf("shown %.1f\n", wall_ms());
        return 0;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return 0;
}
