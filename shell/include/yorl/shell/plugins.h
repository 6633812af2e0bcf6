#pragma once

#include "yorl/shell/app.h"

namespace yorl::shell::plugins {

// "app": the application's own facts, such as `version` from the configuration.
Plugin app();

// "process": `exit` {code} and `restart`.
Plugin process();

// "updater": reads its endpoints and public key from the configuration.
Plugin updater();

}  // namespace yorl::shell::plugins
