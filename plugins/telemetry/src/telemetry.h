#pragma once

#include "yorl/shell/app.h"

namespace yorl::telemetry {

// The "yorl-telemetry" usage-statistics plugin, registered in its place in the plugin order.
shell::Plugin init();

}  // namespace yorl::telemetry
