// "window": the commands the interface and the shell's page scripts send about their window.

#include "command_arguments.h"
#include "gtk/window.h"
#include "yorl/base/expected.h"
#include "yorl/shell/plugins.h"

#include <gtk/gtk.h>

#include <expected>
#include <functional>
#include <string>
#include <string_view>

namespace yorl::shell::plugins {

namespace {

using gtk::GtkWindowImpl;

// The label of the window a window command names: its `label` (a text, the only member it
// takes), or the calling window's without one.
std::expected<std::string, std::string> named_label(const Invoke& invoke, std::string_view command) {
  const auto args = YORL_TRY(CommandArguments::open(invoke, command, {"label"}));
  return YORL_TRY(args.optional<std::string>("label")).value_or(invoke.window_label);
}

// Anything in the call that cannot be read refuses it before a window is even looked up: a
// close or destroy must not act on a call it cannot read.
GtkWindowImpl* target_window(const Invoke& invoke, std::string_view command) {
  const auto label = named_label(invoke, command);
  if (!label) {
    invoke.responder->reject(label.error());
    return nullptr;
  }
  if (Window* window = invoke.app.runtime().window(*label)) return &gtk::window_impl(*window);
  invoke.responder->reject("Window " + base::quoted_prefix(*label) + " not found");
  return nullptr;
}

using WindowCommand = std::function<Json(GtkWindowImpl&, const Invoke&)>;
CommandHandler window_command(std::string_view command, WindowCommand body) {
  return [command, body = std::move(body)](const Invoke& invoke) {
    if (GtkWindowImpl* window = target_window(invoke, command)) invoke.responder->resolve(body(*window, invoke));
  };
}

}  // namespace

Plugin window() {
  Plugin plugin;
  plugin.name = "window";
  plugin.commands["is_fullscreen"] = window_command(
      "is_fullscreen", [](GtkWindowImpl& window, const Invoke&) -> Json { return window.is_fullscreen(); });
  plugin.commands["is_maximized"] = window_command("is_maximized", [](GtkWindowImpl& window, const Invoke&) -> Json {
    return static_cast<bool>(gtk_window_is_maximized(window.gtk_window()));
  });
  plugin.commands["title"] = window_command("title", [](GtkWindowImpl& window, const Invoke&) -> Json {
    const char* title = gtk_window_get_title(window.gtk_window());
    return title == nullptr ? "" : title;
  });
  // Closing asks first, exactly like the window manager's close button.
  plugin.commands["close"] = window_command("close", [](GtkWindowImpl& window, const Invoke&) -> Json {
    gtk_window_close(window.gtk_window());
    return nullptr;
  });
  // Destroying closes for good, past the page's close listener.
  plugin.commands["destroy"] = window_command("destroy", [](GtkWindowImpl& window, const Invoke& invoke) -> Json {
    invoke.app.runtime().run_on_main([app = invoke.app, label = window.label()] {
      if (Window* target = app.runtime().window(label)) target->destroy();
    });
    return nullptr;
  });
  plugin.commands["internal_toggle_maximize"] =
      window_command("internal_toggle_maximize", [](GtkWindowImpl& window, const Invoke&) -> Json {
        if (gtk_window_is_maximized(window.gtk_window())) {
          gtk_window_unmaximize(window.gtk_window());
        } else {
          gtk_window_maximize(window.gtk_window());
        }
        return nullptr;
      });
  // Moves the window with the pointer, as a press on a title bar does.
  plugin.commands["start_dragging"] =
      window_command("start_dragging", [](GtkWindowImpl& window, const Invoke&) -> Json {
        GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window.gtk_window()));
        GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(GTK_WIDGET(window.gtk_window())));
        GdkDevice* pointer = seat == nullptr ? nullptr : gdk_seat_get_pointer(seat);
        if (surface != nullptr && pointer != nullptr && GDK_IS_TOPLEVEL(surface)) {
          double x = 0;
          double y = 0;
          gdk_surface_get_device_position(surface, pointer, &x, &y, nullptr);
          gdk_toplevel_begin_move(GDK_TOPLEVEL(surface), pointer, GDK_BUTTON_PRIMARY, x, y, GDK_CURRENT_TIME);
        }
        return nullptr;
      });
  return plugin;
}

}  // namespace yorl::shell::plugins
