#include "window_controls/plugin.h"

#include "window_controls/geometry.h"

#include <gtk/gtk.h>

#include <memory>

namespace yorl::window_controls {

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
  std::array<GtkWidget*, 3> buttons{};
  std::array<Frame, 3> frames{};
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
    const Frame& frame = controls->frames[i];
    allocation->x = static_cast<int>(frame.x);
    allocation->y = static_cast<int>(frame.y);
    allocation->width = static_cast<int>(frame.width);
    allocation->height = static_cast<int>(frame.height);
    return TRUE;
  }
  return FALSE;
}

void place(Controls& controls, Point position) {
  if (!g_main_context_is_owner(g_main_context_default())) return;
  // GTK's coordinates grow downward from the top of the content area, and the controls'
  // container is the content area itself.
  const ContentBounds bounds{0, static_cast<double>(gtk_widget_get_height(controls.overlay)), true};
  controls.frames = control_frames(position, bounds);
  controls.placed = true;
  gtk_widget_queue_allocate(controls.overlay);
}

const shell::WindowConfig* entry_for(const shell::AppHandle& app, const std::string& label) {
  for (const shell::WindowConfig& entry : app.runtime().context().config.windows) {
    if (entry.label == label) return &entry;
  }
  return nullptr;
}

void schedule(shell::AppHandle app, const std::string& label, GtkWidget* overlay) {
  const shell::WindowConfig* entry = entry_for(app, label);
  if (entry == nullptr || !entry->traffic_light_position) return;
  const Point position{entry->traffic_light_position->x, entry->traffic_light_position->y};
  if (g_main_context_is_owner(g_main_context_default())) {
    if (Controls* controls = controls_of(overlay)) place(*controls, position);
    return;
  }
  // Off the main thread: queue the placement, holding the overlay until it runs.
  g_object_ref(overlay);
  app.runtime().run_on_main([overlay, position] {
    if (Controls* controls = controls_of(overlay)) place(*controls, position);
    g_object_unref(overlay);
  });
}

struct Listener {
  shell::AppHandle app;
  std::string label;
  GtkWidget* overlay;
};

void on_window_event(Listener* listener, WindowEvent event) {
  if (places_controls_again(event)) schedule(listener->app, listener->label, listener->overlay);
}

void on_size_changed(GObject*, GParamSpec*, gpointer data) {
  on_window_event(static_cast<Listener*>(data), WindowEvent::resized);
}

void on_scale_changed(GObject*, GParamSpec*, gpointer data) {
  on_window_event(static_cast<Listener*>(data), WindowEvent::scale_factor_changed);
}

void ensure_style() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  GtkCssProvider* provider = gtk_css_provider_new();
  gtk_css_provider_load_from_data(provider, kStyle, -1);
  gtk_style_context_add_provider_for_display(gdk_display_get_default(), GTK_STYLE_PROVIDER(provider),
                                             GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(provider);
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
GtkWidget* install_controls(GtkWindow* window) {
  ensure_style();
  GtkWidget* content = gtk_window_get_child(window);
  if (content != nullptr) g_object_ref(content);
  gtk_window_set_child(window, nullptr);
  GtkWidget* overlay = gtk_overlay_new();
  if (content != nullptr) {
    gtk_overlay_set_child(GTK_OVERLAY(overlay), content);
    g_object_unref(content);
  }
  auto* controls = new Controls{window, overlay, {}, {}, false};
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

void schedule_layout(shell::AppHandle app, shell::Window& window) {
  auto* gtk_window = static_cast<GtkWindow*>(window.native_window());
  if (gtk_window == nullptr) return;
  GtkWidget* overlay = gtk_window_get_child(gtk_window);
  if (overlay == nullptr || controls_of(overlay) == nullptr) return;
  schedule(std::move(app), window.label(), overlay);
}

shell::Plugin init() {
  shell::Plugin plugin;
  plugin.name = "window-controls";
  plugin.on_window_created = [](shell::AppHandle app, shell::Window& window) {
    const shell::WindowConfig* entry = entry_for(app, window.label());
    if (entry == nullptr || !entry->traffic_light_position) return;
    auto* gtk_window = static_cast<GtkWindow*>(window.native_window());
    if (gtk_window == nullptr) return;
    GtkWidget* overlay = install_controls(gtk_window);
    schedule_layout(app, window);
    // The listener lives as long as the window.
    auto* listener = new Listener{app, window.label(), overlay};
    g_object_set_data_full(G_OBJECT(gtk_window), "yorl-window-controls-listener", listener,
                           [](gpointer data) { delete static_cast<Listener*>(data); });
    g_signal_connect(gtk_window, "notify::default-width", G_CALLBACK(on_size_changed), listener);
    g_signal_connect(gtk_window, "notify::default-height", G_CALLBACK(on_size_changed), listener);
    g_signal_connect(gtk_window, "notify::scale-factor", G_CALLBACK(on_scale_changed), listener);
  };
  return plugin;
}

}  // namespace yorl::window_controls
