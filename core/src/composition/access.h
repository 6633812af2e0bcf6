#pragma once

// Access control of plugin commands: the permission manifests (the shell's command groups
// and platform plugins, and the application's own usage-statistics manifest), the main
// window's capability, and the access data resolved from them, which the shell consults on
// every plugin command. The application's own commands have no manifest: the resolved
// data says so (`application_manifest` false) and the shell passes them unchecked.

#include "yorl/shell/context.h"

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace yorl::composition {

using Json = shell::Json;

struct Permission {
  std::string identifier;
  std::vector<std::string> allow;
  std::vector<std::string> deny;
  std::optional<std::vector<Json>> scope_allow;
  std::optional<std::vector<Json>> scope_deny;
};

struct Manifest {
  std::vector<std::string> default_set;  // identifiers, or "{manifest}:{identifier}"
  std::map<std::string, Permission> permissions;
};

using ManifestTable = std::map<std::string, Manifest>;

struct Capability {
  std::string identifier;
  bool local = true;
  std::vector<std::string> windows;      // glob patterns of window labels
  std::vector<std::string> webviews;     // glob patterns of webview labels
  std::vector<std::string> permissions;  // "{manifest}:{identifier}"
};

struct Grant {
  std::vector<std::string> windows;
  std::vector<std::string> webviews;
  bool local = true;
  std::optional<std::uint64_t> scope_key;
  bool operator==(const Grant&) const = default;
};

struct Scope {
  std::vector<Json> allow;
  std::vector<Json> deny;
};

struct ResolvedAccess {
  std::map<std::string, std::vector<Grant>> allowed;  // "plugin:{plugin}|{command}"
  std::map<std::string, std::vector<Grant>> denied;
  std::map<std::uint64_t, Scope> command_scopes;
  std::map<std::string, Scope> global_scopes;  // by plugin name
  bool application_manifest = false;
};

// Glob patterns as capabilities and scopes use them: "*" any run of characters ("/"
// included), "?" one character, everything else literal.
bool glob_match(std::string_view pattern, std::string_view text);

// The fifteen manifests: the shell's, plus the usage-statistics manifest read from its JSON.
std::expected<ManifestTable, std::string> build_manifests(std::string_view telemetry_manifest_json);
std::expected<Capability, std::string> parse_capability(std::string_view json);
std::expected<ResolvedAccess, std::string> resolve_access(const ManifestTable& manifests, const Capability& capability);

std::shared_ptr<const shell::Authority> make_authority(ResolvedAccess access);

// The compiled-in files (config/capabilities/main.json, config/permissions/yorl-telemetry.json).
std::string_view embedded_main_capability();
std::string_view embedded_telemetry_manifest();

// The authority of the shipped configuration: what the main window's capability grants.
std::expected<std::shared_ptr<const shell::Authority>, std::string> main_window_authority();

}  // namespace yorl::composition
