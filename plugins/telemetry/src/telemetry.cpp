#include "telemetry.h"

#include "commands/arguments.h"
#include "runtime/runtime.h"
#include "yorl/base/expected.h"

#include <thread>

namespace yorl::telemetry {

namespace {

using service::ExitPhase;
using service::Service;

std::string version_text(const shell::SemanticVersion& version) {
  std::string text =
      std::to_string(version.major) + "." + std::to_string(version.minor) + "." + std::to_string(version.patch);
  if (!version.pre_release.empty()) text += "-" + version.pre_release;
  if (!version.build.empty()) text += "+" + version.build;
  return text;
}

std::string setting(const shell::Json& settings, const char* key) {
  const auto it = settings.find(key);
  return it != settings.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The one service of the plugin, made by the set-up before any command or event arrives and
// kept for the life of the application. Copies share its queue and its exit phase.
struct Slot {
  std::optional<Service> service;
};

const Service& service_of(const Slot& slot) {
  // The shell runs every set-up before it creates a window, so no command or event comes
  // earlier; a missing service is a programming error.
  if (!slot.service) shell::fatal_startup_error("the usage-statistics service was used before its set-up");
  return *slot.service;
}

void answer_status(const std::shared_ptr<shell::Responder>& responder,
                   const std::expected<service::Status, std::string>& status) {
  if (status) {
    responder->resolve(service::to_json(*status));
  } else {
    responder->reject(status.error());
  }
}

bool on_exit_requested(const Slot& slot, shell::AppHandle app, int code) {
  if (code == kRestartExitCode) return false;
  Service service = service_of(slot);
  auto expected = static_cast<std::uint8_t>(ExitPhase::running);
  if (service.phase().compare_exchange_strong(expected, static_cast<std::uint8_t>(ExitPhase::finishing))) {
    // The exit task: finish the session (a second at most), then ask again; the phase is
    // `finished` by then, so the new request goes ahead.
    // A thread of its own: a busy blocking pool must not delay the exit past its second.
    std::thread([service, app, code] {
      service.finish(model::EndReason::closed);
      app.runtime().request_exit(code);
    }).detach();
    return true;
  }
  return expected == static_cast<std::uint8_t>(ExitPhase::finishing);
}

}  // namespace

service::Config config_from(const shell::Context& context) {
  shell::Json settings = shell::Json::object();
  if (const auto it = context.config.plugins.find(kPluginName); it != context.config.plugins.end() && it->is_object()) {
    settings = *it;
  }
  service::Config config;
  config.host = setting(settings, "host");
  config.project_key = setting(settings, "projectKey");
  config.app_version = version_text(context.package.version);
  config.enabled = true;
  return config;
}

std::optional<std::filesystem::path> state_path_of(const shell::AppPaths& paths) {
  if (paths.local_data.empty()) return std::nullopt;
  return paths.local_data / "telemetry" / "state.json";
}

bool window_is_active(shell::Window* window) {
  if (window == nullptr) return false;
  if (!window->is_focused().value_or(false)) return false;
  return window->is_visible().value_or(false);
}

shell::Plugin init(service::Clocks clocks, std::string host) {
  auto slot = std::make_shared<Slot>();
  shell::Plugin plugin;
  plugin.name = std::string(kPluginName);
  plugin.setup = [slot, clocks = std::move(clocks),
                  host = std::move(host)](shell::AppHandle app) -> std::expected<void, std::string> {
    service::Config config = config_from(app.runtime().context());
    if (!host.empty()) config.host = host;
    slot->service = Service::spawn(std::move(config), state_path_of(app.runtime().paths()), clocks);
    return {};
  };
  // `status`, `set_consent` and `finish_session` wait for the actor, so they run off the main
  // thread; `activity` never waits and answers at once.
  plugin.commands["status"] = [slot](const shell::Invoke& invoke) {
    if (auto none = commands::refuse_unknown_keys(invoke, "status", {}); !none)
      return invoke.responder->reject(std::move(none.error()));
    runtime::spawn_blocking(
        [service = service_of(*slot), responder = invoke.responder] { answer_status(responder, service.status()); });
  };
  plugin.commands["set_consent"] = [slot](const shell::Invoke& invoke) {
    // The shell's own refusal, naming the command as the page calls it within the plugin.
    shell::Invoke named = invoke;
    named.command = "set_consent";
    if (auto only = commands::refuse_unknown_keys(named, "set_consent", {"enabled"}); !only)
      return invoke.responder->reject(std::move(only.error()));
    auto enabled = commands::ArgDecoder<bool>::decode(named, "enabled");
    if (!enabled) {
      invoke.responder->reject(enabled.error());
      return;
    }
    runtime::spawn_blocking([service = service_of(*slot), responder = invoke.responder, enabled = *enabled] {
      answer_status(responder, service.consent(enabled));
    });
  };
  plugin.commands["activity"] = [slot](const shell::Invoke& invoke) {
    if (auto none = commands::refuse_unknown_keys(invoke, "activity", {}); !none)
      return invoke.responder->reject(std::move(none.error()));
    service_of(*slot).activity(window_is_active(invoke.app.runtime().window(invoke.window_label)));
    invoke.responder->resolve(nullptr);
  };
  plugin.commands["finish_session"] = [slot](const shell::Invoke& invoke) {
    if (auto none = commands::refuse_unknown_keys(invoke, "finish_session", {}); !none) {
      return invoke.responder->reject(std::move(none.error()));
    }
    runtime::spawn_blocking([service = service_of(*slot), responder = invoke.responder] {
      service.finish(model::EndReason::restart);
      responder->resolve(nullptr);
    });
  };
  plugin.on_exit_requested = [slot](shell::AppHandle app, int code) {
    return on_exit_requested(*slot, std::move(app), code);
  };
  plugin.on_window_event = [slot](shell::AppHandle, shell::Window& window, const shell::WindowEvent& event) {
    if (window.label() != kMainWindow || event.kind != shell::WindowEvent::Kind::focus_changed) return;
    service_of(*slot).focus(event.focused);
  };
  return plugin;
}

}  // namespace yorl::telemetry
