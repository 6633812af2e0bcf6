// "event": `listen` {event, target, handler} and `unlisten` {event, eventId}, by which the page
// tells the shell which window events it handles itself. Delivery goes through the page's own
// event bridge; the shell keeps only who listens.

#include "command_arguments.h"
#include "gtk/window.h"
#include "yorl/base/expected.h"
#include "yorl/shell/plugins.h"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace yorl::shell::plugins {

namespace {

// Whom the page listens for ({kind, label}, such as the main window). The shell keeps the
// listeners of the calling window; the target is read so that a call that cannot be read is
// refused, not half acted on.
struct EventTarget {
  std::string kind;
  std::string label;
};

}  // namespace

}  // namespace yorl::shell::plugins

template <>
struct yorl::base::JsonDecode<yorl::shell::plugins::EventTarget> {
  static constexpr std::string_view expected = "struct EventTarget";
  static std::expected<yorl::shell::plugins::EventTarget, std::string> decode(const Json& value) {
    auto record = YORL_TRY(RecordReader::open(value, expected, {"kind", "label"}, Strictness::strict));
    yorl::shell::plugins::EventTarget out;
    YORL_TRY(record.required("kind", out.kind));
    YORL_TRY(record.required("label", out.label));
    return out;
  }
};

namespace yorl::shell::plugins {

namespace {

// An event name is kept for as long as the page listens: a name, not a document.
constexpr std::size_t kMaxEventNameBytes = 256;

std::expected<std::string, std::string> event_name(const CommandArguments& args) {
  auto event = YORL_TRY(args.required<std::string>("event"));
  if (event.empty() || event.size() > kMaxEventNameBytes) {
    return std::unexpected(
        args.refusal("event", "expected an event name of 1 to " + std::to_string(kMaxEventNameBytes) + " bytes"));
  }
  return event;
}

struct Listener {
  std::string event;
  std::uint64_t id = 0;
};

std::expected<Listener, std::string> listen_call(const Invoke& invoke) {
  const auto args = YORL_TRY(CommandArguments::open(invoke, "listen", {"event", "target", "handler"}));
  auto event = YORL_TRY(event_name(args));
  YORL_TRY(args.optional<EventTarget>("target"));
  const auto handler = YORL_TRY(args.required<std::uint64_t>("handler"));
  return Listener{std::move(event), handler};
}

std::expected<Listener, std::string> unlisten_call(const Invoke& invoke) {
  const auto args = YORL_TRY(CommandArguments::open(invoke, "unlisten", {"event", "eventId"}));
  auto event = YORL_TRY(event_name(args));
  const auto id = YORL_TRY(args.required<std::uint64_t>("eventId"));
  return Listener{std::move(event), id};
}

}  // namespace

Plugin event() {
  Plugin plugin;
  plugin.name = "event";
  plugin.commands["listen"] = [](const Invoke& invoke) {
    const auto listener = listen_call(invoke);
    if (!listener) {
      invoke.responder->reject(listener.error());
      return;
    }
    Window* window = invoke.app.runtime().window(invoke.window_label);
    if (window == nullptr) {
      invoke.responder->reject("Window " + base::quoted_prefix(invoke.window_label) + " not found");
      return;
    }
    gtk::window_impl(*window).add_listener(listener->event, listener->id);
    invoke.responder->resolve(listener->id);
  };
  plugin.commands["unlisten"] = [](const Invoke& invoke) {
    const auto listener = unlisten_call(invoke);
    if (!listener) {
      invoke.responder->reject(listener.error());
      return;
    }
    // A destroyed window has no listeners left to remove.
    if (Window* window = invoke.app.runtime().window(invoke.window_label)) {
      gtk::window_impl(*window).remove_listener(listener->event, listener->id);
    }
    invoke.responder->resolve(nullptr);
  };
  return plugin;
}

}  // namespace yorl::shell::plugins
