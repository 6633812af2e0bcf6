#pragma once

// Collection import.

#include "commands/arguments.h"
#include "commands/outcome.h"
#include "runtime/runtime.h"

#include <optional>

namespace yorl::commands::importing {

using ImportSource = PendingRecord<"ImportSource">;

// `target` is "workspace" or "environment"; absent and null both mean none.
asio::awaitable<Outcome> import_collection(ImportSource source, std::string workspace_id,
                                           std::optional<std::string> target, std::string import_id);

}  // namespace yorl::commands::importing
