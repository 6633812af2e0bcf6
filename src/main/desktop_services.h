#pragma once

#include "persistence/runtime/persistence_state.h"
#include "security/legacy_keychain.h"
#include "yorl/shell/plugins.h"

#include <memory>

namespace yorl::desktop {

// The Secret Service keychain when a service runs on the session bus; a keychain that holds
// no items otherwise.
std::shared_ptr<security::LegacyKeychain> secret_service_keychain();

// Opens a folder as a file URI through `launch` (the shell's URL launcher).
persistence::runtime::FolderOpener folder_opener(shell::plugins::UrlLauncher launch);

}  // namespace yorl::desktop
