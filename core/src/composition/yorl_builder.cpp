#include "composition/yorl_builder.h"

#include "commands/dispatcher.h"
#include "window_controls/plugin.h"

namespace yorl::composition {

void serve_response_content(shell::AppHandle, shell::SchemeRequest, std::shared_ptr<shell::SchemeResponder> responder) {
  const std::string text = "Response storage is unavailable";
  responder->respond(503, {{"content-type", "text/plain; charset=utf-8"}}, shell::Bytes(text.begin(), text.end()));
}

YorlBuilder core_builder(shell::plugins::UrlLauncher url_launcher) {
  YorlBuilder builder;
  builder.shell.register_async_uri_scheme("yorl-content", &serve_response_content);
  builder.shell.plugin(shell::plugins::opener(std::move(url_launcher)));
  builder.shell.plugin(shell::plugins::dialog());
  // Each state starts empty: nothing here opens a file, a database, a worker or a socket.
  builder.shell.manage(std::make_shared<http::HttpRuntimeState>());
  builder.shell.manage(std::make_shared<oauth::OAuthCallbacks>());
  builder.shell.manage(std::make_shared<persistence::PersistenceState>());
  builder.shell.manage(std::make_shared<content::ResponseContentState>());
  builder.shell.manage(std::make_shared<content::ContentOperationState>());
  builder.shell.plugin(window_controls::init());
  builder.registry = observability::core_registry_builder();
  return builder;
}

std::string YorlBuilder::run(shell::Context context) && {
  observability::Registry built = std::move(registry).build();
  shell.manage(std::make_shared<observability::ObservabilityState>(std::move(built)));
  shell.invoke_handler(commands::handler());
  auto app = std::move(shell).build(std::move(context));
  if (!app) return app.error();
  app->run();
}

}  // namespace yorl::composition
