#pragma once

// The "yorl-telemetry" usage-statistics plugin: the thin outer layer over the service. Its
// set-up builds the configuration from the application context, resolves the state file and
// starts the service; its commands `status`, `set_consent`, `activity` and `finish_session`
// reach the service; its exit hook holds the first ordinary exit back until the open session
// is finished (about a second at most), and it forwards focus changes of the main window.
// The plugin never touches the store: every change goes through the service's queue.

#include "service.h"
#include "yorl/shell/app.h"

#include <climits>
#include <filesystem>
#include <optional>
#include <string>

namespace yorl::telemetry {

inline constexpr std::string_view kPluginName = "yorl-telemetry";
// The code the shell exits with when it restarts the application; such an exit never waits.
inline constexpr int kRestartExitCode = INT_MAX;
inline constexpr std::string_view kMainWindow = "main";

// `clocks` are the service's; tests give their own. A non-empty `host` replaces the
// configured analytics host (the test build points it at a loopback server).
shell::Plugin init(service::Clocks clocks = {}, std::string host = {});

// The analytics host and project key come from the compiled-in application configuration
// ("plugins" → "yorl-telemetry" → "host", "projectKey"); the version is the package's.
service::Config config_from(const shell::Context& context);

// "<local data>/telemetry/state.json"; nothing when the local data folder is unknown.
std::optional<std::filesystem::path> state_path_of(const shell::AppPaths& paths);

// The calling window counts as active when it is focused and visible; a query that fails
// counts as not active, and visibility is not asked of a window without focus.
bool window_is_active(shell::Window* window);

}  // namespace yorl::telemetry
