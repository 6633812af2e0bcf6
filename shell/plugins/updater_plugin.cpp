#include "yorl/shell/plugins.h"

namespace yorl::shell::plugins {

// Registered in its place in the plugin order; its commands come with the update flow.
Plugin updater() {
  Plugin plugin;
  plugin.name = "updater";
  return plugin;
}

}  // namespace yorl::shell::plugins
