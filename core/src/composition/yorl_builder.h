#pragma once

#include "yorl/shell/app.h"

#include <string>

namespace yorl::composition {

// What the core contributes to the application before the product shell adds its plugins.
struct YorlBuilder {
  shell::Builder shell;

  // Builds the application from `context` and enters the event loop. Returns only when the
  // application cannot be built, with the build error.
  std::string run(shell::Context context) &&;
};

YorlBuilder core_builder();

}  // namespace yorl::composition
