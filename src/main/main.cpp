// The executable's entry: takes the core's builder, adds the product shell's plugins,
// creates the application context on a start-up thread with an 8 MiB stack, then builds
// the application and enters the event loop.

#include "composition/app_context.h"
#include "composition/yorl_builder.h"
#include "desktop_services.h"
#include "embedded.h"
#include "telemetry.h"
#include "yorl/shell/painting.h"
#include "yorl/shell/plugins.h"

#include <pthread.h>

#include <cstdlib>
#include <cstring>
#include <expected>
#include <string>

namespace {

using ContextResult = std::expected<yorl::shell::Context, std::string>;

constexpr std::size_t kStartupStackBytes = 8 * 1024 * 1024;

ContextResult inner() {
#ifdef YORL_FORCE_CONTEXT_FAILURE
  return std::unexpected(std::string("forced context failure of the test build"));
#else
  yorl::composition::EmbeddedData embedded;
  embedded.assets.assets = yorl::generated::embedded_assets();
  embedded.assets.script_hashes = yorl::generated::embedded_script_hashes();
  embedded.config_text = yorl::generated::embedded_config();
  embedded.window_icon_rgba = yorl::generated::embedded_window_icon();
  return yorl::composition::create_context(embedded);
#endif
}

void* startup_thread(void* out) {
  *static_cast<ContextResult*>(out) = inner();
  return nullptr;
}

}  // namespace

int main() {
  // Before any thread starts: the web process inherits the environment it sets.
  yorl::shell::choose_web_painting();
  auto builder = yorl::composition::core_builder({
      .launch_url = yorl::shell::plugins::system_url_launcher(),
      .open_folder = yorl::desktop::folder_opener(yorl::shell::plugins::system_url_launcher()),
      .legacy_keychain = yorl::desktop::secret_service_keychain(),
  });
  std::string analytics_host;
#ifdef YORL_AUTOMATION
  // The test build's seam: desktop tests send usage statistics to their own loopback server.
  // The shipped executable has no such path.
  if (const char* host = std::getenv("YORL_AUTOMATION_TELEMETRY_HOST")) analytics_host = host;
#endif
  builder.shell.plugin(yorl::telemetry::init({}, std::move(analytics_host)));
  auto resources = std::make_shared<yorl::shell::ResourceTable>();
  builder.shell.plugin(yorl::shell::plugins::resources(resources));
  builder.shell.plugin(yorl::shell::plugins::updater(resources));
  builder.shell.plugin(yorl::shell::plugins::process());

  ContextResult context = std::unexpected(std::string());
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, kStartupStackBytes);
  pthread_t thread;
  const int created = pthread_create(&thread, &attributes, &startup_thread, &context);
  pthread_attr_destroy(&attributes);
  if (created != 0) {
    yorl::shell::fatal_startup_error(std::string("unable to create thread with 8MiB stack: ") + std::strerror(created));
  }
  pthread_join(thread, nullptr);
  if (!context) {
    yorl::shell::fatal_startup_error(context.error() +
                                     "; the generated application context failed during its creation");
  }

  const std::string error = std::move(builder).run(std::move(*context));
  yorl::shell::fatal_startup_error("error while running the Yorl commercial shell: " + error);
}
