#pragma once

// Collection import.

#include "commands/arguments.h"
#include "commands/outcome.h"
#include "runtime/runtime.h"

#include <optional>

namespace yorl::commands::importing {

using ImportSource = PendingRecord<"ImportSource">;

// Where an import lands; the interface sends "workspace" or "environment".
enum class ImportTarget { workspace, environment };

// `target` absent or null means the workspace.
asio::awaitable<Outcome> import_collection(ImportSource source, std::string workspace_id,
                                           std::optional<ImportTarget> target, std::string import_id);

}  // namespace yorl::commands::importing

template <>
struct yorl::support::JsonDecode<yorl::commands::importing::ImportTarget> {
  static constexpr std::string_view expected = "`workspace` or `environment`";
  static std::expected<yorl::commands::importing::ImportTarget, std::string> decode(const Json& value) {
    using yorl::commands::importing::ImportTarget;
    if (!value.is_string()) return std::unexpected(detail::invalid_type(value, "enum ImportTarget"));
    const auto& text = value.get_ref<const std::string&>();
    if (text == "workspace") return ImportTarget::workspace;
    if (text == "environment") return ImportTarget::environment;
    return std::unexpected("unknown variant `" + text + "`, expected " + std::string(expected));
  }
};
