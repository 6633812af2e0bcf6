/*
 * Gathers plugins, scheme handlers, shared state and the command handler for the runtime to take
 * over, and ends the process with a message when a plugin name, scheme or state type repeats.
 */
#include "yorl/shell/app.h"

#include <unistd.h>
#include <cstdio>
#include <cstdlib>

namespace yorl::shell {

std::optional<std::uint64_t> channel_id_of(const Json& value) {
  if (!value.is_object() || value.size() != 1) return std::nullopt;
  const auto it = value.find(kChannelMarker);
  if (it == value.end() || !it->is_number_integer()) return std::nullopt;
  // Unsigned values are read first, so an id above the signed 64-bit maximum survives; a negative
  // one is refused below.
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  const auto id = it->get<std::int64_t>();
  if (id < 0) return std::nullopt;
  return static_cast<std::uint64_t>(id);
}

Builder& Builder::plugin(Plugin plugin) {
  for (const Plugin& existing : plugins_) {
    if (existing.name == plugin.name) fatal_startup_error("plugin " + plugin.name + " is registered twice");
  }
  plugins_.push_back(std::move(plugin));
  return *this;
}

Builder& Builder::register_async_uri_scheme(std::string scheme, SchemeHandler handler) {
  // The name is copied, not moved, because the message below still needs it.
  if (!schemes_.emplace(scheme, std::move(handler)).second) {
    fatal_startup_error("URI scheme " + scheme + " is registered twice");
  }
  return *this;
}

Builder& Builder::invoke_handler(CommandHandler handler) {
  // Unlike the registrations above, a second call silently replaces the first handler.
  handler_ = std::move(handler);
  return *this;
}

Builder& Builder::manage_erased(std::type_index type, std::shared_ptr<void> state) {
  if (!states_.emplace(type, std::move(state)).second) {
    fatal_startup_error(std::string("state for type ") + type.name() + " is already managed");
  }
  return *this;
}

void App::run() {
  run_();
  // _exit skips the flush of stdio buffers, so it happens here.
  std::fflush(nullptr);
  ::_exit(0);
}

void fatal_startup_error(std::string_view message) {
  std::string line(message);
  line.push_back('\n');
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  ::_exit(101);
}

}  // namespace yorl::shell
