// "window": the commands the interface and the shell's page scripts send about their window.

#include "gtk/window.h"
#include "yorl/shell/plugins.h"

#include <gtk/gtk.h>

#include <functional>
#include <string>

namespace yorl::shell::plugins {

namespace {

using gtk::GtkWindowImpl;

// The window a window command names: its `label`, or the calling window without one.
GtkWindowImpl* target_window(const Invoke& invoke) {
  std::string label = invoke.window_label;
  if (const auto it = invoke.args.find("label"); it != invoke.args.end() && it->is_string()) {
    label = it->get<std::string>();
  }
  if (Window* window = invoke.app.runtime().window(label)) return &gtk::window_impl(*window);
  invoke.responder->reject("Window " + label + " not found");
  return nullptr;
}

using WindowCommand = std::function<Json(GtkWindowImpl&, const Invoke&)>;
CommandHandler window_command(WindowCommand body) {
  return [body = std::move(body)](const Invoke& invoke) {
    if (GtkWindowImpl* window = target_window(invoke)) invoke.responder->resolve(body(*window, invoke));
  };
}

}  // namespace

Plugin window() {
  Plugin plugin;
  plugin.name = "window";
  plugin.commands["is_fullscreen"] =
      window_command([](GtkWindowImpl& window, const Invoke&) -> Json { return window.is_fullscreen(); });
  plugin.commands["is_maximized"] = window_command([](GtkWindowImpl& window, const Invoke&) -> Json {
    return static_cast<bool>(gtk_window_is_maximized(window.gtk_window()));
  });
  plugin.commands["title"] = window_command([](GtkWindowImpl& window, const Invoke&) -> Json {
    const char* title = gtk_window_get_title(window.gtk_window());
    return title == nullptr ? "" : title;
  });
  // Closing asks first, exactly like the window manager's close button.
  plugin.commands["close"] = window_command([](GtkWindowImpl& window, const Invoke&) -> Json {
    gtk_window_close(window.gtk_window());
    return nullptr;
  });
  // Destroying closes for good, past the page's close listener.
  plugin.commands["destroy"] = window_command([](GtkWindowImpl& window, const Invoke& invoke) -> Json {
    invoke.app.runtime().run_on_main([app = invoke.app, label = window.label()] {
      if (Window* target = app.runtime().window(label)) target->destroy();
    });
    return nullptr;
  });
  plugin.commands["internal_toggle_maximize"] = window_command([](GtkWindowImpl& window, const Invoke&) -> Json {
    if (gtk_window_is_maximized(window.gtk_window())) {
      gtk_window_unmaximize(window.gtk_window());
    } else {
      gtk_window_maximize(window.gtk_window());
    }
    return nullptr;
  });
  // Moves the window with the pointer, as a press on a title bar does.
  plugin.commands["start_dragging"] = window_command([](GtkWindowImpl& window, const Invoke&) -> Json {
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
