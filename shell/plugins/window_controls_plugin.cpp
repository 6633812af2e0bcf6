// The "window-controls" plugin's GTK half: the three buttons in an overlay over the window's
// content, placed where the layout it was given says.

#include "gtk/window.h"
#include "yorl/shell/glib_ptr.h"
#include "yorl/shell/plugins.h"

#include <gtk/gtk.h>

#include <array>
#include <memory>

namespace yorl::shell::plugins {

namespace {

constexpr const char* kControlsKey = "yorl-window-controls";

constexpr const char* kStyle = R"css(
button.yorl-window-control {
  min-width: 12px; min-height: 12px; padding: 0; margin: 0; border: none; border-radius: 6px;
  box-shadow: none; background-image: none;
}
button.yorl-window-control.close { background-color: #ff5f57; }
button.yorl-window-control.minimise { background-color: #febc2e; }
button.yorl-window-control.zoom { background-color: #28c840; }
)css";

// The controls of one window, owned by the overlay that holds them.
struct Controls {
  GtkWindow* window = nullptr;
  GtkWidget* overlay = nullptr;
  WindowControlsLayout layout;
  std::array<GtkWidget*, 3> buttons{};
  std::array<ControlFrame, 3> frames{};
  bool placed = false;
};

Controls* controls_of(GtkWidget* overlay) {
  return static_cast<Controls*>(g_object_get_data(G_OBJECT(overlay), kControlsKey));
}

gboolean on_child_position(GtkOverlay*, GtkWidget* widget, GdkRectangle* allocation, gpointer data) {
  auto* controls = static_cast<Controls*>(data);
  for (std::size_t i = 0; i < controls->buttons.size(); ++i) {
    if (controls->buttons[i] != widget) continue;
    if (!controls->placed) return FALSE;
    const ControlFrame& frame = controls->frames[i];
    allocation->x = static_cast<int>(frame.x);
    allocation->y = static_cast<int>(frame.y);
    allocation->width = static_cast<int>(frame.width);
    allocation->height = static_cast<int>(frame.height);
    return TRUE;
  }
  return FALSE;
}

void place(Controls& controls, TrafficLightPosition position) {
  if (!g_main_context_is_owner(g_main_context_default())) return;
  // GTK's coordinates grow downward from the top of the content area, and the controls'
  // container is the content area itself.
  controls.frames = controls.layout(position, static_cast<double>(gtk_widget_get_height(controls.overlay)));
  controls.placed = true;
  gtk_widget_queue_allocate(controls.overlay);
}

const WindowConfig* entry_for(const AppHandle& app, const std::string& label) {
  for (const WindowConfig& entry : app.runtime().context().config.windows) {
    if (entry.label == label) return &entry;
  }
  return nullptr;
}

void schedule(AppHandle app, const std::string& label, GtkWidget* overlay) {
  const WindowConfig* entry = entry_for(app, label);
  if (entry == nullptr || !entry->traffic_light_position) return;
  const TrafficLightPosition position = *entry->traffic_light_position;
  if (g_main_context_is_owner(g_main_context_default())) {
    if (Controls* controls = controls_of(overlay)) place(*controls, position);
    return;
  }
  // Off the main thread: queue the placement, holding the overlay until it runs; the
  // reference is dropped there, as GTK objects are released on no other thread.
  g_object_ref(overlay);
  app.runtime().run_on_main([overlay, position] {
    if (Controls* controls = controls_of(overlay)) place(*controls, position);
    g_object_unref(overlay);
  });
}

struct Listener {
  AppHandle app;
  std::string label;
  GtkWidget* overlay;
};

// A resize and a change of scale factor place the controls again; a move, a focus or theme
// change does not.
void on_size_or_scale_changed(GObject*, GParamSpec*, gpointer data) {
  auto* listener = static_cast<Listener*>(data);
  schedule(listener->app, listener->label, listener->overlay);
}

void ensure_style() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  const glib::GObjectPtr<GtkCssProvider> provider(gtk_css_provider_new());
  gtk_css_provider_load_from_data(provider.get(), kStyle, -1);
  gtk_style_context_add_provider_for_display(gdk_display_get_default(), GTK_STYLE_PROVIDER(provider.get()),
                                             GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

void on_close_clicked(GtkButton*, gpointer window) { gtk_window_close(GTK_WINDOW(window)); }
void on_minimise_clicked(GtkButton*, gpointer window) { gtk_window_minimize(GTK_WINDOW(window)); }
void on_zoom_clicked(GtkButton*, gpointer window) {
  if (gtk_window_is_maximized(GTK_WINDOW(window))) {
    gtk_window_unmaximize(GTK_WINDOW(window));
  } else {
    gtk_window_maximize(GTK_WINDOW(window));
  }
}

// Puts the window's content under an overlay that carries the three controls.
GtkWidget* install_controls(GtkWindow* window, WindowControlsLayout layout) {
  ensure_style();
  // Held while it moves from the window to the overlay.
  GtkWidget* child = gtk_window_get_child(window);
  const glib::GObjectPtr<GtkWidget> content(child == nullptr ? nullptr : GTK_WIDGET(g_object_ref(child)));
  gtk_window_set_child(window, nullptr);
  GtkWidget* overlay = gtk_overlay_new();
  if (content != nullptr) gtk_overlay_set_child(GTK_OVERLAY(overlay), content.get());
  auto* controls = new Controls{window, overlay, std::move(layout), {}, {}, false};
  g_object_set_data_full(G_OBJECT(overlay), kControlsKey, controls,
                         [](gpointer data) { delete static_cast<Controls*>(data); });
  const struct {
    const char* css;
    const char* label;
    GCallback clicked;
  } kinds[] = {{"close", "Close", G_CALLBACK(on_close_clicked)},
               {"minimise", "Minimise", G_CALLBACK(on_minimise_clicked)},
               {"zoom", "Zoom", G_CALLBACK(on_zoom_clicked)}};
  for (std::size_t i = 0; i < 3; ++i) {
    GtkWidget* button = gtk_button_new();
    gtk_widget_add_css_class(button, "yorl-window-control");
    gtk_widget_add_css_class(button, kinds[i].css);
    gtk_widget_set_tooltip_text(button, kinds[i].label);
    gtk_accessible_update_property(GTK_ACCESSIBLE(button), GTK_ACCESSIBLE_PROPERTY_LABEL, kinds[i].label, -1);
    gtk_widget_set_focusable(button, FALSE);
    gtk_widget_set_halign(button, GTK_ALIGN_START);
    gtk_widget_set_valign(button, GTK_ALIGN_START);
    g_signal_connect(button, "clicked", kinds[i].clicked, window);
    gtk_overlay_add_overlay(GTK_OVERLAY(overlay), button);
    controls->buttons[i] = button;
  }
  g_signal_connect(overlay, "get-child-position", G_CALLBACK(on_child_position), controls);
  gtk_window_set_child(window, overlay);
  return overlay;
}

}  // namespace

Plugin window_controls(WindowControlsLayout layout) {
  Plugin plugin;
  plugin.name = "window-controls";
  plugin.on_window_created = [layout = std::move(layout)](AppHandle app, Window& window) {
    const WindowConfig* entry = entry_for(app, window.label());
    if (entry == nullptr || !entry->traffic_light_position) return;
    GtkWindow* gtk_window = gtk::native_window(window);
    if (gtk_window == nullptr) return;
    GtkWidget* overlay = install_controls(gtk_window, layout);
    schedule(app, window.label(), overlay);
    // The listener lives as long as the window.
    auto* listener = new Listener{app, window.label(), overlay};
    g_object_set_data_full(G_OBJECT(gtk_window), "yorl-window-controls-listener", listener,
                           [](gpointer data) { delete static_cast<Listener*>(data); });
    g_signal_connect(gtk_window, "notify::default-width", G_CALLBACK(on_size_or_scale_changed), listener);
    g_signal_connect(gtk_window, "notify::default-height", G_CALLBACK(on_size_or_scale_changed), listener);
    g_signal_connect(gtk_window, "notify::scale-factor", G_CALLBACK(on_size_or_scale_changed), listener);
  };
  return plugin;
}

}  // namespace yorl::shell::plugins
