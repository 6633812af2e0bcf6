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

// What the executable hands the core from the desktop: the opener's URL launcher, the folder
// opener of `open_project_folder` and the keychain that may hold the legacy root key.
struct DesktopServices {
  shell::plugins::UrlLauncher launch_url;
  persistence::runtime::FolderOpener open_folder;
  std::shared_ptr<security::LegacyKeychain> legacy_keychain;
};

YorlBuilder core_builder(DesktopServices desktop);

}  // namespace yorl::composition
