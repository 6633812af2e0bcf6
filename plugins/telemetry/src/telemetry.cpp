#include "telemetry.h"

namespace yorl::telemetry {

shell::Plugin init() {
  shell::Plugin plugin;
  plugin.name = "yorl-telemetry";
  return plugin;
}

}  // namespace yorl::telemetry
