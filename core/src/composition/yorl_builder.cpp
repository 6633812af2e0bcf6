/*
 * Assembles the application in two stages. `core_builder` registers the content scheme, save
 * dialog, plugins and runtime states on a shell builder, and leaves the observability registry
 * open for additions. `run` then closes the registry, adds the state and command handler that
 * complete the set, and builds the application. Whatever else the application needs must be
 * registered between the two calls.
 */
#include "composition/yorl_builder.h"

#include "commands/dispatcher.h"
#include "commands/response.h"
#include "content/protocol.h"
#include "content/worker.h"
#include "window_controls/plugin.h"

namespace yorl::composition {

namespace {

// The save commands' dialog: the shell's native save dialog, awaited without blocking.
asio::awaitable<commands::response::SaveDialogAnswer> native_save_dialog(
    shell::AppHandle app, commands::response::SaveDialogRequest request) {
  shell::plugins::SaveDialogOptions options;
  options.title = std::move(request.title);
  options.file_name = std::move(request.file_name);
  options.filter_name = std::move(request.filter_label);
  if (request.filter_extension) options.filter_extensions.push_back(std::move(*request.filter_extension));
  auto [sender, receiver] = support::oneshot<commands::response::SaveDialogAnswer>();
  // Copies of the callback share this one sender, which lives until the last copy is gone, even
  // while the coroutine is suspended.
  auto shared = std::make_shared<decltype(sender)>(std::move(sender));
  // Three outcomes are passed on: an error, a successful answer without a path, or the chosen
  // path.
  shell::plugins::show_save_dialog(app, std::move(options), [shared](auto chosen) {
    if (!chosen) {
      shared->send(std::unexpected(chosen.error()));
    } else if (!*chosen) {
      shared->send(std::optional<std::filesystem::path>());
    } else {
      shared->send(std::optional<std::filesystem::path>(std::move(**chosen)));
    }
  });
  auto answer = co_await content::detail::await_reply(std::move(receiver));
  // When no reply arrives, the caller sees the same result as when no path was chosen, not an
  // error.
  if (!answer) co_return std::optional<std::filesystem::path>();
  co_return std::move(*answer);
}

}  // namespace

YorlBuilder core_builder(DesktopServices desktop) {
  YorlBuilder builder;
  builder.shell.register_async_uri_scheme(content::protocol::kScheme, &content::protocol::register_handler);
  // Installed through a free function, not on `builder`, so it takes effect even if the returned
  // builder is never run.
  commands::response::install_save_dialog(&native_save_dialog);
  // The sign-in opens the system browser through the same launcher as the opener plugin.
  auto oauth_callbacks = std::make_shared<oauth::OAuthCallbacks>(desktop.launch_url);
  // The launcher may be moved only here, after `OAuthCallbacks` was built from it; in the opposite
  // order the sign-in would get a moved-from launcher.
  builder.shell.plugin(shell::plugins::opener(std::move(desktop.launch_url)));
  builder.shell.plugin(shell::plugins::dialog());
  // Each state starts empty: nothing here opens a file, a database, a worker or a socket.
  builder.shell.manage(std::make_shared<http::HttpRuntimeState>());
  builder.shell.manage(std::move(oauth_callbacks));
  builder.shell.manage(std::make_shared<persistence::runtime::PersistenceState>(std::move(desktop.legacy_keychain),
                                                                                std::move(desktop.open_folder)));
  builder.shell.manage(std::make_shared<content::ResponseContentState>());
  builder.shell.manage(std::make_shared<content::ContentOperationState>());
  builder.shell.plugin(window_controls::init());
  builder.registry = observability::core_registry_builder();
  return builder;
}

// Callable only on an rvalue, because it moves both members out and leaves the builder spent.
std::string YorlBuilder::run(shell::Context context) && {
  // Registrations end here: `ObservabilityState` takes the finished registry, and it has to be
  // managed before the shell is built.
  observability::Registry built = std::move(registry).build();
  shell.manage(std::make_shared<observability::ObservabilityState>(std::move(built)));
  shell.invoke_handler(commands::handler());
  // `build` consumes the shell builder, so every state, plugin and handler must already be on it.
  auto app = std::move(shell).build(std::move(context));
  if (!app) return app.error();
  app->run();
}

}  // namespace yorl::composition
