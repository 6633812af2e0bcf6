#pragma once

// Collection import.

#include "commands/arguments.h"
#include "commands/outcome.h"
#include "importing/records.h"
#include "runtime/runtime.h"

#include <optional>

namespace yorl::commands::importing {

using ImportSource = yorl::importing::ImportSource;
using ImportTarget = yorl::importing::ImportTarget;

// `target` absent or null means the workspace.
asio::awaitable<Outcome> import_collection(ImportSource source, std::string workspace_id,
                                           std::optional<ImportTarget> target, std::string import_id);

}  // namespace yorl::commands::importing
