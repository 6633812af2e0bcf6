// "event": `listen` {event, handler} and `unlisten` {event, eventId}, by which the page tells
// the shell which window events it handles itself. Delivery goes through the page's own
// event bridge; the shell keeps only who listens.

#include "gtk/window.h"
#include "yorl/shell/plugins.h"

#include <cstdint>
#include <string>

namespace yorl::shell::plugins {

namespace {

// A plain out value rather than an optional: GCC 12 reports the optional's payload as
// maybe uninitialised once this is inlined into the commands, which it never is.
bool listener_id(const Json& value, std::uint64_t& id) {
  if (!value.is_number_unsigned() && !(value.is_number_integer() && value.get<long long>() >= 0)) return false;
  id = value.get<std::uint64_t>();
  return true;
}

}  // namespace

Plugin event() {
  Plugin plugin;
  plugin.name = "event";
  plugin.commands["listen"] = [](const Invoke& invoke) {
    const auto event = invoke.args.find("event");
    const auto handler = invoke.args.find("handler");
    std::uint64_t id = 0;
    if (event == invoke.args.end() || !event->is_string() || event->get<std::string>().empty() ||
        handler == invoke.args.end() || !listener_id(*handler, id)) {
      invoke.responder->reject("invalid args for command `listen`: expected an event name and a handler id");
      return;
    }
    Window* window = invoke.app.runtime().window(invoke.window_label);
    if (window == nullptr) {
      invoke.responder->reject("Window " + invoke.window_label + " not found");
      return;
    }
    gtk::window_impl(*window).add_listener(event->get<std::string>(), id);
    invoke.responder->resolve(id);
  };
  plugin.commands["unlisten"] = [](const Invoke& invoke) {
    const auto event = invoke.args.find("event");
    const auto event_id = invoke.args.find("eventId");
    std::uint64_t id = 0;
    if (event == invoke.args.end() || !event->is_string() || event_id == invoke.args.end() ||
        !listener_id(*event_id, id)) {
      invoke.responder->reject("invalid args for command `unlisten`: expected an event name and an event id");
      return;
    }
    // A destroyed window has no listeners left to remove.
    if (Window* window = invoke.app.runtime().window(invoke.window_label)) {
      gtk::window_impl(*window).remove_listener(event->get<std::string>(), id);
    }
    invoke.responder->resolve(nullptr);
  };
  return plugin;
}

}  // namespace yorl::shell::plugins
