#pragma once

#include "composition/runtime_states.h"
#include "yorl/shell/app.h"
#include "yorl/shell/plugins.h"

#include <string>

namespace yorl::composition {

// What the core contributes to the application before the product shell adds its plugins:
// the shell builder (the "yorl-content" scheme, the opener, dialog and window-controls
// plugins, the five runtime states) and the observability registry builder.
struct YorlBuilder {
  shell::Builder shell;
  observability::RegistryBuilder registry;

  // Builds the registry and `ObservabilityState`, installs the command dispatcher as the
  // only handler of application commands, builds the application from `context` and
  // enters the event loop. Returns only when the application cannot be built, with the
  // build error.
  std::string run(shell::Context context) &&;
};

// `url_launcher` is the opener's seam: the shipped build opens URLs through GIO.
YorlBuilder core_builder(shell::plugins::UrlLauncher url_launcher = shell::plugins::system_url_launcher());

}  // namespace yorl::composition
