// The GTK 4 + WebKitGTK implementation of the application shell: one GtkWindow with one
// web view per configured window, delivery of channel messages and events into the page,
// and the routing of commands to plugins and the application's handler. The schemes'
// answers are in scheme_requests.cpp; the window and event plugins in shell/plugins.

#include "gtk/app_runtime.h"

#include "bridge_protocol.h"
#include "gtk/scheme_requests.h"
#include "yorl/base/expected.h"
#include "yorl/shell/glib_ptr.h"
#include "yorl/shell/paths.h"
#include "yorl/shell/plugins.h"

#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdio>

namespace yorl::shell {

namespace gtk {

namespace {

// Long enough for the page's first commands after its load to have run.
constexpr guint kTrimAfterLoadMs = 3000;

// The asset path of a window's page: its configured URL, or the start page.
std::string page_path(const std::string& url) { return "/" + (url.empty() ? std::string("index.html") : url); }

}  // namespace

GtkAppRuntime::GtkAppRuntime(Context context, Builder builder)
    : context_(std::move(context)), paths_(resolve_app_paths(context_.config.identifier)) {
  // The shell's own plugins come first; the builder's follow in their registration order.
  plugins_.push_back(plugins::app());
  plugins_.push_back(plugins::window());
  plugins_.push_back(plugins::event());
  for (const Plugin& plugin : builder.plugins()) plugins_.push_back(plugin);
  schemes_ = builder.schemes();
  handler_ = builder.handler();
  states_ = builder.states();
}

void GtkAppRuntime::run_on_main(std::function<void()> work) { main_queue_.post(std::move(work)); }

void GtkAppRuntime::emit(std::string event, Json payload) {
  std::string script = delivery_script(Json{{"event", std::move(event)}, {"payload", std::move(payload)}});
  run_on_main([self = shared_from_this(), script = std::move(script)] {
    for (auto& window : self->windows_) self->evaluate(*window, script);
  });
}

void GtkAppRuntime::send_channel(std::string window_label, std::uint64_t channel, Json message) {
  std::string script = delivery_script(Json{{"channel", channel}, {"message", std::move(message)}});
  run_on_main([self = shared_from_this(), label = std::move(window_label), script = std::move(script)] {
    for (auto& window : self->windows_) {
      if (window->label() == label) self->evaluate(*window, script);
    }
  });
}

void GtkAppRuntime::request_exit(int code) {
  run_on_main([self = shared_from_this(), code] {
    for (const Plugin& plugin : self->plugins_) {
      if (plugin.on_exit_requested && plugin.on_exit_requested(AppHandle(self), code)) return;
    }
    self->exit_now(code);
  });
}

void GtkAppRuntime::exit_now(int code) {
  std::fflush(nullptr);
  ::_exit(code);
}

std::expected<void, std::string> GtkAppRuntime::restart() { return restart_executable(executable_); }

Window* GtkAppRuntime::window(std::string_view label) {
  for (auto& window : windows_) {
    if (window->alive() && window->label() == label) return window.get();
  }
  return nullptr;
}

std::shared_ptr<void> GtkAppRuntime::state(std::type_index type) const {
  const auto it = states_.find(type);
  return it == states_.end() ? nullptr : it->second;
}

std::expected<void, std::string> GtkAppRuntime::build() {
  // Decoded while the web process starts: the first window's page asks for them at once.
  if (!context_.config.windows.empty()) {
    const std::string& url = context_.config.windows.front().url;
    assets_ahead_ = std::make_unique<AssetPrefetch>(context_.assets.assets, page_path(url));
  }
  keep_large_blocks_returnable();
  if (!gtk_init_check()) return std::unexpected("cannot open a display");
  web_context_ = webkit_web_context_new();
#ifdef YORL_AUTOMATION
  webkit_web_context_set_automation_allowed(web_context_, TRUE);
  g_signal_connect(web_context_, "automation-started", G_CALLBACK(&GtkAppRuntime::on_automation_started), this);
#endif
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_);
  webkit_security_manager_register_uri_scheme_as_secure(security, kAppScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kIpcScheme);
  webkit_web_context_register_uri_scheme(web_context_, kAppScheme, &answer_app_scheme, this, nullptr);
  webkit_web_context_register_uri_scheme(web_context_, kIpcScheme, &answer_ipc_scheme, this, nullptr);
  for (const auto& [name, handler] : schemes_) {
    auto* entry = new CustomScheme{this, name};
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, name.c_str());
    webkit_web_context_register_uri_scheme(web_context_, name.c_str(), &answer_custom_scheme, entry,
                                           [](gpointer data) { delete static_cast<CustomScheme*>(data); });
  }
  const WebViewFolders folders = prepare_web_view_folders(paths_);
  const std::string data_dir = folders.data.string();
  const std::string cache_dir = folders.cache.string();
  network_session_ = webkit_network_session_new(data_dir.c_str(), cache_dir.c_str());

  for (const Plugin& plugin : plugins_) {
    if (plugin.setup) {
      if (auto result = plugin.setup(AppHandle(shared_from_this())); !result) {
        return std::unexpected("plugin " + plugin.name + " failed to set up: " + result.error());
      }
    }
  }
  for (const WindowConfig& config : context_.config.windows) create_window(config);
  return {};
}

void GtkAppRuntime::run() {
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_main_loop_run(loop);
}

GtkWindowImpl* GtkAppRuntime::window_of_view(WebKitWebView* view) {
  for (auto& window : windows_) {
    if (window->view() == view && view != nullptr) return window.get();
  }
  return nullptr;
}

void GtkAppRuntime::dispatch(const Invoke& invoke) {
  if (const auto target = split_plugin_command(invoke.command)) {
    if (context_.authority) {
      if (auto refusal = context_.authority->check(invoke.window_label, target->plugin, target->command)) {
        invoke.responder->reject(*refusal);
        return;
      }
    }
    for (const Plugin& plugin : plugins_) {
      if (plugin.name != target->plugin) continue;
      const auto it = plugin.commands.find(target->command);
      if (it == plugin.commands.end()) break;
      it->second(invoke);
      return;
    }
    invoke.responder->reject("Command " + invoke.command + " not found");
    return;
  }
  if (!handler_) {
    invoke.responder->reject("Command " + invoke.command + " not found");
    return;
  }
  handler_(invoke);
}

const SchemeHandler* GtkAppRuntime::scheme_handler(const std::string& scheme) const {
  const auto it = schemes_.find(scheme);
  return it == schemes_.end() ? nullptr : &it->second;
}

void GtkAppRuntime::evaluate(GtkWindowImpl& window, const std::string& script) {
  if (window.view() == nullptr) return;
  webkit_web_view_evaluate_javascript(window.view(), script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                      nullptr, nullptr, nullptr, nullptr);
}

void GtkAppRuntime::create_window(const WindowConfig& config) {
  const glib::GObjectPtr<WebKitUserContentManager> content(webkit_user_content_manager_new());
  std::vector<std::string> scripts = {shell_marker_script("linux")};
  for (const Plugin& plugin : plugins_) {
    scripts.insert(scripts.end(), plugin.page_scripts.begin(), plugin.page_scripts.end());
  }
  for (const std::string& source : scripts) {
    WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content.get(), script);
    webkit_user_script_unref(script);
  }
  // In every frame: a frame's own fetch reaches the schemes as well.
  std::vector<std::string> body_schemes = {kIpcScheme};
  for (const auto& [name, handler] : schemes_) body_schemes.push_back(name);
  WebKitUserScript* guard =
      webkit_user_script_new(body_guard_script(body_schemes).c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content.get(), guard);
  webkit_user_script_unref(guard);
  gboolean automated = FALSE;
#ifdef YORL_AUTOMATION
  automated = TRUE;
#endif
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_, "network-session",
                                            network_session_, "user-content-manager", content.get(),
                                            "is-controlled-by-automation", automated, nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  g_signal_connect(view, "decide-policy", G_CALLBACK(&GtkAppRuntime::on_decide_policy), this);
  g_signal_connect(view, "create", G_CALLBACK(&GtkAppRuntime::on_create), this);
  // A page (or an automation session) closing the view closes the window as a user would.
  g_signal_connect(view, "close", G_CALLBACK(&GtkAppRuntime::on_view_close), this);

  GtkWidget* window = gtk_window_new();
  gtk_window_set_title(GTK_WINDOW(window), config.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), config.width, config.height);
  gtk_window_set_child(GTK_WINDOW(window), GTK_WIDGET(view));
  if (config.title_bar_style == "Overlay") {
    // The page draws up to the top edge; the window-controls plugin places the window's
    // controls in that strip. A hidden title bar widget removes the system's own.
    GtkWidget* bar = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_widget_set_visible(bar, FALSE);
    gtk_window_set_titlebar(GTK_WINDOW(window), bar);
  }
  g_signal_connect(window, "close-request", G_CALLBACK(&GtkAppRuntime::on_close_request), this);
  g_signal_connect(window, "destroy", G_CALLBACK(&GtkAppRuntime::on_window_destroyed), this);
  g_signal_connect(window, "notify::is-active", G_CALLBACK(&GtkAppRuntime::on_active_changed), this);
  // Ahead of the web view's own handlers, which it never stops: keys counted, presses announced.
  GtkEventController* input = gtk_event_controller_legacy_new();
  gtk_event_controller_set_propagation_phase(input, GTK_PHASE_CAPTURE);
  g_signal_connect(input, "event", G_CALLBACK(&GtkAppRuntime::on_window_input), this);
  gtk_widget_add_controller(window, input);
  g_signal_connect(view, "load-changed", G_CALLBACK(&GtkAppRuntime::on_load_changed), this);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(&GtkAppRuntime::on_web_process_terminated), this);

  auto impl = std::make_unique<GtkWindowImpl>(config, window, view);
  GtkWindowImpl& ref = *impl;
  windows_.push_back(std::move(impl));
  for (const Plugin& plugin : plugins_) {
    if (plugin.on_window_created) plugin.on_window_created(AppHandle(shared_from_this()), ref);
  }
  const std::string url = std::string(kAppOrigin) + page_path(config.url);
  webkit_web_view_load_uri(view, url.c_str());
  gtk_window_present(GTK_WINDOW(window));
}

GtkWindowImpl* GtkAppRuntime::window_of_native(gpointer native) {
  for (auto& window : windows_) {
    if (window->alive() && window->gtk_window() == native) return window.get();
  }
  return nullptr;
}

// A close request (the window manager, the close control, "plugin:window|close") goes to
// the page when it listens for it; the page then destroys the window or keeps it open.
// Without a listener the application is asked to exit, as closing its only window does.
gboolean GtkAppRuntime::on_close_request(GtkWindow* native, gpointer data) {
  auto* self = static_cast<GtkAppRuntime*>(data);
  GtkWindowImpl* window = self->window_of_native(native);
  if (window != nullptr && window->has_listener(std::string(kCloseRequested))) {
    self->evaluate(*window, delivery_script(Json{{"event", kCloseRequested},
                                                 {"payload", Json{{"typedKeys", window->typed_keys()}}}}));
    return TRUE;
  }
  self->request_exit(0);
  return TRUE;
}

// Every key event the window is given goes to the page, in order, behind the keys before it; a
// pointer press is sent past them. The page is told the count first (the script goes out ahead
// of the press, on the same connection to the web process), so it can hold the press until the
// keys typed before it have landed.
gboolean GtkAppRuntime::on_window_input(GtkEventControllerLegacy* controller, GdkEvent* event, gpointer data) {
  auto* self = static_cast<GtkAppRuntime*>(data);
  GtkWindowImpl* window = self->window_of_native(gtk_event_controller_get_widget(GTK_EVENT_CONTROLLER(controller)));
  if (window == nullptr) return FALSE;
  switch (gdk_event_get_event_type(event)) {
    case GDK_KEY_PRESS:
    case GDK_KEY_RELEASE:
      window->count_typed_key(event);
      break;
    case GDK_BUTTON_PRESS:
    case GDK_TOUCH_BEGIN:
      if (window->has_listener(std::string(kTypedKeys))) {
        self->evaluate(*window, delivery_script(Json{{"event", kTypedKeys},
                                                     {"payload", Json{{"count", window->typed_keys()},
                                                                      {"idleMs", window->ms_since_typed_key()}}}}));
      }
      break;
    default:
      break;
  }
  return FALSE;
}

void GtkAppRuntime::on_window_destroyed(GtkWidget* native, gpointer data) {
  auto* self = static_cast<GtkAppRuntime*>(data);
  if (GtkWindowImpl* window = self->window_of_native(native)) window->forget();
  for (const auto& window : self->windows_) {
    if (window->alive()) return;
  }
  self->request_exit(0);
}

// The window gained or lost the keyboard focus: every plugin that watches window events hears it.
void GtkAppRuntime::on_active_changed(GObject* native, GParamSpec*, gpointer data) {
  auto* self = static_cast<GtkAppRuntime*>(data);
  GtkWindowImpl* window = self->window_of_native(native);
  if (window == nullptr) return;
  const WindowEvent event{WindowEvent::Kind::focus_changed, gtk_window_is_active(GTK_WINDOW(native)) != FALSE};
  for (const Plugin& plugin : self->plugins_) {
    if (plugin.on_window_event) plugin.on_window_event(AppHandle(self->shared_from_this()), *window, event);
  }
}

void GtkAppRuntime::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  if (event == WEBKIT_LOAD_FINISHED) {
    // Start-up allocates and frees large blocks (decompressed interface assets, the first frames'
    // buffers, the page's first commands); glibc keeps what was freed resident, some 20 MiB of an
    // idle window. Once the page has loaded and settled, the free pages go back to the system.
    release_free_heap_after(kTrimAfterLoadMs);
    // What the page did not ask for is not kept.
    static_cast<GtkAppRuntime*>(data)->assets_ahead_.reset();
  }
  if (event != WEBKIT_LOAD_STARTED) return;
  if (GtkWindowImpl* window = static_cast<GtkAppRuntime*>(data)->window_of_view(view)) {
    window->forget_listeners();
    window->reset_typed_keys();
  }
}

// A page whose process ended can no longer answer a close request: the window closes again
// as if nobody listened.
void GtkAppRuntime::on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason, gpointer data) {
  if (GtkWindowImpl* window = static_cast<GtkAppRuntime*>(data)->window_of_view(view)) window->forget_listeners();
}

void GtkAppRuntime::on_view_close(WebKitWebView*, gpointer data) { static_cast<GtkAppRuntime*>(data)->request_exit(0); }

gboolean GtkAppRuntime::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                         gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (uri != nullptr && navigation_allowed(uri)) {
    webkit_policy_decision_use(decision);
  } else {
    webkit_policy_decision_ignore(decision);
  }
  return TRUE;
}

GtkWidget* GtkAppRuntime::on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

#ifdef YORL_AUTOMATION
WebKitWebView* GtkAppRuntime::on_automation_create_view(WebKitAutomationSession*, gpointer data) {
  auto* self = static_cast<GtkAppRuntime*>(data);
  return self->windows_.empty() ? nullptr : self->windows_.front()->view();
}

void GtkAppRuntime::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "Yorl");
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(&GtkAppRuntime::on_automation_create_view), data);
}
#endif

}  // namespace gtk

std::expected<App, std::string> Builder::build(Context context) && {
  auto runtime = std::make_shared<gtk::GtkAppRuntime>(std::move(context), std::move(*this));
  YORL_TRY(runtime->build());
  return App(runtime, [runtime] { runtime->run(); });
}

}  // namespace yorl::shell
