#include "yorl/shell/plugins.h"

namespace yorl::shell::plugins {

Plugin app() {
  Plugin plugin;
  plugin.name = "app";
  plugin.commands["version"] = [](const Invoke& invoke) {
    invoke.responder->resolve(invoke.app.runtime().context().package.version_text);
  };
  plugin.commands["name"] = [](const Invoke& invoke) {
    invoke.responder->resolve(invoke.app.runtime().context().package.name);
  };
  return plugin;
}

}  // namespace yorl::shell::plugins
