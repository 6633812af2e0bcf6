#pragma once

// One window of the application: its GtkWindow, its web view, and the window events its
// page listens to. Main thread only.

#include "gtk/press_hold.h"
#include "typed_keys.h"
#include "yorl/shell/app.h"

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>

namespace yorl::shell::gtk {

// The one window event the shell acts on: while the page listens to it, a close request goes
// to the page instead of closing the window.
inline constexpr std::string_view kCloseRequested = "close-requested";
class GtkWindowImpl final : public Window {
 public:
  GtkWindowImpl(WindowConfig config, GtkWidget* window, WebKitWebView* view)
      : config_(std::move(config)),
        window_(window),
        view_(view),
        press_hold_(std::make_shared<PressHold>(PressHold::Window{
            [this] { return view_; },
            [this](GdkEvent* event) { count_typed_key(event); },
            [this] { return typed_keys(); },
            [this] { return ms_since_typed_key(); },
            [this](GdkEvent* event) { return reaches_view(event); },
        })) {}

  const std::string& label() const override { return config_.label; }
  const WindowConfig& config() const override { return config_; }
  bool is_fullscreen() const override { return gtk_window_is_fullscreen(GTK_WINDOW(window_)); }
  std::expected<bool, std::string> is_focused() const override {
    if (window_ == nullptr) return std::unexpected("the window is closed");
    return gtk_window_is_active(GTK_WINDOW(window_)) != FALSE;
  }
  std::expected<bool, std::string> is_visible() const override {
    if (window_ == nullptr) return std::unexpected("the window is closed");
    if (!gtk_widget_get_mapped(window_)) return false;
    GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window_));
    if (surface == nullptr || !GDK_IS_TOPLEVEL(surface)) return false;
    return (gdk_toplevel_get_state(GDK_TOPLEVEL(surface)) & GDK_TOPLEVEL_STATE_MINIMIZED) == 0;
  }
  void destroy() override {
    if (window_ != nullptr) gtk_window_destroy(GTK_WINDOW(window_));
  }
  WebKitWebView* view() const { return view_; }
  GtkWindow* gtk_window() const { return window_ == nullptr ? nullptr : GTK_WINDOW(window_); }
  bool alive() const { return window_ != nullptr; }
  void forget() {
    window_ = nullptr;
    view_ = nullptr;
    listeners_.clear();
  }

  // Events the page listens to through the shell, by event name to the page's listener ids.
  void add_listener(const std::string& event, std::uint64_t id) { listeners_[event].insert(id); }
  void remove_listener(const std::string& event, std::uint64_t id) {
    const auto it = listeners_.find(event);
    if (it == listeners_.end()) return;
    it->second.erase(id);
    if (it->second.empty()) listeners_.erase(it);
  }
  bool has_listener(const std::string& event) const { return listeners_.contains(event); }
  // A new document starts with nobody listening: a reloaded page must not leave a close
  // request waiting for a listener that no longer exists.
  void forget_listeners() { listeners_.clear(); }

  // Key events given to the window since its page started loading, each once, and when the
  // last came (g_get_monotonic_time, microseconds).
  void count_typed_key(GdkEvent* event) {
    const bool press = gdk_event_get_event_type(event) == GDK_KEY_PRESS;
    if (typed_keys_.count(press, gdk_key_event_get_keycode(event), gdk_event_get_time(event)))
      last_key_at_ = g_get_monotonic_time();
  }
  void reset_typed_keys() {
    typed_keys_.reset();
    press_hold_->page_started();
  }
  std::uint64_t typed_keys() const { return typed_keys_.total(); }
  // Milliseconds since the last key event, or since the window was made.
  std::int64_t ms_since_typed_key() const { return (g_get_monotonic_time() - last_key_at_) / 1000; }
  // The window's input on its way to the web view: true when it is kept for now.
  bool take_input(GdkEvent* event) { return press_hold_->take(event); }
  // Whether an input event goes to the web view rather than to the window's own controls (the
  // window-controls overlay, its resize edges): a key while the view has the focus, a press over it.
  bool reaches_view(GdkEvent* event) const {
    if (window_ == nullptr || view_ == nullptr) return false;
    auto* view = GTK_WIDGET(view_);
    const auto within_view = [view](GtkWidget* widget) {
      return widget != nullptr && (widget == view || gtk_widget_is_ancestor(widget, view));
    };
    // A popup of the window's (the web view's own context menu, say) has a surface of its own,
    // and what goes to it never reaches the page.
    if (gdk_event_get_surface(event) != gtk_native_get_surface(GTK_NATIVE(window_))) return false;
    const GdkEventType type = gdk_event_get_event_type(event);
    if (type == GDK_KEY_PRESS || type == GDK_KEY_RELEASE) return within_view(gtk_root_get_focus(GTK_ROOT(window_)));
    double x = 0;
    double y = 0;
    if (!gdk_event_get_position(event, &x, &y)) return true;
    double left = 0;
    double top = 0;
    gtk_native_get_surface_transform(GTK_NATIVE(window_), &left, &top);
    return within_view(gtk_widget_pick(window_, x - left, y - top, GTK_PICK_DEFAULT));
  }

 private:
  WindowConfig config_;
  GtkWidget* window_;
  WebKitWebView* view_;
  std::map<std::string, std::set<std::uint64_t>> listeners_;
  TypedKeys typed_keys_;
  std::int64_t last_key_at_ = g_get_monotonic_time();
  std::shared_ptr<PressHold> press_hold_;
};

// Every window of this shell is a GtkWindowImpl.
inline GtkWindowImpl& window_impl(Window& window) { return static_cast<GtkWindowImpl&>(window); }

// The GtkWindow behind a window, for the shell's plugins that place native controls or
// parent dialogs; null once the window is destroyed.
inline GtkWindow* native_window(Window& window) { return window_impl(window).gtk_window(); }

}  // namespace yorl::shell::gtk
